// The disk-image source through The Sleuth Kit.
#include "sources/DiskImage.h"

#include <tsk/libtsk.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <new>
#include <set>

#include "index/RecordPlausibility.h"
#include "sources/EwfImage.h"
#include "sources/IndexSources.h"

namespace {

// Reads of file content go through the library in pieces of this size.
constexpr size_t READ_PIECE = size_t(1) << 20;
// Runs of unallocated blocks are read in pieces of this size, as a plain file is carved.
constexpr size_t READ_RUN_PIECE = size_t(4) << 20;

// The library's last error as one line, and the error cleared.
std::string LibraryError(const char* otherwise = "no reason given") {
    // The text is copied into a string before the reset, because the reset clears the library's
    // own buffer that it points into. With no error pending, the caller's fallback words are used.
    const char* text = tsk_error_get_errno() != 0 ? tsk_error_get() : nullptr;
    std::string line = text != nullptr ? text : otherwise;
    tsk_error_reset();
    // Its messages may end in a line break or hold one between two parts.
    std::replace(line.begin(), line.end(), '\n', ' ');
    while (!line.empty() && line.back() == ' ') line.pop_back();
    // A message made only of spaces and line breaks is empty by now, so the fallback is given once
    // more and a caller never puts empty brackets in its report.
    return line.empty() ? otherwise : line;
}

// What the directory walk remembers of a file worth reading: the inode to reopen it by, not the
// library's handle. Two names of one file give two candidates with the same inode.
struct CCandidate {
    std::string Path;
    TSK_INUM_T Inode;
    bool Deleted;
};

struct CSearch {
    const CDiskImage::ProblemHandler* Problem;
    const CDiskImage::ProgressHandler* Progress;
    std::string Where;   // "image, file system at offset ..." for messages
    std::vector<CCandidate> Candidates;
    uint64_t LookedAt = 0;
    uint64_t LostNames = 0;
    bool Complete = true;
};

// Either side is enough: an unallocated name counts as deleted even if its metadata is in use
// again, and so does a name in use whose metadata is unallocated.
bool IsDeleted(const TSK_FS_FILE* file) {
    if (file->name != nullptr && (file->name->flags & TSK_FS_NAME_FLAG_UNALLOC)) return true;
    return file->meta != nullptr && (file->meta->flags & TSK_FS_META_FLAG_UNALLOC);
}

// The library hands out an empty metadata structure (of no type) for an
// entry it could not load, such as an MFT entry that fails its checks.
bool MetadataUnread(const TSK_FS_FILE* file) {
    return file->meta == nullptr || file->meta->type == TSK_FS_META_TYPE_UNDEF;
}

bool IsRegularFile(const TSK_FS_FILE* file) {
    if (!MetadataUnread(file)) return file->meta->type == TSK_FS_META_TYPE_REG;
    return file->name != nullptr && file->name->type == TSK_FS_NAME_TYPE_REG;
}

// A file named index.dat passes the same header test as in a folder search;
// a deleted file of another name must begin with the whole magic text, since
// any file at all may be deleted.
// A read the library fails is told in its own words, in readError.
bool StartsAsIndexFile(TSK_FS_FILE* file, bool named, std::string& readError) {
    char head[INDEX_FILE_MAGIC_LENGTH];
    size_t wanted = named ? IndexHeader::SIGNATURE_TEST_LENGTH : sizeof head;
    // An error left by an earlier call would otherwise be told as the reason for this read.
    tsk_error_reset();
    ssize_t got = tsk_fs_file_read(file, 0, head, wanted, TSK_FS_FILE_READ_FLAG_NONE);
    if (got < 0) readError = LibraryError("the read failed");
    // A file shorter than the test fails it with readError still empty, so OnName can tell "too
    // short or different" from "could not be read".
    if (got != static_cast<ssize_t>(wanted)) return false;
    return named ? memcmp(head, IndexHeader::SIGNATURE_TEST, IndexHeader::SIGNATURE_TEST_LENGTH) == 0
                 : HasIndexFileHeader(reinterpret_cast<uint8_t*>(head), sizeof head);
}

TSK_WALK_RET_ENUM OnName(TSK_FS_FILE* file, const char* parent, void* context) {
    CSearch& search = *static_cast<CSearch*>(context);
    if (file->name == nullptr || file->name->name == nullptr || !IsRegularFile(file)) return TSK_WALK_CONT;
    ++search.LookedAt;
    if (*search.Progress && search.LookedAt % 256 == 0) (*search.Progress)(search.LookedAt);

    bool named = IsIndexFileName(file->name->name);
    bool deleted = IsDeleted(file);
    if (!named && !deleted) return TSK_WALK_CONT;
    std::string path = std::string("/") + (parent != nullptr ? parent : "") + file->name->name;
    if (MetadataUnread(file)) {
        // A name without its file: the entry it points at cannot be read
        // (an MFT entry that fails, a FAT entry whose chain is gone), so where
        // its bytes lie is unknown.
        if (named) {
            std::string reason = LibraryError(deleted ? "deleted, and its metadata is gone"
                                                      : "its metadata could not be read");
            (*search.Problem)(search.Where + ", " + path + " (" + (deleted ? "deleted, " : "") + "inode " +
                              std::to_string(file->name->meta_addr) + "): named in its folder, but " + reason +
                              "; where its bytes lie is unknown, so its file system is carved whole for "
                              "its records");
            search.Complete = false;
            ++search.LostNames;
        }
        return TSK_WALK_CONT;
    }
    std::string readError;
    if (StartsAsIndexFile(file, named, readError) || (named && readError.empty())) {
        // A file named as an index file is read whatever it begins with: the
        // export judges its header, and carves it when the header fails.
        search.Candidates.push_back({path, file->meta->addr, deleted});
    } else if (named) {
        // Any deleted file may fail to read; one named as an index file is reported.
        (*search.Problem)(search.Where + ", " + path + " (inode " + std::to_string(file->meta->addr) +
                          "): its first bytes could not be read (" + readError + ")");
        search.Complete = false;
    }
    return TSK_WALK_CONT;
}

// Unallocated blocks gathered into runs of adjacent ones: the walk asks for
// addresses only, so that the bytes are read in large pieces afterwards.
struct CRunWalk {
    // OnRun is borrowed from the caller. Base is the file system's byte offset in the image, while
    // RunStart and RunBlocks count blocks; RunBlocks of 0 means that no run is open.
    const CDiskImage::RunHandler* OnRun;
    uint64_t Base;
    uint64_t BlockSize;
    uint64_t RunStart = 0, RunBlocks = 0;
    void Flush() {
        // With Base 1048576 and blocks of 4096 bytes, the run of blocks 10 to 12 is handed out as
        // offset 1089536 and length 12288.
        if (RunBlocks != 0) (*OnRun)(Base + RunStart * BlockSize, RunBlocks * BlockSize);
        RunBlocks = 0;
    }
};

// Extends the open run if the block directly follows it, else hands that run out and starts
// another. For blocks 10, 11, 12, 20 the run 10 to 12 goes out when 20 arrives; the run at 20
// waits for the Flush after the walk.
TSK_WALK_RET_ENUM OnUnallocatedBlock(const TSK_FS_BLOCK* block, void* context) {
    CRunWalk& walk = *static_cast<CRunWalk*>(context);
    if (walk.RunBlocks != 0 && block->addr == walk.RunStart + walk.RunBlocks) {
        ++walk.RunBlocks;
    } else {
        walk.Flush();
        walk.RunStart = block->addr;
        walk.RunBlocks = 1;
    }
    return TSK_WALK_CONT;
}

// The blocks of one file, as byte ranges of the image.
struct CFileBlocks {
    uint64_t Base;
    uint64_t BlockSize;
    std::vector<CByteRange>* Ranges;
};

// Called for each block of a file, in file order. With Base 1048576 and 4096-byte blocks,
// addresses 5, 6, 9 give [1069056, 1077248) and [1085440, 1089536).
TSK_WALK_RET_ENUM OnFileBlock(TSK_FS_FILE*, TSK_OFF_T, TSK_DADDR_T address, char*, size_t,
                              TSK_FS_BLOCK_FLAG_ENUM flags, void* context) {
    CFileBlocks& blocks = *static_cast<CFileBlocks*>(context);
    // Data kept in the metadata itself (NTFS resident) or sparse has no block.
    if ((flags & (TSK_FS_BLOCK_FLAG_RES | TSK_FS_BLOCK_FLAG_SPARSE)) || address == 0) return TSK_WALK_CONT;
    uint64_t start = blocks.Base + address * blocks.BlockSize;
    std::vector<CByteRange>& ranges = *blocks.Ranges;
    // The last range may belong to the file before; joining them does no harm, since ranges do not
    // record whose they are.
    if (!ranges.empty() && ranges.back().End == start)
        ranges.back().End += blocks.BlockSize;
    else
        ranges.push_back({start, start + blocks.BlockSize});
    return TSK_WALK_CONT;
}

}  // namespace

