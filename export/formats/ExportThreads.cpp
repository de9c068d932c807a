#include "export/formats/ExportThreads.h"

#if BRINDLEWICK_EXPORT_THREADS

namespace {
thread_local unsigned PlaceInPool = 0;
}

unsigned CWorkerPool::ThisThread() { return PlaceInPool; }

CWorkerPool::CWorkerPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i)
        Threads.emplace_back([this, i] {
            PlaceInPool = i + 1;
            Work();
        });
}

CWorkerPool::~CWorkerPool() {
    {
        std::lock_guard<std::mutex> hold(Lock);
        Stop = true;
    }
    WorkReady.notify_all();
    for (std::thread& thread : Threads) thread.join();
}

void CWorkerPool::Start(CJob& job, size_t pieces) {
    if (pieces == 0) return;
    unsigned wake = 0;
    {
        std::lock_guard<std::mutex> hold(Lock);
        job.Pieces = pieces;
        job.Next = 0;
        job.Left = pieces;
        Queue.push_back(&job);
        // As many sleepers as there are pieces for: a thread woken for
        // nothing costs two switches.
        wake = Idle < pieces ? Idle : static_cast<unsigned>(pieces);
    }
    if (wake == Threads.size()) WorkReady.notify_all();
    else
        for (unsigned i = 0; i < wake; ++i) WorkReady.notify_one();
}

bool CWorkerPool::Claim(CJob*& job, size_t& piece) {
    if (Queue.empty()) return false;
    job = Queue.front();
    piece = job->Next++;
    if (job->Next == job->Pieces) Queue.pop_front();
    return true;
}

void CWorkerPool::Finish(CJob& job) {
    // The job may be gone once Left is 0: only the pool's own members are
    // touched after. The lock keeps a waiter from missing the notice.
    if (job.Left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    // Taken and let go before the notice, so that the waiter, woken, does
    // not find the lock held.
    { std::lock_guard<std::mutex> hold(Lock); }
    JobDone.notify_all();
}

void CWorkerPool::Wait(CJob& job) {
    std::unique_lock<std::mutex> hold(Lock);
    // The caller would only sleep: it runs what is left of its own job.
    while (job.Next < job.Pieces) {
        size_t piece = job.Next++;
        if (job.Next == job.Pieces)
            for (auto at = Queue.begin(); at != Queue.end(); ++at)
                if (*at == &job) {
                    Queue.erase(at);
                    break;
                }
        hold.unlock();
        job.Run(piece);
        Finish(job);
        hold.lock();
    }
    JobDone.wait(hold, [&] { return job.Left.load(std::memory_order_acquire) == 0; });
}

void CWorkerPool::Help(CJob& job) {
    std::unique_lock<std::mutex> hold(Lock);
    while (job.Left.load(std::memory_order_acquire) != 0) {
        CJob* other = nullptr;
        size_t piece = 0;
        if (Claim(other, piece)) {
            hold.unlock();
            other->Run(piece);
            Finish(*other);
            hold.lock();
            continue;
        }
        // Woken when a job ends; a job started meanwhile is the threads'.
        JobDone.wait(hold, [&] { return job.Left.load(std::memory_order_acquire) == 0 || !Queue.empty(); });
    }
}

void CWorkerPool::Work() {
    std::unique_lock<std::mutex> hold(Lock);
    for (;;) {
        CJob* job = nullptr;
        size_t piece = 0;
        while (!Claim(job, piece)) {
            if (Stop) return;
            ++Idle;
            WorkReady.wait(hold);
            --Idle;
        }
        hold.unlock();
        job->Run(piece);
        Finish(*job);
        hold.lock();
    }
}

CWorkerPool* ExportPool() {
    static CWorkerPool* pool = [] {
        unsigned processors = UsableProcessorCount();
        unsigned threads = processors > 1 ? processors - 1 : 0;
        if (threads > MOST_POOL_THREADS) threads = MOST_POOL_THREADS;
        // Left to the process's exit: a thread of it may still be asleep
        // when static objects go.
        return threads > 0 ? new CWorkerPool(threads) : nullptr;
    }();
    return pool;
}

#endif
