/*
 * Writes a record as one JSON object on its own line.
 */
#include "export/formats/JsonText.h"
#include "export/formats/Writers.h"

void CJsonLinesWriter::Write(const CExportRecord& record) {
    Sink.Append('{');
    CJsonFields<COutputSink> fields{Sink, Encoder, Scratch.Text};
    VisitRecordFields(record, Scratch, fields);
    Sink.Append("}\n", 2);
    // Last, so buffers usually leave holding whole lines.
    Sink.Commit();
}
