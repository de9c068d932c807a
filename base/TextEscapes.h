#pragma once
// The two escapes every writer of evidence text shares, both as \xNN with
// two lower-case hex digits:
//  - for a terminal: control characters (below 0x20, 0x7F, and the 8-bit
//    controls 0x80 to 0x9F whether alone or as U+0080..U+009F in UTF-8), so
//    that no text from a file or a name in an image can drive the terminal;
//  - for a path in UTF-8 output: each byte that is no part of well-formed
//    UTF-8, and a backslash before an "x" as \x5c, so that the path's bytes
//    can be had back (replace every \xNN by the byte NN).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// True when every byte is below 0x80; eight bytes at a time.
inline bool IsAsciiText(std::string_view text) {
    const char* p = text.data();
    size_t n = text.size(), i = 0;
    uint64_t high = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        memcpy(&word, p + i, 8);
        high |= word;
    }
    for (; i < n; ++i) high |= static_cast<unsigned char>(p[i]);
    return (high & 0x8080808080808080ULL) == 0;
}

// The length of the well-formed UTF-8 sequence at text[i] (a byte of 0x80 or
// more), or 0 when it is not one: no overlong form, no surrogate, nothing
// past U+10FFFF, nothing cut short by the end of the text.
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

// True when the whole text is well-formed UTF-8.
bool IsUtf8Text(std::string_view text);

// Appends text with its control characters escaped for a terminal; a line
// feed stays one when keepLineFeeds is set. With more set, a sequence that
// the end of text cuts short but the next piece may complete is not written:
// the count of bytes consumed is returned, and the caller hands the rest
// over again with the next piece (a stream written in pieces).
size_t AppendTerminalText(std::string& out, std::string_view text, bool keepLineFeeds, bool more = false);
inline std::string TerminalText(std::string_view text, bool keepLineFeeds = false) {
    std::string out;
    AppendTerminalText(out, text, keepLineFeeds);
    return out;
}

// True when the path is written as it is (ASCII, or UTF-8, with no "\x").
bool IsPlainPathText(std::string_view path);
// Appends the path in its escaped form; true when a byte of it was not UTF-8.
bool AppendPathText(std::string& out, std::string_view path);
inline std::string PathText(std::string_view path) {
    std::string out;
    AppendPathText(out, path);
    return out;
}
