/*
 * Bounded access to the raw bytes and NUL-terminated text of an image held in memory. Each reader
 * has its range checked before it touches Data, and the text readers then look for the NUL only
 * among the bytes that remain. A read that needs a byte past the end goes to RaiseOutside, which
 * does not return, so the code after it can rely on the range.
 */
#include "index/ImageView.h"

#include <cstring>

#include "faults/SeException.h"
#include "platform/FaultTranslator.h"

// The larger value is the first missing byte: in a 100-byte image a 4-byte read at 98 raises at
// 100, one at 200 raises at 200.
void CImageView::RaiseOutside(uint64_t offset) const {
    RaiseAccessViolation(offset > Length ? offset : Length);
}

void CImageView::Copy(uint64_t offset, void* out, size_t count) const {
    Check(offset, count);
    if (count > 0) memcpy(out, Data + offset, count);
}

size_t CImageView::TextAt(uint64_t offset, size_t maxChars, const char** text) const {
    Check(offset, 0);
    uint64_t available = Length - offset;
    size_t span = available < maxChars ? static_cast<size_t>(available) : maxChars;
    const void* end = span > 0 ? memchr(Data + offset, 0, span) : nullptr;
    size_t length = end != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(end) - (Data + offset)) : span;
    // Without a NUL, a full span is a text cut at maxChars, which is allowed; a shorter span means
    // the image ended first. With 10 bytes left, maxChars 10 returns 10 and maxChars 11 raises.
    if (end == nullptr && span < maxChars) RaiseOutside(Length);
    *text = reinterpret_cast<const char*>(Data + offset);
    return length;
}

size_t CImageView::CopyText(uint64_t offset, char* out, size_t maxChars) const {
    const char* text = nullptr;
    size_t length = TextAt(offset, maxChars, &text);
    if (length > 0) memcpy(out, text, length);
    out[length] = '\0';
    return length;
}

std::string CImageView::ReadText(uint64_t offset) const {
    Check(offset, 0);
    size_t available = static_cast<size_t>(Length - offset);
    const void* end = available > 0 ? memchr(Data + offset, 0, available) : nullptr;
    if (end == nullptr) RaiseOutside(Length);
    return std::string(reinterpret_cast<const char*>(Data + offset),
                       static_cast<const uint8_t*>(end) - (Data + offset));
}

void CImageView::AppendText(uint64_t offset, std::string& out, size_t extra) const {
    Check(offset, 0);
    size_t available = static_cast<size_t>(Length - offset);
    const void* end = available > 0 ? memchr(Data + offset, 0, available) : nullptr;
    if (end == nullptr) RaiseOutside(Length);
    size_t length = static_cast<size_t>(static_cast<const uint8_t*>(end) - (Data + offset));
    out.reserve(out.size() + length + extra);
    out.append(reinterpret_cast<const char*>(Data + offset), length);
}

std::string CImageView::ReadFixedText(uint64_t offset, size_t width) const {
    Check(offset, width);
    const char* text = reinterpret_cast<const char*>(Data + offset);
    const void* end = width > 0 ? memchr(text, 0, width) : nullptr;
    return std::string(text, end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : width);
}
