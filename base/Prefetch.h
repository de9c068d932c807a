#pragma once
// Hints that memory will be used soon, so that a loop over records that
// other processors filled waits for several cache misses at once, not one
// after another. Only hints: they never fault, and do nothing where the
// compiler has no such builtin.

inline void PrefetchForRead(const void* at) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(at, 0, 3);
#else
    (void)at;
#endif
}

inline void PrefetchForWrite(const void* at) {
#if defined(__GNUC__) || defined(__clang__)
    __builtin_prefetch(at, 1, 3);
#else
    (void)at;
#endif
}
