#include "sources/SourceStack.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <set>
#include <system_error>
#include <unordered_map>

#include "base/TextCompare.h"
#include "faults/SeException.h"
#include "index/IndexFile.h"
#include "index/IndexFormat.h"
#include "index/RecordPlausibility.h"
#include "platform/FileAccess.h"
#include "platform/MappedFile.h"

namespace fs = std::filesystem;

bool IsIndexFileName(std::string_view name) {
    constexpr std::string_view target = "index.dat";
    return name.size() >= target.size() && SameTextIgnoringCase(name.substr(name.size() - target.size()), target);
}

bool PassesHeaderTest(const uint8_t* data, uint64_t length) {
    return length >= IndexHeader::SIGNATURE_TEST_LENGTH &&
           memcmp(data, IndexHeader::SIGNATURE_TEST, IndexHeader::SIGNATURE_TEST_LENGTH) == 0;
}

namespace {
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// A collector's member name as the path it stands for: Velociraptor writes
// "uploads/auto/C%3A/Users/..." (URL-encoded, under folders of its own);
// a name without an encoded drive stays as it is.
std::string CollectedMemberPath(const std::string& name) {
    if (name.find("%3A") == std::string::npos && name.find("%3a") == std::string::npos) return name;
    std::string decoded;
    for (size_t i = 0; i < name.size(); ++i) {
        int high = 0, low = 0;
        if (name[i] == '%' && i + 2 < name.size() && (high = HexDigit(name[i + 1])) >= 0 &&
            (low = HexDigit(name[i + 2])) >= 0) {
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            decoded += name[i];
        }
    }
    // From the drive on: "C:/Users/alice/..." (the raw NTFS reader's "\\.\C:" too).
    for (size_t at = 0; at + 1 < decoded.size();) {
        size_t end = decoded.find('/', at);
        std::string part = decoded.substr(at, end == std::string::npos ? std::string::npos : end - at);
        size_t device = part.find_last_of('\\');
        if (device != std::string::npos) part = part.substr(device + 1);
        if (part.size() == 2 && part[1] == ':' && isalpha(static_cast<unsigned char>(part[0])))
            return part + (end == std::string::npos ? std::string() : decoded.substr(end));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return decoded;
}


bool CLayer::UseFile(const CLayerFile& file, const std::function<void(const uint8_t*, uint64_t)>& use,
                     std::string& error) {
    std::vector<uint8_t> data;
    if (file.Size > UINT32_MAX) {
        error = std::to_string(file.Size) + " bytes, more than an index file can hold; not read";
        return false;
    }
    data.resize(static_cast<size_t>(file.Size));
    uint64_t got = 0;
    while (got < file.Size) {
        int64_t count = ReadFile(file, got, data.data() + got, static_cast<size_t>(file.Size - got), error);
        if (count <= 0) break;
        got += static_cast<uint64_t>(count);
    }
    bool whole = got == file.Size;
    if (!whole) error = "read stopped at byte " + std::to_string(got) + " of " + std::to_string(file.Size) +
                        (error.empty() ? "" : " (" + error + ")");
    // What was read is still handed on: its records are not lost.
    if (got > 0) use(data.data(), got);
    return whole;
}

namespace {

// Files and folders on this machine's own file systems: a folder searched
// for index files by name, or one file named. Read through the platform's
// files, mapped where the system can.
class CHostLayer : public CLayer {
public:
    CHostLayer(std::string path, bool folder) : CLayer(COrigin()), Top(std::move(path)), Folder(folder) {}

    bool HoldsFiles() const override { return true; }

    bool ListFiles(const std::function<bool(const CLayerFile&)>& onFile, const CLayerReport& report) override {
        if (!Folder) {
            Paths.push_back(Top);
            return onFile(FileAt(0));
        }
        bool whole = true;
        std::vector<std::string> found;
        // One folder is read whole and closed before the next is opened, so a
        // search of any depth holds one descriptor; the folders still to read wait
        // as names.
        std::vector<std::string> folders{Top};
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
                        report(Named(entry.path().string()),
                               "cannot be looked at (" + entryError.message() + "); not searched");
                        whole = false;
                    } else if (fs::is_directory(own)) {
                        below.push_back(entry.path().string());
                    } else if (fs::is_regular_file(own) && IsIndexFileName(entry.path().filename().string())) {
                        found.push_back(entry.path().string());
                    }
                    it.increment(error);
                }
            }
            if (error) {
                report(Named(folder), "cannot be listed (" + error.message() + "); what lies in it is not searched");
                whole = false;
            }
            folders.insert(folders.end(), below.rbegin(), below.rend());
        }
        // The same order on every run and every system.
        std::sort(found.begin(), found.end());
        Paths = std::move(found);
        for (size_t i = 0; i < Paths.size(); ++i)
            if (!onFile(FileAt(i))) break;
        return whole;
    }

    int64_t ReadFile(const CLayerFile& file, uint64_t offset, uint8_t* buffer, size_t length,
                     std::string& error) override {
        // Only a file's first bytes are looked at this way, so that a file
        // that is no index file is never loaded, however large.
        CReadOnlyFile read;
        if (offset != 0 || !read.Open(Paths[file.Handle].c_str())) {
            error = offset != 0 ? "read beyond the first bytes" : read.DescribeError();
            return -1;
        }
        size_t got = read.Read(buffer, length);
        if (got < length && !read.DescribeError().empty()) {
            error = read.DescribeError();
            return -1;
        }
        return static_cast<int64_t>(got);
    }

    bool UseFile(const CLayerFile& file, const std::function<void(const uint8_t*, uint64_t)>& use,
                 std::string& error) override {
        const std::string& path = Paths[file.Handle];
        // Mapped where the system can, else read whole.
        CMappedFile mapped;
        CPageBlock read;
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
            error = "cannot be read (" + error + "); skipped";
            return false;
        }
        try {
            // Tested again: the file may have changed since its first bytes were read.
            if (!PassesHeaderTest(image, length)) {
                error = "no longer begins as an index file; skipped";
                return false;
            }
            use(image, length);
        } catch (CStdSeException* fault) {
            // A mapped page that could not be read in: the file was cut short
            // while it was exported, or the disk failed.
            delete fault;
            error = "could not be read whole while it was exported (cut short, or a read error); "
                    "the records after the last one written are missing";
            return false;
        }
        return true;
    }

    static COrigin Named(const std::string& path) { return COrigin().With({EStepKind::File, path}); }
    bool IsFolder() const { return Folder; }

