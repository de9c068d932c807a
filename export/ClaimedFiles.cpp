#include "export/ClaimedFiles.h"

#include <algorithm>
#include <string>

#include "index/FileVerdict.h"
#include "platform/FileAccess.h"
#include "sources/Carver.h"

namespace {

// The file's bytes as a free run: records with the state "carved", the
// file's origin, and offsets within the file. Returns how many were found.
uint64_t CarveFileBytes(CExporter& exporter, const COrigin& fileOrigin, const uint8_t* data, uint64_t length,
                        bool& whole) {
    COrigin origin = fileOrigin.With({EStepKind::Carved});
    CCarver carver([&](uint64_t offset, const uint8_t* record, size_t size) {
        if (!exporter.ExportCarvedRecord(origin, offset, record, size)) whole = false;
    });
    // Fed in pieces: the carver copies what it is given into its own buffer.
    constexpr uint64_t PIECE = uint64_t(1) << 20;
    for (uint64_t at = 0; at < length; at += PIECE)
        carver.Feed(at, data + at, static_cast<size_t>(length - at < PIECE ? length - at : PIECE));
    carver.End();
    return carver.RecordsFound();
}

std::string Records(uint64_t count) { return std::to_string(count) + (count == 1 ? " record" : " records"); }

}  // namespace

bool ExportClaimedIndexFile(CExporter& exporter, const COrigin& origin, const uint8_t* data, uint64_t length) {
    CIndexFileVerdict verdict = JudgeIndexFile(data, length);
    if (verdict.Readable && !verdict.TablesFail) return exporter.ExportIndexFile(origin, data, length);

    // Bytes that are all zeros hold no record to lose (a shadow copy's view
    // of a file written after it was taken reads so): said, not a loss.
    if (!verdict.Readable && std::all_of(data, data + length, [](uint8_t byte) { return byte == 0; })) {
        exporter.Report(origin, "named as an index file, but its " + std::to_string(length) +
                                    " bytes are all zeros; no record in it");
        return true;
    }
    bool whole = true;
    if (verdict.Readable) {
        // The blocks are walked without the tables; a carve of the same bytes
        // finds what a walk that lost its step misses, and drops what it found.
        exporter.DropCarvedRepeats();
        exporter.ExportIndexFile(origin, data, length);
        uint64_t repeatsBefore = exporter.GetCarvedRepeats();
        uint64_t found = CarveFileBytes(exporter, origin, data, length, whole);
        uint64_t repeats = exporter.GetCarvedRepeats() - repeatsBefore;
        exporter.Report(origin, verdict.Failed + "; its " + std::to_string(length) + " bytes carved as well: " +
                                    Records(found - repeats) + " beyond those its blocks gave");
        return false;
    }
    // Among the run's sources, with its hashes, though no record is read through it.
    if (exporter.OnIndexFile) exporter.OnIndexFile(origin, data, length);
    uint64_t found = CarveFileBytes(exporter, origin, data, length, whole);
    exporter.Report(origin, verdict.Failed + "; its " + std::to_string(length) + " bytes carved: " + Records(found));
    return false;
}

bool CarveClaimedFile(CExporter& exporter, const COrigin& origin, const std::string& path,
                      const std::function<void(const uint8_t* data, size_t length)>& onBytes) {
    // Enough of the head for every header field judged.
    uint8_t head[4096];
    size_t got = 0;
    uint64_t size = 0;
    {
        CReadOnlyFile file;
        if (!file.Open(path.c_str()) || !file.GetSize(&size)) {
            exporter.Report(origin, "cannot be read (" + file.DescribeError() + "); skipped");
            return false;
        }
        got = file.Read(head, sizeof head);
    }
    CIndexFileVerdict verdict = JudgeIndexFile(head, got, size);
    COrigin carved = origin.With({EStepKind::Carved});
    bool whole = true;
    CCarver carver([&](uint64_t offset, const uint8_t* record, size_t length) {
        if (!exporter.ExportCarvedRecord(carved, offset, record, length)) whole = false;
    });
    std::string error;
    bool read = CarveFile(path, carver, error, nullptr, onBytes);
    std::string what = (verdict.Failed.empty() ? std::string("header: no signature") : verdict.Failed) + "; its " +
                       std::to_string(carver.BytesScanned()) + " bytes carved: " + Records(carver.RecordsFound());
    if (!read) what += " (" + error + ")";
    exporter.Report(origin, what);
    return false;
}
