#include "platform/LinesAhead.h"

#include <cstdint>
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
#include <system_error>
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
constexpr size_t BATCH_BYTES = 64 * 1024;
constexpr size_t BATCHES_AHEAD = 8;

}  // namespace

struct CLinesAhead::CState final : ConsoleCalls::CTaker {
    std::mutex Lock;
    std::condition_variable Wake;  // the writer: a batch, or the end
    std::condition_variable Room;  // the lister: a batch written, or a failure
    std::deque<std::vector<char>> Queued;
    std::vector<std::vector<char>> Spare;
    std::vector<char> Filling;
    bool Writing = false;  // a batch taken and not yet written
    bool Ending = false;
    bool Ended = false;
    // Set once by the writer, under the lock and after Failure.
    std::atomic<bool> Failed{false};
    std::string Failure;
    std::thread Writer;

    void Take(ConsoleCalls::ECall call, FILE* stream, const char* text, size_t length) override {
        // After a failed write nothing more is written: a line to standard
        // output is told so, as its own write would have been; one to
        // standard error, whose writes never end the run, is dropped.
        const bool toOutput = stream == stdout;
        if (Failed.load(std::memory_order_acquire)) {
            if (toOutput) throw CWriteFailure{Failure};
            return;
        }
        if (length > BATCH_BYTES) {
            // A long text (a signature may be as long as the file) is not
            // copied: once all before it is written, it leaves from where it is.
            HandOver(0);
            if (Failed.load(std::memory_order_acquire)) {
                if (toOutput) throw CWriteFailure{Failure};
                return;
            }
            ConsoleCalls::Make(call, stream, const_cast<char*>(text), length);
            return;
        }
        CCallHeader header{length, call, toOutput};
        size_t at = Filling.size();
        Filling.resize(at + sizeof header + length + 1);
        memcpy(Filling.data() + at, &header, sizeof header);
        if (length != 0) memcpy(Filling.data() + at + sizeof header, text, length);
        if (Filling.size() >= BATCH_BYTES) {
            HandOver(BATCHES_AHEAD - 1);
            if (toOutput && Failed.load(std::memory_order_acquire)) throw CWriteFailure{Failure};
        }
    }

    // The batch being filled goes to the writer; waits until no more than
    // `behind` batches are left to write (and none is being written, for 0).
    void HandOver(size_t behind) {
        std::unique_lock<std::mutex> hold(Lock);
        const bool handed = !Filling.empty();
        if (handed) {
            Queued.push_back(std::move(Filling));
            Wake.notify_one();
        }
        Room.wait(hold, [this, behind] { return (Queued.size() <= behind && (behind > 0 || !Writing)) || Failed; });
        if (!handed) return;
        if (Spare.empty()) {
            Filling = std::vector<char>();
        } else {
            Filling = std::move(Spare.back());
            Spare.pop_back();
        }
        Filling.clear();
        Filling.reserve(BATCH_BYTES + BATCH_BYTES / 4);
    }

    // On the writer's thread: makes each call of each batch as it was asked.
    void Write() {
        std::unique_lock<std::mutex> hold(Lock);
        for (;;) {
            Wake.wait(hold, [this] { return !Queued.empty() || Ending; });
            if (Queued.empty()) return;
            std::vector<char> batch = std::move(Queued.front());
            Queued.pop_front();
            Writing = true;
            bool failed = Failed;
            hold.unlock();
            std::string failure;
            if (!failed) failed = !MakeCalls(batch, failure);
            hold.lock();
            if (failed && !Failed) {
                Failure = failure;
                Failed.store(true, std::memory_order_release);
            }
            Writing = false;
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
                // Out of memory for a terminal's escapes: a line to standard
                // error that cannot be written cannot be reported either.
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

bool CLinesAhead::Running() const { return State != nullptr && !State->Ended; }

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
bool CLinesAhead::Running() const { return false; }
bool CLinesAhead::FinishQuietly() { return true; }
void CLinesAhead::Finish() {}
void CLinesAhead::ThrowFailure() const { throw CWriteFailure{std::string()}; }

#endif
