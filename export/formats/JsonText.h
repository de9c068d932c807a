#pragma once
// JSON text of the record's fields, for the formats that write JSON: into
// any output with Append(char), Append(const char*, size_t) and
// Append(std::string_view).
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/TextEscapes.h"
#include "export/formats/RecordFieldList.h"

// The first byte from at on that JSON escapes (a control character, '"' or
// '\\') or that must be checked as UTF-8 (0x80 and above), or the text's
// size; eight bytes at a time.
inline size_t FindJsonEscape(std::string_view text, size_t at) {
    constexpr uint64_t ONES = 0x0101010101010101ULL, HIGHS = 0x8080808080808080ULL;
    auto hasZero = [](uint64_t v) { return (v - ONES) & ~v & HIGHS; };
    for (; at + 8 <= text.size(); at += 8) {
        uint64_t word;
        memcpy(&word, text.data() + at, 8);
        // Bytes below 0x20 (a high bit set is not below it), '"', '\\', and
        // any byte with its high bit set.
        uint64_t below = (word - 0x2020202020202020ULL) & ~word & HIGHS;
        if (below | (word & HIGHS) | hasZero(word ^ (ONES * '"')) | hasZero(word ^ (ONES * '\\'))) break;
    }
    for (; at < text.size(); ++at) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) return at;
    }
    return at;
}

// A JSON string, valid UTF-8 whatever the bytes. Texts reach it as UTF-8
// (paths already in their escaped form, the file's text converted); as a
// last guard, a byte that is no part of a well-formed UTF-8 sequence is
// written as the text \xNN, the paths' escape, never as a lone surrogate.
template <class Out>
void WriteJsonString(Out& out, std::string_view text) {
    out.Append('"');
    size_t start = 0;
    for (size_t i = FindJsonEscape(text, 0); i < text.size(); i = FindJsonEscape(text, i + 1)) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            size_t length = Utf8SequenceLength(text, i);
            if (length > 0) {
                i += length - 1;
                continue;
            }
            out.Append(text.substr(start, i - start));
            start = i + 1;
            char escape[5] = {'\\', '\\', 'x', HEX_DIGITS[c >> 4], HEX_DIGITS[c & 0xF]};
            out.Append(escape, sizeof escape);
            continue;
        }
        out.Append(text.substr(start, i - start));
        start = i + 1;
        switch (c) {
        case '"': out.Append("\\\"", 2); break;
        case '\\': out.Append("\\\\", 2); break;
        case '\n': out.Append("\\n", 2); break;
        case '\r': out.Append("\\r", 2); break;
        case '\t': out.Append("\\t", 2); break;
        default: {
            char escape[6] = {'\\', 'u', '0', '0', HEX_DIGITS[c >> 4], HEX_DIGITS[c & 0xF]};
            out.Append(escape, sizeof escape);
        }
        }
    }
    out.Append(text.substr(start));
    out.Append('"');
}

// "name":value pairs of every field, separated by commas: an absent value is
// null (or, with LeaveOutAbsent, no pair at all), numbers are numbers. A
// visitor of VisitRecordFields.
template <class Out>
struct CJsonFields {
    Out& Sink;
    const CTextEncoder& Encoder;
    std::string& Converted;
    bool LeaveOutAbsent = false;
    bool Started = false;  // a pair is written: the next one needs a comma
    void Field(size_t index, EFieldKind kind, std::string_view value, bool present) {
        if (!present && LeaveOutAbsent) return;
        if (kind == EFieldKind::FileText) value = Encoder.Encode(value, Converted);
        if (Started) Sink.Append(',');
        Started = true;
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

// A growing buffer as such an output: a small piece costs a compare and a copy.
class CTextBuffer {
public:
    CTextBuffer() = default;
    CTextBuffer(const CTextBuffer& other) { Append(other.View()); }
    CTextBuffer& operator=(const CTextBuffer& other) {
        if (this != &other) {
            Clear();
            Append(other.View());
        }
        return *this;
    }
    void Clear() { Size = 0; }
    std::string_view View() const { return std::string_view(Data.get(), Size); }
    // Room for at least count more bytes, where the next bytes go; SetEnd
    // then marks how far they were written.
    char* Room(size_t count) {
        if (Capacity - Size < count) Grow(count);
        return Data.get() + Size;
    }
    void SetEnd(char* end) { Size = static_cast<size_t>(end - Data.get()); }
    void Append(const char* text, size_t length) {
        if (length == 0) return;  // an empty view may have no data pointer
        if (Capacity - Size < length) Grow(length);
        memcpy(Data.get() + Size, text, length);
        Size += length;
    }
    void Append(std::string_view text) { Append(text.data(), text.size()); }
    void Append(char c) {
        if (Size == Capacity) Grow(1);
        Data[Size++] = c;
    }

private:
    // Out of line, so that Room and Append stay small enough to be inlined
    // where a record is formatted: growing is rare.
#if defined(__GNUC__)
    __attribute__((noinline))
#endif
    void Grow(size_t more) {
        size_t capacity = Capacity * 2 > Size + more ? Capacity * 2 : Size + more + 4096;
        std::unique_ptr<char[]> data(new char[capacity]);
        if (Size) memcpy(data.get(), Data.get(), Size);
        Data = std::move(data);
        Capacity = capacity;
    }
    std::unique_ptr<char[]> Data;
    size_t Size = 0;
    size_t Capacity = 0;
};

// A std::string as such an output.
struct CStringOut {
    std::string& Text;
    void Append(char c) { Text += c; }
    void Append(const char* data, size_t length) { Text.append(data, length); }
    void Append(std::string_view text) { Text.append(text); }
};

inline void AppendJsonString(std::string& out, std::string_view text) {
    CStringOut sink{out};
    WriteJsonString(sink, text);
}
