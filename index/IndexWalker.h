#pragma once
// The record walker: one forward pass over an index image that hands the
// header, every directory entry and every selected record to virtual
// handlers. A fault while one record is handled costs only that record.
#include <cstdint>
#include <memory>
#include <string>

#include "index/HeaderReader.h"
#include "index/ImageView.h"
#include "index/IndexFormat.h"

constexpr uint32_t MASK_HEADER = 0x01;
constexpr uint32_t MASK_DIRECTORY = 0x02;
constexpr uint32_t MASK_URL = 0x04;
constexpr uint32_t MASK_REDR = 0x08;
constexpr uint32_t MASK_LEAK = 0x10;
constexpr uint32_t MASK_HASH = 0x20;
constexpr uint32_t MASK_OTHER = 0x40;

// A copy of one 12-byte directory entry of the image.
struct CDirectoryEntry {
    uint8_t Bytes[DirectoryEntry::SIZE];

    // Its name: the 8 name bytes up to the first NUL, read through the
    // bounded reader like any field of the image.
    std::string Name() const {
        return CImageView(Bytes, DirectoryEntry::SIZE).ReadFixedText(DirectoryEntry::NAME, DirectoryEntry::NAME_LENGTH);
    }
};

// The state of the walk in progress: the header and the directory table.
// Set up by the base OnHeader, released by EndWalk.
class CWalkState {
public:
    void Begin(const CImagePosition& header);
    // Room for this many entries, in place of any table before.
    void AllocateTable(uint32_t entries);
    void End();

    bool HasHeader() const { return !Header.IsNull(); }
    const CImagePosition& GetHeader() const { return Header; }
    // Entries the table holds. Below the header's count this can still be
    // short of an index: the table is cut to what the image holds.
    uint32_t GetEntryCount() const { return EntryCount; }
    // Entry index of the table, or null when the table has no such entry.
    CDirectoryEntry* FindEntry(uint32_t index) const {
        return Table && index < EntryCount ? &Table[index] : nullptr;
    }
    bool HasTable() const { return Table != nullptr; }
    // Counts the walks begun, so that what a handler learnt of one table is
    // known to be stale in the next walk.
    uint64_t GetWalk() const { return Walk; }

private:
    uint64_t Walk = 0;
    CImagePosition Header;  // null when there is none
    std::unique_ptr<CDirectoryEntry[]> Table;
    uint32_t EntryCount = 0;
};

// Process-wide, as handlers look directory names up in it: only one walk
// may be in progress at a time.
extern CWalkState WalkState;


class CIndexWalker {
public:
    CIndexWalker();
    virtual ~CIndexWalker();

    virtual bool OnHeader(const CImagePosition& header);
    virtual bool OnDirectory(uint32_t index, const CImagePosition& entry);
    virtual bool OnUrl(uint32_t ordinal, const CImagePosition& record);
    virtual bool OnRedirect(uint32_t ordinal, const CImagePosition& record);
    virtual bool OnLeak(uint32_t ordinal, const CImagePosition& record);
    virtual bool OnHash(uint32_t ordinal, const CImagePosition& record);
    virtual bool OnOther(uint32_t ordinal, const CImagePosition& record);
    virtual void EndWalk();
    virtual void WalkMemory(const uint8_t* image, uint32_t length);

    // What the walk meets besides records, each with the listing's line by
    // default: a file without the signature, a directory table the file
    // cannot hold, a record that faulted or was damaged (the walk goes on),
    // and a fault that ends the walk.
    virtual void OnNotIndexFile();
    virtual void OnDirectoryTableCut(uint32_t headerCount, uint32_t visited);
    virtual void OnRecordFault(uint32_t ordinal, uint64_t offset, const CImageView& view, const std::string& description);
    virtual void OnWalkEnded(const std::string& description);
    // Where the record walk begins: the header's first hash table.
    virtual uint64_t FirstRecordOffset(const CImagePosition& header);
    // A record whose block count runs past the end of the image: the advance
    // to take instead. By default the count stands, and the walk ends there.
    virtual uint64_t OnCountPastEnd(const CImagePosition& record, uint64_t advance);

    bool IsSelected(uint32_t bits) const { return (TypeMask & bits) == bits; }

    uint32_t TypeMask;

private:
    // Dispatches one record; returns its advance in blocks.
    uint64_t DispatchRecord(uint32_t ordinal, const CImagePosition& record, bool& goOn);
};
