#include "export/ImageExport.h"

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <vector>

#include "export/formats/ExportThreads.h"
#include "sources/Carver.h"
#include "sources/DiskImage.h"

#include <atomic>
#if BRINDLEWICK_EXPORT_THREADS
#include <thread>
#endif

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


// The carve of an image's free runs (or of the whole image): what it finds is
// kept, in the order found, for the exporter to take once the search of the
// file systems is done.
struct CCarveFinding {
    size_t Origin = 0;  // of CFreeSpaceCarve::Origins
    uint64_t Offset = 0;
    std::vector<uint8_t> Bytes;
    std::string Problem;  // or a line saying what could not be read
};

class CFreeSpaceCarve {
public:
    CFreeSpaceCarve(const std::string& path, ECarve carve) : Path(path), Carve(carve) {}

    // Carves through image; progress is called after each piece read, on
    // the thread that carves.
    void Run(CDiskImage& image, const std::function<void()>& progress) {
        std::vector<std::pair<size_t, CByteRange>> work;
        auto origin = [&](int64_t partition) {
            COrigin made;
            made.ImagePath = Path;
            made.PartitionOffset = partition;
            made.Carved = true;
            Origins.push_back(made);
            return Origins.size() - 1;
        };
        uint64_t total = 0;
        if (Carve == ECarve::All) {
            COrigin made;
            made.ImagePath = Path;
            made.Carved = true;
            Origins.push_back(made);
            work.push_back({0, {0, image.Size()}});
            total = image.Size();
        } else {
            // The runs of every file system first, so that the progress line
            // knows how many bytes the scan has before it.
            for (size_t index = 0; index < image.FileSystems().size(); ++index) {
                size_t at = origin(image.FileSystems()[index].Offset);
                bool walked = image.FindUnallocatedRuns(
                    index,
                    [&](uint64_t offset, uint64_t length) {
                        work.push_back({at, {offset, offset + length}});
                        total += length;
                    },
                    [&](const std::string& line) { Problem(line); });
                if (!walked) Walked = false;
            }
        }
        Total = total;
        for (const auto& [at, run] : work) {
            CCarver carver([this, at = at](uint64_t offset, const uint8_t* data, size_t length) {
                CCarveFinding finding;
                finding.Origin = at;
                finding.Offset = offset;
                finding.Bytes.assign(data, data + length);
                Findings.push_back(std::move(finding));
            });
            uint64_t scannedBefore = Scanned.load();
            std::string readError;
            bool read = CarveImageRange(image, run.Start, run.End, {}, carver, readError, [&] {
                Scanned = scannedBefore + carver.BytesScanned();
                progress();
            });
            if (!read) Problem(Path + ": " + readError);
        }
    }

    std::string Path;
    ECarve Carve;
    std::vector<COrigin> Origins;
    std::vector<CCarveFinding> Findings;
    bool Walked = true;  // every file system's free runs were found
    // For the progress line, read on another thread.
    std::atomic<uint64_t> Total{UINT64_MAX};  // bytes to scan, once known
    std::atomic<uint64_t> Scanned{0};
    std::atomic<bool> Finished{false};
#if BRINDLEWICK_EXPORT_THREADS
    CWorkerPool::CJob Job;
#endif

private:
    void Problem(const std::string& line) {
        CCarveFinding finding;
        finding.Problem = line;
        Findings.push_back(std::move(finding));
    }
};

// Where the export has a pool of threads, the carve runs on one of them
// while the calling thread searches the file systems.
bool CanCarveBeside() {
#if BRINDLEWICK_EXPORT_THREADS
    return ExportPool() != nullptr;
#else
    return false;
#endif
}

void StartCarveBeside(CFreeSpaceCarve& carving, CDiskImage& image) {
#if BRINDLEWICK_EXPORT_THREADS
    carving.Job.Run = [&carving, &image](size_t) {
        carving.Run(image, [] {});
        carving.Finished = true;
    };
    ExportPool()->Start(carving.Job, 1);
#else
    (void)carving;
    (void)image;
#endif
}

