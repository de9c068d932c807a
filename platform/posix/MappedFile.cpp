/*
 * Maps a whole regular file read-only and reports failure when it cannot. Open first drops any
 * earlier mapping, then retries a missing name without regard to case. The bytes stay valid until
 * the next Open or destruction.
 */
#include "platform/MappedFile.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix/PathResolve.h"

namespace {
// Stands in for an empty file's data, since mmap refuses a length of zero; Mapping stays null, so
// Close unmaps nothing.
const uint8_t EMPTY[1] = {0};
#if defined(MAP_POPULATE)
constexpr int PREFAULT = MAP_POPULATE;
#else
constexpr int PREFAULT = 0;
#endif
}  // namespace

CMappedFile::~CMappedFile() { Close(); }

void CMappedFile::Close() {
    // Length must still hold the mapped size here, so it is cleared afterwards.
    if (Mapping != nullptr) munmap(Mapping, Length);
    Mapping = nullptr;
    Data = nullptr;
    Length = 0;
}

bool CMappedFile::Open(const char* path) {
    Close();
    int descriptor = ::open(path, O_RDONLY | O_CLOEXEC);
    if (descriptor < 0 && errno == ENOENT) {
        std::string resolved;
        if (ResolvePathIgnoringCase(path, resolved)) descriptor = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC);
    }
    if (descriptor < 0) return false;
    struct stat info {};
    bool mapped = false;
    // Length has 32 bits: 4294967295 bytes pass, one more is refused.
    if (fstat(descriptor, &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= 0 &&
        static_cast<uint64_t>(info.st_size) <= UINT32_MAX) {
        if (info.st_size == 0) {
            Data = EMPTY;
            mapped = true;
        } else {
            // Private and read-only; every page entered at once, as all of
            // them are read.
            void* at = mmap(nullptr, static_cast<size_t>(info.st_size), PROT_READ, MAP_PRIVATE | PREFAULT,
                            descriptor, 0);
            if (at != MAP_FAILED) {
                Mapping = at;
                Data = static_cast<const uint8_t*>(at);
                Length = static_cast<uint32_t>(info.st_size);
                mapped = true;
            }
        }
    }
    ::close(descriptor);
    // A mapping outlives its descriptor.
    return mapped;
}
