#pragma once
// Disk images read through The Sleuth Kit: every partition and file system
// the library knows, the index files in them (allocated and deleted), and
// their unallocated blocks for carving. The image is only ever read through
// the library: never mounted, never written, nothing copied out to disk.
// Memory stays bounded by the largest index file plus the library's caches.
//
// Only the POSIX build has the library; elsewhere ImageSourcesAvailable()
// is false and Open fails with a reason.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sources/Origin.h"

// Whether this build reads disk images and carves (the 32-bit Windows build
// does neither: the library is not built for it).
bool ImageSourcesAvailable();

// Bytes [Start, End) of the image.
struct CByteRange {
    uint64_t Start = 0;
    uint64_t End = 0;
};

struct CFileSystemInfo {
    int64_t Offset = 0;     // byte offset of the file system in the image
    std::string Type;       // the library's name for it ("ntfs", "fat32", ...)
    uint64_t Size = 0;      // bytes it spans, as its own tables say
    // Names of index files the search met whose metadata could not be read:
    // where their bytes lie is unknown, so the whole file system is to be carved.
    uint64_t LostNames = 0;
};

class CDiskImage {
public:
    // The bytes of one index file, whole (or as far as they could be read).
    using IndexFileHandler = std::function<void(const COrigin& origin, const uint8_t* data, uint64_t length)>;
    // One line saying what could not be read, and where; the caller reports
    // it and counts the image as not wholly read.
    using ProblemHandler = std::function<void(const std::string& line)>;
    // A run of unallocated bytes at an absolute offset in the image.
    using BlockHandler = std::function<void(uint64_t offset, const uint8_t* data, size_t length)>;
    // A run of unallocated blocks: its absolute offset and length in bytes.
    using RunHandler = std::function<void(uint64_t offset, uint64_t length)>;
    // Files looked at so far in the file system being searched.
    using ProgressHandler = std::function<void(uint64_t filesLookedAt)>;

    CDiskImage();
    ~CDiskImage();
    CDiskImage(const CDiskImage&) = delete;
    CDiskImage& operator=(const CDiskImage&) = delete;

    // Opens the image and every file system in it. Returns false with a
    // reason when the image cannot be opened or holds no file system the
    // library knows; a partition that cannot be opened goes to problem.
    bool Open(const std::string& path, std::string& error, const ProblemHandler& problem);
    const std::vector<CFileSystemInfo>& FileSystems() const;
    // The image itself could be opened (Size and Read work), even where
    // Open failed for want of a file system.
    bool IsImageOpen() const;

    // Searches file system `index` for files whose name is, or ends in,
    // index.dat in any letter case, whatever they begin with (the caller
    // judges them), and for deleted files of any name that begin with the
    // whole magic text. A name whose metadata cannot be read is reported.
    // Returns false when something had to be skipped.
    bool FindIndexFiles(size_t index, const IndexFileHandler& onFile, const ProblemHandler& problem,
                        const ProgressHandler& progress = nullptr);

    // Hands every unallocated block of file system `index` to onBlocks, in
    // the order of their addresses, read in large pieces of runs of adjacent
    // blocks. Returns false when the walk stopped early.
    bool WalkUnallocated(size_t index, const BlockHandler& onBlocks, const ProblemHandler& problem);
    // The runs of adjacent unallocated blocks of file system `index`, in the
    // order of their addresses, without their bytes (read them with Read).
    bool FindUnallocatedRuns(size_t index, const RunHandler& onRun, const ProblemHandler& problem);

    // The image's size in bytes, and a read of its bytes through the library
    // (which decompresses E01 and the like); false, with error, when it fails.
    uint64_t Size() const;
    // The files the image is made of, in order (one, or every segment of a
    // split raw or E01 set), and whether they hold the media's bytes as they
    // are (raw), so that the media read in order is read through them too.
    std::vector<std::string> SegmentFiles() const;
    bool IsRaw() const;
    // The segments of a split raw set that lie after a missing one: the
    // library reads the set only to the gap (reported by Open).
    std::vector<std::string> SegmentsAfterGap() const;
    bool Read(uint64_t offset, uint8_t* buffer, size_t length, std::string& error);

    // The checksum errors of the image's chunks (an E01's) that reads have
    // met since the last call, with their sectors and the index files handed
    // out whose blocks lie there.
    std::vector<std::string> TakeMediaErrors();

    // Where the index files handed out so far lie in the image (their blocks,
    // allocated or not), merged and in order; empty where the library gave none.
    std::vector<CByteRange> IndexFileRanges() const;

private:
    struct CState;
    std::unique_ptr<CState> State;
};
