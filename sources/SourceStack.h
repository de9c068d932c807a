#pragma once
// The one driver of every source: a path named on the command line (a
// folder, an index file, a container the bytes tell) becomes the top layer
// of a stack; the driver opens each layer's children, looks through the
// files of every layer that holds some for index files, and hands each on
// with its path through the stack. The layers stay open afterwards, so that
// their free runs can be carved once the index files are known.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "sources/CachedCopies.h"
#include "sources/Layer.h"
#include "sources/SourceKind.h"

// "index.dat" in any letter case, also as the end of a longer name: an
// examiner's copies keep it as a suffix ("alice-history-index.dat").
bool IsIndexFileName(std::string_view name);
// True when the bytes begin as an index file does.
bool PassesHeaderTest(const uint8_t* data, uint64_t length);

// Which views of a volume with shadow copies are read.
enum class EShadowCopies { All, None, Only };

struct CStackHandlers {
    // The bytes of one index file; false when anything in it was skipped.
    std::function<bool(const COrigin& origin, const uint8_t* data, uint64_t length)> IndexFile;
    // Everything a layer or the driver could not read, and notes an examiner needs.
    CLayerReport Report;
    // A layer opened (for progress and the case's table of layers).
    std::function<void(const CLayer& layer)> LayerOpened;
    // Files looked at so far in the layer being searched.
    std::function<void(const CLayer& layer, uint64_t filesLookedAt)> Looking;
    // When it says yes for a file on disk, that file is not read but
    // reported: the export's own output, found by a search or named.
    std::function<bool(const std::string& path)> IsExcluded;
    // After each index file found by a search of a folder.
    std::function<void()> OnFileDone;
    // A file on disk named as an index file (in any letter case) whose first
    // bytes are no index file's: not loaded, since it may be of any size, but
    // handed here to be judged and carved; false when anything was lost.
    // Without it such a file is skipped.
    std::function<bool(const COrigin& origin, const std::string& path)> ClaimedFile;
    // Right before IndexFile: where the copies beside that index file are
    // looked up, or null where its source holds only the index file (a file
    // named alone).
    std::function<void(std::shared_ptr<CCopyLookup> copies)> CopiesOfNext;
};

// A layer whose bytes are carved, the runs to carve and what to leave out.
struct CCarveTarget {
    CLayer* Bytes = nullptr;
    COrigin Origin;  // of the carved records
    std::vector<CByteRange> Runs;
    std::vector<CByteRange> Skip;  // merged, in order
    bool Clean = true;  // the runs were walked whole, nothing reported
};

// The free runs a walk of another opening of a layer's bytes found (its
// source path the same, walked clean), or null: taken for that layer's.
using CKnownFreeRuns = std::function<const std::vector<CByteRange>*(const CLayer& layer)>;

// A walk of the free runs as it goes: each target as its walk begins, in
// the order they are given, then its runs in order: a run's bytes walked so
// far (closed false: as often as the layer tells, each time further), and
// the run whole (closed true), as the target's Runs will hold it.
struct CFreeRunWatch {
    std::function<void(const CLayer& layer)> Target;
    std::function<void(uint64_t start, uint64_t end, bool closed)> Run;
};

// Opens a container the bytes told (an image, a qcow2, an archive) as a
// layer under parent; null with error when it cannot be. In a build
// without the container libraries it says so.
std::unique_ptr<CLayer> OpenContainer(const std::string& path, const CSourceKind& kind, const COrigin& parent,
                                      std::string& error);
// A container the bytes of a file inside parent show (an archive in an
// image, an image in an archive), under the file's origin where; null with
// error empty when the bytes turn out to hold none.
std::unique_ptr<CLayer> OpenNestedContainer(CLayer& parent, const CLayerFile& file, const CSourceKind& kind,
                                            const COrigin& where, std::string& error);
// A raw image named with --image (any bytes).
std::unique_ptr<CLayer> OpenRawImage(const std::string& path, const COrigin& parent, std::string& error);
// A collector's archive member name as the path it stands for
// ("uploads/auto/C%3A/Users/a/index.dat" is "C:/Users/a/index.dat").
std::string CollectedMemberPath(const std::string& name);
// Whether this build opens containers (the 32-bit Windows build does not).
bool ContainersAvailable();

