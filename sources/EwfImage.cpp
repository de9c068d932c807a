#include "sources/EwfImage.h"

#include <libewf.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <new>

namespace {

std::string TakeError(libewf_error_t*& error, const char* otherwise) {
    std::string text = otherwise;
    if (error != nullptr) {
        char buffer[512] = {0};
        if (libewf_error_sprint(error, buffer, sizeof buffer) > 0) text = buffer;
        libewf_error_free(&error);
    }
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

// The library's image record first, as it expects of an external image.
struct CEwfImage {
    TSK_IMG_INFO Info;
    libewf_handle_t* Handle;
    uint32_t ErrorsTaken;
    uint64_t SectorBytes;
    char** Names;
    int NameCount;
};

namespace {

ssize_t ReadEwf(TSK_IMG_INFO* info, TSK_OFF_T offset, char* buffer, size_t length) {
    CEwfImage* image = reinterpret_cast<CEwfImage*>(info);
    if (offset < 0 || offset >= info->size) return 0;
    if (static_cast<uint64_t>(length) > static_cast<uint64_t>(info->size - offset))
        length = static_cast<size_t>(info->size - offset);
    libewf_error_t* error = nullptr;
    ssize_t got = libewf_handle_read_random(image->Handle, buffer, length, static_cast<off64_t>(offset), &error);
    if (got < 0) {
        std::string why = TakeError(error, "the read failed");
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

// "x.E02" after "x.E01": the next segment's name, for the first hundred.
std::string NextSegmentName(const std::string& last) {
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

}  // namespace

TSK_IMG_INFO* OpenEwfImage(const std::string& path, std::string& error, std::vector<std::string>& problems) {
    libewf_error_t* failure = nullptr;
    if (libewf_check_file_signature(path.c_str(), &failure) != 1) {
        if (failure != nullptr) libewf_error_free(&failure);
        return nullptr;
    }
    char** names = nullptr;
    int count = 0;
    if (libewf_glob(path.c_str(), path.size(), LIBEWF_FORMAT_UNKNOWN, &names, &count, &failure) != 1) {
        error = path + ": its segment files could not be found (" + TakeError(failure, "no reason given") + ")";
        return nullptr;
    }
    libewf_handle_t* handle = nullptr;
    size64_t mediaSize = 0;
    uint32_t sectorBytes = 0;
    if (libewf_handle_initialize(&handle, &failure) != 1 ||
        libewf_handle_open(handle, names, count, LIBEWF_OPEN_READ, &failure) != 1 ||
        libewf_handle_get_media_size(handle, &mediaSize, &failure) != 1 ||
        libewf_handle_get_bytes_per_sector(handle, &sectorBytes, &failure) != 1) {
        error = path + ": the EWF image could not be opened (" + TakeError(failure, "no reason given") + ")";
        if (handle != nullptr) libewf_handle_free(&handle, nullptr);
        libewf_glob_free(names, count, nullptr);
        return nullptr;
    }
    // A chunk that fails its checksum is read as stored, and listed.
    libewf_handle_set_read_zero_chunk_on_error(handle, 0, nullptr);
    if (sectorBytes == 0) sectorBytes = 512;

    // A set with a segment missing or cut short still opens, and the chunks
    // it lacks read as checksum errors; the set itself is named here.
    uint64_t size = static_cast<uint64_t>(mediaSize);
    if (libewf_handle_segment_files_corrupted(handle, nullptr) == 1) {
        std::string next = count > 0 ? NextSegmentName(names[count - 1]) : std::string();
        std::error_code exists;
        std::string which = !next.empty() && !std::filesystem::exists(next, exists)
                                ? "its segment file " + next + " is missing"
                                : "a segment file is cut short or damaged";
        problems.push_back(path + ": " + which + " (" + std::to_string(count) +
                           (count == 1 ? " segment file found" : " segment files found") +
                           "); the media's chunks it held cannot be read, each range is reported where it is read");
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
    TSK_IMG_INFO* info = tsk_img_open_external(image, static_cast<TSK_OFF_T>(size), sectorBytes, ReadEwf, CloseEwf,
                                               StatEwf);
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

CEwfImage* AsEwfImage(TSK_IMG_INFO* image) {
    return image != nullptr && image->itype == TSK_IMG_TYPE_EXTERNAL && image->read == ReadEwf
               ? reinterpret_cast<CEwfImage*>(image)
               : nullptr;
}

std::vector<CSectorRange> TakeChecksumErrors(CEwfImage* image) {
    std::vector<CSectorRange> found;
    if (image == nullptr) return found;
    uint32_t errors = 0;
    if (libewf_handle_get_number_of_checksum_errors(image->Handle, &errors, nullptr) != 1) return found;
    for (; image->ErrorsTaken < errors; ++image->ErrorsTaken) {
        uint64_t first = 0, count = 0;
        if (libewf_handle_get_checksum_error(image->Handle, image->ErrorsTaken, &first, &count, nullptr) == 1)
            found.push_back({first, count});
    }
    return found;
}

uint64_t BytesPerSector(CEwfImage* image) { return image != nullptr ? image->SectorBytes : 512; }
