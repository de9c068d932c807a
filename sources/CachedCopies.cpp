/*
 * Finds the files kept beside a cache store's index file and streams their bytes. CHostCopyLookup
 * lists a folder on disk, one level of subfolders included, and fills a CCopyFolder, whose map is
 * keyed by relative path in the form CopyKey gives. Both Find overloads search that map, and Read
 * hands a found file's bytes to a callback, taken from disk or from the folder's layer. The map
 * must be filled first: an empty one finds nothing.
 */
#include "sources/CachedCopies.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/FileAccess.h"
#include "sources/SourceStack.h"

namespace fs = std::filesystem;

// Folds ASCII letters only, independent of locale, so bytes of UTF-8 names outside ASCII stay as
// they are. "ENG3X4ZR\4F1880[1].ico" becomes "eng3x4zr/4f1880[1].ico".
std::string CopyKey(std::string_view copyPath) {
    std::string key(copyPath);
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        else if (c == '\\') c = '/';
    }
    return key;
}

// The pointer leads into the map: it lives as long as this folder, and a later Add may overwrite
// what it points at.
const CLayerFile* CCopyFolder::Find(std::string_view copyPath) const {
    if (Files.empty() || copyPath.empty()) return nullptr;
    auto found = Files.find(CopyKey(copyPath));
    return found == Files.end() ? nullptr : &found->second;
}

const CLayerFile* CCopyFolder::Find(std::string_view directory, std::string_view name) const {
    if (Files.empty() || name.empty()) return nullptr;
    // Kept from look to look on each thread, so that its room is reused.
    thread_local std::string key;
    key.clear();
    if (!directory.empty()) {
        key.append(directory.data(), directory.size());
        key += '/';
    }
    key.append(name.data(), name.size());
    // Must fold exactly as CopyKey does, since Add stores its keys through that; a difference here
    // would make existing copies unfindable.
    for (char& c : key) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        else if (c == '\\') c = '/';
    }
    auto found = Files.find(key);
    return found == Files.end() ? nullptr : &found->second;
}

void CCopyFolder::Add(const CLayerFile& file, std::string_view copyPath) {
    // emplace leaves an existing entry alone, so of two files with the same key and the same
    // deleted state the first one added stays.
    auto [at, added] = Files.emplace(CopyKey(copyPath), file);
    // The allocated name is the copy; a deleted one of the same name is an
    // older copy the browser replaced.
    if (!added && at->second.Deleted && !file.Deleted) at->second = file;
}

namespace {
constexpr size_t PIECE = size_t(1) << 20;
}

bool CCopyFolder::Read(const CLayerFile& file, const std::function<void(const uint8_t*, size_t)>& piece,
                       std::string& error) const {
    uint64_t got = 0;
    // Captures got by reference, so the message gives the count reached at the moment of failure.
    auto stopped = [&](const std::string& why) {
        error = "read stopped at byte " + std::to_string(got) + " of " + std::to_string(file.Size) +
                (why.empty() ? "" : " (" + why + ")");
        return false;
    };
    if (Layer == nullptr) {
        CReadOnlyFile read;
        if (!read.Open(file.Path.c_str())) return stopped(read.DescribeError());
        std::vector<uint8_t> buffer(PIECE);
        for (;;) {
            size_t count = read.Read(buffer.data(), buffer.size());
            if (count > 0) {
                piece(buffer.data(), count);
                got += count;
            }
            // A short count means either the end or an error, and only the error text tells them
            // apart. A file of exactly 1 MiB takes a second read, which gives 0 and ends the loop.
            if (count < buffer.size()) {
                std::string why = read.DescribeError();
                if (!why.empty()) return stopped(why);
                break;
            }
        }
        // The file may have changed since it was listed.
        if (got < file.Size) return stopped("the file is shorter than when it was listed");
        return true;
    }
    if (!Layer->ReadsFilesAnywhere()) {
        // An archive's member, read from its start in one go.
        std::string why;
        // UseFile may hand over the bytes it did get and still return false, so got can be above
        // zero in the error message.
        bool whole = Layer->UseFile(
            file,
            [&](const uint8_t* data, uint64_t length) {
                // The member comes as one block and is cut up so that the callback gets at most
                // PIECE bytes here too: 2.5 MiB arrives as 1, 1 and 0.5 MiB.
                for (uint64_t at = 0; at < length; at += PIECE) {
                    size_t count = static_cast<size_t>(std::min<uint64_t>(PIECE, length - at));
                    piece(data + at, count);
                    got += count;
                }
            },
            why);
        if (!whole) return stopped(why);
        return true;
    }
    std::vector<uint8_t> buffer(PIECE);
    while (got < file.Size) {
        size_t wanted = static_cast<size_t>(std::min<uint64_t>(PIECE, file.Size - got));
        std::string why;
        int64_t count = Layer->ReadFile(file, got, buffer.data(), wanted, why);
        if (count < 0) return stopped(why);
        // Without this stop, a layer that gives no bytes before the listed size would keep the
        // loop running forever.
        if (count == 0) return stopped("no more bytes");
        // Holds the count to what was asked for, so that piece is never pointed past the buffer
        // and got never passes file.Size.
        size_t taken = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(count), wanted));
        piece(buffer.data(), taken);
        got += taken;
    }
    return true;
}

