#pragma once
// JSON text of the record's fields, for the formats that write JSON: into
// any output with Append(char), Append(const char*, size_t) and
// Append(std::string_view).
#include <string>
#include <string_view>

#include "export/formats/RecordFieldList.h"

template <class Out>
void WriteJsonString(Out& out, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    out.Append('"');
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.Append(text.substr(start, i - start));
        start = i + 1;
        switch (c) {
        case '"': out.Append("\\\"", 2); break;
        case '\\': out.Append("\\\\", 2); break;
        case '\n': out.Append("\\n", 2); break;
        case '\r': out.Append("\\r", 2); break;
        case '\t': out.Append("\\t", 2); break;
        default: {
            char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.Append(escape, sizeof escape);
        }
        }
    }
    out.Append(text.substr(start));
    out.Append('"');
}

// "name":value pairs of every field, separated by commas: an absent value is
// null, numbers are numbers. A visitor of VisitRecordFields.
template <class Out>
struct CJsonFields {
    Out& Sink;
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

// A std::string as such an output.
struct CStringOut {
    std::string& Text;
    void Append(char c) { Text += c; }
    void Append(const char* data, size_t length) { Text.append(data, length); }
    void Append(std::string_view text) { Text.append(text); }
};
