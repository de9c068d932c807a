#include "index/IndexFile.h"

#include <new>

#include "platform/FileAccess.h"
#include "platform/MemoryHints.h"
#include "index/IndexFormat.h"

std::unique_ptr<uint8_t[]> LoadIndexFile(const char* path, uint32_t& length) {
    CReadOnlyFile file;
    if (!file.Open(path)) return nullptr;

    uint64_t size = 0;
    if (!file.GetSize(&size) || size > UINT32_MAX) return nullptr;

    // One byte at least, so that an empty file still yields an (empty) image.
    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
    if (!image) return nullptr;
    HintWholeBlockUse(image.get(), static_cast<size_t>(size));

    // The whole blocks in one request, straight into the image (a piece at a
    // time cost a copy of every byte through the reader's buffer); then the
    // bytes after the last whole block in one shorter read, so that the
    // walker never sees a byte that did not come from the file.
    size_t whole = static_cast<size_t>(size / BLOCK_SIZE * BLOCK_SIZE);
    if (whole > 0 && file.Read(image.get(), whole) != whole) return nullptr;
    size_t remainder = static_cast<size_t>(size % BLOCK_SIZE);
    if (remainder > 0 && file.Read(image.get() + whole, remainder) != remainder) return nullptr;

    length = static_cast<uint32_t>(size);
    return image;
}
