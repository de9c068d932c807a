#pragma once
// The export of disk images and of carved records: the image source and the
// carving scan from sources/, handed to the exporter.
#include <cstdint>
#include <functional>
#include <string>

#include "export/Exporter.h"
#include "export/ProgressLine.h"

// A progress line on standard error (when it is a terminal): partitions,
// files looked at, index files found, records exported, bytes carved.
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

    uint64_t FileSystems = 0;
    uint64_t FilesLookedAt = 0;
    uint64_t IndexFiles = 0;
    uint64_t BytesCarved = 0;
    // Hears every report line (without its line end).
    std::function<void(const std::string& line)> OnReport;

private:
    CProgressLine Line;
    uint64_t LastShown = 0;   // milliseconds, steady clock
    uint64_t Total = 0;       // bytes of the scan under way, 0 for none
    uint64_t ScanStarted = 0; // milliseconds
};

// What --carve looks at in an image: nothing, the file systems' unallocated
// blocks, or the whole image, allocated space too (for file systems the
// library cannot walk). Blocks of the index files exported are never carved,
// and a carved record equal to one exported is dropped and counted.
enum class ECarve { None, Unallocated, All };

class CDiskImage;

// What else the run does with an image's media as it reads it (the log's
// hashes): told when the image is open, of every read of the carve in the
// order made, and before the image is closed.
struct CImageReadHooks {
    std::function<void(CDiskImage& image)> Opened;
    std::function<void(uint64_t offset, const uint8_t* data, size_t length)> Read;
    std::function<void()> Done;
};

// Exports every index file of every file system in the image (allocated
// and deleted) and carves as asked. False when anything was skipped or
// could not be read.
bool ExportDiskImage(const std::string& path, ECarve carve, CExporter& exporter, CImageProgress& progress,
                     const CImageReadHooks* hooks = nullptr);

// Exports every record carved from the whole of a plain file.
bool ExportCarvedFile(const std::string& path, CExporter& exporter, CImageProgress& progress,
                      const std::function<void(const uint8_t* data, size_t length)>& onBytes = nullptr);