private:
    CLayerFile FileAt(size_t index) const {
        CLayerFile file;
        file.Path = Paths[index];
        file.Name = fs::path(file.Path).filename().string();
        file.Handle = index;
        return file;
    }

    std::string Top;
    bool Folder;
    std::vector<std::string> Paths;
};

// A file whose name says index.dat is tested by the header's first bytes; a
// deleted file of another name must begin with the whole magic text, since
// any file at all may be deleted.
enum class EHead { Index, Other, Unreadable };
EHead ReadHead(CLayer& layer, const CLayerFile& file, bool named, std::string& error) {
    uint8_t head[INDEX_FILE_MAGIC_LENGTH > IndexHeader::SIGNATURE_TEST_LENGTH ? INDEX_FILE_MAGIC_LENGTH
                                                                              : IndexHeader::SIGNATURE_TEST_LENGTH];
    size_t wanted = named ? IndexHeader::SIGNATURE_TEST_LENGTH : INDEX_FILE_MAGIC_LENGTH;
    int64_t got = layer.ReadFile(file, 0, head, wanted, error);
    if (got < 0) return EHead::Unreadable;
    if (got != static_cast<int64_t>(wanted)) return EHead::Other;
    bool index = named ? PassesHeaderTest(head, wanted) : HasIndexFileHeader(head, wanted);
    return index ? EHead::Index : EHead::Other;
}

