/*
 * Advises the kernel to back a block with huge pages, ignoring any refusal.
 */
#include "platform/MemoryHints.h"

#include <sys/mman.h>

#include <cstdint>

void HintWholeBlockUse(void* block, size_t size) {
#if defined(MADV_HUGEPAGE)
    // Only whole large pages inside the block can be advised.
    constexpr uintptr_t LARGE_PAGE = 2u << 20;
    // Start rounds up, end down: 4 MiB at address 3 MiB advises 4 to 6 MiB.
    uintptr_t start = (reinterpret_cast<uintptr_t>(block) + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(block) + size) & ~(LARGE_PAGE - 1);
    if (end > start) madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}
