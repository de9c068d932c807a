/*
 * Answers whether a block is in use by reading its bit from the image's header on each call; only
 * the block count is read ahead, once, in the constructor.
 */
#include "index/AllocationBitmap.h"

#include "index/IndexFormat.h"
#include "index/RecordLayout.h"

CAllocationBitmap::CAllocationBitmap(const CImageView& view) : View(view) {
    // Without a whole header BlockCount stays 0, and StateAt answers Unknown for any offset.
    if (!view.Contains(0, RECORD_AREA)) return;
    uint32_t count = view.ReadU32(HEADER_BLOCK_COUNT);
    // The cap keeps StateAt's byte reads inside the bitmap when the header claims more blocks.
    BlockCount = count < BITMAP_BITS ? count : BITMAP_BITS;
}

EBlockState CAllocationBitmap::StateAt(uint64_t offset) const {
    if (offset < RECORD_AREA || (offset - RECORD_AREA) % BLOCK_SIZE != 0) return EBlockState::Unknown;
    uint64_t block = (offset - RECORD_AREA) / BLOCK_SIZE;
    if (block >= BlockCount) return EBlockState::Unknown;
    uint8_t bits = View.ReadU8(HEADER_BITMAP + block / 8);
    // The lowest bit comes first: block 10 is bit 2 of byte 1.
    return (bits >> (block % 8)) & 1 ? EBlockState::Allocated : EBlockState::Free;
}