std::vector<CByteRange> Merged(std::vector<CByteRange> ranges) {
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

// Names a container inside a layer may have: only these are looked at, so
// that a file system's every file is not read.
bool MayBeContainer(const std::string& name) {
    static const char* const endings[] = {".zip", ".7z", ".tar", ".tgz", ".tar.gz", ".gz", ".qcow2", ".qcow",
                                          ".raw", ".dd", ".img", ".001"};
    for (const char* ending : endings) {
        size_t length = strlen(ending);
        if (name.size() > length && SameTextIgnoringCase(std::string_view(name).substr(name.size() - length), ending))
            return true;
    }
    return false;
}

// Containers inside containers: an archive that holds itself (they exist)
// would otherwise be opened without end.
constexpr size_t MOST_NESTED_CONTAINERS = 8;

size_t ContainerDepth(const COrigin& origin) {
    size_t depth = 0;
    for (const COriginStep& step : origin.Steps)
        if (step.Kind == EStepKind::Image || step.Kind == EStepKind::Archive) ++depth;
    return depth;
}

// The folders of a layer's index files, and the files two levels below
// each, gathered by one more listing of the layer the first time any of
// them is asked for.
class CLayerCopyListing {
public:
    explicit CLayerCopyListing(CLayer& layer) : Layer(layer) {}

    void AddFolder(const std::string& folder) {
        std::string key = CopyKey(folder);
        if (Folders.count(key) != 0) return;
        auto made = std::make_shared<CCopyFolder>();
        made->Folder = folder;
        made->Layer = &Layer;
        Folders.emplace(std::move(key), std::move(made));
    }

    std::shared_ptr<const CCopyFolder> Folder(const std::string& folder, const CLayerReport& report) {
        if (!Listed) {
            Listed = true;
            bool whole = Layer.ListFiles(
                [&](const CLayerFile& file) {
                    // In a cache directory of the folder, or (a copy without one) in the folder itself.
                    size_t name = file.Path.find_last_of('/');
                    if (name == std::string::npos) return true;
                    std::string_view path(file.Path);
                    auto found = Folders.find(CopyKey(path.substr(0, name)));
                    if (found != Folders.end() && !IsIndexFileName(file.Name))
                        found->second->Add(file, path.substr(name + 1));
                    size_t directory = name == 0 ? std::string::npos : file.Path.find_last_of('/', name - 1);
                    if (directory == std::string::npos) return true;
                    found = Folders.find(CopyKey(path.substr(0, directory)));
                    if (found != Folders.end()) found->second->Add(file, path.substr(directory + 1));
                    return true;
                },
                report);
            if (!whole)
                for (auto& [key, made] : Folders) made->Whole = false;
        }
        auto found = Folders.find(CopyKey(folder));
        return found == Folders.end() ? nullptr : found->second;
    }

private:
    CLayer& Layer;
    bool Listed = false;
    std::unordered_map<std::string, std::shared_ptr<CCopyFolder>> Folders;
};

class CLayerCopyLookup : public CCopyLookup {
public:
    CLayerCopyLookup(std::shared_ptr<CLayerCopyListing> listing, std::string folder)
        : Listing(std::move(listing)), Path(std::move(folder)) {}
    std::shared_ptr<const CCopyFolder> Folder(const CLayerReport& report) override {
        return Listing->Folder(Path, report);
    }

private:
    std::shared_ptr<CLayerCopyListing> Listing;
    std::string Path;
};

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool IsStoreLayer(const CLayer& layer) {
    return !layer.GetOrigin().Steps.empty() && layer.GetOrigin().Steps.back().Kind == EStepKind::Store;
}

}  // namespace

CSourceStack::~CSourceStack() { Close(); }

void CSourceStack::Close() {
    // Children before their parents: a layer reads through the one below it.
    while (!Layers.empty()) Layers.pop_back();
}

std::unique_ptr<CLayer> CSourceStack::OpenTopLayer(const std::string& path, bool asImage, const CSourceKind& kind,
                                                   std::string& why) const {
    // A raw image has no magic: it is what the caller says it is.
    if (asImage) return OpenRawImageLayer(path, COrigin(), why);
    return OpenContainerLayer(path, kind, COrigin(), why);
}

bool CSourceStack::ExportPath(const std::string& path, bool asImage, bool* containerOpened) {
    Close();
    if (containerOpened) *containerOpened = false;
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    COrigin named = CHostLayer::Named(path);
    if (fs::is_directory(status) && !asImage) {
        uint64_t before = FilesFound;
        Layers.push_back(std::make_unique<CHostLayer>(path, true));
        bool whole = Search(*Layers.back(), true);
        if (FilesFound == before) {
            Handlers.Report(COrigin(), "no index file found under " + path);
            whole = false;
        }
        return whole;
    }
    if (!fs::is_regular_file(status) && !asImage) {
        if (fs::exists(status))
            Handlers.Report(named, "neither a regular file nor a folder; skipped");
        else if (error && error != std::errc::no_such_file_or_directory)
            // A path too long, a folder on the way that may not be entered: not a missing file.
            Handlers.Report(named, "cannot be looked at (" + error.message() + "); skipped");
        else
            Handlers.Report(named, "no such file or folder");
        return false;
    }
    if (Handlers.IsExcluded && Handlers.IsExcluded(path)) {
        Handlers.Report(named, "is the output file; not read");
        return false;
    }
    std::string why;
    CSourceKind kind;
    if (!asImage) {
        kind = RecognizeFile(path, why);
        if (!why.empty()) {
            Handlers.Report(named, "cannot be read (" + why + "); skipped");
            return false;
        }
        if (kind.Kind == ESourceKind::IndexFile) {
            Layers.push_back(std::make_unique<CHostLayer>(path, false));
            return Search(*Layers.back(), true);
        }
        if (!kind.IsContainer() && IsIndexFileName(fs::path(path).filename().string())) {
            // Named as an index file: judged and carved, whatever its bytes.
            Layers.push_back(std::make_unique<CHostLayer>(path, false));
            return Search(*Layers.back(), true);
        }
        if (!kind.IsContainer()) {
            std::string what = "not an index file; skipped (it looks like " + kind.Looks;
            if (kind.Kind == ESourceKind::RawDisk)
                what += "; give it with --image to search it";
            else
                what += "; " + std::string(SOURCE_HINT);
            Handlers.Report(named, what + ")");
            return false;
        }
    }
    std::unique_ptr<CLayer> top = OpenTopLayer(path, asImage, kind, why);
    if (!top) {
        Handlers.Report(COrigin(), why);
        return false;
    }
    if (containerOpened) *containerOpened = true;
    Layers.push_back(std::move(top));
    if (TopOpened) TopOpened(*Layers.back());
    return Visit(*Layers.back());
}

