#include "sources/IndexSources.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <vector>

#include "Common/Src/SeException.h"
#include "platform/FileAccess.h"
#include "platform/MappedFile.h"
#include "platform/MemoryHints.h"
#include "index/IndexFormat.h"

namespace fs = std::filesystem;

namespace {

// "index.dat" in any letter case, also as the end of a longer name: an
// examiner's copies keep it as a suffix ("alice-history-index.dat").
bool IsIndexFileName(const std::string& name) {
    static const char target[] = "index.dat";
    constexpr size_t length = sizeof target - 1;
    if (name.size() < length) return false;
    const char* tail = name.c_str() + name.size() - length;
    for (size_t i = 0; i < length; ++i) {
        char c = tail[i] >= 'A' && tail[i] <= 'Z' ? static_cast<char>(tail[i] - 'A' + 'a') : tail[i];
        if (c != target[i]) return false;
    }
    return true;
}

// Reads only the first bytes, so that a search does not load a large file
// that is no index file.
enum class EFirstBytes { Index, Other, Unreadable };
EFirstBytes ReadFirstBytes(const std::string& path) {
    CReadOnlyFile file;
    uint8_t first[IndexHeader::SIGNATURE_TEST_LENGTH];
    if (!file.Open(path.c_str())) return EFirstBytes::Unreadable;
    return file.Read(first, sizeof first) == sizeof first && PassesHeaderTest(first, sizeof first)
               ? EFirstBytes::Index
               : EFirstBytes::Other;
}

// The whole file in memory, read in one request, so that the bytes go from
// the system's cache to the image in one copy; null when it cannot be read
// whole (or is 4 GiB or more).
std::unique_ptr<uint8_t[]> LoadWholeFile(const std::string& path, uint32_t& length) {
    CReadOnlyFile file;
    uint64_t size = 0;
    if (!file.Open(path.c_str()) || !file.GetSize(&size) || size > UINT32_MAX) return nullptr;
    // One byte at least, so that an empty file still yields an (empty) image.
    std::unique_ptr<uint8_t[]> image(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
    if (!image) return nullptr;
    HintWholeBlockUse(image.get(), static_cast<size_t>(size));
    if (size > 0 && file.Read(image.get(), static_cast<size_t>(size)) != size) return nullptr;
    length = static_cast<uint32_t>(size);
    return image;
}

}  // namespace

bool PassesHeaderTest(const uint8_t* data, uint64_t length) {
    return length >= IndexHeader::SIGNATURE_TEST_LENGTH && memcmp(data, IndexHeader::SIGNATURE_TEST, IndexHeader::SIGNATURE_TEST_LENGTH) == 0;
}

bool CIndexSources::ExportPath(const std::string& path) {
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    if (fs::is_directory(status)) return SearchFolder(path);
    if (fs::is_regular_file(status)) return ExportFile(path, true);
    COrigin origin;
    origin.Path = path;
    Reporter(origin, fs::exists(status) ? "neither a regular file nor a folder; skipped" : "no such file or folder");
    return false;
}

bool CIndexSources::ExportFile(const std::string& path, bool named) {
    COrigin origin;
    origin.Path = path;
    if (!named) {
        EFirstBytes first = ReadFirstBytes(path);
        if (first == EFirstBytes::Other) return true;
        if (first == EFirstBytes::Unreadable) {
            Reporter(origin, "cannot be opened; skipped");
            return false;
        }
    }
    // Mapped where the system can, else read whole.
    CMappedFile mapped;
    std::unique_ptr<uint8_t[]> read;
    const uint8_t* image = nullptr;
    uint32_t length = 0;
    if (mapped.Open(path.c_str())) {
        image = mapped.GetData();
        length = mapped.GetLength();
    } else {
        read = LoadWholeFile(path, length);
        image = read.get();
    }
    if (image == nullptr) {
        Reporter(origin, "cannot be read (or is 4 GiB or more); skipped");
        return false;
    }
    bool whole = false;
    try {
        if (!PassesHeaderTest(image, length)) {
            if (!named) return true;
            Reporter(origin, "not an index file; skipped");
            return false;
        }
        ++FilesFound;
        whole = Handler(origin, image, length);
    } catch (CStdSeException* fault) {
        // A mapped page that could not be read in: the file was cut short
        // while it was exported, or the disk failed.
        delete fault;
        Reporter(origin, "could not be read whole while it was exported (cut short, or a read error); "
                         "the records after the last one written are missing");
    }
    if (OnFileDone) OnFileDone();
    return whole;
}

bool CIndexSources::SearchFolder(const std::string& path) {
    bool whole = true;
    std::vector<std::string> found;
    std::error_code error;
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error), end;
    if (error) {
        COrigin origin;
        origin.Path = path;
        Reporter(origin, "cannot be searched: " + error.message());
        return false;
    }
    while (it != end) {
        const fs::directory_entry& entry = *it;
        // A symbolic link is not followed: no loops, and no file reached twice.
        std::error_code entryError;
        fs::file_status own = entry.symlink_status(entryError);
        if (!entryError && fs::is_regular_file(own) && IsIndexFileName(entry.path().filename().string()))
            found.push_back(entry.path().string());
        it.increment(error);
        if (error) {
            COrigin origin;
            origin.Path = path;
            Reporter(origin, "the search stopped early: " + error.message());
            whole = false;
            break;
        }
    }
    // The same order on every run and every system.
    std::sort(found.begin(), found.end());
    for (const std::string& file : found) whole = ExportFile(file, false) && whole;
    return whole;
}
