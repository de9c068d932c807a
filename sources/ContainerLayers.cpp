// The container layers, each through the library made for it: disk images,
// volume systems and file systems through The Sleuth Kit (which reads raw,
// split raw, E01, VMDK, VHD and VHDX), qcow2 through libqcow, Volume Shadow
// Copy stores through libvshadow, archives through libarchive. Every
// library is given read access only; nothing is mounted, written or copied
// out to disk.
#include "sources/SourceStack.h"

#include "platform/FileAccess.h"

#include <tsk/libtsk.h>

#include <libbfio.h>
#define LIBVSHADOW_HAVE_BFIO
#include <libvshadow.h>
#define LIBQCOW_HAVE_BFIO
#include <libqcow.h>

#include <archive.h>
#include <archive_entry.h>

#if BRINDLEWICK_WITH_EWF
#include <libewf.h>
#endif

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <new>

namespace {

// Reads of file content go through the library in pieces of this size.
constexpr size_t READ_PIECE = size_t(1) << 20;

// The library's last error as one line, and the error cleared.
std::string LibraryError(const char* otherwise = "no reason given") {
    const char* text = tsk_error_get_errno() != 0 ? tsk_error_get() : nullptr;
    std::string line = text != nullptr ? text : otherwise;
    tsk_error_reset();
    // Its messages may end in a line break or hold one between two parts.
    std::replace(line.begin(), line.end(), '\n', ' ');
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line.empty() ? otherwise : line;
}

// Reads length bytes at offset through a library's read, which may give fewer
// than asked: false (error set by read) when a read gives none.
template <class Read>
bool ReadAll(uint64_t offset, uint8_t* buffer, size_t length, std::string& error, Read read) {
    while (length > 0) {
        ssize_t got = read(offset, buffer, length, error);
        if (got <= 0) return false;
        offset += static_cast<uint64_t>(got);
        buffer += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

template <class Error, class Sprint, class Free>
std::string LibyalError(Error*& error, Sprint sprint, Free free, const char* otherwise) {
    std::string text = otherwise;
    if (error != nullptr) {
        char buffer[512] = {0};
        if (sprint(error, buffer, sizeof buffer) > 0) text = buffer;
        free(&error);
    }
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

std::string VshadowError(libvshadow_error_t*& error) {
    return LibyalError(error, libvshadow_error_sprint, libvshadow_error_free, "no reason given");
}
std::string QcowError(libqcow_error_t*& error) {
    return LibyalError(error, libqcow_error_sprint, libqcow_error_free, "no reason given");
}

// A FILETIME as ISO 8601 UTC to the second.
std::string FileTimeText(uint64_t filetime) {
    constexpr uint64_t EPOCH_DIFFERENCE = 11644473600ULL;
    uint64_t seconds = filetime / 10000000ULL;
    if (seconds < EPOCH_DIFFERENCE) return std::string();
    time_t unix = static_cast<time_t>(seconds - EPOCH_DIFFERENCE);
    struct tm parts;
    if (gmtime_r(&unix, &parts) == nullptr) return std::string();
    char text[32];
    strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

std::string GuidText(const uint8_t* guid) {
    char text[40];
    snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", guid[3],
             guid[2], guid[1], guid[0], guid[5], guid[4], guid[7], guid[6], guid[8], guid[9], guid[10], guid[11],
             guid[12], guid[13], guid[14], guid[15]);
    return text;
}

// ---------------------------------------------------------------------------
// The checks an image makes of its own media as the layers read it: an
// E01's chunks that fail their checksum (through a libewf handle of our own,
// which keeps that list where The Sleuth Kit's EWF reading does not), and
// every read of the media heard by a tap (the log's hashes). Every read of
// an image's bytes in these layers goes through ReadImage.

#if BRINDLEWICK_WITH_EWF
std::string EwfError(libewf_error_t*& error, const char* otherwise) {
    std::string text = LibyalError(error, libewf_error_sprint, libewf_error_free, otherwise);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The library's image record first, as it expects of an external image.
struct CEwfImage {
    TSK_IMG_INFO Info;
    libewf_handle_t* Handle;
    char** Names;
    int NameCount;
    uint64_t SectorBytes;
    uint32_t ErrorsTaken;
};

ssize_t ReadEwf(TSK_IMG_INFO* info, TSK_OFF_T offset, char* buffer, size_t length) {
    CEwfImage* image = reinterpret_cast<CEwfImage*>(info);
    if (offset < 0 || offset >= info->size) return 0;
    if (static_cast<uint64_t>(length) > static_cast<uint64_t>(info->size - offset))
        length = static_cast<size_t>(info->size - offset);
    libewf_error_t* error = nullptr;
    ssize_t got = libewf_handle_read_random(image->Handle, buffer, length, static_cast<off64_t>(offset), &error);
    if (got < 0) {
        std::string why = EwfError(error, "the read failed");
        tsk_error_reset();
        tsk_error_set_errno(TSK_ERR_IMG_READ);
        tsk_error_set_errstr("EWF: %s", why.c_str());
        return -1;
    }
    return got;
}

void CloseEwf(TSK_IMG_INFO* info) {
    CEwfImage* image = reinterpret_cast<CEwfImage*>(info);
    libewf_handle_close(image->Handle, nullptr);
    libewf_handle_free(&image->Handle, nullptr);
    libewf_glob_free(image->Names, image->NameCount, nullptr);
    free(image);
}

void StatEwf(TSK_IMG_INFO*, FILE* out) { fprintf(out, "Image type: EWF (read through its own handle)\n"); }

// read: the image's own read function, where a tap took its place.
CEwfImage* AsEwfImage(TSK_IMG_INFO* image, ssize_t (*read)(TSK_IMG_INFO*, TSK_OFF_T, char*, size_t)) {
    return image != nullptr && image->itype == TSK_IMG_TYPE_EXTERNAL && (read != nullptr ? read : image->read) == ReadEwf
               ? reinterpret_cast<CEwfImage*>(image)
               : nullptr;
}

// "x.E02" after "x.E01": the next segment's name, for the first hundred.
std::string NextEwfSegmentName(const std::string& last) {
    size_t dot = last.rfind('.');
    if (dot == std::string::npos || last.size() != dot + 4) return std::string();
    char a = last[dot + 2], b = last[dot + 3];
    if (a < '0' || a > '9' || b < '0' || b > '9') return std::string();
    int next = (a - '0') * 10 + (b - '0') + 1;
    if (next > 99) return std::string();
    std::string name = last;
    name[dot + 2] = static_cast<char>('0' + next / 10);
    name[dot + 3] = static_cast<char>('0' + next % 10);
    return name;
}

// Null when the file is no EWF image (error empty: open it as the library
// would), or one that cannot be opened (error says why). problem hears what
// is wrong with a set that still opens (a missing segment).
TSK_IMG_INFO* OpenEwfImage(const std::string& path, std::string& error, std::string& problem) {
    libewf_error_t* failure = nullptr;
    if (libewf_check_file_signature(path.c_str(), &failure) != 1) {
        if (failure != nullptr) libewf_error_free(&failure);
        return nullptr;
    }
    char** names = nullptr;
    int count = 0;
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &failure) != 1) {
        error = path + ": its segment files could not be found (" + EwfError(failure, "no reason given") + ")";
        return nullptr;
    }
    libewf_handle_t* handle = nullptr;
    size64_t mediaSize = 0;
    uint32_t sectorBytes = 0;
    if (libewf_handle_initialize(&handle, &failure) != 1 ||
        libewf_handle_open(handle, names, count, LIBEWF_OPEN_READ, &failure) != 1 ||
        libewf_handle_get_media_size(handle, &mediaSize, &failure) != 1 ||
        libewf_handle_get_bytes_per_sector(handle, &sectorBytes, &failure) != 1) {
        error = path + ": the EWF image could not be opened (" + EwfError(failure, "no reason given") + ")";
        if (handle != nullptr) libewf_handle_free(&handle, nullptr);
        libewf_glob_free(names, count, nullptr);
        return nullptr;
    }
    // A chunk that fails its checksum is read as stored, and listed.
    libewf_handle_set_read_zero_chunk_on_error(handle, 0, nullptr);
    if (sectorBytes == 0) sectorBytes = 512;
    // A set with a segment missing or cut short still opens, and the chunks
    // it lacks read as checksum errors; the set itself is named here.
    if (libewf_handle_segment_files_corrupted(handle, nullptr) == 1) {
        std::string next = count > 0 ? NextEwfSegmentName(names[count - 1]) : std::string();
        std::error_code exists;
        std::string which = !next.empty() && !std::filesystem::exists(next, exists)
                                ? "its segment file " + next + " is missing"
                                : "a segment file is cut short or damaged";
        problem = which + " (" + std::to_string(count) +
                  (count == 1 ? " segment file found" : " segment files found") +
                  "); the media's chunks it held cannot be read, each range is reported where it is read";
    }
    CEwfImage* image = static_cast<CEwfImage*>(calloc(1, sizeof(CEwfImage)));
    if (image == nullptr) {
        error = path + ": no memory to open it";
        libewf_handle_close(handle, nullptr);
        libewf_handle_free(&handle, nullptr);
        libewf_glob_free(names, count, nullptr);
        return nullptr;
    }
    image->Handle = handle;
    image->SectorBytes = sectorBytes;
    image->Names = names;
    image->NameCount = count;
    TSK_IMG_INFO* info = tsk_img_open_external(image, static_cast<TSK_OFF_T>(mediaSize), sectorBytes, ReadEwf,
                                               CloseEwf, StatEwf);
    if (info == nullptr) {
        error = path + ": the disk-image library would not take the EWF image";
        CloseEwf(&image->Info);
        return nullptr;
    }
    // The segment files, for the log's hashes of each.
    info->num_img = count;
    info->images = names;
    return info;
}
#endif

// Checks kept for one image while its layer is open; found by the image
// record every layer inside it reads through.
struct CMediaChecks {
    TSK_IMG_INFO* Image = nullptr;
    COrigin Origin;        // the image layer's
    CLayerReport Report;   // the channel it was opened with
    std::function<void(uint64_t, const uint8_t*, size_t)> Tap;
    // The image's own read function, once the tap sits in its place: every
    // read of the media is heard there, the libraries' own too (a file
    // system's walk through all its blocks), each once as the library's
    // cache takes it.
    ssize_t (*LibraryRead)(TSK_IMG_INFO*, TSK_OFF_T, char*, size_t) = nullptr;
    // While the tap runs the library holds its cache: a read the tap makes
    // goes to the image's own read function.
    bool InTap = false;
    // The index files whose blocks are known, to name in a report.
    struct CFileSpan {
        CByteRange Range;
        std::string Which;
    };
    std::vector<CFileSpan> Spans;
    bool Damaged = false;

    // Checksum errors that reads have met since the last call, reported
    // with their sectors and the index files whose blocks lie there.
    void Check() {
#if BRINDLEWICK_WITH_EWF
        CEwfImage* ewf = AsEwfImage(Image, LibraryRead);
        if (ewf == nullptr) return;
        uint32_t errors = 0;
        if (libewf_handle_get_number_of_checksum_errors(ewf->Handle, &errors, nullptr) != 1) return;
        std::vector<std::pair<uint64_t, uint64_t>> ranges;
        for (; ewf->ErrorsTaken < errors; ++ewf->ErrorsTaken) {
            uint64_t first = 0, count = 0;
            if (libewf_handle_get_checksum_error(ewf->Handle, ewf->ErrorsTaken, &first, &count, nullptr) == 1 &&
                count > 0)
                ranges.emplace_back(first, count);
        }
        if (ranges.empty()) return;
        Damaged = true;
        uint64_t sector = ewf->SectorBytes;
        // Many at once (a missing segment) go in one line, every range still named.
        std::string ranged, files;
        for (const auto& [first, count] : ranges) {
            uint64_t start = first * sector, end = (first + count) * sector;
            std::string sectors = std::to_string(first) + "-" + std::to_string(first + count - 1);
            std::string in;
            for (const CFileSpan& span : Spans)
                if (span.Range.Start < end && start < span.Range.End && in.find(span.Which) == std::string::npos)
                    in += (in.empty() ? "" : "; ") + span.Which;
            if (ranges.size() <= 8) {
                if (Report)
                    Report(Origin, "sectors " + sectors + " (bytes " + std::to_string(start) + "-" +
                                       std::to_string(end - 1) + ") fail their chunk's checksum; read as stored" +
                                       (in.empty() ? std::string() : ", in " + in));
                continue;
            }
            ranged += (ranged.empty() ? "" : ", ") + sectors;
            if (!in.empty() && files.find(in) == std::string::npos) files += (files.empty() ? "" : "; ") + in;
        }
        if (!ranged.empty() && Report)
            Report(Origin, std::to_string(ranges.size()) + " chunks fail their checksum, read as stored: sectors " +
                               ranged + (files.empty() ? std::string() : "; in " + files));
#endif
    }
};

// The checks of every image open, in every stack: a second stack may read
// its own image on another thread while the first opens more (a container
// found inside), so the list is kept under a lock. Each image's checks are
// used only by the thread that reads that image.
std::mutex& OpenMediaLock() {
    static std::mutex lock;
    return lock;
}

std::vector<CMediaChecks*>& OpenMedia() {
    static std::vector<CMediaChecks*> open;
    return open;
}

void AddOpenMedia(CMediaChecks* checks) {
    std::lock_guard<std::mutex> hold(OpenMediaLock());
    OpenMedia().push_back(checks);
}

void RemoveOpenMedia(CMediaChecks* checks) {
    std::lock_guard<std::mutex> hold(OpenMediaLock());
    auto& open = OpenMedia();
    open.erase(std::remove(open.begin(), open.end(), checks), open.end());
}

CMediaChecks* ChecksOf(TSK_IMG_INFO* image) {
    std::lock_guard<std::mutex> hold(OpenMediaLock());
    for (CMediaChecks* checks : OpenMedia())
        if (checks->Image == image) return checks;
    return nullptr;
}

// In the place of an image's read function while a tap is set.
ssize_t TappedRead(TSK_IMG_INFO* image, TSK_OFF_T offset, char* buffer, size_t length) {
    CMediaChecks* checks = ChecksOf(image);
    if (checks == nullptr || checks->LibraryRead == nullptr) return -1;
    ssize_t got = checks->LibraryRead(image, offset, buffer, length);
    if (got > 0 && offset >= 0 && checks->Tap && !checks->InTap) {
        checks->InTap = true;
        checks->Tap(static_cast<uint64_t>(offset), reinterpret_cast<const uint8_t*>(buffer), static_cast<size_t>(got));
        checks->InTap = false;
    }
    return got;
}

// Bytes of an image, whole or false with error naming the image's kind and
// the range asked. With check, what the image's checks found so far is
// reported after it; reads the libraries make while a layer opens are not
// (the files whose blocks lie there are not known yet).
bool ReadImage(TSK_IMG_INFO* image, uint64_t offset, uint8_t* buffer, size_t length, std::string& error,
               bool check) {
    CMediaChecks* checks = ChecksOf(image);
    bool read = true;
    while (length > 0) {
        ssize_t got = checks != nullptr && checks->InTap
                          ? checks->LibraryRead(image, static_cast<TSK_OFF_T>(offset), reinterpret_cast<char*>(buffer),
                                                length)
                          : tsk_img_read(image, static_cast<TSK_OFF_T>(offset), reinterpret_cast<char*>(buffer), length);
        if (got <= 0) {
            error = std::string("the ") + tsk_img_type_toname(image->itype) + " image could not be read at offset " +
                    std::to_string(offset) + ", " + std::to_string(length) + " bytes (" + LibraryError() + ")";
            read = false;
            break;
        }
        offset += static_cast<uint64_t>(got);
        buffer += got;
        length -= static_cast<size_t>(got);
    }
    if (checks != nullptr && check) checks->Check();
    return read;
}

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
// segments up to the first gap, so the ones after it are found here, and
// the gap said in problem.
std::vector<std::string> FindSplitGap(TSK_IMG_INFO* image, std::string& problem) {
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
    problem = "its segment " + missing + " is missing; the set is read through its " +
              std::to_string(image->num_img) + (image->num_img == 1 ? " segment" : " segments") + " before the gap (" +
              std::to_string(image->size) + " bytes), and " + names + " after it " +
              (beyond.size() == 1 ? "is" : "are") + " carved as plain files";
    return beyond;
}

// ---------------------------------------------------------------------------
// Any layer's bytes as an image The Sleuth Kit reads (a qcow2's media, a
// store's volume).

struct CExternalImage {
    TSK_IMG_INFO Info;  // first: the library hands this pointer back
    CLayer* Bytes;
};

ssize_t ExternalRead(TSK_IMG_INFO* info, TSK_OFF_T offset, char* buffer, size_t length) {
    CExternalImage* image = reinterpret_cast<CExternalImage*>(info);
    uint64_t size = image->Bytes->Size();
    if (offset < 0 || static_cast<uint64_t>(offset) >= size) return 0;
    size_t count = static_cast<size_t>(std::min<uint64_t>(length, size - static_cast<uint64_t>(offset)));
    std::string error;
    if (!image->Bytes->Read(static_cast<uint64_t>(offset), reinterpret_cast<uint8_t*>(buffer), count, error)) {
        tsk_error_reset();
        tsk_error_set_errno(TSK_ERR_IMG_READ);
        tsk_error_set_errstr("%s", error.c_str());
        return -1;
    }
    return static_cast<ssize_t>(count);
}

// The record's memory is ours; its lock is a plain mutex that needs no undoing.
void ExternalClose(TSK_IMG_INFO* info) { delete reinterpret_cast<CExternalImage*>(info); }
void ExternalStat(TSK_IMG_INFO*, FILE*) {}

TSK_IMG_INFO* OpenExternal(CLayer& bytes) {
    CExternalImage* image = new CExternalImage();
    image->Bytes = &bytes;
    TSK_IMG_INFO* info = tsk_img_open_external(image, static_cast<TSK_OFF_T>(bytes.Size()), 512, ExternalRead,
                                               ExternalClose, ExternalStat);
    if (info == nullptr) delete image;
    return info;
}

// ---------------------------------------------------------------------------
// libbfio over a layer's bytes, for libvshadow.

struct CBfioBytes {
    CLayer* Bytes;
    uint64_t Position = 0;
};

int BfioFree(intptr_t** handle, libbfio_error_t**) {
    delete reinterpret_cast<CBfioBytes*>(*handle);
    *handle = nullptr;
    return 1;
}
int BfioClone(intptr_t** destination, intptr_t* source, libbfio_error_t**) {
    *destination = reinterpret_cast<intptr_t*>(new CBfioBytes(*reinterpret_cast<CBfioBytes*>(source)));
    return 1;
}
int BfioOpen(intptr_t*, int flags, libbfio_error_t**) { return (flags & LIBBFIO_ACCESS_FLAG_WRITE) ? -1 : 1; }
int BfioClose(intptr_t*, libbfio_error_t**) { return 0; }
ssize_t BfioRead(intptr_t* handle, uint8_t* buffer, size_t size, libbfio_error_t**) {
    CBfioBytes& bytes = *reinterpret_cast<CBfioBytes*>(handle);
    uint64_t total = bytes.Bytes->Size();
    if (bytes.Position >= total) return 0;
    size_t count = static_cast<size_t>(std::min<uint64_t>(size, total - bytes.Position));
    std::string error;
    if (!bytes.Bytes->Read(bytes.Position, buffer, count, error)) return -1;
    bytes.Position += count;
    return static_cast<ssize_t>(count);
}
ssize_t BfioWrite(intptr_t*, const uint8_t*, size_t, libbfio_error_t**) { return -1; }
off64_t BfioSeek(intptr_t* handle, off64_t offset, int whence, libbfio_error_t**) {
    CBfioBytes& bytes = *reinterpret_cast<CBfioBytes*>(handle);
    int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(bytes.Position)
                   : whence == SEEK_END ? static_cast<int64_t>(bytes.Bytes->Size()) : 0;
    if (base + offset < 0) return -1;
    bytes.Position = static_cast<uint64_t>(base + offset);
    return static_cast<off64_t>(bytes.Position);
}
int BfioExists(intptr_t*, libbfio_error_t**) { return 1; }
int BfioIsOpen(intptr_t*, libbfio_error_t**) { return 1; }
int BfioSize(intptr_t* handle, size64_t* size, libbfio_error_t**) {
    *size = reinterpret_cast<CBfioBytes*>(handle)->Bytes->Size();
    return 1;
}

libbfio_handle_t* OpenBfio(CLayer& bytes) {
    libbfio_handle_t* handle = nullptr;
    CBfioBytes* io = new CBfioBytes{&bytes};
    if (libbfio_handle_initialize(&handle, reinterpret_cast<intptr_t*>(io), BfioFree, BfioClone, BfioOpen, BfioClose,
                                  BfioRead, BfioWrite, BfioSeek, BfioExists, BfioIsOpen, BfioSize,
                                  LIBBFIO_FLAG_IO_HANDLE_MANAGED | LIBBFIO_FLAG_IO_HANDLE_CLONE_BY_FUNCTION,
                                  nullptr) != 1) {
        delete io;
        return nullptr;
    }
    return handle;
}

// ---------------------------------------------------------------------------
// A file system through The Sleuth Kit.

struct CWalk {
    const std::function<bool(const CLayerFile&)>* OnFile;
    const CLayerReport* Report;
    const COrigin* Origin;
    bool Stopped = false;
    uint64_t LostNames = 0;
};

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

CLayerTime TimeOf(time_t seconds, uint32_t nanoseconds) {
    CLayerTime time;
    if (seconds == 0 && nanoseconds == 0) return time;
    time.Known = true;
    time.Seconds = static_cast<int64_t>(seconds);
    time.Nanoseconds = nanoseconds;
    return time;
}

TSK_WALK_RET_ENUM OnName(TSK_FS_FILE* file, const char* parent, void* context) {
    CWalk& walk = *static_cast<CWalk*>(context);
    if (file->name == nullptr || file->name->name == nullptr || !IsRegularFile(file)) return TSK_WALK_CONT;
    CLayerFile listed;
    listed.Name = file->name->name;
    listed.Path = std::string("/") + (parent != nullptr ? parent : "") + listed.Name;
    listed.Deleted = IsDeleted(file);
    if (MetadataUnread(file) && IsIndexFileName(listed.Name)) {
        // A name without its file: the entry it points at cannot be read (an
        // MFT entry that fails, a FAT entry whose chain is gone), so where
        // its bytes lie is unknown and the file system is carved whole.
        COriginStep step{EStepKind::Member, listed.Path};
        step.Id = static_cast<int64_t>(file->name->meta_addr);
        step.Deleted = listed.Deleted;
        std::string reason =
            LibraryError(listed.Deleted ? "deleted, and its metadata is gone" : "its metadata could not be read");
        (*walk.Report)(walk.Origin->With(step), "named in its folder, but " + reason +
                                                     "; where its bytes lie is unknown, so its file system is carved "
                                                     "whole for its records");
        ++walk.LostNames;
        return TSK_WALK_CONT;
    }
    if (!MetadataUnread(file)) {
        listed.Id = static_cast<int64_t>(file->meta->addr);
        listed.Handle = file->meta->addr;
        listed.Size = file->meta->size > 0 ? static_cast<uint64_t>(file->meta->size) : 0;
        listed.Modified = TimeOf(file->meta->mtime, file->meta->mtime_nano);
        listed.Accessed = TimeOf(file->meta->atime, file->meta->atime_nano);
        listed.Changed = TimeOf(file->meta->ctime, file->meta->ctime_nano);
        listed.Created = TimeOf(file->meta->crtime, file->meta->crtime_nano);
    }
    if (!(*walk.OnFile)(listed)) {
        walk.Stopped = true;
        return TSK_WALK_STOP;
    }
    return TSK_WALK_CONT;
}

// Unallocated blocks gathered into runs of adjacent ones: the walk asks for
// addresses only, so that the bytes are read in large pieces afterwards.
struct CRunWalk {
    const std::function<void(uint64_t, uint64_t)>* OnRun;
    uint64_t Base;
    uint64_t BlockSize;
    const std::function<void(uint64_t, uint64_t)>* Growing = nullptr;  // or none
    uint64_t GrowBlocks = 0;  // blocks between two words of a growing run
    uint64_t RunStart = 0, RunBlocks = 0, ToldBlocks = 0;
    void Flush() {
        if (RunBlocks != 0) (*OnRun)(Base + RunStart * BlockSize, RunBlocks * BlockSize);
        RunBlocks = 0;
        ToldBlocks = 0;
    }
};

// About this many bytes of a growing run between two words of it.
constexpr uint64_t GROWING_STEP = uint64_t(4) << 20;

TSK_WALK_RET_ENUM OnUnallocatedBlock(const TSK_FS_BLOCK* block, void* context) {
    CRunWalk& walk = *static_cast<CRunWalk*>(context);
    if (walk.RunBlocks != 0 && block->addr == walk.RunStart + walk.RunBlocks) {
        ++walk.RunBlocks;
        if (walk.Growing != nullptr && walk.RunBlocks - walk.ToldBlocks >= walk.GrowBlocks) {
            walk.ToldBlocks = walk.RunBlocks;
            (*walk.Growing)(walk.Base + walk.RunStart * walk.BlockSize, walk.RunBlocks * walk.BlockSize);
        }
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

TSK_WALK_RET_ENUM OnFileBlock(TSK_FS_FILE*, TSK_OFF_T, TSK_DADDR_T address, char*, size_t,
                              TSK_FS_BLOCK_FLAG_ENUM flags, void* context) {
    CFileBlocks& blocks = *static_cast<CFileBlocks*>(context);
    // Data kept in the metadata itself (NTFS resident) or sparse has no block.
    if ((flags & (TSK_FS_BLOCK_FLAG_RES | TSK_FS_BLOCK_FLAG_SPARSE)) || address == 0) return TSK_WALK_CONT;
    uint64_t start = blocks.Base + address * blocks.BlockSize;
    std::vector<CByteRange>& ranges = *blocks.Ranges;
    if (!ranges.empty() && ranges.back().End == start)
        ranges.back().End += blocks.BlockSize;
    else
        ranges.push_back({start, start + blocks.BlockSize});
    return TSK_WALK_CONT;
}

class CFileSystemLayer : public CLayer {
public:
    CFileSystemLayer(const COrigin& parent, TSK_IMG_INFO* image, TSK_FS_INFO* system)
        : CLayer(parent.With({EStepKind::FileSystem, tsk_fs_type_toname(system->ftype)})), Image(image),
          System(system) {}
    ~CFileSystemLayer() override {
        if (Open != nullptr) tsk_fs_file_close(Open);
        tsk_fs_close(System);
    }

    std::string Describe() const override { return GetOrigin().SourcePathText(); }
    bool HoldsFiles() const override { return true; }

    bool ListFiles(const std::function<bool(const CLayerFile&)>& onFile, const CLayerReport& report) override {
        CWalk walk{&onFile, &report, &Origin};
        int flags = TSK_FS_DIR_WALK_FLAG_ALLOC | TSK_FS_DIR_WALK_FLAG_UNALLOC | TSK_FS_DIR_WALK_FLAG_RECURSE;
        bool whole = true;
        if (tsk_fs_dir_walk(System, System->root_inum, static_cast<TSK_FS_DIR_WALK_FLAG_ENUM>(flags), OnName, &walk) !=
                0 &&
            !walk.Stopped) {
            report(Origin, "the file system's directories could not all be read (" + LibraryError() + ")");
            whole = false;
        }
        LostNames += walk.LostNames;
        return whole && walk.LostNames == 0;
    }

    int64_t ReadFile(const CLayerFile& file, uint64_t offset, uint8_t* buffer, size_t length,
                     std::string& error) override {
        TSK_FS_FILE* opened = OpenFile(file, error);
        if (opened == nullptr) return -1;
        tsk_error_reset();
        ssize_t got = tsk_fs_file_read(opened, static_cast<TSK_OFF_T>(offset), reinterpret_cast<char*>(buffer),
                                       length, TSK_FS_FILE_READ_FLAG_NONE);
        if (got < 0) {
            error = LibraryError("the read failed");
            return -1;
        }
        return got;
    }

    bool UseFile(const CLayerFile& file, const std::function<void(const uint8_t*, uint64_t)>& use,
                 std::string& error) override {
        TSK_FS_FILE* opened = OpenFile(file, error);
        if (opened == nullptr) {
            error = "could not be opened (" + error + ")";
            return false;
        }
        uint64_t size = opened->meta->size > 0 ? static_cast<uint64_t>(opened->meta->size) : 0;
        if (size > UINT32_MAX) {
            error = std::to_string(size) + " bytes, more than an index file can hold; not read";
            return false;
        }
        std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
        if (!data) {
            error = "no memory for its " + std::to_string(size) + " bytes; not read";
            return false;
        }
        uint64_t got = 0;
        while (got < size) {
            size_t piece = static_cast<size_t>(std::min<uint64_t>(size - got, READ_PIECE));
            ssize_t count = tsk_fs_file_read(opened, static_cast<TSK_OFF_T>(got),
                                             reinterpret_cast<char*>(data.get() + got), piece,
                                             TSK_FS_FILE_READ_FLAG_NONE);
            if (count <= 0) break;
            got += static_cast<uint64_t>(count);
        }
        bool whole = got == size;
        if (!whole)
            error = "read stopped at byte " + std::to_string(got) + " of " + std::to_string(size) + " (" +
                    LibraryError() + ")";
        std::vector<CByteRange> own;
        CFileBlocks blocks{static_cast<uint64_t>(System->offset), System->block_size, &own};
        if (tsk_fs_file_walk(opened, static_cast<TSK_FS_FILE_WALK_FLAG_ENUM>(TSK_FS_FILE_WALK_FLAG_AONLY),
                             OnFileBlock, &blocks) != 0)
            tsk_error_reset();  // its blocks are then carved too; carving drops the repeated records
        FileRanges.insert(FileRanges.end(), own.begin(), own.end());
        // What its reads met in the image's checks, named with the files whose blocks lie there.
        if (CMediaChecks* checks = ChecksOf(Image)) {
            for (const CByteRange& range : own)
                checks->Spans.push_back({range, file.Path + " (inode " + std::to_string(file.Id) + ")"});
            checks->Check();
        }
        // What was read is still handed on: its records are not lost.
        if (got > 0) use(data.get(), got);
        return whole;
    }

    std::vector<CByteRange> UsedFileRanges() const override { return FileRanges; }

    uint64_t Size() const override { return Image->size > 0 ? static_cast<uint64_t>(Image->size) : 0; }
    bool Read(uint64_t offset, uint8_t* buffer, size_t length, std::string& error) override {
        return ReadImage(Image, offset, buffer, length, error, true);
    }

    bool HasFreeRuns() const override { return true; }
    bool CarvedWhole() const override { return LostNames > 0; }
    bool FreeRuns(const std::function<void(uint64_t, uint64_t)>& onRun, const CLayerReport& report) override {
        return FreeRunsGrowing(onRun, nullptr, report);
    }
    bool FreeRunsGrowing(const std::function<void(uint64_t, uint64_t)>& onRun,
                         const std::function<void(uint64_t, uint64_t)>& growing, const CLayerReport& report) override {
        if (LostNames > 0) {
            // The free runs lie within: the whole of it is the one run.
            uint64_t start = static_cast<uint64_t>(System->offset);
            uint64_t span = static_cast<uint64_t>(System->block_count) * System->block_size;
            uint64_t size = Size();
            if (start < size) onRun(start, std::min(span, size - start));
            return true;
        }
        CRunWalk walk{&onRun, static_cast<uint64_t>(System->offset), System->block_size};
        if (growing) {
            walk.Growing = &growing;
            walk.GrowBlocks = std::max<uint64_t>(1, GROWING_STEP / std::max<uint64_t>(1, System->block_size));
        }
        bool complete = true;
        TSK_DADDR_T last = System->last_block;
        if (System->last_block_act < last) {
            report(Origin, "the file system reaches past the image's end; blocks after " +
                               std::to_string(System->last_block_act) + " not carved");
            last = System->last_block_act;
            complete = false;
        }
        if (last < System->first_block) return complete;
        int flags = TSK_FS_BLOCK_WALK_FLAG_UNALLOC | TSK_FS_BLOCK_WALK_FLAG_AONLY;
        if (tsk_fs_block_walk(System, System->first_block, last, static_cast<TSK_FS_BLOCK_WALK_FLAG_ENUM>(flags),
                              OnUnallocatedBlock, &walk) != 0) {
            report(Origin, "the walk of its unallocated blocks stopped (" + LibraryError() + ")");
            complete = false;
        }
        walk.Flush();
        return complete;
    }

private:
    // The last file opened stays open: its first bytes and then its whole
    // content are read one after the other.
    TSK_FS_FILE* OpenFile(const CLayerFile& file, std::string& error) {
        if (Open != nullptr && OpenHandle == file.Handle) return Open;
        if (Open != nullptr) tsk_fs_file_close(Open);
        Open = nullptr;
        tsk_error_reset();
        TSK_FS_FILE* opened = tsk_fs_file_open_meta(System, nullptr, static_cast<TSK_INUM_T>(file.Handle));
        if (opened == nullptr || opened->meta == nullptr) {
            error = LibraryError();
            if (opened != nullptr) tsk_fs_file_close(opened);
            return nullptr;
        }
        Open = opened;
        OpenHandle = file.Handle;
        return Open;
    }

    TSK_IMG_INFO* Image;
    TSK_FS_INFO* System;
    TSK_FS_FILE* Open = nullptr;
    uint64_t OpenHandle = 0;
    std::vector<CByteRange> FileRanges;  // of the index files handed out
    uint64_t LostNames = 0;  // index files named whose metadata could not be read
};

// ---------------------------------------------------------------------------
// A shadow-copy store: the volume as it was when the store was taken.

class CStoreLayer : public CLayer {
public:
    CStoreLayer(const COrigin& origin, std::shared_ptr<libvshadow_volume_t> volume, libvshadow_store_t* store,
                uint64_t size)
        : CLayer(origin), Volume(std::move(volume)), Store(store), Bytes(size) {}
    ~CStoreLayer() override {
        if (Image != nullptr) tsk_img_close(Image);
        libvshadow_store_free(&Store, nullptr);
    }

    uint64_t Size() const override { return Bytes; }
    bool Read(uint64_t offset, uint8_t* buffer, size_t length, std::string& error) override {
        if (offset > Bytes || length > Bytes - offset) {
            error = "a read past the store's end at offset " + std::to_string(offset);
            return false;
        }
        return ReadAll(offset, buffer, length, error, [this](uint64_t at, uint8_t* into, size_t count, std::string& why) {
            libvshadow_error_t* failure = nullptr;
            ssize_t got = libvshadow_store_read_buffer_at_offset(Store, into, count, static_cast<off64_t>(at), &failure);
            if (got <= 0) why = "the store could not be read at offset " + std::to_string(at) + " (" + VshadowError(failure) + ")";
            return got;
        });
    }

    bool OpenChildren(std::vector<std::unique_ptr<CLayer>>& children, const CLayerReport& report) override {
        Image = OpenExternal(*this);
        if (Image == nullptr) {
            report(Origin, "could not be read (" + LibraryError() + ")");
            return false;
        }
        TSK_FS_INFO* system = tsk_fs_open_img(Image, 0, TSK_FS_TYPE_DETECT);
        if (system == nullptr) {
            report(Origin, "no file system the library knows (" + LibraryError() + "); not read");
            return false;
        }
        children.push_back(std::make_unique<CFileSystemLayer>(Origin, Image, system));
        return true;
    }

private:
    std::shared_ptr<libvshadow_volume_t> Volume;  // the stores' volume, kept while a store is open
    libvshadow_store_t* Store;
    uint64_t Bytes;
    TSK_IMG_INFO* Image = nullptr;
};

// ---------------------------------------------------------------------------
// A volume: a partition, or an image without a partition table. It holds a
// file system, and shadow-copy stores where Windows kept some.

class CVolumeLayer : public CLayer {
public:
    CVolumeLayer(const COrigin& origin, TSK_IMG_INFO* image, uint64_t start, uint64_t length, bool whole)
        : CLayer(origin), Image(image), Start(start), Length(length), WholeImage(whole) {}
    ~CVolumeLayer() override {
        if (Bfio != nullptr) libbfio_handle_free(&Bfio, nullptr);
    }

    uint64_t Size() const override { return Length; }
    bool Read(uint64_t offset, uint8_t* buffer, size_t length, std::string& error) override {
        if (offset > Length || length > Length - offset) {
            error = "a read past the volume's end at offset " + std::to_string(offset);
            return false;
        }
        offset += Start;
        return ReadImage(Image, offset, buffer, length, error, false);
    }

    // The file system first (the live view), then the stores newest first.
    bool OpenChildren(std::vector<std::unique_ptr<CLayer>>& children, const CLayerReport& report) override {
        bool whole = true;
        TSK_FS_INFO* system = tsk_fs_open_img(Image, static_cast<TSK_OFF_T>(Start), TSK_FS_TYPE_DETECT);
        if (system == nullptr) {
            FileSystemError = LibraryError();
            if (!WholeImage) {
                report(Origin, "no file system the library knows (" + FileSystemError + "); not read");
                whole = false;
            }
        } else {
            children.push_back(std::make_unique<CFileSystemLayer>(Origin, Image, system));
        }
        if (system != nullptr && TSK_FS_TYPE_ISNTFS(system->ftype)) whole = OpenStores(children, report) && whole;
        return whole;
    }

    std::string FileSystemError;

private:
    bool OpenStores(std::vector<std::unique_ptr<CLayer>>& children, const CLayerReport& report) {
        Bfio = OpenBfio(*this);
        if (Bfio == nullptr) return true;
        libvshadow_error_t* failure = nullptr;
        int signature = libvshadow_check_volume_signature_file_io_handle(Bfio, &failure);
        if (signature != 1) {
            if (failure != nullptr) libvshadow_error_free(&failure);
            return true;  // no shadow copies on this volume
        }
        libvshadow_volume_t* opened = nullptr;
        if (libvshadow_volume_initialize(&opened, &failure) != 1 ||
            libvshadow_volume_open_file_io_handle(opened, Bfio, LIBVSHADOW_OPEN_READ, &failure) != 1) {
            report(Origin, "its shadow copies could not be opened (" + VshadowError(failure) + "); not read");
            if (opened != nullptr) libvshadow_volume_free(&opened, nullptr);
            return false;
        }
        std::shared_ptr<libvshadow_volume_t> volume(opened, [](libvshadow_volume_t* v) {
            libvshadow_volume_close(v, nullptr);
            libvshadow_volume_free(&v, nullptr);
        });
        int count = 0;
        if (libvshadow_volume_get_number_of_stores(opened, &count, &failure) != 1) {
            report(Origin, "its shadow copies could not be counted (" + VshadowError(failure) + "); not read");
            return false;
        }
        bool whole = true;
        struct CFound {
            int Index;
            libvshadow_store_t* Store;
            uint64_t Created;
        };
        std::vector<CFound> found;
        for (int index = 0; index < count; ++index) {
            libvshadow_store_t* store = nullptr;
            if (libvshadow_volume_get_store(opened, index, &store, &failure) != 1) {
                report(Origin, "shadow copy " + std::to_string(index + 1) + " of " + std::to_string(count) +
                                   " could not be opened (" + VshadowError(failure) + "); not read");
                whole = false;
                continue;
            }
            uint64_t created = 0;
            if (libvshadow_store_get_creation_time(store, &created, &failure) != 1) {
                created = 0;
                if (failure != nullptr) libvshadow_error_free(&failure);
            }
            found.push_back({index, store, created});
        }
        std::stable_sort(found.begin(), found.end(), [](const CFound& a, const CFound& b) { return a.Created > b.Created; });
        for (const CFound& store : found) {
            COriginStep step{EStepKind::Store};
            step.Id = store.Index + 1;
            step.Count = count;
            step.Created = FileTimeText(store.Created);
            uint8_t guid[16];
            if (libvshadow_store_get_identifier(store.Store, guid, sizeof guid, &failure) == 1)
                step.Identifier = GuidText(guid);
            else if (failure != nullptr)
                libvshadow_error_free(&failure);
            size64_t size = 0;
            if (libvshadow_store_get_volume_size(store.Store, &size, &failure) != 1) {
                if (failure != nullptr) libvshadow_error_free(&failure);
                size = Length;
            }
            children.push_back(std::make_unique<CStoreLayer>(Origin.With(step), volume, store.Store, size));
        }
        return whole;
    }

    TSK_IMG_INFO* Image;
    uint64_t Start, Length;
    bool WholeImage;
    libbfio_handle_t* Bfio = nullptr;
};

// The partitions of a volume system, else the image as one volume.
bool OpenVolumes(CLayer& self, TSK_IMG_INFO* image, std::vector<std::unique_ptr<CLayer>>& children,
                 const CLayerReport& report, std::string& failure, std::vector<std::unique_ptr<CLayer>>& Keep) {
    const COrigin& origin = self.GetOrigin();
    const std::string where = origin.SourcePathText();
    uint64_t imageSize = image->size > 0 ? static_cast<uint64_t>(image->size) : 0;
    bool whole = true;
    std::string volumeError;
    TSK_VS_INFO* volumes = tsk_vs_open(image, 0, TSK_VS_TYPE_DETECT);
    size_t before = children.size();
    if (volumes == nullptr) {
        volumeError = LibraryError("no partition table it can use");
    } else {
        for (TSK_PNUM_T number = 0; number < volumes->part_count; ++number) {
            const TSK_VS_PART_INFO* part = tsk_vs_part_get(volumes, number);
            if (part == nullptr || !(part->flags & TSK_VS_PART_FLAG_ALLOC)) continue;
            uint64_t blockSize = volumes->block_size;
            uint64_t start = volumes->offset + part->start * blockSize;
            uint64_t length = part->len * blockSize;
            COriginStep step{EStepKind::Partition};
            step.Id = part->addr;
            step.Offset = static_cast<int64_t>(start);
            COrigin partition = origin.With(step);
            if (start >= imageSize) {
                report(partition, "lies beyond the image's end (" + std::to_string(imageSize) + " bytes); not read");
                whole = false;
                continue;
            }
            if (length > imageSize - start) {
                report(partition, "ends beyond the image's end (" + std::to_string(imageSize) +
                                      " bytes); read as far as the image goes");
                whole = false;
                length = imageSize - start;
            }
            // A partition whose file system cannot be opened is told by its layer.
            children.push_back(std::make_unique<CVolumeLayer>(partition, image, start, length, false));
        }
        tsk_vs_close(volumes);
    }
    if (children.size() > before) return whole;
    // A file system that fills the image from its first byte (a partition's
    // own image, or a disk without a partition table).
    auto volume = std::make_unique<CVolumeLayer>(origin, image, 0, imageSize, true);
    std::vector<std::unique_ptr<CLayer>> inside;
    bool opened = volume->OpenChildren(inside, report);
    if (inside.empty()) {
        failure = where + ": no partition or file system the library knows (" +
                  (volumeError.empty() ? std::string() : "volume system: " + volumeError + "; ") +
                  "file system at offset 0: " + volume->FileSystemError + ")";
        return false;
    }
    // The volume's own step is the image's: its children come straight under it.
    for (auto& child : inside) children.push_back(std::move(child));
    Keep.push_back(std::move(volume));
    return whole && opened;
}

// ---------------------------------------------------------------------------
// Disk images.

// A segment of a split raw set past a gap: no part of the media the
// library reads, so its bytes are carved whole as a plain file's.
class CSegmentLayer : public CLayer {
public:
    CSegmentLayer(const COrigin& origin, std::string path) : CLayer(origin), Path(std::move(path)) {
        if (!File.Open(Path.c_str()) || !File.GetSize(&Bytes)) Bytes = 0;
    }
    uint64_t Size() const override { return Bytes; }
    bool Read(uint64_t offset, uint8_t* buffer, size_t length, std::string& error) override {
        if (offset > Bytes || length > Bytes - offset) {
            error = "a read past the end of " + Path + " at offset " + std::to_string(offset);
            return false;
        }
        if (File.ReadAt(offset, buffer, length) != length) {
            error = Path + " could not be read at offset " + std::to_string(offset) + ", " + std::to_string(length) +
                    " bytes (" + File.DescribeError() + ")";
            return false;
        }
        return true;
    }
    bool HasFreeRuns() const override { return true; }
    bool CarvedWhole() const override { return true; }
    bool FreeRuns(const std::function<void(uint64_t, uint64_t)>& onRun, const CLayerReport& report) override {
        if (Bytes == 0) {
            report(Origin, "could not be read (" + File.DescribeError() + ")");
            return false;
        }
        onRun(0, Bytes);
        return true;
    }

private:
    std::string Path;
    CReadOnlyFile File;
    uint64_t Bytes = 0;
};

class CTskImageLayer : public CLayer {
public:
    CTskImageLayer(const COrigin& origin, TSK_IMG_INFO* image, std::string problem = std::string(),
                   std::vector<std::string> afterGap = {})
        : CLayer(origin), Image(image), Problem(std::move(problem)), AfterGap(std::move(afterGap)) {
        Checks.Image = image;
        Checks.Origin = origin;
        AddOpenMedia(&Checks);
    }
    ~CTskImageLayer() override {
        Inner.clear();
        if (Checks.LibraryRead != nullptr) Image->read = Checks.LibraryRead;
        RemoveOpenMedia(&Checks);
        tsk_img_close(Image);
    }
    uint64_t Size() const override { return Image->size > 0 ? static_cast<uint64_t>(Image->size) : 0; }
    bool Read(uint64_t offset, uint8_t* buffer, size_t length, std::string& error) override {
        return ReadImage(Image, offset, buffer, length, error, true);
    }
    bool OpenChildren(std::vector<std::unique_ptr<CLayer>>& children, const CLayerReport& report) override {
        // The image's own checks report through the channel it is opened with.
        Checks.Report = report;
        bool whole = true;
        if (!Problem.empty()) {
            report(Origin, Problem);
            whole = false;
        }
        std::string failure;
        whole = OpenVolumes(*this, Image, children, report, failure, Inner) && whole;
        if (!failure.empty()) report(COrigin(), failure);
        for (const std::string& segment : AfterGap)
            children.push_back(std::make_unique<CSegmentLayer>(Origin.With({EStepKind::File, segment}), segment));
        return whole;
    }
    std::vector<std::string> SegmentFiles() const override {
        std::vector<std::string> files;
        if (Image->images == nullptr) return files;
        for (int i = 0; i < Image->num_img; ++i)
            if (Image->images[i] != nullptr) files.emplace_back(Image->images[i]);
        return files;
    }
    bool BytesAreSegments() const override { return Image->itype == TSK_IMG_TYPE_RAW; }
    void TapReads(std::function<void(uint64_t, const uint8_t*, size_t)> tap) override {
        if (tap && Checks.LibraryRead == nullptr) {
            Checks.LibraryRead = Image->read;
            Image->read = TappedRead;
        }
        Checks.Tap = std::move(tap);
    }
    bool CheckDamage() override {
        Checks.Check();
        return Checks.Damaged;
    }

private:
    TSK_IMG_INFO* Image;
    std::string Problem;  // what is wrong with a set that still opens
    std::vector<std::string> AfterGap;
    CMediaChecks Checks;
    std::vector<std::unique_ptr<CLayer>> Inner;
};

// A qcow2 image through libqcow: its media, read as any image's.
class CQcowLayer : public CLayer {
public:
    CQcowLayer(const COrigin& origin, libqcow_file_t* file, uint64_t size, std::unique_ptr<CLayer> bytes = nullptr,
               libbfio_handle_t* bfio = nullptr)
        : CLayer(origin), File(file), Media(size), Bytes(std::move(bytes)), Bfio(bfio) {}
    ~CQcowLayer() override {
        Inner.clear();
        if (Image != nullptr) tsk_img_close(Image);
        libqcow_file_close(File, nullptr);
        libqcow_file_free(&File, nullptr);
        // The backing files after the image that reads through them.
        for (libqcow_file_t*& parent : Parents) {
            libqcow_file_close(parent, nullptr);
            libqcow_file_free(&parent, nullptr);
        }
        if (Bfio != nullptr) libbfio_handle_free(&Bfio, nullptr);
    }

    std::vector<libqcow_file_t*> Parents;  // its backing files, nearest first
    std::string Missing;                   // why a backing file is not read; empty when all are
    uint64_t Size() const override { return Media; }
    bool Read(uint64_t offset, uint8_t* buffer, size_t length, std::string& error) override {
        if (offset > Media || length > Media - offset) {
            error = "a read past the image's end at offset " + std::to_string(offset);
            return false;
        }
        return ReadAll(offset, buffer, length, error, [this](uint64_t at, uint8_t* into, size_t count, std::string& why) {
            libqcow_error_t* failure = nullptr;
            ssize_t got = libqcow_file_read_buffer_at_offset(File, into, count, static_cast<off64_t>(at), &failure);
            if (got <= 0) why = "the image could not be read at offset " + std::to_string(at) + " (" + QcowError(failure) + ")";
            return got;
        });
    }
    bool OpenChildren(std::vector<std::unique_ptr<CLayer>>& children, const CLayerReport& report) override {
        if (!Missing.empty()) report(Origin, Missing);
        Image = OpenExternal(*this);
        if (Image == nullptr) {
            report(Origin, "could not be read (" + LibraryError() + ")");
            return false;
        }
        std::string failure;
        bool whole = OpenVolumes(*this, Image, children, report, failure, Inner);
        if (!failure.empty()) report(COrigin(), failure);
        return whole && Missing.empty();
    }

private:
    libqcow_file_t* File;
    uint64_t Media;
    std::unique_ptr<CLayer> Bytes;  // the file it lies in, when it lies in another layer
    libbfio_handle_t* Bfio;
    TSK_IMG_INFO* Image = nullptr;
    std::vector<std::unique_ptr<CLayer>> Inner;
};

// The backing file a qcow2 image names; empty for none.
std::string BackingName(libqcow_file_t* file) {
    size_t size = 0;
    libqcow_error_t* failure = nullptr;
    if (libqcow_file_get_utf8_backing_filename_size(file, &size, &failure) != 1 || size <= 1 || size > 4096) {
        if (failure != nullptr) libqcow_error_free(&failure);
        return std::string();
    }
    std::vector<uint8_t> name(size);
    if (libqcow_file_get_utf8_backing_filename(file, name.data(), name.size(), &failure) != 1) {
        if (failure != nullptr) libqcow_error_free(&failure);
        return std::string();
    }
    return std::string(reinterpret_cast<const char*>(name.data()), strnlen(reinterpret_cast<const char*>(name.data()), size));
}

std::unique_ptr<CLayer> OpenQcow(const std::string& path, const COrigin& parent, std::string& error) {
    libqcow_file_t* file = nullptr;
    libqcow_error_t* failure = nullptr;
    if (libqcow_file_initialize(&file, &failure) != 1 ||
        libqcow_file_open(file, path.c_str(), LIBQCOW_OPEN_READ, &failure) != 1) {
        error = path + ": a qcow2 image that could not be opened (" + QcowError(failure) + ")";
        if (file != nullptr) libqcow_file_free(&file, nullptr);
        return nullptr;
    }
    size64_t size = 0;
    if (libqcow_file_get_media_size(file, &size, &failure) != 1) {
        error = path + ": a qcow2 image whose size could not be read (" + QcowError(failure) + ")";
        libqcow_file_close(file, nullptr);
        libqcow_file_free(&file, nullptr);
        return nullptr;
    }
    auto layer = std::make_unique<CQcowLayer>(parent.With({EStepKind::Image, path}), file, size);
    // A differencing image reads what it does not hold from its backing
    // file, named in its header relative to its own folder.
    libqcow_file_t* child = file;
    std::string childPath = path;
    for (size_t depth = 0; layer->Missing.empty(); ++depth) {
        std::string backing = BackingName(child);
        if (backing.empty()) break;
        std::string folder = childPath.find('/') == std::string::npos ? "" : childPath.substr(0, childPath.rfind('/') + 1);
        std::string resolved = backing[0] == '/' ? backing : folder + backing;
        std::string missing = "a differencing image whose backing file " + resolved;
        libqcow_file_t* base = nullptr;
        if (depth >= 8) {
            layer->Missing = missing + " lies more than 8 images deep; not read: what only it holds reads as zeros";
            break;
        }
        if (libqcow_check_file_signature(resolved.c_str(), &failure) != 1 ||
            libqcow_file_initialize(&base, &failure) != 1 ||
            libqcow_file_open(base, resolved.c_str(), LIBQCOW_OPEN_READ, &failure) != 1 ||
            libqcow_file_set_parent_file(child, base, &failure) != 1) {
            layer->Missing = missing + " could not be opened as a qcow2 image (" + QcowError(failure) +
                             "); what only it holds reads as zeros";
            if (base != nullptr) {
                libqcow_file_close(base, nullptr);
                libqcow_file_free(&base, nullptr);
            }
            break;
        }
        layer->Parents.push_back(base);
        child = base;
        childPath = resolved;
    }
    return layer;
}

// ---------------------------------------------------------------------------
// Archives through libarchive. Members are read in the archive's order; a
// member is found again by its place, so nothing is ever extracted.

class CArchiveLayer : public CLayer {
public:
    CArchiveLayer(const COrigin& origin, std::string path) : CLayer(origin), Path(std::move(path)) {}
    // An archive inside another layer: read through its bytes.
    CArchiveLayer(const COrigin& origin, std::unique_ptr<CLayer> bytes)
        : CLayer(origin), Bytes(std::move(bytes)), Piece(size_t(1) << 16) {}
    ~CArchiveLayer() override { Close(); }

    bool HoldsFiles() const override { return true; }
    bool ReadsFilesAnywhere() const override { return false; }

    // Whether its bytes open as an archive at all: a compressed file of
    // another kind (a gzip'd log) does not, and is no container.
    bool OpensAsArchive() {
        std::string error;
        if (!Reopen(error)) return false;
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(Archive, &entry);
        Close();
        return status == ARCHIVE_OK || status == ARCHIVE_WARN;
    }

    bool ListFiles(const std::function<bool(const CLayerFile&)>& onFile, const CLayerReport& report) override {
        std::string error;
        if (!Reopen(error)) {
            report(Origin, error);
            return false;
        }
        for (uint64_t index = 0;; ++index) {
            archive_entry* entry = nullptr;
            int status = archive_read_next_header(Archive, &entry);
            if (status == ARCHIVE_EOF) break;
            if (status < ARCHIVE_WARN) {
                report(Origin, "the archive could not be read past member " + std::to_string(index) + " (" +
                                   ArchiveError() + "); the members after it are not searched");
                Close();
                return false;
            }
            Next = index + 1;
            Current = static_cast<int64_t>(index);
            if (archive_entry_filetype(entry) != AE_IFREG) continue;
            const char* name = archive_entry_pathname_utf8(entry);
            if (name == nullptr) name = archive_entry_pathname(entry);
            CLayerFile file;
            file.Path = CollectedMemberPath(name != nullptr ? name : "");
            // tar's "./" before every member says nothing of where it was.
            while (file.Path.compare(0, 2, "./") == 0) file.Path.erase(0, 2);
            size_t slash = file.Path.find_last_of("/\\");
            file.Name = slash == std::string::npos ? file.Path : file.Path.substr(slash + 1);
            file.Size = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0
                            ? static_cast<uint64_t>(archive_entry_size(entry))
                            : 0;
            file.Handle = index;
            if (archive_entry_mtime_is_set(entry))
                file.Modified = {true, archive_entry_mtime(entry), static_cast<uint32_t>(archive_entry_mtime_nsec(entry))};
            if (archive_entry_atime_is_set(entry))
                file.Accessed = {true, archive_entry_atime(entry), static_cast<uint32_t>(archive_entry_atime_nsec(entry))};
            if (archive_entry_birthtime_is_set(entry))
                file.Created = {true, archive_entry_birthtime(entry),
                                static_cast<uint32_t>(archive_entry_birthtime_nsec(entry))};
            if (!onFile(file)) break;
            // The listing may have read this member's bytes: find the next from the start again.
            if (Next != index + 1) {
                if (!Seek(index + 1, error)) {
                    report(Origin, error);
                    return false;
                }
            }
        }
        return true;
    }

    int64_t ReadFile(const CLayerFile& file, uint64_t offset, uint8_t* buffer, size_t length,
                     std::string& error) override {
        if (offset != 0) {
            error = "an archive member is read from its start";
            return -1;
        }
        if (Archive == nullptr || Current != static_cast<int64_t>(file.Handle)) {
            if (!Seek(file.Handle, error)) return -1;
            archive_entry* entry = nullptr;
            if (archive_read_next_header(Archive, &entry) < ARCHIVE_WARN) {
                error = ArchiveError();
                Close();
                return -1;
            }
            Next = file.Handle + 1;
        }
        // A member's data is read once: a second read finds it again.
        Current = -1;
        return ReadMore(buffer, length, error);
    }

    // More of the member whose data is being read.
    int64_t ReadMore(uint8_t* buffer, size_t length, std::string& error) {
        if (Archive == nullptr) {
            error = "the archive was closed";
            return -1;
        }
        size_t got = 0;
        while (got < length) {
            la_ssize_t count = archive_read_data(Archive, buffer + got, length - got);
            if (count < 0) {
                error = ArchiveError();
                Close();
                return -1;
            }
            if (count == 0) break;
            got += static_cast<size_t>(count);
        }
        return static_cast<int64_t>(got);
    }

    // The member's bytes to its end, whatever size its header gives (a
    // streamed zip may give none, a damaged one a wrong one).
    bool UseFile(const CLayerFile& file, const std::function<void(const uint8_t*, uint64_t)>& use,
                 std::string& error) override {
        constexpr size_t PIECE = size_t(1) << 20;
        if (file.Size > UINT32_MAX) {
            error = std::to_string(file.Size) + " bytes, more than an index file can hold; not read";
            return false;
        }
        std::vector<uint8_t> data;
        try {
            data.reserve(static_cast<size_t>(std::min<uint64_t>(file.Size, uint64_t(64) << 20)));
            for (;;) {
                size_t at = data.size();
                if (at >= UINT32_MAX) {
                    error = "more than an index file can hold; not read";
                    return false;
                }
                data.resize(at + PIECE);
                int64_t got = at == 0 ? ReadFile(file, 0, data.data(), PIECE, error)
                                      : ReadMore(data.data() + at, PIECE, error);
                if (got < 0) {
                    data.resize(at);
                    error = at == 0 ? "could not be read (" + error + ")"
                                    : "read stopped at byte " + std::to_string(at) + " (" + error + ")";
                    if (at > 0) use(data.data(), at);
                    return false;
                }
                data.resize(at + static_cast<size_t>(got));
                if (got == 0) break;
            }
        } catch (const std::bad_alloc&) {
            error = "no memory for its bytes; not read";
            return false;
        }
        if (!data.empty()) use(data.data(), data.size());
        return true;
    }

private:
    std::string ArchiveError() const {
        const char* text = Archive != nullptr ? archive_error_string(Archive) : nullptr;
        return text != nullptr ? text : "no reason given";
    }

    void Close() {
        if (Archive != nullptr) archive_read_free(Archive);
        Archive = nullptr;
    }

    bool Reopen(std::string& error) {
        Close();
        Archive = archive_read_new();
        archive_read_support_filter_all(Archive);
        archive_read_support_format_all(Archive);
        int opened = ARCHIVE_FATAL;
        if (Bytes) {
            Position = 0;
            archive_read_set_callback_data(Archive, this);
            archive_read_set_read_callback(Archive, ReadBytes);
            archive_read_set_seek_callback(Archive, SeekBytes);
            archive_read_set_skip_callback(Archive, SkipBytes);
            opened = archive_read_open1(Archive);
        } else {
            opened = archive_read_open_filename(Archive, Path.c_str(), 1 << 16);
        }
        if (opened != ARCHIVE_OK) {
            error = "could not be opened as an archive (" + ArchiveError() + ")";
            Close();
            return false;
        }
        Next = 0;
        Current = -1;
        return true;
    }

    // Positions the archive before member index, reading headers forward
    // (from the start again when it lies behind).
    bool Seek(uint64_t index, std::string& error) {
        if (Archive == nullptr || index < Next) {
            if (!Reopen(error)) return false;
        }
        while (Next < index) {
            archive_entry* entry = nullptr;
            if (archive_read_next_header(Archive, &entry) < ARCHIVE_WARN) {
                error = "the archive could not be read to member " + std::to_string(index) + " (" + ArchiveError() + ")";
                Close();
                return false;
            }
            ++Next;
        }
        return true;
    }

    static la_ssize_t ReadBytes(archive*, void* self, const void** buffer) {
        CArchiveLayer& layer = *static_cast<CArchiveLayer*>(self);
        uint64_t size = layer.Bytes->Size();
        if (layer.Position >= size) return 0;
        size_t count = static_cast<size_t>(std::min<uint64_t>(layer.Piece.size(), size - layer.Position));
        std::string error;
        if (!layer.Bytes->Read(layer.Position, layer.Piece.data(), count, error)) return -1;
        layer.Position += count;
        *buffer = layer.Piece.data();
        return static_cast<la_ssize_t>(count);
    }
    static la_int64_t SeekBytes(archive*, void* self, la_int64_t offset, int whence) {
        CArchiveLayer& layer = *static_cast<CArchiveLayer*>(self);
        int64_t base = whence == SEEK_CUR ? static_cast<int64_t>(layer.Position)
                       : whence == SEEK_END ? static_cast<int64_t>(layer.Bytes->Size()) : 0;
        if (base + offset < 0) return ARCHIVE_FATAL;
        layer.Position = static_cast<uint64_t>(base + offset);
        return static_cast<la_int64_t>(layer.Position);
    }
    static la_int64_t SkipBytes(archive*, void* self, la_int64_t request) {
        CArchiveLayer& layer = *static_cast<CArchiveLayer*>(self);
        uint64_t size = layer.Bytes->Size();
        uint64_t step = request > 0 ? std::min<uint64_t>(static_cast<uint64_t>(request), size - std::min(size, layer.Position)) : 0;
        layer.Position += step;
        return static_cast<la_int64_t>(step);
    }

    std::string Path;
    std::unique_ptr<CLayer> Bytes;
    std::vector<uint8_t> Piece;
    uint64_t Position = 0;
    archive* Archive = nullptr;
    uint64_t Next = 0;      // the member the next header read gives
    int64_t Current = -1;   // the member whose header was just read, its data not yet; -1 for none
};

}  // namespace

// The bytes of a file inside another layer, read through that layer.
class CFileBytes : public CLayer {
public:
    CFileBytes(CLayer& parent, const CLayerFile& file) : CLayer(parent.GetOrigin()), Parent(parent), File(file) {}
    uint64_t Size() const override { return File.Size; }
    bool Read(uint64_t offset, uint8_t* buffer, size_t length, std::string& error) override {
        if (offset > File.Size || length > File.Size - offset) {
            error = "a read past the end of " + File.Path + " at offset " + std::to_string(offset);
            return false;
        }
        while (length > 0) {
            int64_t got = Parent.ReadFile(File, offset, buffer, length, error);
            if (got <= 0) {
                if (got == 0) error = File.Path + " ends at " + std::to_string(offset);
                return false;
            }
            offset += static_cast<uint64_t>(got);
            buffer += got;
            length -= static_cast<size_t>(got);
        }
        return true;
    }

private:
    CLayer& Parent;
    CLayerFile File;
};

// A file's bytes held in memory: a member of an archive, which is read
// from its start only.
class CHeldBytes : public CLayer {
public:
    CHeldBytes(const COrigin& origin, std::vector<uint8_t> bytes) : CLayer(origin), Bytes(std::move(bytes)) {}
    uint64_t Size() const override { return Bytes.size(); }
    bool Read(uint64_t offset, uint8_t* buffer, size_t length, std::string& error) override {
        if (offset > Bytes.size() || length > Bytes.size() - offset) {
            error = "a read past the end at offset " + std::to_string(offset);
            return false;
        }
        memcpy(buffer, Bytes.data() + offset, length);
        return true;
    }

private:
    std::vector<uint8_t> Bytes;
};

// A disk, a partition or a file system image as bytes of another layer.
class CBytesImageLayer : public CLayer {
public:
    CBytesImageLayer(const COrigin& origin, std::unique_ptr<CLayer> bytes) : CLayer(origin), Bytes(std::move(bytes)) {}
    ~CBytesImageLayer() override {
        Inner.clear();
        if (Image != nullptr) tsk_img_close(Image);
    }
    uint64_t Size() const override { return Bytes->Size(); }
    bool Read(uint64_t offset, uint8_t* buffer, size_t length, std::string& error) override {
        return Bytes->Read(offset, buffer, length, error);
    }
    bool OpenChildren(std::vector<std::unique_ptr<CLayer>>& children, const CLayerReport& report) override {
        Image = OpenExternal(*this);
        if (Image == nullptr) {
            report(Origin, "could not be read (" + LibraryError() + ")");
            return false;
        }
        std::string failure;
        bool whole = OpenVolumes(*this, Image, children, report, failure, Inner);
        if (!failure.empty()) report(COrigin(), failure);
        return whole;
    }

private:
    std::unique_ptr<CLayer> Bytes;
    TSK_IMG_INFO* Image = nullptr;
    std::vector<std::unique_ptr<CLayer>> Inner;
};

// "a zip archive" as a step's name: "zip archive".
std::string KindName(const CSourceKind& kind) {
    const std::string& looks = kind.Looks;
    if (looks.compare(0, 3, "an ") == 0) return looks.substr(3);
    if (looks.compare(0, 2, "a ") == 0) return looks.substr(2);
    return looks;
}

bool ContainersAvailable() { return true; }

std::unique_ptr<CLayer> OpenNestedContainer(CLayer& parent, const CLayerFile& file, const CSourceKind& kind,
                                            const COrigin& where, std::string& error) {
    constexpr uint64_t HELD_LIMIT = uint64_t(512) << 20;
    std::unique_ptr<CLayer> bytes;
    if (parent.ReadsFilesAnywhere()) {
        bytes = std::make_unique<CFileBytes>(parent, file);
    } else {
        // An archive's member is read from its start: held whole, up to a limit.
        if (file.Size > HELD_LIMIT) {
            error = KindName(kind) + " of " + std::to_string(file.Size) +
                    " bytes inside an archive is not opened (more than 512 MiB to hold; extract it and name it)";
            return nullptr;
        }
        std::vector<uint8_t> held;
        std::string why;
        bool whole = parent.UseFile(file, [&](const uint8_t* data, uint64_t length) { held.assign(data, data + length); }, why);
        if (!whole) {
            error = why;
            return nullptr;
        }
        bytes = std::make_unique<CHeldBytes>(where, std::move(held));
    }
    COriginStep step(kind.Kind == ESourceKind::Archive ? EStepKind::Archive : EStepKind::Image, KindName(kind));
    COrigin origin = where.With(step);
    switch (kind.Kind) {
    case ESourceKind::Archive: {
        auto archive = std::make_unique<CArchiveLayer>(origin, std::move(bytes));
        if (!archive->OpensAsArchive()) return nullptr;  // no error: not a container after all
        return archive;
    }
    case ESourceKind::RawDisk:
        return std::make_unique<CBytesImageLayer>(origin, std::move(bytes));
    case ESourceKind::Qcow: {
        libbfio_handle_t* bfio = OpenBfio(*bytes);
        libqcow_file_t* qcow = nullptr;
        libqcow_error_t* failure = nullptr;
        if (bfio == nullptr || libqcow_file_initialize(&qcow, &failure) != 1 ||
            libqcow_file_open_file_io_handle(qcow, bfio, LIBQCOW_OPEN_READ, &failure) != 1) {
            error = "a qcow2 image that could not be opened (" + QcowError(failure) + ")";
            if (qcow != nullptr) libqcow_file_free(&qcow, nullptr);
            if (bfio != nullptr) libbfio_handle_free(&bfio, nullptr);
            return nullptr;
        }
        size64_t size = 0;
        if (libqcow_file_get_media_size(qcow, &size, &failure) != 1) {
            error = "a qcow2 image whose size could not be read (" + QcowError(failure) + ")";
            libqcow_file_close(qcow, nullptr);
            libqcow_file_free(&qcow, nullptr);
            libbfio_handle_free(&bfio, nullptr);
            return nullptr;
        }
        auto layer = std::make_unique<CQcowLayer>(origin, qcow, size, std::move(bytes), bfio);
        std::string backing = BackingName(qcow);
        if (!backing.empty())
            layer->Missing = "a differencing image whose backing file " + backing +
                             " is not read inside another layer: what only it holds reads as zeros";
        return layer;
    }
    default:
        // The image library opens these formats by their file names only.
        error = kind.Looks + " inside another layer is not opened (extract it and name it)";
        return nullptr;
    }
}

std::unique_ptr<CLayer> OpenRawImage(const std::string& path, const COrigin& parent, std::string& error) {
    tsk_error_reset();
    std::string problem;
    TSK_IMG_INFO* image = nullptr;
#if BRINDLEWICK_WITH_EWF
    // An E01 through a handle of our own, which lists its checksum errors.
    image = OpenEwfImage(path, error, problem);
    if (image == nullptr && !error.empty()) return nullptr;
#endif
    if (image == nullptr) image = tsk_img_open_utf8_sing(path.c_str(), TSK_IMG_TYPE_DETECT, 0);
    if (image == nullptr) {
        error = path + ": not a disk image the library can open (" + LibraryError() + ")";
        return nullptr;
    }
    std::vector<std::string> afterGap;
    if (problem.empty()) afterGap = FindSplitGap(image, problem);
    return std::make_unique<CTskImageLayer>(parent.With({EStepKind::Image, path}), image, problem,
                                            std::move(afterGap));
}

std::unique_ptr<CLayer> OpenContainer(const std::string& path, const CSourceKind& kind, const COrigin& parent,
                                      std::string& error) {
    switch (kind.Kind) {
    case ESourceKind::Qcow:
        return OpenQcow(path, parent, error);
    case ESourceKind::Archive:
        return std::make_unique<CArchiveLayer>(parent.With({EStepKind::Archive, path}), path);
    default:
        return OpenRawImage(path, parent, error);
    }
}