bool CSourceStack::OpenLayers(const std::string& path, bool asImage) {
    Close();
    std::error_code error;
    fs::file_status status = fs::status(path, error);
    if (!asImage && !fs::is_regular_file(status)) return false;
    if (Handlers.IsExcluded && Handlers.IsExcluded(path)) return false;
    std::string why;
    CSourceKind kind;
    if (!asImage) {
        kind = RecognizeFile(path, why);
        if (!why.empty() || !kind.IsContainer()) return false;
    }
    std::unique_ptr<CLayer> top = OpenTopLayer(path, asImage, kind, why);
    if (!top) return false;
    Layers.push_back(std::move(top));
    if (TopOpened) TopOpened(*Layers.back());
    Searching = false;
    Visit(*Layers.back());
    Searching = true;
    return true;
}

bool CSourceStack::Visit(CLayer& layer) {
    if (Handlers.LayerOpened) Handlers.LayerOpened(layer);
    bool whole = true;
    std::vector<std::unique_ptr<CLayer>> nested;
    if (layer.HoldsFiles() && Searching) whole = Search(layer, false, &nested) && whole;
    std::vector<std::unique_ptr<CLayer>> children;
    if (!layer.OpenChildren(children, Handlers.Report)) whole = false;
    // Containers among its files, after its own children.
    for (auto& inside : nested) children.push_back(std::move(inside));
    bool stores = std::any_of(children.begin(), children.end(), [](const auto& child) { return IsStoreLayer(*child); });
    if (stores) {
        // The live volume first, then the stores newest first, as the layer
        // gives them: a record a later view gave is not repeated.
        for (auto& child : children) child->MarkView(layer.GetOrigin().SourcePathText());
        children.erase(std::remove_if(children.begin(), children.end(),
                                      [this](const auto& child) {
                                          bool store = IsStoreLayer(*child);
                                          return (ShadowCopies == EShadowCopies::None && store) ||
                                                 (ShadowCopies == EShadowCopies::Only && !store);
                                      }),
                       children.end());
    }
    for (auto& child : children) {
        // Every layer below a view of such a volume belongs to that view.
        if (child->GetOrigin().ViewKey.empty() && !layer.GetOrigin().ViewKey.empty())
            child->MarkView(layer.GetOrigin().ViewKey);
        Layers.push_back(std::move(child));
        whole = Visit(*Layers.back()) && whole;
    }
    return whole;
}

