#include "export/formats/Writers.h"

namespace {

void WriteJsonString(COutputSink& sink, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    sink.Append('"');
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        sink.Append(text.substr(start, i - start));
        start = i + 1;
        switch (c) {
        case '"': sink.Append("\\\"", 2); break;
        case '\\': sink.Append("\\\\", 2); break;
        case '\n': sink.Append("\\n", 2); break;
        case '\r': sink.Append("\\r", 2); break;
        case '\t': sink.Append("\\t", 2); break;
        default: {
            char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            sink.Append(escape, sizeof escape);
        }
        }
    }
    sink.Append(text.substr(start));
    sink.Append('"');
}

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
            WriteJsonString(Sink, value);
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