class CSourceStack {
public:
    explicit CSourceStack(CStackHandlers handlers) : Handlers(std::move(handlers)) {}
    ~CSourceStack();

    EShadowCopies ShadowCopies = EShadowCopies::All;
    // A container's top layer, told once it is open and before anything
    // inside it is read (the log's hashes start there, to hear every read).
    std::function<void(CLayer& top)> TopOpened;
    // The openers of the build's container library, taken where the stack
    // is made (so that a static link finds them whichever library comes first).
    std::unique_ptr<CLayer> (*OpenContainerLayer)(const std::string&, const CSourceKind&, const COrigin&,
                                                  std::string&) = OpenContainer;
    std::unique_ptr<CLayer> (*OpenRawImageLayer)(const std::string&, const COrigin&, std::string&) = OpenRawImage;
    std::unique_ptr<CLayer> (*OpenNestedLayer)(CLayer&, const CLayerFile&, const CSourceKind&, const COrigin&,
                                               std::string&) = OpenNestedContainer;

    // A path named on the command line: a folder is searched, a file is
    // read as an index file or opened as the container its bytes show, and
    // told in words otherwise. With asImage, a file is opened as a disk
    // image whatever its bytes (a raw image has no magic). False when
    // anything was skipped or could not be read; containerOpened says
    // whether a container's bytes could be opened at all.
    bool ExportPath(const std::string& path, bool asImage, bool* containerOpened = nullptr);
    // The layers of a container path opened as ExportPath opens them, no
    // file searched (so no container found among files): for a second
    // stack that reads the same bytes through handles of its own. False
    // when no container could be opened.
    bool OpenLayers(const std::string& path, bool asImage);
    // Whether a path is one not to read (the run's own output).
    bool IsExcludedPath(const std::string& path) const { return Handlers.IsExcluded && Handlers.IsExcluded(path); }

    // After ExportPath of a container: its file systems' free runs (not
    // those of shadow copies, whose free space is the volume's), or its
    // whole bytes, without the index files' blocks.
    // watch, when given, hears the walk as it goes, on the walking thread.
    std::vector<CCarveTarget> FreeSpace(const CLayerReport& report, bool& whole,
                                        const CKnownFreeRuns& known = nullptr, const CFreeRunWatch* watch = nullptr);
    // The layer FreeSpace would walk whose source path is sourcePath (that
    // of another stack's target, opened alike); null when none.
    CLayer* FreeRunsLayer(const std::string& sourcePath);
    bool WholeBytes(CCarveTarget& target);
    // The layers whose bytes are carved whatever the run asks (a file system
    // with a name whose file could not be read, a segment past a gap);
    // besideWhole: only those that do not lie in the top layer's bytes.
    std::vector<CCarveTarget> CarvedWhole(const CLayerReport& report, bool besideWhole, bool& whole);
    // Whether a layer's own checks found its bytes damaged (each reported,
    // what was not said yet now).
    bool CheckDamage();
    // Closes the layers of the last path.
    void Close();

    uint64_t GetFilesFound() const { return FilesFound; }
    // Whether a layer below the top one could be opened.
    bool OpenedInside() const { return Layers.size() > 1; }
    const CLayer* Top() const { return Layers.empty() ? nullptr : Layers.front().get(); }
    CLayer* Top() { return Layers.empty() ? nullptr : Layers.front().get(); }

private:
    // Whether FreeSpace walks the layer's free runs.
    bool WalksFreeRuns(const CLayer& layer) const;
    bool Visit(CLayer& layer);
    bool Search(CLayer& layer, bool host, std::vector<std::unique_ptr<CLayer>>* nested = nullptr);
    // A container path's first layer: a raw image where asImage, else what kind told.
    std::unique_ptr<CLayer> OpenTopLayer(const std::string& path, bool asImage, const CSourceKind& kind,
                                         std::string& why) const;

    CStackHandlers Handlers;
    bool Searching = true;  // false while OpenLayers opens
    std::vector<std::unique_ptr<CLayer>> Layers;  // every layer of the path, parents before children
    uint64_t FilesFound = 0;
};