struct CDiskImage::CState {
    std::string Path;
    TSK_IMG_INFO* Image = nullptr;
    TSK_VS_INFO* Volumes = nullptr;
    std::vector<TSK_FS_INFO*> Systems;
    std::vector<CFileSystemInfo> Infos;
    std::vector<CByteRange> FileRanges;  // of the index files handed out
    // The same, each with the file it belongs to, to name in a report.
    struct CFileSpan {
        CByteRange Range;
        std::string Which;
    };
    std::vector<CFileSpan> FileSpans;
    std::vector<std::string> AfterGap;  // split raw segments the library does not reach

    ~CState() {
        // File systems and the volume system read through the image handle, so the image is closed
        // last.
        for (TSK_FS_INFO* system : Systems) tsk_fs_close(system);
        if (Volumes != nullptr) tsk_vs_close(Volumes);
        if (Image != nullptr) tsk_img_close(Image);
    }

    std::string Where(size_t index) const {
        return Path + ", file system at offset " + std::to_string(Infos[index].Offset);
    }

    bool AddFileSystem(TSK_OFF_T offset, std::string& error) {
        TSK_FS_INFO* system = tsk_fs_open_img(Image, offset, TSK_FS_TYPE_DETECT);
        if (system == nullptr) {
            error = LibraryError();
            return false;
        }
        Systems.push_back(system);
        Infos.push_back({static_cast<int64_t>(offset), tsk_fs_type_toname(system->ftype),
                         static_cast<uint64_t>(system->block_count) * system->block_size, 0});
        return true;
    }
};

