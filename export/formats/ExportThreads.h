#pragma once
// The export's threads: one pool, shared by the reading of records and their
// formatting, sized from the processors the process may run on. Where the
// build has no threads, or the process may run on one processor only,
// there is no pool and everything runs on the calling thread.
#include "platform/Threads.h"

#define BRINDLEWICK_EXPORT_THREADS BRINDLEWICK_THREADS

#if BRINDLEWICK_EXPORT_THREADS
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class CWorkerPool {
public:
    // Work cut in pieces that may run side by side, each once.
    struct CJob {
        std::function<void(size_t piece)> Run;
        // Kept by the pool: the pieces, the next one nobody took (under the
        // pool's lock), and those not done yet (counted down without it).
        size_t Pieces = 0, Next = 0;
        std::atomic<size_t> Left{0};
    };

    explicit CWorkerPool(unsigned threads);
    ~CWorkerPool();
    CWorkerPool(const CWorkerPool&) = delete;
    CWorkerPool& operator=(const CWorkerPool&) = delete;

    unsigned GetThreadCount() const { return static_cast<unsigned>(Threads.size()); }

    // Hands the job's pieces 0 to pieces - 1 to the threads; the job is the
    // pool's until Wait for it returns (or, for a job nobody waits for, until
    // its last piece has run). Pieces of jobs started earlier run first.
    void Start(CJob& job, size_t pieces);
    // Runs the pieces of the job that no thread has taken yet on the calling
    // thread, then sleeps until the last piece has run.
    void Wait(CJob& job);
    // The same, but while its job is not done the calling thread runs the
    // pieces of any job that nobody took yet, oldest first, and sleeps only
    // when there are none: a caller that would wait works instead.
    void Help(CJob& job);

    // 1 to the count of threads on a thread of a pool (its place in it), 0 on
    // any other: a job's piece may keep what it uses by the thread that runs it.
    static unsigned ThisThread();

private:
    void Work();
    // Takes the next piece of the oldest job, under the lock.
    bool Claim(CJob*& job, size_t& piece);
    // A piece has run; without the lock, unless it was the job's last.
    void Finish(CJob& job);

    std::mutex Lock;
    std::condition_variable WorkReady;  // the threads sleep on it while there is nothing to run
    std::condition_variable JobDone;    // callers of Wait sleep on it
    std::deque<CJob*> Queue;            // jobs with pieces nobody took yet
    unsigned Idle = 0;                  // threads asleep on WorkReady
    bool Stop = false;
    std::vector<std::thread> Threads;
};

// The pool of the export, made at the first call: one thread for each
// processor the process may run on beside the calling one's, at most
// MOST_POOL_THREADS; nullptr where that is none.
constexpr unsigned MOST_POOL_THREADS = 7;
CWorkerPool* ExportPool();
#endif
