#pragma once
// Lines made on one thread and written on another. While a CLinesAhead is
// running, each write call of Console.h to standard output or standard error
// is queued instead of made; a thread of its own then makes the same calls,
// in the same order, with the same bytes. The thread that lists goes on to
// the next line instead of waiting in the system for each write.
//
// Nothing of what leaves changes: each line is still one write and a flush,
// standard output and standard error still leave in the order they were
// written (as they mix on one terminal or file), and the first write that
// fails on standard output still ends the run: nothing queued after it is
// written, and the listing thread is told by a CWriteFailure.
#include <memory>

class CLinesAhead {
public:
    // Starts the writing thread where it helps: a build with threads, more
    // than one usable processor, and a standard output that is no terminal
    // (where every line is read as it comes). Otherwise the calls are made at
    // once, as without it.
    CLinesAhead();
    // Writes what is still queued. Never throws: on the way out of an
    // exception, a failed write is lost with the run.
    ~CLinesAhead();
    CLinesAhead(const CLinesAhead&) = delete;
    CLinesAhead& operator=(const CLinesAhead&) = delete;

    // True while the calls are queued for the writing thread.
    bool Running() const;

    // Writes every queued call and stops the thread; throws CWriteFailure
    // when a write to standard output failed.
    void Finish();
    // The same without a throw: false when a write to standard output
    // failed, and then the failure is what Finish would have thrown.
    bool FinishQuietly();
    [[noreturn]] void ThrowFailure() const;

    struct CState;

private:
    std::unique_ptr<CState> State;
};
