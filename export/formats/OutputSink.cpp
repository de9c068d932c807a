#include "export/formats/OutputSink.h"

#include <utility>

#include "base/TextEscapes.h"
#include "platform/StandardStreams.h"

namespace {

// Writes the bytes; with held (a terminal), their control characters
// escaped, held keeping the end of a UTF-8 character that the next bytes
// complete. False when the write failed.
bool WriteBytes(FILE* stream, const char* data, size_t size, std::string* held) {
    if (held == nullptr) return fwrite(data, 1, size, stream) == size;
    std::string in = std::move(*held);
    if (size != 0) in.append(data, size);
    std::string out;
    size_t used = AppendTerminalText(out, in, true, size != 0);
    held->assign(in, used, std::string::npos);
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

    CBackground(CWorkerPool& pool, FILE* stream, std::string* held) : Pool(pool) {
        Job.Run = [this, stream, held](size_t) {
            if (Failed) return;
            ClearWriteError();
            if (WriteBytes(stream, Data.get(), Size, held)) return;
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
            Background.reset(new CBackground(*pool, Stream, Escape ? &Held : nullptr));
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

void COutputSink::WriteHeld() {
    // Bytes that never became a character are escaped as they are.
    if (Escape && !Held.empty()) Write(nullptr, 0);
}

bool COutputSink::Finish() {
    if (LetGone) return !Failed;
    Flush();
    WriteHeld();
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
    if (WriteBytes(Stream, data, size, Escape ? &Held : nullptr)) return;
    Failed = true;
    Error = DescribeFailedWrite();
}
