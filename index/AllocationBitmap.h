#pragma once
// The header's allocation bitmap: which 128-byte blocks of the record area are in use.
#include <cstdint>

#include "index/ImageView.h"

enum class EBlockState { Free, Allocated, Unknown };

class CAllocationBitmap {
public:
    explicit CAllocationBitmap(const CImageView& view);
    // The state of the block that begins at this file offset. Unknown for an
    // offset outside the record area, not on a block boundary, beyond the
    // header's block count or past what the bitmap can hold.
    EBlockState StateAt(uint64_t offset) const;
    uint32_t GetBlockCount() const { return BlockCount; }

private:
    CImageView View;
    uint32_t BlockCount = 0;  // blocks the bitmap describes (0 when it cannot be read)
};
