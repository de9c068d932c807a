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
#include <condition_variable>
#include <mutex>
#include <thread>

// The writing thread and the buffer it writes.
struct COutputSink::CBackground {
    std::mutex Lock;
    std::condition_variable Changed;
    std::unique_ptr<char[]> Data;
    size_t Size = 0;
    size_t Capacity = 0;
    bool Busy = false;  // Data holds bytes to write
    bool Stop = false;
    bool Failed = false;
    std::string Error;  // the system's reason for the first failed write
    std::thread Thread;

    void Run(FILE* stream, std::string* held) {
        std::unique_lock<std::mutex> hold(Lock);
        for (;;) {
            Changed.wait(hold, [&] { return Busy || Stop; });
            if (!Busy) return;
            bool skip = Failed;
            hold.unlock();
            ClearWriteError();
            bool failed = !skip && !WriteBytes(stream, Data.get(), Size, held);
            std::string why = failed ? DescribeFailedWrite() : std::string();
            hold.lock();
            if (failed) {
                Failed = true;
                Error = why;
            }
            Busy = false;
            Changed.notify_all();
        }
    }
    // Waits until the last buffer handed over is written.
    void WaitIdle(std::unique_lock<std::mutex>& hold) {
        Changed.wait(hold, [&] { return !Busy; });
    }
};

#else
struct COutputSink::CBackground {};
#endif

COutputSink::COutputSink(FILE* stream)
    : Stream(stream), Data(new char[BUFFER_SIZE + BUFFER_SIZE / 4]), Capacity(BUFFER_SIZE + BUFFER_SIZE / 4) {}

COutputSink::~COutputSink() {
    Finish();
#if BRINDLEWICK_EXPORT_THREADS
    if (Background) {
        {
            std::lock_guard<std::mutex> hold(Background->Lock);
            Background->Stop = true;
        }
        Background->Changed.notify_all();
        Background->Thread.join();
    }
#endif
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
#if !BRINDLEWICK_EXPORT_THREADS
    Write(Data.get(), Size);
    Size = 0;
#else
    if (!Background) {
        Background.reset(new CBackground);
        Background->Data.reset(new char[Capacity]);
        Background->Capacity = Capacity;
        Background->Thread = std::thread([this] { Background->Run(Stream, Escape ? &Held : nullptr); });
    }
    std::unique_lock<std::mutex> hold(Background->Lock);
    Background->WaitIdle(hold);
    // The full buffer goes to the thread; its written one comes back to fill.
    std::swap(Data, Background->Data);
    std::swap(Capacity, Background->Capacity);
    Background->Size = Size;
    Background->Busy = true;
    Size = 0;
    hold.unlock();
    Background->Changed.notify_all();
#endif
}

// Waits until the writing thread has written what it was handed, and takes
// over its failure.
void COutputSink::WaitForBackground() {
#if BRINDLEWICK_EXPORT_THREADS
    if (!Background) return;
    std::unique_lock<std::mutex> hold(Background->Lock);
    Background->WaitIdle(hold);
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
    if (Background) {
        std::unique_lock<std::mutex> hold(Background->Lock);
        Background->WaitIdle(hold);
    }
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
