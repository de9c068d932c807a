#include "sources/IndexSources.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "faults/SeException.h"
#include "base/TextCompare.h"
#include "platform/FileAccess.h"
#include "platform/MappedFile.h"
#include "index/IndexFile.h"
#include "index/IndexFormat.h"

namespace fs = std::filesystem;

bool IsIndexFileName(std::string_view name) {
    constexpr std::string_view target = "index.dat";
    return name.size() >= target.size() && SameTextIgnoringCase(name.substr(name.size() - target.size()), target);
}

namespace {

// Reads only the first bytes, so that a file that is no index file is never
// loaded, however large; a read error here is told with the system's reason.
enum class EFirstBytes { Index, Other, Unreadable };
EFirstBytes ReadFirstBytes(const std::string& path, std::string& error) {
    CReadOnlyFile file;
    uint8_t first[IndexHeader::SIGNATURE_TEST_LENGTH];
    if (!file.Open(path.c_str())) {
        error = file.DescribeError();
        return EFirstBytes::Unreadable;
    }
    size_t got = file.Read(first, sizeof first);
    if (got < sizeof first && !file.DescribeError().empty()) {
        error = file.DescribeError();
        return EFirstBytes::Unreadable;
    }
    return got == sizeof first && PassesHeaderTest(first, sizeof first) ? EFirstBytes::Index : EFirstBytes::Other;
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
    if (IsExcluded && IsExcluded(path)) {
        Reporter(origin, "is the output file; not read");
        return false;
    }
    std::string error;
    EFirstBytes first = ReadFirstBytes(path, error);
    if (first == EFirstBytes::Unreadable) {
        Reporter(origin, "cannot be read (" + error + "); skipped");
        return false;
    }
    // A file named as an index file is read even when its first bytes fail:
    // the handler judges it and carves what its header no longer leads to.
    bool claims = IsIndexFileName(fs::path(path).filename().string());
    if (first == EFirstBytes::Other && !claims) {
        if (!named) return true;
        Reporter(origin, "not an index file; skipped");
        return false;
    }
    if (first == EFirstBytes::Other && OnClaimedFile) {
        // Not loaded: such a file may be of any size.
        ++FilesFound;
        bool whole = OnClaimedFile(origin, path);
        if (OnFileDone) OnFileDone();
        return whole;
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
        read = LoadIndexFile(path.c_str(), length, error);
        image = read.get();
    }
    if (image == nullptr) {
        Reporter(origin, "cannot be read (" + error + "); skipped");
        return false;
    }
    bool whole = false;
    try {
        // Tested again: the file may have changed since its first bytes were read.
        if (!claims && !PassesHeaderTest(image, length)) {
            Reporter(origin, "no longer begins as an index file; skipped");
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

bool CIndexSources::SearchFolder(const std::string& top) {
    bool whole = true;
    std::vector<std::string> found;
    // One folder is read whole and closed before the next is opened, so a
    // search of any depth holds one descriptor; the folders still to read wait
    // as names.
    std::vector<std::string> folders{top};
    while (!folders.empty()) {
        std::string folder = std::move(folders.back());
        folders.pop_back();
        std::vector<std::string> below;
        std::error_code error;
        {
            fs::directory_iterator it(folder, error), end;
            while (!error && it != end) {
                const fs::directory_entry& entry = *it;
                // A symbolic link is not followed: no loops, and no file reached twice.
                std::error_code entryError;
                fs::file_status own = entry.symlink_status(entryError);
                if (entryError) {
                    COrigin origin;
                    origin.Path = entry.path().string();
                    Reporter(origin, "cannot be looked at (" + entryError.message() + "); not searched");
                    whole = false;
                } else if (fs::is_directory(own))
                    below.push_back(entry.path().string());
                else if (fs::is_regular_file(own) && IsIndexFileName(entry.path().filename().string()))
                    found.push_back(entry.path().string());
                it.increment(error);
            }
        }
        if (error) {
            COrigin origin;
            origin.Path = folder;
            Reporter(origin, "cannot be listed (" + error.message() + "); what lies in it is not searched");
            whole = false;
        }
        folders.insert(folders.end(), below.rbegin(), below.rend());
    }
    // The same order on every run and every system.
    std::sort(found.begin(), found.end());
    uint64_t before = FilesFound;
    for (const std::string& file : found) whole = ExportFile(file, false) && whole;
    if (FilesFound == before) {
        Reporter(COrigin(), "no index file found under " + top);
        whole = false;
    }
    return whole;
}
