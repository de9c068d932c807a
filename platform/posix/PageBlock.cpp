#include "platform/PageBlock.h"

#include <unistd.h>

#include <cstdlib>

uint8_t* AllocatePageBlock(size_t size) {
    long page = sysconf(_SC_PAGESIZE);
    void* block = nullptr;
    if (posix_memalign(&block, page > 0 ? static_cast<size_t>(page) : 4096, size > 0 ? size : 1) != 0) return nullptr;
    return static_cast<uint8_t*>(block);
}

void ReleasePageBlock(uint8_t* block) { free(block); }