// Until the carve is done; a progress line shown meanwhile is kept up to date.
void AwaitCarveBeside(CFreeSpaceCarve& carving, bool shown, const std::function<void()>& progress) {
#if BRINDLEWICK_EXPORT_THREADS
    while (shown && !carving.Finished.load()) {
        progress();
        std::this_thread::sleep_for(std::chrono::milliseconds(PROGRESS_INTERVAL_MS));
    }
    ExportPool()->Wait(carving.Job);
#else
    (void)carving;
    (void)shown;
    (void)progress;
#endif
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

bool ExportDiskImage(const std::string& path, ECarve carve, CExporter& exporter, CImageProgress& progress) {
    bool whole = true;
    auto problem = [&](const std::string& line) {
        ReportLine(progress, line);
        whole = false;
    };
    CDiskImage image;
    std::string error;
    bool opened = image.Open(path, error, problem);
    if (!opened) {
        ReportLine(progress, error);
        // With no file system to walk, --carve=all still carves the image whole.
        if (carve != ECarve::All || !image.IsImageOpen()) return false;
        whole = false;
    }
    CFreeSpaceCarve carving(path, carve);
    // The carve reads through a second handle: the library's handles are
    // not shared between threads. Its problems in opening are the first one's.
    CDiskImage carveImage;
    bool beside = carve != ECarve::None && CanCarveBeside() &&
                  (carveImage.Open(path, error, [](const std::string&) {}) == opened) &&
                  carveImage.IsImageOpen() && carveImage.FileSystems().size() == image.FileSystems().size();
    if (beside) StartCarveBeside(carving, carveImage);
    // The carve ends before what it reads and writes goes, on every way out.
    struct CJoin {
        CFreeSpaceCarve& Carving;
        bool Beside;
        ~CJoin() {
            if (Beside) AwaitCarveBeside(Carving, false, nullptr);
        }
    } join{carving, beside};

    uint64_t indexFilesBefore = progress.IndexFiles, recordsBefore = exporter.GetRecordCount();
    uint64_t scanBefore = progress.BytesCarved;
    // What the carve has scanned so far, on the progress line.
    auto carveProgress = [&] {
        if (carve == ECarve::None) return;
        if (carving.Total.load() != UINT64_MAX && !progress.IsScanning()) progress.BeginScan(carving.Total.load());
        progress.BytesCarved = scanBefore + carving.Scanned.load();
        progress.Position = progress.BytesCarved - scanBefore;
    };
    for (size_t index = 0; index < image.FileSystems().size(); ++index) {
        ++progress.FileSystems;
        uint64_t lookedAtBefore = progress.FilesLookedAt;
        bool found = image.FindIndexFiles(
            index,
            [&](const COrigin& origin, const uint8_t* data, uint64_t length) {
                ++progress.IndexFiles;
                if (!exporter.ExportIndexFile(origin, data, length)) whole = false;
                carveProgress();
                progress.Show(exporter);
            },
            problem,
            [&](uint64_t lookedAt) {
                progress.FilesLookedAt = lookedAtBefore + lookedAt;
                carveProgress();
                progress.Show(exporter);
            });
        if (!found) whole = false;
    }
    if (carve == ECarve::None) {
        if (progress.IndexFiles == indexFilesBefore && exporter.GetRecordCount() == recordsBefore)
            problem(path + ": no index file found in it");
        progress.Show(exporter, true);
        return whole;
    }
    if (beside)
        AwaitCarveBeside(carving, progress.IsShown(), [&] {
            carveProgress();
            progress.Show(exporter);
        });
    else
        carving.Run(image, [&] {
            carveProgress();
            progress.Show(exporter);
        });
    carveProgress();

    // The carve of the free runs (or of the whole image) runs beside the search,
    // on a handle of its own; what it finds waits until the search is done,
    // so that the blocks of the index files exported are left out and their
    // records known.
    exporter.DropCarvedRepeats();
    uint64_t repeatsBefore = exporter.GetCarvedRepeats();
    std::vector<CByteRange> skip = image.IndexFileRanges();
    for (const CCarveFinding& finding : carving.Findings) {
        if (!finding.Problem.empty()) {
            problem(finding.Problem);
            continue;
        }
        // Whole outside the index files' blocks, as a scan that stops at each of them finds it.
        auto after = std::lower_bound(skip.begin(), skip.end(), finding.Offset,
                                      [](const CByteRange& range, uint64_t at) { return range.End <= at; });
        if (after != skip.end() && after->Start < finding.Offset + finding.Bytes.size()) continue;
        if (!exporter.ExportCarvedRecord(carving.Origins[finding.Origin], finding.Offset, finding.Bytes.data(),
                                         finding.Bytes.size()))
            whole = false;
    }
    if (!carving.Walked) whole = false;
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

bool ExportCarvedFile(const std::string& path, CExporter& exporter, CImageProgress& progress) {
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
    });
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
