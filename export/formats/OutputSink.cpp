#include "export/formats/OutputSink.h"

COutputSink::COutputSink(FILE* stream) : Stream(stream) { Pending.reserve(BUFFER_SIZE + BUFFER_SIZE / 4); }

COutputSink::~COutputSink() { Finish(); }

void COutputSink::Drain() {
    if (!Pending.empty() && !Failed && fwrite(Pending.data(), 1, Pending.size(), Stream) != Pending.size())
        Failed = true;
    Pending.clear();
}

bool COutputSink::Finish() {
    Drain();
    if (fflush(Stream) != 0) Failed = true;
    return !Failed;
}
