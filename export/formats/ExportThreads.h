#pragma once
// Worker and writing threads where the C++ library has them. The Windows
// build keeps to the thread model that runs on Windows XP, whose library has
// no std::thread or std::mutex: there the export formats and writes on one
// thread.
#if defined(_WIN32)
#define BRINDLEWICK_EXPORT_THREADS 0
#else
#define BRINDLEWICK_EXPORT_THREADS 1
#endif

#if BRINDLEWICK_EXPORT_THREADS
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

// A worker that runs out of work waits a moment for more before it sleeps:
// the next batch usually comes within a fraction of a millisecond, and
// waking a sleeping thread costs the thread that hands the batch over a
// system call that interrupts another processor, once a batch. Returns when
// `generation` moves on from `seen`, or after the moment.
inline void AwaitBeforeSleep(const std::atomic<uint64_t>& generation, uint64_t seen) {
    constexpr std::chrono::microseconds MOMENT(200);
    auto until = std::chrono::steady_clock::now() + MOMENT;
    while (generation.load(std::memory_order_acquire) == seen && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
}
#endif
