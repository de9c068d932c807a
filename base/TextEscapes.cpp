#include "base/TextEscapes.h"

#include <cstdint>
#include <cstring>

#include "base/Digits.h"

namespace {

void AppendEscapedByte(std::string& out, unsigned char byte) {
    const char escape[4] = {'\\', 'x', HEX_DIGITS[byte >> 4], HEX_DIGITS[byte & 0xF]};
    out.append(escape, sizeof escape);
}

// The length a sequence led by this byte would have; 0 for a byte that leads none.
size_t LeadLength(unsigned char c) {
    if (c >= 0xC2 && c <= 0xDF) return 2;
    if (c >= 0xE0 && c <= 0xEF) return 3;
    if (c >= 0xF0 && c <= 0xF4) return 4;
    return 0;
}

}  // namespace

bool IsUtf8Text(std::string_view text) {
    if (IsAsciiText(text)) return true;
    for (size_t i = 0; i < text.size(); ++i) {
        if (static_cast<unsigned char>(text[i]) < 0x80) continue;
        size_t length = Utf8SequenceLength(text, i);
        if (length == 0) return false;
        i += length - 1;
    }
    return true;
}

size_t AppendTerminalText(std::string& out, std::string_view text, bool keepLineFeeds, bool more) {
    out.reserve(out.size() + text.size());
    size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if ((c < 0x20 && !(keepLineFeeds && c == '\n')) || c == 0x7F) AppendEscapedByte(out, c);
            else out += static_cast<char>(c);
            ++i;
            continue;
        }
        size_t length = Utf8SequenceLength(text, i);
        if (length == 0 && more && i + LeadLength(c) > text.size()) {
            // Possibly the start of a character the next piece completes.
            bool plausible = LeadLength(c) != 0;
            for (size_t k = i + 1; k < text.size(); ++k)
                plausible = plausible && (static_cast<unsigned char>(text[k]) & 0xC0) == 0x80;
            if (plausible) return i;
        }
        if (length == 0) {
            // A byte that is no part of UTF-8: an 8-bit control acts as one on
            // a terminal; any other byte shows as the terminal's character set has it.
            if (c <= 0x9F) AppendEscapedByte(out, c);
            else out += static_cast<char>(c);
            ++i;
        } else if (length == 2 && c == 0xC2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // U+0080..U+009F: the same controls, as a UTF-8 terminal takes them.
            AppendEscapedByte(out, c);
            AppendEscapedByte(out, static_cast<unsigned char>(text[i + 1]));
            i += 2;
        } else {
            out.append(text.data() + i, length);
            i += length;
        }
    }
    return i;
}

bool IsPlainPathText(std::string_view path) {
    for (size_t at = path.find('\\'); at != std::string_view::npos; at = path.find('\\', at + 1))
        if (at + 1 < path.size() && path[at + 1] == 'x') return false;
    return IsUtf8Text(path);
}

bool AppendPathText(std::string& out, std::string_view path) {
    if (IsPlainPathText(path)) {
        out.append(path);
        return false;
    }
    bool escaped = false;
    for (size_t i = 0; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c == '\\' && i + 1 < path.size() && path[i + 1] == 'x') {
            AppendEscapedByte(out, c);
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (size_t length = Utf8SequenceLength(path, i)) {
            out.append(path.data() + i, length);
            i += length - 1;
        } else {
            AppendEscapedByte(out, c);
            escaped = true;
        }
    }
    return escaped;
}