namespace {

// The name after a split raw segment's ("x.002" after "x.001", "x.ab"
// after "x.aa"), or empty when its name has no such suffix.
std::string NextSplitName(const std::string& name) {
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot + 1 >= name.size()) return std::string();
    std::string next = name;
    bool digits = true, letters = true;
    for (size_t i = dot + 1; i < name.size(); ++i) {
        digits = digits && name[i] >= '0' && name[i] <= '9';
        letters = letters && name[i] >= 'a' && name[i] <= 'z';
    }
    if (!digits && !letters) return std::string();
    char low = digits ? '0' : 'a', high = digits ? '9' : 'z';
    for (size_t i = name.size(); i-- > dot + 1;) {
        if (next[i] != high) {
            ++next[i];
            return next;
        }
        next[i] = low;
    }
    return std::string();  // the last name of its width
}

// A split raw set read only to a missing segment: the library takes the
// segments up to the first gap, so the ones after it are named here.
std::vector<std::string> ReportSplitGap(const std::string& path, TSK_IMG_INFO* image,
                                        const CDiskImage::ProblemHandler& problem) {
    if (image->itype != TSK_IMG_TYPE_RAW || image->num_img < 1 || image->images == nullptr) return {};
    std::string missing = NextSplitName(image->images[image->num_img - 1]);
    std::string after = missing;
    std::vector<std::string> beyond;
    std::error_code error;
    // A few names on: a gap of more than one segment is still found.
    for (int step = 0; step < 8 && !after.empty(); ++step) {
        after = NextSplitName(after);
        if (!after.empty() && std::filesystem::exists(after, error)) beyond.push_back(after);
    }
    if (missing.empty() || beyond.empty() || std::filesystem::exists(missing, error)) return {};
    std::string names;
    for (const std::string& name : beyond) names += (names.empty() ? "" : ", ") + name;
    problem(path + ": its segment " + missing + " is missing; the set is read through its " +
            std::to_string(image->num_img) + (image->num_img == 1 ? " segment" : " segments") + " before the gap (" +
            std::to_string(image->size) + " bytes), and " + names + " after it " +
            (beyond.size() == 1 ? "is" : "are") + " carved as plain files");
    return beyond;
}

}  // namespace

bool ImageSourcesAvailable() { return true; }

CDiskImage::CDiskImage() = default;
CDiskImage::~CDiskImage() = default;

const std::vector<CFileSystemInfo>& CDiskImage::FileSystems() const {
    // Static, so that the reference returned before any Open stays valid.
    static const std::vector<CFileSystemInfo> none;
    return State ? State->Infos : none;
}

