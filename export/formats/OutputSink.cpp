#include "export/formats/OutputSink.h"

#include <utility>

#include "platform/StandardStreams.h"

namespace {

// Writes the bytes, control bytes escaped when escape is set; false when the
// write failed.
bool WriteBytes(FILE* stream, const char* data, size_t size, bool escape) {
    if (!escape) return fwrite(data, 1, size, stream) == size;
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size + size / 8);
    for (size_t i = 0; i < size; ++i) {
        unsigned char c = static_cast<unsigned char>(data[i]);
        if ((c < 0x20 && c != '\n') || c == 0x7F) {
            char escaped[4] = {'\\', 'x', hex[c >> 4], hex[c & 0xF]};
            out.append(escaped, sizeof escaped);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return fwrite(out.data(), 1, out.size(), stream) == out.size();
}

}  // namespace

#if BRINDLEWICK_EXPORT_THREADS
// The buffer a job of the export's pool writes while the next one fills.
struct COutputSink::CBackground {
    CWorkerPool& Pool;
    CWorkerPool::CJob Job;
    std::unique_ptr<char[]> Data;
    size_t Size = 0;
    size_t Capacity = 0;
    bool Failed = false;
    std::string Error;  // the system's reason for the first failed write

    CBackground(CWorkerPool& pool, FILE* stream, const bool& escape) : Pool(pool) {
        Job.Run = [this, stream, &escape](size_t) {
            if (Failed) return;
            ClearWriteError();
            if (WriteBytes(stream, Data.get(), Size, escape)) return;
            Failed = true;
            Error = DescribeFailedWrite();
        };
    }
    // Until the last buffer handed over is written.
    void WaitIdle() { Pool.Wait(Job); }
};

#else
struct COutputSink::CBackground {};
#endif

COutputSink::COutputSink(FILE* stream)
    : Stream(stream), Data(new char[BUFFER_SIZE + BUFFER_SIZE / 4]), Capacity(BUFFER_SIZE + BUFFER_SIZE / 4) {}

COutputSink::~COutputSink() {
    Finish();
    WaitForBackground();
}

void COutputSink::Grow(size_t count) {
    // What is gathered leaves first, also in the middle of a line; the buffer
    // grows only for a piece larger than itself.
    Drain();
    if (count <= Capacity) return;
    size_t capacity = Capacity * 2;
    if (capacity < count) capacity = count;
    Data.reset(new char[capacity]);
    Capacity = capacity;
}

void COutputSink::Drain() {
    if (LetGone) Size = 0;
    if (Size == 0) return;
#if BRINDLEWICK_EXPORT_THREADS
    if (!Background) {
        if (CWorkerPool* pool = ExportPool()) {
            Background.reset(new CBackground(*pool, Stream, Escape));
            Background->Data.reset(new char[Capacity]);
            Background->Capacity = Capacity;
        }
    }
    if (Background) {
        Background->WaitIdle();
        // The full buffer goes to the pool; its written one comes back to fill.
        std::swap(Data, Background->Data);
        std::swap(Capacity, Background->Capacity);
        Background->Size = Size;
        Size = 0;
        Background->Pool.Start(Background->Job, 1);
        return;
    }
#endif
    Write(Data.get(), Size);
    Size = 0;
}

// Waits until the writing thread has written what it was handed, and takes
// over its failure.
void COutputSink::WaitForBackground() {
#if BRINDLEWICK_EXPORT_THREADS
    if (!Background) return;
    Background->WaitIdle();
    if (Background->Failed && !Failed) {
        Failed = true;
        Error = Background->Error;
    }
#endif
}

void COutputSink::Flush() {
    if (LetGone) return;
    WaitForBackground();
    if (Size > 0) Write(Data.get(), Size);
    Size = 0;
}

bool COutputSink::Finish() {
    if (LetGone) return !Failed;
    Flush();
    ClearWriteError();
    if (fflush(Stream) != 0 && !Failed) {
        Failed = true;
        Error = DescribeFailedWrite();
    }
    return !Failed;
}

void COutputSink::LetGo() {
#if BRINDLEWICK_EXPORT_THREADS
    if (Background) Background->WaitIdle();
#endif
    Size = 0;
    LetGone = true;
}

void COutputSink::Write(const char* data, size_t size) {
    if (Failed || LetGone) return;
    ClearWriteError();
    if (WriteBytes(Stream, data, size, Escape)) return;
    Failed = true;
    Error = DescribeFailedWrite();
}
