#include "export/ImageExport.h"

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "export/ClaimedFiles.h"
#include "sources/Carver.h"
#include "sources/DiskImage.h"

namespace {

constexpr uint64_t PROGRESS_INTERVAL_MS = 200;
// Image reads are of a multiple of this (every sector size in use divides it).
constexpr size_t READ_MULTIPLE = 4096;

uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

void ReportLine(CImageProgress& progress, const std::string& line) {
    progress.Clear();
    std::string text = "brindlewick-export: " + line;
    if (progress.OnReport) progress.OnReport(text);
    fprintf(stderr, "%s\n", text.c_str());
}

// Hands each record the carver finds to the exporter, under one origin.
class CCarveExport {
public:
    CCarveExport(const COrigin& origin, CExporter& exporter)
        : Origin(origin),
          Carver([this, &exporter](uint64_t offset, const uint8_t* data, size_t length) {
              if (!exporter.ExportCarvedRecord(Origin, offset, data, length)) Whole = false;
          }) {}

    COrigin Origin;
    CCarver Carver;
    bool Whole = true;
};

// Carves bytes [start, end) of the image but for the ranges in skip (in
// order, merged), read through the library straight into the carver's
// buffer, in the carver's large pieces.
bool CarveImageRange(CDiskImage& image, uint64_t start, uint64_t end, const std::vector<CByteRange>& skip,
                     CCarver& carver, std::string& error, const std::function<void()>& progress,
                     const CImageReadHooks* hooks) {
    auto next = std::lower_bound(skip.begin(), skip.end(), start,
                                 [](const CByteRange& range, uint64_t at) { return range.End <= at; });
    uint64_t at = start;
    while (at < end) {
        if (next != skip.end() && next->Start <= at) {
            at = std::max(at, next->End);
            ++next;
            continue;
        }
        uint64_t stop = next != skip.end() && next->Start < end ? next->Start : end;
        carver.Begin(at);
        while (at < stop) {
            size_t room = 0;
            uint8_t* to = carver.Room(room);
            size_t count = static_cast<size_t>(std::min<uint64_t>(room, stop - at));
            // Whole sectors: the library reads any other length through a
            // buffer of its own, which it clears and copies out of.
            if (count > READ_MULTIPLE) count -= count % READ_MULTIPLE;
            if (!image.Read(at, to, count, error)) {
                carver.End();
                return false;
            }
            if (hooks && hooks->Read) hooks->Read(at, to, count);
            carver.Commit(count);
            at += count;
            progress();
        }
        carver.End();
    }
    return true;
}

}  // namespace

void CImageProgress::Show(const CExporter& exporter, bool force) {
    if (!Line.IsShown()) return;
    uint64_t now = NowMs();
    if (!force && Line.IsUsed() && now - LastShown < PROGRESS_INTERVAL_MS) return;
    LastShown = now;
    char piece[256];
    snprintf(piece, sizeof piece, "file systems: %llu, files looked at: %llu, index files: %llu, records exported: %llu",
             static_cast<unsigned long long>(FileSystems), static_cast<unsigned long long>(FilesLookedAt),
             static_cast<unsigned long long>(IndexFiles), static_cast<unsigned long long>(exporter.GetRecordCount()));
    std::string text = piece;
    if (BytesCarved > 0) {
        snprintf(piece, sizeof piece, ", carved: %llu MiB", static_cast<unsigned long long>(BytesCarved >> 20));
        text += piece;
    }
    if (Total > 0) {
        uint64_t at = Position < Total ? Position : Total;
        snprintf(piece, sizeof piece, " (%u%%", static_cast<unsigned>(at * 100 / Total));
        text += piece;
        uint64_t elapsed = now - ScanStarted;
        if (elapsed >= 1000 && at > 0) {
            double rate = static_cast<double>(at) / (static_cast<double>(elapsed) / 1000.0);
            uint64_t left = static_cast<uint64_t>(static_cast<double>(Total - at) / rate);
            snprintf(piece, sizeof piece, ", %.0f MiB/s, %llu:%02llu left", rate / (1 << 20),
                     static_cast<unsigned long long>(left / 60), static_cast<unsigned long long>(left % 60));
            text += piece;
        }
        text += ')';
    }
    // The rest of a longer line before it is wiped.
    Line.Write(text + "\033[K");
}

