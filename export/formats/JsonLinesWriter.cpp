#include "export/formats/Writers.h"

namespace {

void AppendJsonString(std::string& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    out += '"';
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text.substr(start, i - start));
        start = i + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    out.append(text.substr(start));
    out += '"';
}

}  // namespace

void CJsonLinesWriter::Write(const CExportRecord& record) {
    Sink.Buffer() += '{';
    VisitRecordFields(record, Encoder, Scratch, *this);
    Sink.Buffer() += "}\n";
    Sink.Commit();
}

void CJsonLinesWriter::Field(size_t index, EFieldKind kind, std::string_view value, bool present) {
    std::string& out = Sink.Buffer();
    if (index > 0) out += ',';
    out += '"';
    out += FIELD_NAMES[index];
    out += "\":";
    if (!present)
        out += "null";
    else if (kind == EFieldKind::Number)
        out.append(value);
    else
        AppendJsonString(out, value);
}
