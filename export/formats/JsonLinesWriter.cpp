#include "export/formats/Writers.h"

#include "export/formats/JsonText.h"

namespace {

struct CJsonFields {
    COutputSink& Sink;
    const CTextEncoder& Encoder;
    std::string& Converted;
    void Field(size_t index, EFieldKind kind, std::string_view value, bool present) {
        if (kind == EFieldKind::FileText) value = Encoder.Encode(value, Converted);
        if (index > 0) Sink.Append(',');
        Sink.Append('"');
        Sink.Append(std::string_view(FIELD_NAMES[index]));
        Sink.Append("\":", 2);
        if (!present)
            Sink.Append("null", 4);
        else if (kind == EFieldKind::Number)
            Sink.Append(value);
        else if (kind == EFieldKind::Plain) {
            Sink.Append('"');
            Sink.Append(value);
            Sink.Append('"');
        } else
            PutJsonString(Sink, value);
    }
};

}  // namespace

void CJsonLinesWriter::Write(const CExportRecord& record) {
    Sink.Append('{');
    CJsonFields fields{Sink, Encoder, Scratch.Text};
    VisitRecordFields(record, Scratch, fields);
    Sink.Append("}\n", 2);
    Sink.Commit();
}