namespace {

CLayerTime FromFacts(const CFileFacts::CTime& time) {
    CLayerTime out;
    out.Known = time.Known;
    out.Seconds = time.Seconds;
    out.Nanoseconds = time.Nanoseconds;
    return out;
}

// A folder on this machine: its subfolders' files, listed once. Links are
// not followed: a link in a cache folder is no copy the browser wrote.
class CHostCopyLookup : public CCopyLookup {
public:
    explicit CHostCopyLookup(std::string folder) : Path(std::move(folder)) {}

    // Only a finished listing is kept in Made. After a failure of the outer listing the next call
    // tries, and reports, again; a failed subfolder only clears Whole, and that result is kept.
    std::shared_ptr<const CCopyFolder> Folder(const CLayerReport& report) override {
        if (Made) return Made;
        // Layer stays null in this folder, which makes Read open the files by their path on disk.
        auto folder = std::make_shared<CCopyFolder>();
        folder->Folder = Path;
        std::error_code error;
        auto look = [&](const fs::path& at, const std::string& copyPath) {
            CFileFacts facts;
            if (!LookAtFile(at.string(), facts) || !facts.Regular) return;
            CLayerFile listed;
            listed.Path = at.string();
            listed.Name = at.filename().string();
            listed.Size = facts.Size;
            listed.Id = facts.Id;
            listed.Modified = FromFacts(facts.Modified);
            listed.Accessed = FromFacts(facts.Accessed);
            listed.Changed = FromFacts(facts.Changed);
            listed.Created = FromFacts(facts.Created);
            folder->Add(listed, copyPath);
        };
        // Both a failed opening and a failed step set error and end the loop; the check after it
        // tells that from a normal end.
        for (fs::directory_iterator it(Path, error), end; !error && it != end; it.increment(error)) {
            std::error_code entryError;
            // The status of the entry itself, not of a link's target: a linked directory counts as
            // neither file nor directory and is passed over.
            fs::file_status status = it->symlink_status(entryError);
            if (entryError) continue;
            // A copy kept in the store folder itself, outside the cache directories
            // (the index file is none).
            if (fs::is_regular_file(status) && !IsIndexFileName(it->path().filename().string()))
                look(it->path(), it->path().filename().string());
            if (!fs::is_directory(status)) continue;
            std::string directory = it->path().filename().string();
            std::error_code inner;
            for (fs::directory_iterator file(it->path(), inner), last; !inner && file != last; file.increment(inner))
                look(file->path(), directory + "/" + file->path().filename().string());
            // Files listed before the failure stay in the folder and can still be found.
            if (inner) {
                folder->Whole = false;
                report(COrigin().With({EStepKind::File, it->path().string()}),
                       "cannot be listed (" + inner.message() + "); the cached copies in it are not looked for");
            }
        }
        if (error) {
            report(COrigin().With({EStepKind::File, Path}),
                   "cannot be listed (" + error.message() + "); the cached copies beside its index file are not looked for");
            return nullptr;
        }
        Made = folder;
        return Made;
    }

private:
    std::string Path;
    std::shared_ptr<const CCopyFolder> Made;
};

}  // namespace

// Touches no disk yet; the listing is made at the first call of Folder.
std::shared_ptr<CCopyLookup> HostCopyLookup(const std::string& folder) {
    return std::make_shared<CHostCopyLookup>(folder);
}
