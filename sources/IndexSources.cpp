#include "sources/IndexSources.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/FileAccess.h"
#include "index/IndexFile.h"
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
    uint32_t length = 0;
    std::unique_ptr<uint8_t[]> image = LoadIndexFile(path.c_str(), length);
    if (!image) {
        Reporter(origin, "cannot be read (or is 4 GiB or more); skipped");
        return false;
    }
    if (!PassesHeaderTest(image.get(), length)) {
        if (!named) return true;
        Reporter(origin, "not an index file; skipped");
        return false;
    }
    ++FilesFound;
    bool whole = Handler(origin, image.get(), length);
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
