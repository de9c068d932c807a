// Shows what the disk-image source and the carver find in an image, one line
// each, so that the image tests can check the sources on their own:
//
//   bw-image-probe IMAGE [--carve]
//
//   fs OFFSET TYPE
//   file PARTITION_OFFSET INODE DELETED LENGTH FNV1A64 PATH
//   carved OFFSET LENGTH
//
// Problems go to standard error; the exit status is 1 when the image could
// not be opened or anything in it was skipped.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "sources/Carver.h"
#include "sources/DiskImage.h"

namespace {

uint64_t Fnv1a(const uint8_t* data, uint64_t length) {
    uint64_t hash = 14695981039346656037ull;
    for (uint64_t i = 0; i < length; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
    return hash;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (argc == 3 && strcmp(argv[2], "--carve") != 0) || argc > 3) {
        fprintf(stderr, "usage: %s IMAGE [--carve]\n", argv[0]);
        return 2;
    }
    bool carve = argc == 3;
    bool complete = true;
    auto problem = [&complete](const std::string& line) {
        fprintf(stderr, "%s\n", line.c_str());
        complete = false;
    };
    CDiskImage image;
    std::string error;
    if (!image.Open(argv[1], error, problem)) {
        fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    for (size_t i = 0; i < image.FileSystems().size(); ++i) {
        const CFileSystemInfo& system = image.FileSystems()[i];
        printf("fs %" PRId64 " %s\n", system.Offset, system.Type.c_str());
        bool found = image.FindIndexFiles(i, [](const COrigin& origin, const uint8_t* data, uint64_t length) {
            printf("file %" PRId64 " %" PRId64 " %d %" PRIu64 " %016" PRIx64 " %s\n", origin.PartitionOffset,
                   origin.Inode, origin.Deleted ? 1 : 0, length, Fnv1a(data, length), origin.Path.c_str());
        }, problem);
        if (!found) complete = false;
        if (!carve) continue;
        CCarver carver([](uint64_t offset, const uint8_t*, size_t length) {
            printf("carved %" PRIu64 " %zu\n", offset, length);
        });
        bool walked = image.WalkUnallocated(i, [&carver](uint64_t offset, const uint8_t* data, size_t length) {
            carver.Feed(offset, data, length);
        }, problem);
        carver.End();
        if (!walked) complete = false;
    }
    return complete ? 0 : 1;
}
