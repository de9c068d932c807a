#include "export/ImageExport.h"

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "base/TextEscapes.h"
#include "export/ClaimedFiles.h"
#include "platform/Console.h"
#include "sources/Carver.h"


namespace {

constexpr uint64_t PROGRESS_INTERVAL_MS = 200;
// Image reads are of a multiple of this (every sector size in use divides it).
constexpr size_t READ_MULTIPLE = 4096;

uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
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
bool CarveRange(CLayer& image, uint64_t start, uint64_t end, const std::vector<CByteRange>& skip,
                     CCarver& carver, std::string& error, const std::function<void()>& progress) {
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
    // The layer's path, its end when long: a line wider than the terminal
    // would wrap, and the next one no longer cover it.
    // A name in an image is the suspect's: it may not drive the terminal.
    std::string layer = TerminalText(PathText(Layer));
    constexpr size_t MOST_SHOWN = 60;
    if (layer.size() > MOST_SHOWN) {
        size_t from = layer.size() - (MOST_SHOWN - 3);
        while (from < layer.size() && (static_cast<unsigned char>(layer[from]) & 0xC0) == 0x80) ++from;
        layer = "..." + layer.substr(from);
    }
    std::string text = layer.empty() ? std::string(piece) : layer + ": " + piece;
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

CStackHandlers StackHandlers(CExporter& exporter, CImageProgress& progress) {
    CStackHandlers handlers;
    handlers.IndexFile = [&exporter, &progress](const COrigin& origin, const uint8_t* data, uint64_t length) {
        ++progress.IndexFiles;
        bool whole = ExportClaimedIndexFile(exporter, origin, data, length);
        progress.Show(exporter);
        return whole;
    };
    handlers.CopiesOfNext = [&exporter](std::shared_ptr<CCopyLookup> copies) { exporter.SetCopies(std::move(copies)); };
    handlers.Report = [&exporter, &progress](const COrigin& where, const std::string& what) {
        progress.Clear();
        exporter.Report(where, what);
    };
    handlers.LayerOpened = [&exporter, &progress](const CLayer& layer) {
        const COrigin& origin = layer.GetOrigin();
        if (!origin.Steps.empty() && origin.Steps.back().Kind == EStepKind::FileSystem) ++progress.FileSystems;
        progress.Layer = origin.SourcePathText();
        progress.Show(exporter);
    };
    auto lookedAtBefore = std::make_shared<uint64_t>(0);
    auto lastLayer = std::make_shared<const CLayer*>(nullptr);
    handlers.Looking = [&exporter, &progress, lookedAtBefore, lastLayer](const CLayer& layer, uint64_t lookedAt) {
        if (*lastLayer != &layer) {
            *lastLayer = &layer;
            *lookedAtBefore = progress.FilesLookedAt;
        }
        progress.FilesLookedAt = *lookedAtBefore + lookedAt;
        progress.Show(exporter);
    };
    return handlers;
}

namespace {

// Carves each target's runs, the progress line told of every piece.
bool CarveTargets(const std::vector<CCarveTarget>& targets, CExporter& exporter, CImageProgress& progress) {
    bool whole = true;
    uint64_t total = 0;
    for (const CCarveTarget& target : targets)
        for (const CByteRange& run : target.Runs) total += run.End - run.Start;
    uint64_t scanBefore = progress.BytesCarved;
    progress.BeginScan(total);
    for (const CCarveTarget& target : targets) {
        progress.Layer = target.Origin.SourcePathText();
        CCarveExport carving(target.Origin, exporter);
        for (const CByteRange& run : target.Runs) {
            uint64_t carvedBefore = progress.BytesCarved;
            uint64_t scannedBefore = carving.Carver.BytesScanned();
            std::string readError;
            bool read = CarveRange(*target.Bytes, run.Start, run.End, target.Skip, carving.Carver, readError, [&] {
                progress.BytesCarved = carvedBefore + carving.Carver.BytesScanned() - scannedBefore;
                progress.Position = progress.BytesCarved - scanBefore;
                progress.Show(exporter);
            });
            if (!read) {
                progress.Clear();
                exporter.Report(target.Origin, readError);
                whole = false;
            }
        }
        if (!carving.Whole) whole = false;
    }
    return whole;
}

}  // namespace

bool ExportSource(const std::string& path, bool asImage, ECarve carve, CSourceStack& stack, CExporter& exporter,
                  CImageProgress& progress, const CSourceHashes* hashes) {
    uint64_t indexFilesBefore = progress.IndexFiles, recordsBefore = exporter.GetRecordCount();
    uint64_t viewRepeatsBefore = exporter.GetViewRepeats();
    bool opened = false;
    bool whole = stack.ExportPath(path, asImage, &opened);
    // The log's hashes are told of the top layer once it is open, and read
    // what the run did not before it is closed; the image's checks see those
    // reads too, so its damage is asked for after them.
    const CSourceHashes* told = nullptr;
    if (opened && hashes) {
        if (hashes->Opened) hashes->Opened(*stack.Top());
        told = hashes;
    }
    auto close = [&] {
        if (told && told->Done) told->Done();
        if (stack.CheckDamage()) whole = false;
        progress.Layer.clear();
        stack.Close();
        return whole;
    };
    if (!opened || (!whole && !stack.OpenedInside() && !stack.Top()->HoldsFiles() && carve != ECarve::All)) {
        // Nothing inside it could be opened (said already); --carve=all still carves its bytes whole.
        return close();
    }
    // A layer's bytes that no listing reaches (a segment past a gap, a file
    // system with a name whose file could not be read) are carved whatever
    // --carve says; with --carve=all, those that lie outside the top's bytes.
    auto carveWhole = [&](bool besideWhole) {
        std::vector<CCarveTarget> targets = stack.CarvedWhole(
            [&](const COrigin& where, const std::string& what) {
                progress.Clear();
                exporter.Report(where, what);
            },
            besideWhole, whole);
        if (!targets.empty() && !CarveTargets(targets, exporter, progress)) whole = false;
        progress.EndScan();
    };
    // Said of the container, so that the case keeps it with its row.
    const COrigin top = stack.Top()->GetOrigin();
    auto sayOfTop = [&](const std::string& what, bool loss) {
        progress.Clear();
        exporter.Report(top, what);
        if (loss) whole = false;
    };
    if (uint64_t repeats = exporter.GetViewRepeats() - viewRepeatsBefore)
        sayOfTop(std::to_string(repeats) +
                     " records of shadow copies repeat, byte for byte, records of the same file in a later view of "
                     "its volume; left out",
                 false);
    if (carve == ECarve::None) {
        carveWhole(false);
        if (progress.IndexFiles == indexFilesBefore && exporter.GetRecordCount() == recordsBefore)
            sayOfTop("no index file found in it", true);
        progress.Show(exporter, true);
        return close();
    }

    // The index files are exported before anything is carved, so that their
    // blocks are left out and their records known.
    exporter.DropCarvedRepeats();
    uint64_t repeatsBefore = exporter.GetCarvedRepeats();
    std::vector<CCarveTarget> targets;
    if (carve == ECarve::All) {
        carveWhole(true);
        CCarveTarget target;
        if (stack.WholeBytes(target)) targets.push_back(std::move(target));
    } else {
        // The runs of every file system first, so that the progress line
        // knows how many bytes the scan has before it.
        targets = stack.FreeSpace(
            [&](const COrigin& where, const std::string& what) {
                progress.Clear();
                exporter.Report(where, what);
            },
            whole);
    }
    if (!CarveTargets(targets, exporter, progress)) whole = false;
    uint64_t repeats = exporter.GetCarvedRepeats() - repeatsBefore;
    if (progress.IndexFiles == indexFilesBefore && exporter.GetRecordCount() == recordsBefore)
        sayOfTop("no index file found in it, and no record carved", true);
    progress.Show(exporter, true);
    progress.EndScan();
    progress.Layer.clear();
    if (repeats != 0) sayOfTop(std::to_string(repeats) + " carved records repeat records of index files exported from it; left out", false);
    return close();
}

bool ExportCarvedFile(const std::string& path, CExporter& exporter, CImageProgress& progress,
                      const std::function<void(const uint8_t* data, size_t length)>& onBytes) {
    COrigin origin = COrigin().With({EStepKind::File, path}).With({EStepKind::Carved});
    CCarveExport carving(origin, exporter);
    auto say = [&](const std::string& line) {
        progress.Clear();
        exporter.Report(COrigin(), line);
    };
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
    if (!read) say(error);
    bool found = carving.Carver.RecordsFound() > 0;
    if (read && !found) say(path + ": no record carved from it");
    progress.Show(exporter, true);
    progress.EndScan();
    if (uint64_t repeats = exporter.GetCarvedRepeats() - repeatsBefore)
        say(path + ": " + std::to_string(repeats) +
            " carved records repeat records of index files exported before; left out");
    return read && found && carving.Whole;
}
