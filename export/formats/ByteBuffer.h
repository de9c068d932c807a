#pragma once
// The one way the formats gather bytes: a buffer that gives room, takes
// appends and marks its end, so that a small piece costs a compare and a
// copy, not a call. What happens when the room runs out is its owner's
// (Owner::Grow(count), out of line): the text buffer grows, the output sink
// writes what it holds first.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

template <class Owner>
class CByteBuffer {
public:
    // Room for at least count more bytes, where the next bytes go; SetEnd
    // then marks how far they were written.
    char* Room(size_t count) {
        if (Capacity - Size < count) static_cast<Owner*>(this)->Grow(count);
        return Data.get() + Size;
    }
    void SetEnd(char* end) { Size = static_cast<size_t>(end - Data.get()); }
    void Append(const char* text, size_t length) {
        if (length == 0) return;  // an empty view may have no data pointer
        memcpy(Room(length), text, length);
        Size += length;
    }
    void Append(std::string_view text) { Append(text.data(), text.size()); }
    void Append(char c) {
        *Room(1) = c;
        ++Size;
    }
    std::string_view View() const { return std::string_view(Data.get(), Size); }
    // Drops what was written after the first size bytes.
    void CutTo(size_t size) {
        if (size < Size) Size = size;
    }

protected:
    CByteBuffer() = default;
    CByteBuffer(std::unique_ptr<char[]> data, size_t capacity) : Data(std::move(data)), Capacity(capacity) {}
    std::unique_ptr<char[]> Data;
    size_t Size = 0;
    size_t Capacity = 0;
};
