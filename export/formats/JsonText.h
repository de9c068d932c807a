#pragma once
// JSON strings as the export writes them, to the record sink or to a string.
#include <cstddef>
#include <string>
#include <string_view>

// The length of the well-formed UTF-8 sequence at text[i] (a byte of 0x80 or
// more), or 0 when it is not one: no overlong form, no surrogate, nothing
// past U+10FFFF.
inline size_t Utf8SequenceLength(std::string_view text, size_t i) {
    auto at = [&](size_t k) { return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u; };
    auto tail = [&](size_t k) { return (at(k) & 0xC0) == 0x80; };
    unsigned c = at(0);
    if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        unsigned second = at(1);
        if ((c == 0xE0 && second < 0xA0) || (c == 0xED && second >= 0xA0)) return 0;
        return tail(1) && tail(2) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        unsigned second = at(1);
        if ((c == 0xF0 && second < 0x90) || (c == 0xF4 && second >= 0x90)) return 0;
        return tail(1) && tail(2) && tail(3) ? 4 : 0;
    }
    return 0;
}

// A JSON string, valid UTF-8 whatever the bytes: a byte that is no part of a
// well-formed UTF-8 sequence (a file name in another encoding) is written as
// the escape \udcXX, XX its value, as Python's "surrogateescape" does, so
// that the original bytes can be had back (os.fsencode in Python).
template <class Out>
void PutJsonString(Out& sink, std::string_view text) {
    static const char hex[] = "0123456789abcdef";
    sink.Append('"');
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            size_t length = Utf8SequenceLength(text, i);
            if (length > 0) {
                i += length - 1;
                continue;
            }
            sink.Append(text.substr(start, i - start));
            start = i + 1;
            char escape[6] = {'\\', 'u', 'd', 'c', hex[c >> 4], hex[c & 0xF]};
            sink.Append(escape, sizeof escape);
            continue;
        }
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

// A string that takes what the sink takes.
struct CStringOut {
    std::string& Text;
    void Append(char c) { Text += c; }
    void Append(const char* data, size_t length) { Text.append(data, length); }
    void Append(std::string_view text) { Text.append(text); }
};

inline void AppendJsonString(std::string& out, std::string_view text) {
    CStringOut sink{out};
    PutJsonString(sink, text);
}