bool CSourceStack::Search(CLayer& layer, bool host, std::vector<std::unique_ptr<CLayer>>* nested) {
    bool whole = true;
    uint64_t lookedAt = 0;
    std::vector<CLayerFile> candidates;
    std::vector<std::pair<CLayerFile, CSourceKind>> containers;
    const COrigin& base = layer.GetOrigin();
    auto originOf = [&](const CLayerFile& file) {
        if (host) return CHostLayer::Named(file.Path);
        COriginStep step{EStepKind::Member, file.Path};
        step.Id = file.Id;
        step.Deleted = file.Deleted;
        return base.With(step);
    };
    bool listed = layer.ListFiles(
        [&](const CLayerFile& file) {
            ++lookedAt;
            if (Handlers.Looking && lookedAt % 256 == 0) Handlers.Looking(layer, lookedAt);
            bool named = host || IsIndexFileName(file.Name);
            if (!named && !file.Deleted) {
                // An archive in an image, an image in an archive: the bytes say so.
                if (nested != nullptr && MayBeContainer(file.Name) && file.Size > 0) {
                    std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(file.Size, 64 * 1024)));
                    std::string readError;
                    int64_t got = layer.ReadFile(file, 0, head.data(), head.size(), readError);
                    if (got > 0) {
                        CSourceKind kind = RecognizeBytes(head.data(), static_cast<size_t>(got));
                        if (kind.IsContainer() || kind.Kind == ESourceKind::RawDisk) containers.emplace_back(file, kind);
                    }
                }
                return true;
            }
            if (host) {
                // Every file a folder search or the command line gives is one to read.
                candidates.push_back(file);
                return true;
            }
            if (file.Id < 0 && file.Deleted && file.Size == 0) {
                if (named) {
                    Handlers.Report(originOf(file), "deleted, and its metadata is gone; not read");
                    whole = false;
                }
                return true;
            }
            std::string readError;
            EHead head = ReadHead(layer, file, named, readError);
            if (head == EHead::Index || (named && head == EHead::Other)) {
                // A file named as an index file is read whatever it begins
                // with: the exporter judges its header, and carves its bytes
                // when the header fails.
                candidates.push_back(file);
            } else if (named && head == EHead::Unreadable) {
                // Any deleted file may fail to read; one named as an index file is reported.
                Handlers.Report(originOf(file), "its first bytes could not be read (" + readError + ")");
                whole = false;
            }
            return true;
        },
        Handlers.Report);
    if (!listed) whole = false;
    if (Handlers.Looking) Handlers.Looking(layer, lookedAt);

    // A file reached by two names is read once; an allocated name wins over
    // a deleted one that points at the same metadata.
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const CLayerFile& a, const CLayerFile& b) { return !a.Deleted && b.Deleted; });
    std::set<int64_t> done;
    // The copies beside each index file: a folder searched on this machine
    // is looked at on disk; a layer is listed once more, for all its folders.
    std::shared_ptr<CLayerCopyListing> listing;
    if (!host && Handlers.CopiesOfNext) {
        listing = std::make_shared<CLayerCopyListing>(layer);
        for (const CLayerFile& file : candidates) listing->AddFolder(FolderOf(file.Path));
    }
    bool folderSearch = host && static_cast<CHostLayer&>(layer).IsFolder();
    for (const CLayerFile& file : candidates) {
        if (file.Id >= 0 && !done.insert(file.Id).second) continue;
        COrigin origin = originOf(file);
        if (host && Handlers.IsExcluded && Handlers.IsExcluded(file.Path)) {
            Handlers.Report(origin, "is the output file; not read");
            whole = false;
            continue;
        }
        if (host) {
            // A folder search reads only what begins as an index file.
            std::string readError;
            EHead head = ReadHead(layer, file, true, readError);
            if (head == EHead::Unreadable) {
                Handlers.Report(origin, "cannot be read (" + readError + "); skipped");
                whole = false;
                continue;
            }
            if (head == EHead::Other) {
                // Named as an index file and not one: judged and carved, not skipped in silence.
                if (IsIndexFileName(file.Name) && Handlers.ClaimedFile) {
                    ++FilesFound;
                    if (!Handlers.ClaimedFile(origin, file.Path)) whole = false;
                    if (Handlers.OnFileDone) Handlers.OnFileDone();
                }
                continue;
            }
        }
        std::string error;
        std::shared_ptr<CCopyLookup> copies;
        if (listing) copies = std::make_shared<CLayerCopyLookup>(listing, FolderOf(file.Path));
        else if (folderSearch && Handlers.CopiesOfNext) copies = HostCopyLookup(fs::path(file.Path).parent_path().string());
        bool read = layer.UseFile(
            file,
            [&](const uint8_t* data, uint64_t length) {
                ++FilesFound;
                if (Handlers.CopiesOfNext) Handlers.CopiesOfNext(copies);
                if (!Handlers.IndexFile(origin, data, length)) whole = false;
            },
            error);
        if (!read) {
            Handlers.Report(origin, error);
            whole = false;
        }
        if (host && Handlers.OnFileDone) Handlers.OnFileDone();
    }
    for (const auto& [file, kind] : containers) {
        std::string error;
        COrigin origin = originOf(file);
        if (ContainerDepth(origin) >= MOST_NESTED_CONTAINERS) {
            Handlers.Report(origin, kind.Looks + " inside " + std::to_string(MOST_NESTED_CONTAINERS) +
                                        " containers; not opened");
            whole = false;
            continue;
        }
        std::unique_ptr<CLayer> inside = OpenNestedLayer(layer, file, kind, origin, error);
        if (!inside) {
            // A file that only looked like one (a compressed log) is passed over.
            if (error.empty()) continue;
            Handlers.Report(origin, error);
            whole = false;
            continue;
        }
        nested->push_back(std::move(inside));
    }
    return whole;
}