bool CDiskImage::Open(const std::string& path, std::string& error, const ProblemHandler& problem) {
    State.reset(new CState);
    State->Path = path;
    tsk_error_reset();
    // An E01 through a handle of our own, which lists its checksum errors.
    std::vector<std::string> ewfProblems;
    State->Image = OpenEwfImage(path, error, ewfProblems);
    if (State->Image == nullptr && !error.empty()) return false;
    for (const std::string& line : ewfProblems) problem(line);
    if (State->Image == nullptr) State->Image = tsk_img_open_utf8_sing(path.c_str(), TSK_IMG_TYPE_DETECT, 0);
    if (State->Image == nullptr) {
        error = path + ": not a disk image the library can open (" + LibraryError() + ")";
        return false;
    }
    const TSK_OFF_T imageSize = State->Image->size;
    State->AfterGap = ReportSplitGap(path, State->Image, problem);

    std::string volumeError;
    State->Volumes = tsk_vs_open(State->Image, 0, TSK_VS_TYPE_DETECT);
    if (State->Volumes == nullptr) {
        volumeError = LibraryError("no partition table it can use");
    } else {
        for (TSK_PNUM_T number = 0; number < State->Volumes->part_count; ++number) {
            const TSK_VS_PART_INFO* part = tsk_vs_part_get(State->Volumes, number);
            if (part == nullptr || !(part->flags & TSK_VS_PART_FLAG_ALLOC)) continue;
            uint64_t blockSize = State->Volumes->block_size;
            uint64_t start = State->Volumes->offset + part->start * blockSize;
            uint64_t length = part->len * blockSize;
            std::string which = path + ", partition " + std::to_string(part->addr) + " at offset " + std::to_string(start);
            if (start >= static_cast<uint64_t>(imageSize)) {
                problem(which + ": lies beyond the image's end (" + std::to_string(imageSize) + " bytes); not read");
                continue;
            }
            if (length > static_cast<uint64_t>(imageSize) - start)
                problem(which + ": ends beyond the image's end (" + std::to_string(imageSize) +
                        " bytes); read as far as the image goes");
            std::string fsError;
            if (!State->AddFileSystem(static_cast<TSK_OFF_T>(start), fsError))
                problem(which + ": no file system the library knows (" + fsError + "); not read");
        }
    }
    // A file system that fills the image from its first byte (a partition's
    // own image, or a disk without a partition table).
    std::string fsError;
    if (State->Systems.empty() && !State->AddFileSystem(0, fsError)) {
        error = path + ": no partition or file system the library knows (" +
                (volumeError.empty() ? std::string() : "volume system: " + volumeError + "; ") +
                "file system at offset 0: " + fsError + ")";
        return false;
    }
    return true;
}