void CImageProgress::BeginScan(uint64_t total) {
    Total = total;
    Position = 0;
    ScanStarted = NowMs();
}

void CImageProgress::Clear() { Line.Clear(); }

bool ExportDiskImage(const std::string& path, ECarve carve, CExporter& exporter, CImageProgress& progress,
                     const CImageReadHooks* hooks) {
    bool whole = true;
    auto problem = [&](const std::string& line) {
        ReportLine(progress, line);
        whole = false;
    };
    CDiskImage image;
    std::string error;
    bool opened = image.Open(path, error, problem);
    // Told on every way out while the image is open.
    struct CDone {
        const CImageReadHooks* Hooks = nullptr;
        ~CDone() {
            if (Hooks && Hooks->Done) Hooks->Done();
        }
    } done;
    if (image.IsImageOpen() && hooks) {
        if (hooks->Opened) hooks->Opened(image);
        done.Hooks = hooks;
    }
    if (!opened) {
        ReportLine(progress, error);
        // With no file system to walk, --carve=all still carves the image whole.
        if (carve != ECarve::All || !image.IsImageOpen()) return false;
        whole = false;
    }
    uint64_t indexFilesBefore = progress.IndexFiles, recordsBefore = exporter.GetRecordCount();
    // Segments past a gap in a split set are no part of the media read: their
    // records are carved from each as from a plain file, first.
    for (const std::string& segment : image.SegmentsAfterGap()) {
        COrigin origin;
        origin.Path = segment;
        origin.ImagePath = path;
        origin.Carved = true;
        CCarveExport carving(origin, exporter);
        std::string readError;
        if (!CarveFile(segment, carving.Carver, readError)) problem(readError);
        if (!carving.Whole) whole = false;
    }
    for (size_t index = 0; index < image.FileSystems().size(); ++index) {
        ++progress.FileSystems;
        uint64_t lookedAtBefore = progress.FilesLookedAt;
        bool found = image.FindIndexFiles(
            index,
            [&](const COrigin& origin, const uint8_t* data, uint64_t length) {
                ++progress.IndexFiles;
                if (!ExportClaimedIndexFile(exporter, origin, data, length)) whole = false;
                progress.Show(exporter);
            },
            problem,
            [&](uint64_t lookedAt) {
                progress.FilesLookedAt = lookedAtBefore + lookedAt;
                progress.Show(exporter);
            });
        if (!found) whole = false;
    }
    // A name whose file could not be read leaves its bytes somewhere in its
    // file system: that file system is carved whole, as --carve=all would.
    bool lostNames = false;
    for (const CFileSystemInfo& system : image.FileSystems()) lostNames = lostNames || system.LostNames > 0;
    if (carve == ECarve::None && !lostNames) {
        if (progress.IndexFiles == indexFilesBefore && exporter.GetRecordCount() == recordsBefore)
            problem(path + ": no index file found in it");
        progress.Show(exporter, true);
        return whole;
    }

    // The index files are exported before anything is carved, so that their
    // blocks are left out and their records known.
    exporter.DropCarvedRepeats();
    uint64_t repeatsBefore = exporter.GetCarvedRepeats();
    std::vector<CByteRange> skip = image.IndexFileRanges();
    uint64_t scanBefore = progress.BytesCarved;
    auto carveRange = [&](const COrigin& origin, uint64_t start, uint64_t end) {
        CCarveExport carving(origin, exporter);
        uint64_t carvedBefore = progress.BytesCarved;
        std::string readError;
        bool read = CarveImageRange(image, start, end, skip, carving.Carver, readError, [&] {
            progress.BytesCarved = carvedBefore + carving.Carver.BytesScanned();
            progress.Position = progress.BytesCarved - scanBefore;
            progress.Show(exporter);
        }, hooks);
        if (!read) problem(path + ": " + readError);
        for (const std::string& line : image.TakeMediaErrors()) problem(line);
        if (!carving.Whole) whole = false;
    };
    if (carve == ECarve::All) {
        COrigin origin;
        origin.ImagePath = path;
        origin.Carved = true;
        progress.BeginScan(image.Size());
        carveRange(origin, 0, image.Size());
    } else {
        // The runs of every file system first, so that the progress line
        // knows how many bytes the scan has before it.
        std::vector<std::pair<COrigin, std::vector<CByteRange>>> work;
        uint64_t total = 0;
        for (size_t index = 0; index < image.FileSystems().size(); ++index) {
            const CFileSystemInfo& system = image.FileSystems()[index];
            COrigin origin;
            origin.ImagePath = path;
            origin.PartitionOffset = system.Offset;
            origin.Carved = true;
            std::vector<CByteRange> runs;
            if (system.LostNames > 0) {
                // Its free runs lie within: the whole of it is the one run.
                uint64_t start = static_cast<uint64_t>(system.Offset);
                uint64_t end = start + std::min(system.Size, image.Size() > start ? image.Size() - start : 0);
                runs.push_back({start, end});
            } else if (carve == ECarve::Unallocated) {
                bool walked = image.FindUnallocatedRuns(
                    index, [&](uint64_t offset, uint64_t length) { runs.push_back({offset, offset + length}); },
                    problem);
                if (!walked) whole = false;
            }
            for (const CByteRange& run : runs) total += run.End - run.Start;
            work.emplace_back(origin, std::move(runs));
        }
        progress.BeginScan(total);
        for (const auto& [origin, runs] : work)
            for (const CByteRange& run : runs) carveRange(origin, run.Start, run.End);
    }
    uint64_t repeats = exporter.GetCarvedRepeats() - repeatsBefore;
    if (progress.IndexFiles == indexFilesBefore && exporter.GetRecordCount() == recordsBefore)
        problem(path + ": no index file found in it, and no record carved");
    progress.Show(exporter, true);
    progress.EndScan();
    if (repeats != 0)
        ReportLine(progress, path + ": " + std::to_string(repeats) +
                                 " carved records repeat records of index files exported from it; left out");
    return whole;
}

