#include "export/formats/OutputSink.h"

COutputSink::COutputSink(FILE* stream)
    : Stream(stream), Data(new char[BUFFER_SIZE + BUFFER_SIZE / 4]), Capacity(BUFFER_SIZE + BUFFER_SIZE / 4) {}

COutputSink::~COutputSink() { Finish(); }

void COutputSink::Grow(size_t count) {
    // What is gathered leaves first, also in the middle of a line; the buffer
    // grows only for a piece larger than itself.
    Drain();
    if (count <= Capacity) return;
    size_t capacity = Capacity * 2;
    if (capacity - Size < count) capacity = Size + count;
    std::unique_ptr<char[]> grown(new char[capacity]);
    memcpy(grown.get(), Data.get(), Size);
    Data = std::move(grown);
    Capacity = capacity;
}

void COutputSink::Drain() {
    if (Size > 0 && !Failed && fwrite(Data.get(), 1, Size, Stream) != Size) Failed = true;
    Size = 0;
}

bool COutputSink::Finish() {
    Drain();
    if (fflush(Stream) != 0) Failed = true;
    return !Failed;
}
