#pragma once
#include <cstddef>

// Tells the system that a large block is about to be written whole, so that
// it may back it with large pages: an index image is filled from start to
// end at once, and a page fault per 4 KiB costs more than reading the bytes.
// Only a hint; nothing depends on it being taken.
void HintWholeBlockUse(void* block, size_t size);
