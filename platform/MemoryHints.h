#pragma once
#include <cstddef>

// Tells the system that a large block is about to be written whole, so that
// it may back it with large pages: an index image is filled from start to
// end at once, and a page fault per 4 KiB costs more than reading the bytes.
// Only a hint; nothing depends on it being taken.
void HintWholeBlockUse(void* block, size_t size);

// Asks the processor to bring the line at address into its cache ahead of a
// read: a walk in file order crosses into a new page every few records, and
// the processor's own prefetching stops at each page. Only a hint; it never
// faults, wherever address lies.
inline void HintReadSoon(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    (void)address;
#endif
}
