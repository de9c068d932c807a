#pragma once
// What is done with the copy a cache record names, on the exporter's thread
// while its source's layers are open: a size other than the record's is
// reported and counted; with hashing, its SHA-256 joins the record; with a
// folder to extract to, the copy is written there once, under a name made
// safe for the examiner's file system, and listed in that folder's manifest.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "export/formats/RecordWriter.h"

// A name of one path component that no file system takes amiss: no "/" or
// "\", no control character or byte that is not UTF-8, none of < > : " | ? *,
// no "." or "..", no device name (CON, NUL, COM1, ...), no dot or space at
// its end, at most 200 bytes (a longer one keeps its start and extension and
// gains a mark of the whole). The same name always gives the same result.
std::string SafeFileName(const std::string& name);

// Refuses a folder to extract into that lies inside an input folder, or is
// the folder an input file lies in; error says why.
bool ExtractFolderAllowed(const std::string& folder, const std::vector<std::string>& inputs, std::string& error);

struct CCopyCounts {
    uint64_t Found = 0;        // records whose copy is present or deleted
    uint64_t SizeDiffers = 0;  // of those, whose size is not the record's cached size
    uint64_t Written = 0;      // copies extracted
    uint64_t Partial = 0;      // of those, not read whole
    uint64_t Unread = 0;       // copies hashed or extracted that could not be read whole
    uint64_t Unwritten = 0;    // copies whose extract could not be made or written whole
};

class CCachedCopyWriter : public CForwardingWriter {
public:
    using CReport = std::function<void(const COrigin& origin, uint64_t offset, const std::string& what)>;
    CCachedCopyWriter(CRecordWriter& inner, bool hash, std::string extractFolder);
    ~CCachedCopyWriter() override;

    // Makes the extract folder and its manifest, when there is one to make.
    bool Open(std::string& error);
    // The manifest written through and closed; false with why.
    bool Finish(std::string& error);

    void Write(const CExportRecord& record) override;
    void Take(std::unique_ptr<CExportRecord> record) override;
    void TakeHeld(std::unique_ptr<CExportRecord> record) override;
    // A record with a copy comes to Take, on the exporter's thread: its
    // size is compared (reported, counted), its hash made.
    bool WritesAhead() const override { return Inner.WritesAhead(); }
    bool WriteAhead(const CExportRecord& record, CTextBuffer& out) override {
        return !Wants(record) && Inner.WriteAhead(record, out);
    }
    void WriteMade(std::string_view bytes, const CMadeRecords& records) override { Inner.WriteMade(bytes, records); }

    CReport Report;
    const CCopyCounts& Counts() const { return Tally; }

private:
    // What was done with one copy, kept while the records of its folder come.
    struct CDone {
        std::string Sha256;   // of the bytes read
        std::string Written;  // relative to the extract folder; empty when not written
        uint64_t Bytes = 0;
        bool Whole = false;
    };
    // Needs the record changed only when it gains a hash.
    bool Wants(const CExportRecord& record) const { return record.Copy.File != nullptr; }
    void Handle(CExportRecord& record);
    const CDone& Process(const CExportRecord& record);
    std::string PlaceFor(const CExportRecord& record);
    void ManifestRow(const CExportRecord& record, const CDone& done);

    bool Hash;
    std::string Folder;
    FILE* Manifest = nullptr;
    std::string ManifestPath;
    bool ManifestFailed = false;
    CCopyCounts Tally;
    std::shared_ptr<const CCopyFolder> Current;
    std::unordered_map<const CLayerFile*, CDone> Done;
    std::set<std::string> Taken;  // written paths in lower case: a folder may ignore letter case
};
