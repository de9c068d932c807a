#pragma once
// A heap block that begins on a page boundary. Reading a file into a block
// that starts a few bytes into a page (where malloc puts its header) makes
// the system's copy into it several times slower than into an aligned one.
#include <cstddef>
#include <cstdint>
#include <memory>

// At least size bytes (one page for 0), aligned to the page; nullptr when
// there is no memory for it.
uint8_t* AllocatePageBlock(size_t size);
void ReleasePageBlock(uint8_t* block);

struct CPageBlockRelease {
    void operator()(uint8_t* block) const { ReleasePageBlock(block); }
};
using CPageBlock = std::unique_ptr<uint8_t[], CPageBlockRelease>;
