#include "platform/LinesAhead.h"

#include <cstring>
#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/ConsoleCalls.h"
#include "platform/StandardStreams.h"
#include "platform/Threads.h"

#if BRINDLEWICK_THREADS
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#endif

#if BRINDLEWICK_THREADS

namespace {

// A batch of queued calls: each a header, then its text and one byte of room.
struct CCallHeader {
    uint64_t Length;
    ConsoleCalls::ECall Call;
    bool ToOutput;  // standard output; otherwise standard error
};

// Calls are handed to the writer a batch at a time, so that the two threads
// meet once for some hundreds of lines; the listing runs at most a few
// batches ahead, so that its memory stays small however long the listing.
constexpr size_t BATCH_BYTES = 128 * 1024;
constexpr size_t BATCHES_AHEAD = 8;

}  // namespace

struct CLinesAhead::CState final : ConsoleCalls::CTaker {
    std::mutex Lock;
    std::condition_variable Wake;  // the writer: a batch, or the end
    std::condition_variable Room;  // the lister: a batch written, or a failure
    std::deque<std::vector<char>> Queued;
    std::vector<std::vector<char>> Spare;
    std::vector<char> Filling;
    bool Ending = false;
    bool Ended = false;
    // Set once by the writer, under the lock and after Failure.
    std::atomic<bool> Failed{false};
    std::string Failure;
    std::thread Writer;

    void Take(ConsoleCalls::ECall call, FILE* stream, const char* text, size_t length) override {
        if (Failed.load(std::memory_order_acquire)) throw CWriteFailure{Failure};
        CCallHeader header{length, call, stream == stdout};
        size_t at = Filling.size();
        Filling.resize(at + sizeof header + length + 1);
        memcpy(Filling.data() + at, &header, sizeof header);
        if (length != 0) memcpy(Filling.data() + at + sizeof header, text, length);
        if (Filling.size() >= BATCH_BYTES) HandOver();
    }

    // The batch being filled goes to the writer; waits while the writer is
    // far enough behind.
    void HandOver() {
        std::unique_lock<std::mutex> hold(Lock);
        Queued.push_back(std::move(Filling));
        Wake.notify_one();
        Room.wait(hold, [this] { return Queued.size() < BATCHES_AHEAD || Failed; });
        if (Spare.empty()) {
            Filling = std::vector<char>();
        } else {
            Filling = std::move(Spare.back());
            Spare.pop_back();
        }
        Filling.clear();
        if (Filling.capacity() < BATCH_BYTES + BATCH_BYTES / 4) Filling.reserve(BATCH_BYTES + BATCH_BYTES / 4);
        if (Failed) throw CWriteFailure{Failure};
    }

    // On the writer's thread: makes each call of each batch as it was asked.
    void Write() {
        std::unique_lock<std::mutex> hold(Lock);
        for (;;) {
            Wake.wait(hold, [this] { return !Queued.empty() || Ending; });
            if (Queued.empty()) return;
            std::vector<char> batch = std::move(Queued.front());
            Queued.pop_front();
            bool failed = Failed;
            hold.unlock();
            std::string failure;
            if (!failed) failed = !MakeCalls(batch, failure);
            hold.lock();
            if (failed && !Failed) {
                Failure = failure;
                Failed.store(true, std::memory_order_release);
            }
            Spare.push_back(std::move(batch));
            Room.notify_one();
        }
    }

    // False at the first write to standard output that fails: what follows
    // it is never written, as the run would have ended there.
    static bool MakeCalls(std::vector<char>& batch, std::string& failure) {
        size_t at = 0;
        while (at + sizeof(CCallHeader) <= batch.size()) {
            CCallHeader header;
            memcpy(&header, batch.data() + at, sizeof header);
            char* text = batch.data() + at + sizeof header;
            at += sizeof header + static_cast<size_t>(header.Length) + 1;
            FILE* stream = header.ToOutput ? stdout : stderr;
            try {
                ConsoleCalls::Make(header.Call, stream, text, static_cast<size_t>(header.Length));
            } catch (const CWriteFailure& written) {
                failure = written.Error;
                return false;
            } catch (...) {
                // Standard error, out of memory for a terminal's escapes: a
                // line there that cannot be written cannot be reported either.
                if (header.ToOutput) {
                    failure = "out of memory";
                    return false;
                }
            }
        }
        return true;
    }

    // Every batch written and the thread joined, once.
    void End() {
        if (Ended) return;
        Ended = true;
        ConsoleCalls::Divert(nullptr);
        {
            std::lock_guard<std::mutex> hold(Lock);
            if (!Filling.empty()) Queued.push_back(std::move(Filling));
            Ending = true;
            Wake.notify_one();
        }
        Writer.join();
    }
};

CLinesAhead::CLinesAhead() {
    if (UsableProcessorCount() < 2 || IsTerminal(stdout)) return;
    // Whatever the stream still holds leaves first, so that the writer's
    // lines follow it and go out as single writes.
    fflush(stdout);
    auto state = std::make_unique<CState>();
    state->Filling.reserve(BATCH_BYTES + BATCH_BYTES / 4);
    try {
        state->Writer = std::thread([raw = state.get()] { raw->Write(); });
    } catch (const std::system_error&) {
        return;  // no thread to be had: the calls are made at once
    }
    State = std::move(state);
    ConsoleCalls::Divert(State.get());
}

CLinesAhead::~CLinesAhead() {
    if (State) FinishQuietly();
}

bool CLinesAhead::FinishQuietly() {
    if (!State) return true;
    State->End();
    return !State->Failed;
}

void CLinesAhead::Finish() {
    if (!FinishQuietly()) ThrowFailure();
}

void CLinesAhead::ThrowFailure() const {
    std::string failure = State ? State->Failure : std::string();
    throw CWriteFailure{failure};
}

#else

struct CLinesAhead::CState {};

CLinesAhead::CLinesAhead() = default;
CLinesAhead::~CLinesAhead() = default;
bool CLinesAhead::FinishQuietly() { return true; }
void CLinesAhead::Finish() {}
void CLinesAhead::ThrowFailure() const { throw CWriteFailure{std::string()}; }

#endif