bool CDiskImage::FindIndexFiles(size_t index, const IndexFileHandler& onFile, const ProblemHandler& problem,
                                const ProgressHandler& progress) {
    TSK_FS_INFO* system = State->Systems.at(index);
    CSearch search;
    search.Problem = &problem;
    search.Progress = &progress;
    search.Where = State->Where(index);
    int flags = TSK_FS_DIR_WALK_FLAG_ALLOC | TSK_FS_DIR_WALK_FLAG_UNALLOC | TSK_FS_DIR_WALK_FLAG_RECURSE;
    if (tsk_fs_dir_walk(system, system->root_inum, static_cast<TSK_FS_DIR_WALK_FLAG_ENUM>(flags), OnName, &search) != 0) {
        problem(search.Where + ": the file system's directories could not all be read (" + LibraryError() + ")");
        search.Complete = false;
    }
    if (progress) progress(search.LookedAt);
    State->Infos[index].LostNames += search.LostNames;

    // A file reached by two names is read once; an allocated name wins over
    // a deleted one that points at the same metadata.
    std::stable_sort(search.Candidates.begin(), search.Candidates.end(),
                     [](const CCandidate& a, const CCandidate& b) { return !a.Deleted && b.Deleted; });
    std::set<TSK_INUM_T> done;
    for (const CCandidate& candidate : search.Candidates) {
        if (!done.insert(candidate.Inode).second) continue;
        std::string which = search.Where + ", " + candidate.Path + " (inode " + std::to_string(candidate.Inode) + ")";
        TSK_FS_FILE* file = tsk_fs_file_open_meta(system, nullptr, candidate.Inode);
        if (file == nullptr || file->meta == nullptr) {
            problem(which + ": could not be opened (" + LibraryError() + ")");
            if (file != nullptr) tsk_fs_file_close(file);
            search.Complete = false;
            continue;
        }
        uint64_t size = file->meta->size > 0 ? static_cast<uint64_t>(file->meta->size) : 0;
        if (size > UINT32_MAX) {
            problem(which + ": " + std::to_string(size) + " bytes, more than an index file can hold; not read");
            tsk_fs_file_close(file);
            search.Complete = false;
            continue;
        }
        std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
        if (!data) {
            problem(which + ": no memory for its " + std::to_string(size) + " bytes; not read");
            tsk_fs_file_close(file);
            search.Complete = false;
            continue;
        }
        uint64_t got = 0;
        while (got < size) {
            size_t piece = static_cast<size_t>(std::min<uint64_t>(size - got, READ_PIECE));
            ssize_t count = tsk_fs_file_read(file, static_cast<TSK_OFF_T>(got), reinterpret_cast<char*>(data.get() + got),
                                             piece, TSK_FS_FILE_READ_FLAG_NONE);
            if (count <= 0) break;
            got += static_cast<uint64_t>(count);
        }
        if (got < size) {
            // What was read is still handed on: its records are not lost.
            problem(which + ": read stopped at byte " + std::to_string(got) + " of " + std::to_string(size) + " (" +
                    LibraryError() + ")");
            search.Complete = false;
        }
        std::vector<CByteRange> own;
        CFileBlocks blocks{static_cast<uint64_t>(system->offset), system->block_size, &own};
        if (tsk_fs_file_walk(file, static_cast<TSK_FS_FILE_WALK_FLAG_ENUM>(TSK_FS_FILE_WALK_FLAG_AONLY),
                             OnFileBlock, &blocks) != 0)
            tsk_error_reset();  // its blocks are then carved too; carving drops the repeated records
        State->FileRanges.insert(State->FileRanges.end(), own.begin(), own.end());
        for (const CByteRange& range : own)
            State->FileSpans.push_back({range, candidate.Path + " (inode " + std::to_string(candidate.Inode) + ")"});
        // What its reads met, named with the files whose blocks lie there.
        for (const std::string& line : TakeMediaErrors()) {
            problem(line);
            search.Complete = false;
        }
        tsk_fs_file_close(file);

        COrigin origin;
        origin.Path = candidate.Path;
        origin.ImagePath = State->Path;
        origin.PartitionOffset = State->Infos[index].Offset;
        origin.Inode = static_cast<int64_t>(candidate.Inode);
        origin.Deleted = candidate.Deleted;
        if (got > 0) onFile(origin, data.get(), got);
    }
    return search.Complete;
}

// Reads the runs that FindUnallocatedRuns finds. A run of 10 MiB arrives as pieces of 4, 4 and 2
// MiB with offsets that follow on directly, so a consumer can join them. The buffer is reused for
// every piece.
bool CDiskImage::WalkUnallocated(size_t index, const BlockHandler& onBlocks, const ProblemHandler& problem) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[READ_RUN_PIECE]);
    bool readWhole = true;
    bool walked = FindUnallocatedRuns(
        index,
        [&](uint64_t offset, uint64_t length) {
            // Once a read has failed, readWhole keeps later runs from being read, although the
            // walk still goes on listing them.
            for (uint64_t done = 0; done < length && readWhole;) {
                size_t piece = static_cast<size_t>(std::min<uint64_t>(length - done, READ_RUN_PIECE));
                std::string error;
                if (!Read(offset + done, buffer.get(), piece, error)) {
                    problem(State->Where(index) + ": " + error);
                    readWhole = false;
                    break;
                }
                onBlocks(offset + done, buffer.get(), piece);
                done += piece;
            }
        },
        problem);
    return walked && readWhole;
}

bool CDiskImage::IsImageOpen() const { return State && State->Image != nullptr; }

uint64_t CDiskImage::Size() const {
    return State && State->Image != nullptr && State->Image->size > 0 ? static_cast<uint64_t>(State->Image->size) : 0;
}

