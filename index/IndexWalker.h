#pragma once
// The record walker: one forward pass over an index image that hands the
// header, every directory entry and every selected record to virtual
// handlers. A fault while one record is handled costs only that record.
#include <cstdint>
#include <memory>

#include "ImageView.h"
#include "IndexFormat.h"

constexpr uint32_t MASK_HEADER = 0x01;
constexpr uint32_t MASK_DIRECTORY = 0x02;
constexpr uint32_t MASK_URL = 0x04;
constexpr uint32_t MASK_REDR = 0x08;
constexpr uint32_t MASK_LEAK = 0x10;
constexpr uint32_t MASK_HASH = 0x20;
constexpr uint32_t MASK_OTHER = 0x40;

// A copy of one 12-byte directory entry of the image.
struct CDirectoryEntry {
    uint8_t Bytes[DIRECTORY_ENTRY_SIZE];
};

// Process-wide walk state: set up by the base OnHeader, released by EndWalk.
// Only one walk may be in progress at a time.
extern CImagePtr CurrentHeader;                        // null when there is none
extern std::unique_ptr<CDirectoryEntry[]> DirectoryTable;
extern uint32_t DirectoryTableSize;                    // entries allocated

// How many directory entries a walk visits and keeps: every entry the header
// counts when they all lie in the image; otherwise (cut set) only those that
// lie wholly before the first record and inside the image.
uint32_t DirectoryEntriesToVisit(const CImagePtr& header, bool& cut);

class CIndexWalker {
public:
    CIndexWalker();
    virtual ~CIndexWalker();

    virtual bool OnHeader(const CImagePtr& header);
    virtual bool OnDirectory(uint32_t index, const CImagePtr& entry);
    virtual bool OnUrl(uint32_t ordinal, const CImagePtr& record);
    virtual bool OnRedirect(uint32_t ordinal, const CImagePtr& record);
    virtual bool OnLeak(uint32_t ordinal, const CImagePtr& record);
    virtual bool OnHash(uint32_t ordinal, const CImagePtr& record);
    virtual bool OnOther(uint32_t ordinal, const CImagePtr& record);
    virtual void EndWalk();
    virtual void WalkMemory(const uint8_t* image, uint32_t length);

    bool IsSelected(uint32_t bits) const { return (TypeMask & bits) == bits; }

    uint32_t TypeMask;

private:
    // Dispatches one record; returns its advance in blocks.
    uint64_t DispatchRecord(uint32_t ordinal, const CImagePtr& record, bool& goOn);
};
