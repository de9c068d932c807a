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
