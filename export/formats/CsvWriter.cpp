#include "export/formats/Writers.h"

#include <cstring>

void CCsvWriter::Begin() {
    std::string& out = Sink.Buffer();
    for (size_t i = 0; i < FIELD_COUNT; ++i) {
        if (i > 0) out += ',';
        out += FIELD_NAMES[i];
    }
    out += "\r\n";
    Sink.Commit();
}

void CCsvWriter::Write(const CExportRecord& record) {
    VisitRecordFields(record, Encoder, Scratch, *this);
    Sink.Buffer() += "\r\n";
    Sink.Commit();
}

void CCsvWriter::Field(size_t index, EFieldKind kind, std::string_view value, bool) {
    std::string& out = Sink.Buffer();
    if (index > 0) out += ',';
    if (kind == EFieldKind::Number || value.find_first_of(",\"\r\n") == std::string_view::npos) {
        out.append(value);
        return;
    }
    out += '"';
    size_t start = 0;
    for (size_t quote; (quote = value.find('"', start)) != std::string_view::npos; start = quote + 1) {
        out.append(value.substr(start, quote + 1 - start));
        out += '"';
    }
    out.append(value.substr(start));
    out += '"';
}