namespace {

// A layer's free runs as one carve target, the blocks of its files left out;
// the runs known from another opening where a walk would give the same.
CCarveTarget FreeRunsOf(CLayer& layer, const CLayerReport& report, bool& whole, const CKnownFreeRuns& known = nullptr,
                        const CFreeRunWatch* watch = nullptr) {
    CCarveTarget target;
    target.Bytes = &layer;
    target.Origin = layer.GetOrigin().With({EStepKind::Carved});
    if (watch != nullptr) watch->Target(layer);
    const std::vector<CByteRange>* runs = known && !layer.CarvedWhole() ? known(layer) : nullptr;
    if (runs != nullptr) {
        target.Runs = *runs;
        if (watch != nullptr)
            for (const CByteRange& run : target.Runs) watch->Run(run.Start, run.End, true);
    } else {
        bool said = false;
        std::function<void(uint64_t, uint64_t)> growing;
        if (watch != nullptr)
            growing = [watch](uint64_t offset, uint64_t length) { watch->Run(offset, offset + length, false); };
        bool walked = layer.FreeRunsGrowing(
            [&](uint64_t offset, uint64_t length) {
                target.Runs.push_back({offset, offset + length});
                if (watch != nullptr) watch->Run(offset, offset + length, true);
            },
            growing,
            [&](const COrigin& where, const std::string& what) {
                said = true;
                report(where, what);
            });
        if (!walked) whole = false;
        target.Clean = walked && !said;
    }
    target.Skip = Merged(layer.UsedFileRanges());
    return target;
}

}  // namespace

bool CSourceStack::WalksFreeRuns(const CLayer& layer) const {
    if (!layer.HasFreeRuns()) return false;
    // A store's free space is the volume's as it was: what it holds that
    // the volume lost lies in its files, which are read.
    return !layer.GetOrigin().InStore || ShadowCopies == EShadowCopies::Only;
}

std::vector<CCarveTarget> CSourceStack::FreeSpace(const CLayerReport& report, bool& whole,
                                                  const CKnownFreeRuns& known, const CFreeRunWatch* watch) {
    std::vector<CCarveTarget> targets;
    for (auto& layer : Layers)
        if (WalksFreeRuns(*layer)) targets.push_back(FreeRunsOf(*layer, report, whole, known, watch));
    return targets;
}

CLayer* CSourceStack::FreeRunsLayer(const std::string& sourcePath) {
    for (auto& layer : Layers)
        if (WalksFreeRuns(*layer) && layer->GetOrigin().SourcePathText() == sourcePath) return layer.get();
    return nullptr;
}

bool CSourceStack::WholeBytes(CCarveTarget& target) {
    if (Layers.empty() || Layers.front()->Size() == 0) return false;
    CLayer& top = *Layers.front();
    target.Bytes = &top;
    target.Origin = top.GetOrigin().With({EStepKind::Carved});
    target.Runs = {{0, top.Size()}};
    // The index files of the file systems that lie in these same bytes.
    std::vector<CByteRange> skip;
    for (auto& layer : Layers)
        if (layer->HasFreeRuns() && !layer->GetOrigin().InStore)
            for (const CByteRange& range : layer->UsedFileRanges()) skip.push_back(range);
    target.Skip = Merged(std::move(skip));
    return true;
}

std::vector<CCarveTarget> CSourceStack::CarvedWhole(const CLayerReport& report, bool besideWhole, bool& whole) {
    std::vector<CCarveTarget> targets;
    for (auto& layer : Layers) {
        if (!layer->CarvedWhole() || (besideWhole && layer->HoldsFiles())) continue;
        targets.push_back(FreeRunsOf(*layer, report, whole));
    }
    return targets;
}

bool CSourceStack::CheckDamage() {
    bool damaged = false;
    for (auto& layer : Layers) damaged = layer->CheckDamage() || damaged;
    return damaged;
}
