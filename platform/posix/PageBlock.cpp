#include "platform/PageBlock.h"

#include <unistd.h>

#include <cstdlib>

namespace {

// A block of some large pages begins on one, so that all of it can be
// backed by them (HintWholeBlockUse) and a piece read on each processor
// (CReadOnlyFile::ReadFromStart) faults in pages of its own.
constexpr size_t LARGE_PAGE = 2u << 20;
constexpr size_t LARGE_PAGES_FROM = 8 * LARGE_PAGE;

}  // namespace

uint8_t* AllocatePageBlock(size_t size) {
    long page = sysconf(_SC_PAGESIZE);
    size_t alignment = size >= LARGE_PAGES_FROM ? LARGE_PAGE : page > 0 ? static_cast<size_t>(page) : 4096;
    void* block = nullptr;
    if (posix_memalign(&block, alignment, size > 0 ? size : 1) != 0) return nullptr;
    return static_cast<uint8_t*>(block);
}

void ReleasePageBlock(uint8_t* block) { free(block); }
