// Takes the input as bytes a carve meets (free blocks, a page file) and
// judges every 128-byte position of it twice: directly, on an exact-size heap
// copy (so that AddressSanitizer sees any read past its end), and through the
// streaming carver fed in two pieces cut where the first byte says, with a
// small chunk so that records straddle the carver's own buffer edges. The
// two must agree; any difference, crash or sanitizer report is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "index/ImageView.h"
#include "index/RecordPlausibility.h"
#include "sources/Carver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > UINT32_MAX) return 0;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[size > 0 ? size : 1]);
    if (size > 0) memcpy(copy.get(), data, size);
    CImageView view(copy.get(), static_cast<uint32_t>(size));

    std::map<uint64_t, size_t> direct;
    for (uint64_t offset = 0; offset < size; offset += BLOCK_SIZE) {
        uint32_t blocks = CarvedRecordBlocks(view, offset);
        if (blocks == 0) continue;
        if (offset + static_cast<uint64_t>(blocks) * BLOCK_SIZE > size) abort();
        direct[offset] = static_cast<size_t>(blocks) * BLOCK_SIZE;
    }

    std::map<uint64_t, size_t> streamed;
    CCarver carver([&](uint64_t offset, const uint8_t* bytes, size_t length) {
        if (streamed.count(offset) != 0 || offset + length > size || memcmp(bytes, data + offset, length) != 0) abort();
        streamed[offset] = length;
    }, 4096);
    size_t cut = size > 0 ? (static_cast<size_t>(data[0]) * 131) % (size + 1) : 0;
    carver.Feed(0, copy.get(), cut);
    carver.Feed(cut, copy.get() + cut, size - cut);
    carver.End();
    if (streamed != direct) abort();
    return 0;
}
