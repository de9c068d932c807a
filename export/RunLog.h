#pragma once
// The record of a run (--log FILE): one JSON document with the program, its
// arguments, the start and end in UTC, every source read (where it came
// from, its size, SHA-256 and MD5 of the bytes read, the index file's header
// facts, its records by state), every report, and the exit status; and the
// closing summary line a terminal gets.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "export/ImageHashes.h"
#include "export/record/ExportRecord.h"
#include "sources/Origin.h"

class CRunLog {
public:
    // hashing: the sources are hashed (only when the log is kept: it costs
    // more than the export itself).
    CRunLog(int argc, char** argv, const std::string& version, bool hashing);

    // An index file, before its records: hashed and its header read.
    void BeginIndexFile(const COrigin& origin, const uint8_t* data, uint64_t length);
    // A file named whole as a source (a file carved whole), with the hashes
    // of the bytes the run read from it.
    void NamedFile(const std::string& kind, const CHashedFile& file);
    // A disk image: each of its files, and the media read through it
    // (none when the image could not be opened), compared with the hashes
    // the image format stored. False, with the reason, when a stored hash
    // differs from the media's.
    bool DiskImage(const std::string& path, const std::vector<CHashedFile>& files, const CMediaHashes* media,
                   std::string& mismatch);
    // A layer of a container opened (a disk image, a partition, a shadow
    // copy, a file system, an archive): kept with its parent.
    void Layer(const COrigin& origin);
    void CountRecord(const CExportRecord& record);
    // As many records of the index file being read (none carved) in one state.
    void CountRecords(ERecordState state, uint64_t count);
    void Report(const std::string& line);
    // The copies beside cache records: found, of another size than the
    // record's, extracted, extracted only in part.
    void CachedCopies(uint64_t found, uint64_t sizeDiffers, uint64_t written, uint64_t partial) {
        CopiesFound = found;
        CopiesSizeDiffer = sizeDiffers;
        CopiesWritten = written;
        CopiesPartial = partial;
    }

    uint64_t IndexFiles() const { return IndexFileCount; }
    uint64_t Reports() const { return ReportLines.size(); }
    // "3 index files, 75 records (70 live, 5 deleted), 2 reports"
    std::string Summary() const;
    // The whole document, ended now with this status.
    std::string Document(int status, const std::string& output);

private:
    struct CStates {
        uint64_t Counts[4] = {0, 0, 0, 0};  // live, deleted, hash-only, carved
        uint64_t Total() const { return Counts[0] + Counts[1] + Counts[2] + Counts[3]; }
    };
    struct CSource {
        std::string Kind;  // "index file", "disk image", "carved file", "carved free space"
        COrigin Origin;
        bool Hashed = false;
        uint64_t Size = 0;
        std::string Sha256, Md5, HashNote;
        std::string Header;  // the header facts as a JSON object, empty when none
        std::string StoredHashes;  // what an image format keeps, as a JSON object; empty when not asked
        std::string Segments;      // a disk image's files, as a JSON array; empty for other sources
        std::string Media;         // the media's hashes and their comparison, as a JSON object
        CStates Records;
    };
    CSource& CarvedSource(const COrigin& origin);

    std::string Program;
    std::string Version;
    std::vector<std::string> Arguments;
    std::time_t Started;
    std::vector<CSource> Sources;
    std::vector<COrigin> Layers;
    size_t Current = SIZE_MAX;  // the index file whose records are counted now
    std::vector<std::string> ReportLines;
    CStates Totals;
    uint64_t IndexFileCount = 0;
    uint64_t CopiesFound = 0, CopiesSizeDiffer = 0, CopiesWritten = 0, CopiesPartial = 0;
    bool Hashing;
};
