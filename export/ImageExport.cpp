#include "export/ImageExport.h"

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "sources/Carver.h"
#include "sources/DiskImage.h"

namespace {

constexpr uint64_t PROGRESS_INTERVAL_MS = 200;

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

}  // namespace

void CImageProgress::Show(const CExporter& exporter, bool force) {
    if (!Shown) return;
    uint64_t now = NowMs();
    if (!force && Used && now - LastShown < PROGRESS_INTERVAL_MS) return;
    LastShown = now;
    fprintf(stderr, "\rfile systems: %llu, files looked at: %llu, index files: %llu, records exported: %llu",
            static_cast<unsigned long long>(FileSystems), static_cast<unsigned long long>(FilesLookedAt),
            static_cast<unsigned long long>(IndexFiles), static_cast<unsigned long long>(exporter.GetRecordCount()));
    if (BytesCarved > 0) fprintf(stderr, ", carved: %llu MiB", static_cast<unsigned long long>(BytesCarved >> 20));
    if (Total > 0) {
        uint64_t at = Position < Total ? Position : Total;
        fprintf(stderr, " (%u%%", static_cast<unsigned>(at * 100 / Total));
        uint64_t elapsed = now - ScanStarted;
        if (elapsed >= 1000 && at > 0) {
            double rate = static_cast<double>(at) / (static_cast<double>(elapsed) / 1000.0);
            uint64_t left = static_cast<uint64_t>(static_cast<double>(Total - at) / rate);
            fprintf(stderr, ", %.0f MiB/s, %llu:%02llu left", rate / (1 << 20),
                    static_cast<unsigned long long>(left / 60), static_cast<unsigned long long>(left % 60));
        }
        fputc(')', stderr);
    }
    fputs("\033[K", stderr);
    fflush(stderr);
    Used = true;
}

void CImageProgress::BeginScan(uint64_t total) {
    Total = total;
    Position = 0;
    ScanStarted = NowMs();
}

void CImageProgress::Clear() {
    if (Shown && Used) fputs("\r\033[K", stderr);
    Used = false;
}

bool ExportDiskImage(const std::string& path, bool carve, CExporter& exporter, CImageProgress& progress) {
    bool whole = true;
    auto problem = [&](const std::string& line) {
        ReportLine(progress, line);
        whole = false;
    };
    CDiskImage image;
    std::string error;
    if (!image.Open(path, error, problem)) {
        ReportLine(progress, error);
        return false;
    }
    uint64_t indexFilesBefore = progress.IndexFiles, recordsBefore = exporter.GetRecordCount();
    for (size_t index = 0; index < image.FileSystems().size(); ++index) {
        ++progress.FileSystems;
        uint64_t lookedAtBefore = progress.FilesLookedAt;
        bool found = image.FindIndexFiles(
            index,
            [&](const COrigin& origin, const uint8_t* data, uint64_t length) {
                ++progress.IndexFiles;
                if (!exporter.ExportIndexFile(origin, data, length)) whole = false;
                progress.Show(exporter);
            },
            problem,
            [&](uint64_t lookedAt) {
                progress.FilesLookedAt = lookedAtBefore + lookedAt;
                progress.Show(exporter);
            });
        if (!found) whole = false;
        if (!carve) continue;

        COrigin origin;
        origin.ImagePath = path;
        origin.PartitionOffset = image.FileSystems()[index].Offset;
        origin.Carved = true;
        CCarveExport carving(origin, exporter);
        uint64_t carvedBefore = progress.BytesCarved;
        // How far through the image's bytes the walk of free blocks is.
        if (index == 0) progress.BeginScan(image.MediaSize());
        bool walked = image.WalkUnallocated(
            index,
            [&](uint64_t offset, const uint8_t* data, size_t length) {
                carving.Carver.Feed(offset, data, length);
                progress.Position = offset + length;
                progress.BytesCarved = carvedBefore + carving.Carver.BytesScanned();
                progress.Show(exporter);
            },
            problem);
        carving.Carver.End();
        if (!walked || !carving.Whole) whole = false;
    }
    if (progress.IndexFiles == indexFilesBefore && exporter.GetRecordCount() == recordsBefore) {
        problem(path + ": no index file found in it" + (carve ? ", and no record carved" : ""));
    }
    progress.Show(exporter, true);
    progress.EndScan();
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
    return read && found && carving.Whole;
}
