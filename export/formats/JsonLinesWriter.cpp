/*
 * Formats each record as one JSON object on its own line, straight into the sink or ahead into a
 * caller's buffer.
 */
#include "export/formats/JsonText.h"
#include "export/formats/Writers.h"

namespace {

template <class Out>
void WriteJsonRecord(Out& out, const CTextEncoder& encoder, CFieldScratch& scratch, const CExportRecord& record) {
    out.Append('{');
    // Conversions go into Text because a visited value, such as copy_path, may itself lie in Path.
    CJsonFields<Out> fields{out, encoder, scratch.Text};
    VisitRecordFields(record, scratch, fields);
    out.Append("}\n", 2);
}

}  // namespace

void CJsonLinesWriter::Write(const CExportRecord& record) {
    WriteJsonRecord(Sink, Encoder, Scratch, record);
    Sink.Commit();
}

bool CJsonLinesWriter::WriteAhead(const CExportRecord& record, CTextBuffer& out) {
    // Touches neither Sink nor, in a threaded build, the shared Scratch, so parallel calls cannot
    // overwrite each other's text.
    WriteJsonRecord(out, Encoder, ThreadScratch(Scratch), record);
    return true;
}

void CJsonLinesWriter::WriteMade(std::string_view bytes, const CMadeRecords&) { Sink.Put(bytes); }
