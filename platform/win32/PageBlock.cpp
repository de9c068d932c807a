#include "platform/PageBlock.h"

#include "platform/win32/LeanWindows.h"

// The system hands out whole pages, committed at once.
uint8_t* AllocatePageBlock(size_t size) {
    return static_cast<uint8_t*>(VirtualAlloc(nullptr, size > 0 ? size : 1, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
}

void ReleasePageBlock(uint8_t* block) {
    if (block != nullptr) VirtualFree(block, 0, MEM_RELEASE);
}