bool CDiskImage::Read(uint64_t offset, uint8_t* buffer, size_t length, std::string& error) {
    while (length > 0) {
        ssize_t got = tsk_img_read(State->Image, static_cast<TSK_OFF_T>(offset), reinterpret_cast<char*>(buffer), length);
        if (got <= 0) {
            error = std::string("the ") + tsk_img_type_toname(State->Image->itype) + " image could not be read at offset " +
                    std::to_string(offset) + ", " + std::to_string(length) + " bytes (" + LibraryError() + ")";
            return false;
        }
        offset += static_cast<uint64_t>(got);
        buffer += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

std::vector<std::string> CDiskImage::TakeMediaErrors() {
    std::vector<std::string> lines;
    CEwfImage* ewf = State ? AsEwfImage(State->Image) : nullptr;
    if (ewf == nullptr) return lines;
    uint64_t sector = BytesPerSector(ewf);
    std::vector<CSectorRange> ranges = TakeChecksumErrors(ewf);
    // Many at once (a missing segment) go in one line, every range still named.
    std::string ranged, files;
    for (const CSectorRange& range : ranges) {
        uint64_t start = range.First * sector, end = (range.First + range.Count) * sector;
        std::string sectors = std::to_string(range.First) + "-" + std::to_string(range.First + range.Count - 1);
        std::string in;
        // The index files handed out whose blocks lie there.
        for (const CState::CFileSpan& span : State->FileSpans)
            if (span.Range.Start < end && start < span.Range.End && in.find(span.Which) == std::string::npos)
                in += (in.empty() ? "" : "; ") + span.Which;
        if (ranges.size() <= 8) {
            lines.push_back(State->Path + ": sectors " + sectors + " (bytes " + std::to_string(start) + "-" +
                            std::to_string(end - 1) + ") fail their chunk's checksum; read as stored" +
                            (in.empty() ? std::string() : ", in " + in));
            continue;
        }
        ranged += (ranged.empty() ? "" : ", ") + sectors;
        if (!in.empty() && files.find(in) == std::string::npos) files += (files.empty() ? "" : "; ") + in;
    }
    if (!ranged.empty())
        lines.push_back(State->Path + ": " + std::to_string(ranges.size()) +
                        " chunks fail their checksum, read as stored: sectors " + ranged +
                        (files.empty() ? std::string() : "; in " + files));
    return lines;
}

std::vector<std::string> CDiskImage::SegmentsAfterGap() const { return State ? State->AfterGap : std::vector<std::string>(); }

std::vector<std::string> CDiskImage::SegmentFiles() const {
    std::vector<std::string> files;
    if (!State || State->Image == nullptr || State->Image->images == nullptr) return files;
    for (int i = 0; i < State->Image->num_img; ++i)
        if (State->Image->images[i] != nullptr) files.emplace_back(State->Image->images[i]);
    return files;
}

bool CDiskImage::IsRaw() const {
    return State && State->Image != nullptr && (State->Image->itype == TSK_IMG_TYPE_RAW);
}

// Sorts a copy and joins ranges that overlap or touch: [4096, 8192) and [8192, 12288) become
// [4096, 12288). The larger End is kept, since a range may lie wholly inside the one before.
std::vector<CByteRange> CDiskImage::IndexFileRanges() const {
    std::vector<CByteRange> ranges = State ? State->FileRanges : std::vector<CByteRange>();
    std::sort(ranges.begin(), ranges.end(), [](const CByteRange& a, const CByteRange& b) { return a.Start < b.Start; });
    std::vector<CByteRange> merged;
    for (const CByteRange& range : ranges) {
        if (!merged.empty() && range.Start <= merged.back().End)
            merged.back().End = std::max(merged.back().End, range.End);
        else
            merged.push_back(range);
    }
    return merged;
}

bool CDiskImage::FindUnallocatedRuns(size_t index, const RunHandler& onRun, const ProblemHandler& problem) {
    TSK_FS_INFO* system = State->Systems.at(index);
    CRunWalk walk{&onRun, static_cast<uint64_t>(system->offset), system->block_size};
    bool complete = true;
    TSK_DADDR_T last = system->last_block;
    // In an image that was cut short, the last block present comes before the last one the file
    // system claims. The walk stops there and the result is false even if all of it succeeds.
    if (system->last_block_act < last) {
        problem(State->Where(index) + ": the file system reaches past the image's end; blocks after " +
                std::to_string(system->last_block_act) + " not carved");
        last = system->last_block_act;
        complete = false;
    }
    if (last < system->first_block) return complete;
    int flags = TSK_FS_BLOCK_WALK_FLAG_UNALLOC | TSK_FS_BLOCK_WALK_FLAG_AONLY;
    if (tsk_fs_block_walk(system, system->first_block, last, static_cast<TSK_FS_BLOCK_WALK_FLAG_ENUM>(flags),
                          OnUnallocatedBlock, &walk) != 0) {
        problem(State->Where(index) + ": the walk of its unallocated blocks stopped (" + LibraryError() + ")");
        complete = false;
    }
    // The last run has no following block to push it out, so it is handed over here, also after a
    // walk that stopped early.
    walk.Flush();
    return complete;
}