bool ExportCarvedFile(const std::string& path, CExporter& exporter, CImageProgress& progress,
                      const std::function<void(const uint8_t* data, size_t length)>& onBytes) {
    COrigin origin;
    origin.Path = path;
    origin.Carved = true;
    CCarveExport carving(origin, exporter);
    std::string error;
    uint64_t carvedBefore = progress.BytesCarved;
    std::error_code sizeError;
    uint64_t size = std::filesystem::file_size(path, sizeError);
    progress.BeginScan(sizeError ? 0 : size);
    uint64_t repeatsBefore = exporter.GetCarvedRepeats();
    bool read = CarveFile(path, carving.Carver, error, [&](uint64_t scanned) {
        progress.Position = scanned;
        progress.BytesCarved = carvedBefore + scanned;
        progress.Show(exporter);
    }, onBytes);
    if (!read) ReportLine(progress, error);
    bool found = carving.Carver.RecordsFound() > 0;
    if (read && !found) ReportLine(progress, path + ": no record carved from it");
    progress.Show(exporter, true);
    progress.EndScan();
    if (uint64_t repeats = exporter.GetCarvedRepeats() - repeatsBefore)
        ReportLine(progress, path + ": " + std::to_string(repeats) +
                                 " carved records repeat records of index files exported before; left out");
    return read && found && carving.Whole;
}
