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
