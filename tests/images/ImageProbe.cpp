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
#include <algorithm>
#include <string>
#include <vector>

#include "sources/Carver.h"
#include "sources/SourceStack.h"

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
    CStackHandlers handlers;
    handlers.Report = [&complete](const COrigin& where, const std::string& what) {
        std::string at = where.SourcePathText();
        fprintf(stderr, "%s%s%s\n", at.c_str(), at.empty() ? "" : ": ", what.c_str());
        complete = false;
    };
    handlers.LayerOpened = [](const CLayer& layer) {
        const COrigin& origin = layer.GetOrigin();
        if (!origin.Steps.empty() && origin.Steps.back().Kind == EStepKind::FileSystem)
            printf("fs %" PRId64 " %s\n", origin.PartitionOffset, origin.Steps.back().Name.c_str());
    };
    handlers.IndexFile = [](const COrigin& origin, const uint8_t* data, uint64_t length) {
        printf("file %" PRId64 " %" PRId64 " %d %" PRIu64 " %016" PRIx64 " %s\n", origin.PartitionOffset, origin.Inode,
               origin.Deleted ? 1 : 0, length, Fnv1a(data, length), origin.Path.c_str());
        return true;
    };
    CSourceStack stack(handlers);
    bool opened = false;
    if (!stack.ExportPath(argv[1], true, &opened)) complete = false;
    if (!opened) return 1;
    if (carve) {
        // Every free run, the index files' blocks too: the probe shows what lies there.
        for (const CCarveTarget& target : stack.FreeSpace(handlers.Report, complete)) {
            CCarver carver([](uint64_t offset, const uint8_t*, size_t length) {
                printf("carved %" PRIu64 " %zu\n", offset, length);
            });
            std::vector<uint8_t> buffer(size_t(4) << 20);
            for (const CByteRange& run : target.Runs) {
                for (uint64_t at = run.Start; at < run.End;) {
                    size_t piece = static_cast<size_t>(std::min<uint64_t>(run.End - at, buffer.size()));
                    std::string error;
                    if (!target.Bytes->Read(at, buffer.data(), piece, error)) {
                        handlers.Report(target.Origin, error);
                        break;
                    }
                    carver.Feed(at, buffer.data(), piece);
                    at += piece;
                }
            }
            carver.End();
        }
    }
    return complete ? 0 : 1;
}
