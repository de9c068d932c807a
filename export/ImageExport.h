#pragma once
// The export of every source through the stack of layers (sources/), and of
// carved records: the stack finds the index files and the free runs, the
// carving scan reads them, the exporter makes the records. Nothing here
// knows what kind of container a layer is.
#include <cstdint>
#include <functional>
#include <string>

#include "export/Exporter.h"
#include "export/ProgressLine.h"
#include "sources/SourceStack.h"

// A progress line on standard error (when it is a terminal): the layer being
// read, file systems, files looked at, index files found, records exported,
// bytes carved.
class CImageProgress {
public:
    explicit CImageProgress(bool shown) : Line(shown) {}
    void Show(const CExporter& exporter, bool force = false);
    void Clear();
    // A carving scan of total bytes begins: the line then shows how far it
    // is (Position), the rate and the time left.
    void BeginScan(uint64_t total);
    void EndScan() { Total = 0; }

    uint64_t Position = 0;  // bytes of the scan behind it

    std::string Layer;      // what is being read, as its source path names it
    uint64_t FileSystems = 0;
    uint64_t FilesLookedAt = 0;
    uint64_t IndexFiles = 0;
    uint64_t BytesCarved = 0;

private:
    CProgressLine Line;
    uint64_t LastShown = 0;   // milliseconds, steady clock
    uint64_t Total = 0;       // bytes of the scan under way, 0 for none
    uint64_t ScanStarted = 0; // milliseconds
};

// What --carve looks at in a container: nothing, the file systems' free
// blocks, or the whole image, allocated space too (for file systems the
// library cannot walk). Blocks of the index files exported are never carved,
// and a carved record equal to one exported is dropped and counted.
enum class ECarve { None, Unallocated, All };

// Hands the stack's layers and index files to the exporter and the progress line.
CStackHandlers StackHandlers(CExporter& exporter, CImageProgress& progress);

// Exports every index file the stack finds under a path named on the
// command line (asImage: given with --image, opened as a disk image
// whatever its bytes), then carves as asked where the path is a container.
// False when anything was skipped or could not be read.
// When hashes are given, they are told of the container's top layer once
// it is open (before anything inside it is read, so that they may tap its
// reads; rereads: a carve reads it again after the search), when the search
// is over, and again before it is closed.
struct CSourceHashes {
    std::function<void(CLayer& top, bool rereads)> Opened;
    std::function<void()> Searched;
    std::function<void()> Done;
    // Reads of the same container's top layer (mediaSize long) made by the
    // carve beside the search, on its thread, through its own layers; all
    // of them before Done. Without it the carve beside is off.
    std::function<void(uint64_t mediaSize, uint64_t offset, const uint8_t* data, size_t length)> Beside;
};
// The carve of a container's free runs runs beside its search, through a
// second stack of the same layers, where the process may use more than one
// processor (its reads feed the log's hashes too); the records it finds wait
// for the search (at most MostHeldBytes of them; past that the carve after
// the search does the rest), so that the output is the same either way.
// Off, and the count of runs whose records it gave, for tests.
// The free runs are walked on a thread of their own, through a third stack,
// while the carve reads what the walk has passed: it reads on once
// WalkStepBytes more of a run are walked, or the run is whole. For tests,
// the count of reads made of runs still being walked.
struct CCarveBesideSettings {
    bool On = true;
    uint64_t MostHeldBytes = uint64_t(64) << 20;
    uint64_t* RunsTaken = nullptr;
    uint64_t WalkStepBytes = uint64_t(4) << 20;
    uint64_t* ReadsWhileWalking = nullptr;
};
bool ExportSource(const std::string& path, bool asImage, ECarve carve, CSourceStack& stack, CExporter& exporter,
                  CImageProgress& progress, const CSourceHashes* hashes = nullptr,
                  const CCarveBesideSettings& beside = CCarveBesideSettings());

// Exports every record carved from the whole of a plain file. onBytes, when
// given, hears every piece read, in order (the log hashes them).
bool ExportCarvedFile(const std::string& path, CExporter& exporter, CImageProgress& progress,
                      const std::function<void(const uint8_t* data, size_t length)>& onBytes = nullptr);
