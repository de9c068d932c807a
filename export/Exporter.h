#pragma once
// The exporter: makes one record value for every "URL ", "LEAK" and "REDR"
// record of an index file, once each, whether the linear walk reaches it, a
// hash-table entry names it, or it lies in blocks the bitmap marks free, and
// hands it to a record writer. Damage is reported on the report stream with
// the file and the offset; everything else is still exported.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "export/formats/RecordWriter.h"
#include "sources/CachedCopies.h"
#include "sources/Origin.h"

struct CExportOptions {
    // The offset east of UTC of times kept in local time whose zone the file
    // does not show (--zone).
    bool HasZone = false;
    int64_t ZoneMinutes = 0;
    // Threads that read records beside the exporter's own: -1 those of the
    // export's pool, 0 none (every record is read on the caller's thread),
    // N a pool of N threads of its own.
    int ReadingThreads = -1;
};

class CExporter {
public:
    CExporter(CRecordWriter& writer, const CExportOptions& options, FILE* report = stderr);

    // Exports every record of one index file's bytes; false when anything was skipped.
    bool ExportIndexFile(const COrigin& origin, const uint8_t* data, uint64_t length);
    // Exports one carved record whose bytes start at its signature; absoluteOffset is its place
    // in the scanned image or file. No header: no directory name, copy path is the file name.
    bool ExportCarvedRecord(const COrigin& origin, uint64_t absoluteOffset, const uint8_t* data, size_t length);

    // Reports damage or a file that cannot be read: "brindlewick-export: PATH: offset N: what".
    // The line is UTF-8 (a path's other bytes in their escape, base/TextEscapes.h),
    // and escaped on a terminal.
    void Report(const COrigin& origin, const std::string& what);
    void Report(const COrigin& origin, uint64_t offset, const std::string& what);

    uint64_t GetRecordCount() const { return RecordCount; }
    // Where the copies beside the next index file are looked up (null: its
    // source holds only the index file); for that file only.
    void SetCopies(std::shared_ptr<CCopyLookup> copies) { NextCopies = std::move(copies); }

    // Hear every report, once it is written: where it is, what it says, and
    // the whole line without its line end (the run's log and the case file
    // keep them); and every index file before its records (the run's log).
    std::function<void(const COrigin& origin, const std::string& what, const std::string& line)> OnReport;
    std::function<void(const COrigin& origin, const uint8_t* data, uint64_t length)> OnIndexFile;
    // From now on, keeps what every record exported from an index file holds,
    // so that a carved record with the same bytes is dropped (and counted).
    void DropCarvedRepeats() { KeepDigests = true; }
    uint64_t GetCarvedRepeats() const { return CarvedRepeats; }
    // Records of a shadow copy's file left out because a later view of the
    // same volume (the live one, or a newer store) gave the same bytes.
    uint64_t GetViewRepeats() const { return ViewRepeats; }
    const CExportOptions& GetOptions() const { return Options; }

private:
    class CFileRun;
    CRecordWriter& Writer;
    CExportOptions Options;
    FILE* ReportStream;
    uint64_t RecordCount = 0;
    std::shared_ptr<CCopyLookup> NextCopies;
    // Said once a run: a path was written with bytes escaped.
    void NoticeEscapedPath(const COrigin& origin);
    void NoticePathsOf(const COrigin& origin);
    bool PathEscapeSaid = false;
    // The records' bytes, by two independent 64-bit hashes and their length.
    struct CDigest {
        uint64_t First, Second;
        bool operator==(const CDigest& other) const { return First == other.First && Second == other.Second; }
    };
    struct CDigestHash {
        size_t operator()(const CDigest& digest) const { return static_cast<size_t>(digest.First); }
    };
    static CDigest Digest(const uint8_t* data, size_t length);
    bool KeepDigests = false;
    std::unordered_set<CDigest, CDigestHash> Digests;
    uint64_t CarvedRepeats = 0;
    // By volume and file path: the records' bytes every view gave so far.
    std::unordered_map<std::string, std::unordered_map<CDigest, int64_t, CDigestHash>> ViewDigests;
    uint64_t ViewRepeats = 0;
};
