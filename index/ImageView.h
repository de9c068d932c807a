#pragma once
// The index image and the one bounded reader through which every read of its
// bytes goes. Positions are 64-bit, so no offset taken from the file can wrap;
// a read that would leave the image raises an access violation whose address
// is the file offset of the first byte outside the image.
#include <cstddef>
#include <cstdint>
#include <string>

#include "index/IndexFormat.h"

class CImageView {
public:
    CImageView() = default;
    CImageView(const uint8_t* data, uint32_t length) : Data(data), Length(length) {}

    const uint8_t* GetData() const { return Data; }
    uint32_t GetLength() const { return Length; }
    bool Contains(uint64_t offset, uint64_t count) const {
        return offset <= Length && count <= Length - offset;
    }
    // Raises the access violation unless count bytes at offset lie in the image.
    void Check(uint64_t offset, uint64_t count) const {
        if (!Contains(offset, count)) RaiseOutside(offset);
    }

    // In the header: a record's read makes dozens of these, and a call each
    // cost more than the read.
    uint8_t ReadU8(uint64_t offset) const {
        Check(offset, 1);
        return Data[offset];
    }
    uint32_t ReadU32(uint64_t offset) const {
        Check(offset, 4);
        const uint8_t* p = Data + offset;
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
               static_cast<uint32_t>(p[3]) << 24;
    }
    uint64_t ReadU64(uint64_t offset) const {
        Check(offset, 8);
        return static_cast<uint64_t>(ReadU32(offset)) | static_cast<uint64_t>(ReadU32(offset + 4)) << 32;
    }
    void Copy(uint64_t offset, void* out, size_t count) const;

    // Copies the text at offset up to its NUL or maxChars characters, and
    // terminates out (room for maxChars + 1). A text that reaches the end of
    // the image first is a read outside it. Returns the text's length.
    size_t CopyText(uint64_t offset, char* out, size_t maxChars) const;
    // The same text in place: the same checks and length as CopyText, and
    // *text set to its first byte in the image. A text cut at maxChars is
    // not terminated there.
    size_t TextAt(uint64_t offset, size_t maxChars, const char** text) const;
    // The same without a limit.
    std::string ReadText(uint64_t offset) const;
    // Appends the text at offset, without a limit, to out, with room for
    // extra more characters reserved at once.
    void AppendText(uint64_t offset, std::string& out, size_t extra = 0) const;
    // The text in the width bytes at offset, up to the first NUL among them;
    // all width bytes must lie in the image.
    std::string ReadFixedText(uint64_t offset, size_t width) const;

private:
    [[noreturn]] void RaiseOutside(uint64_t offset) const;

    const uint8_t* Data = nullptr;
    uint32_t Length = 0;
};

// A position in an image: a header, a directory entry or a record. Reads
// name their offset from this position.
class CImagePosition {
public:
    CImagePosition() = default;
    CImagePosition(const CImageView& view, uint64_t offset) : View(view), Offset(offset) {}

    bool IsNull() const { return View.GetData() == nullptr; }
    uint64_t GetOffset() const { return Offset; }
    const CImageView& GetView() const { return View; }

    // Fields are named by their offset from this position; a text offset
    // read from the file is as wide as the field that held it.
    uint8_t ReadU8(CFieldOffset field) const { return View.ReadU8(Offset + field); }
    uint32_t ReadU32(CFieldOffset field) const { return View.ReadU32(Offset + field); }
    uint64_t ReadU64(CFieldOffset field) const { return View.ReadU64(Offset + field); }
    void Copy(CFieldOffset field, void* out, size_t count) const { View.Copy(Offset + field, out, count); }
    size_t CopyText(CFieldOffset field, char* out, size_t maxChars) const {
        return View.CopyText(Offset + field, out, maxChars);
    }
    size_t TextAt(CFieldOffset field, size_t maxChars, const char** text) const {
        return View.TextAt(Offset + field, maxChars, text);
    }
    std::string ReadText(CFieldOffset field) const { return View.ReadText(Offset + field); }
    void AppendText(CFieldOffset field, std::string& out, size_t extra = 0) const {
        View.AppendText(Offset + field, out, extra);
    }
    std::string ReadFixedText(CFieldOffset field, size_t width) const { return View.ReadFixedText(Offset + field, width); }

private:
    CImageView View;
    uint64_t Offset = 0;
};
