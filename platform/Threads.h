#pragma once
// Whether this build's C++ library has threads (std::thread, std::mutex,
// std::condition_variable). The Windows build keeps to the thread model that
// runs on Windows XP, whose library has none: there everything runs on the
// calling thread.
#if defined(_WIN32)
#define BRINDLEWICK_THREADS 0
#else
#define BRINDLEWICK_THREADS 1
#endif

// The processors this process may run on (its affinity mask, which taskset
// or a job object narrows), at least 1.
unsigned UsableProcessorCount();

// Lowers the calling thread's priority by steps of the system's nice
// scale, so that where processors are fewer than threads the thread the
// others wait for is not the one held back. Where it cannot be done,
// nothing changes.
void LowerThisThreadsPriority(int steps);
