#include "index/IndexFile.h"

#include "platform/FileAccess.h"
#include "platform/MemoryHints.h"

CPageBlock LoadIndexFile(const char* path, uint32_t& length, std::string& error) {
    CReadOnlyFile file;
    uint64_t size = 0;
    if (!file.Open(path) || !file.GetSize(&size)) {
        error = file.DescribeError();
        return nullptr;
    }
    if (size > UINT32_MAX) {
        error = std::to_string(size) + " bytes, more than an index file can hold";
        return nullptr;
    }
    // A page at least, so that an empty file still yields an (empty) image.
    CPageBlock image(AllocatePageBlock(static_cast<size_t>(size)));
    if (!image) {
        error = "no memory for its " + std::to_string(size) + " bytes";
        return nullptr;
    }
    HintWholeBlockUse(image.get(), static_cast<size_t>(size));
    // Straight into the image: the walker never sees a byte that did not come
    // from the file.
    size_t got = size > 0 ? file.ReadFromStart(image.get(), static_cast<size_t>(size)) : 0;
    if (got != size) {
        std::string why = file.DescribeError();
        error = "read stopped at byte " + std::to_string(got) + " of " + std::to_string(size) +
                (why.empty() ? " (the file was cut short)" : " (" + why + ")");
        return nullptr;
    }
    length = static_cast<uint32_t>(size);
    return image;
}

CPageBlock LoadIndexFile(const char* path, uint32_t& length) {
    std::string error;
    return LoadIndexFile(path, length, error);
}
