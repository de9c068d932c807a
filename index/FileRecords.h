#pragma once
// The records an opened index file holds, each once, whether the linear walk
// reaches it, a hash-table entry names it, or it lies in blocks the bitmap
// marks free, and what each is: live, deleted or only named by the hash
// tables, whether a hash entry names it (and with which flags), whether the
// bitmap says its blocks are in use, and where its texts must end. Every
// reader of a file's records (the export) asks this one place, so that they
// agree; the listing keeps its own walk, which its output fixes.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Prefetch.h"
#include "index/AllocationBitmap.h"
#include "index/HeaderReader.h"
#include "index/ImageView.h"
#include "index/IndexFormat.h"
#include "index/RecordLayout.h"
#include "index/RecordReaders.h"

// Carved: read from bytes outside any index file (never found here).
enum class ERecordState { Live, Deleted, HashOnly, Carved };
enum class EFlag { Unknown, No, Yes };

// One record found, in the order of its offset.
struct CFoundRecord {
    uint64_t Offset = 0;
    // False: a hash-table entry names this offset, and it holds no record
    // these readers read. Nothing below is known then.
    bool HoldsRecord = true;
    ERecordState State = ERecordState::Live;
    EFlag HashNamed = EFlag::Unknown;  // Unknown where the file has no hash table
    uint32_t HashFlags = 0;            // of the entry that names it
    EFlag Allocated = EFlag::Unknown;  // the bitmap's word for its first block
    CRecordBounds Bounds;              // where its texts end: its own blocks, cut before a live record
};

// One bit a block of the file.
class CBlockSet {
public:
    explicit CBlockSet(uint64_t blocks) : Words((blocks + 63) / 64, 0) {}
    void Set(uint64_t block) { Words[block / 64] |= uint64_t(1) << (block % 64); }
    bool Test(uint64_t block) const { return block / 64 < Words.size() && ((Words[block / 64] >> (block % 64)) & 1); }

private:
    std::vector<uint64_t> Words;
};

class CFileRecords {
public:
    // The view must hold the header (IndexHeader::DIRECTORIES bytes) and
    // outlive this; version is the header's.
    CFileRecords(const CImageView& view, EFormatVersion version);

    // What the finding meets that loses or puts in doubt a record: the
    // offset it concerns and what it is. The finding goes on.
    std::function<void(uint64_t offset, const std::string& what)> OnDamage;
    // The first bytes of each walked URL record's location (up to 32), so
    // that a caller can tell the store from them.
    std::function<void(std::string_view location)> OnUrlLocation;

    // The hash tables, the walk and the search of the free blocks, in that
    // order; false when something was lost or cannot be told (OnDamage says what).
    bool Find();
    // The same in steps, for a caller that hands records on while the walk
    // goes on: FindAsNeeded reads the hash tables; ForEach then walks the
    // file and searches its free blocks a stretch at a time, as far ahead of
    // the records it gives as they need, so that their bytes are still at
    // hand; FinishFind does the rest and is what Find returns. The walk's
    // reports are held until FinishFind, so that they come in Find's order:
    // the caller calls it before it makes any report of its own. Not with
    // OnUrlLocation (the store those tell is known only after the whole walk).
    // Stretch: the blocks walked at a time.
    void FindAsNeeded(uint64_t stretch = 32768);
    bool FinishFind();
    // Without a single hash table no record can be said to be named or not.
    bool HasHashTable() const { return !NoTable; }

    // Calls take(const CFoundRecord&) for every record found, in the order of
    // its offset; take returns false for a record it leaves out, which then
    // covers no blocks (the free blocks after it are searched as if it were
    // not there). Free blocks of the record area outside the records taken
    // so far are searched as the records are met, for deleted records that
    // no walk step lands on.
    template <class Take>
    void ForEach(Take take);

private:
    void ReadHashTables();
    // Walks on from where the walk stopped to the first record at or past
    // offset until (to the end for UINT64_MAX).
    void Walk(uint64_t until);
    // Searches the free blocks before block end that the search has not seen.
    void FindRecordsInDeletedSpans(uint64_t end);
    // Every block before end walked and searched (a no-op once all are).
    void Ready(uint64_t end) {
        if (end > Searched) FindAhead(end);
    }
    void FindAhead(uint64_t end);
    bool IsLive(uint64_t block) const {
        if (Named.Test(block)) return true;
        return Walked.Test(block) && Bitmap.StateAt(block * BLOCK_SIZE) != EBlockState::Free;
    }
    CRecordBounds BoundsOf(uint64_t at);
    template <class Take>
    void Meet(uint64_t at, bool onWalk, bool isNamed, uint32_t flags, Take& take);
    void Damage(uint64_t offset, const std::string& what) {
        Complete = false;
        if (HoldDamage)
            Held.emplace_back(offset, what);
        else if (OnDamage)
            OnDamage(offset, what);
    }

    static constexpr uint64_t FIND_AHEAD = 16;  // blocks: a few records

    CImageView View;
    const uint8_t* Data;
    uint64_t Length;
    EFormatVersion Version;
    CAllocationBitmap Bitmap;
    uint64_t Blocks;
    CBlockSet Walked, Named;
    std::vector<uint8_t> HashFlags;
    std::vector<std::pair<uint32_t, uint32_t>> Unaligned;  // named offsets off the block grid, and their flags
    uint32_t FirstHash = 0;
    bool NoTable = false;
    bool Complete = true;
    uint64_t NextLive = 0;    // the first block not known to hold no live record
    uint64_t CoveredEnd = 0;  // end of the last record in use
    // How far the finding is: where the walk goes on (the record it stopped
    // at), whether it ended, and the blocks before Searched walked and
    // searched (all of them after Find).
    uint64_t WalkAt = 0;
    bool WalkStarted = false, WalkEnded = false;
    uint64_t Searched = UINT64_MAX;
    uint64_t SearchBlock = 0, SearchCovered = 0;  // the search of free blocks: its next block, its covered end
    bool SearchEnded = false;
    bool HoldDamage = false;
    std::vector<std::pair<uint64_t, std::string>> Held;  // the walk's reports, until FinishFind
    uint64_t Stretch = 0;
};

template <class Take>
void CFileRecords::ForEach(Take take) {
    size_t nextUnaligned = 0;
    uint64_t areaBlocks = Bitmap.GetBlockCount();
    NextLive = 0;
    CoveredEnd = 0;
    for (uint64_t block = 0; block < Blocks; ++block) {
        uint64_t at = block * BLOCK_SIZE;
        Ready(block + FIND_AHEAD + 1);
        // The header of a record some blocks on, asked for before it is reached.
        uint64_t ahead = block + FIND_AHEAD;
        if (ahead < Blocks && ahead * BLOCK_SIZE < Length && (Walked.Test(ahead) || Named.Test(ahead)))
            PrefetchForRead(Data + ahead * BLOCK_SIZE);
        for (; nextUnaligned < Unaligned.size() && Unaligned[nextUnaligned].first < at; ++nextUnaligned)
            Meet(Unaligned[nextUnaligned].first, false, true, Unaligned[nextUnaligned].second, take);
        bool onWalk = Walked.Test(block), isNamed = Named.Test(block);
        if (!onWalk && !isNamed) {
            // Skip runs of blocks with nothing found quickly, unless they lie
            // in the record area, where free blocks are searched.
            bool inArea = at >= RECORD_AREA && (at - RECORD_AREA) / BLOCK_SIZE < areaBlocks;
            if (!inArea || at < CoveredEnd || at + RecordHeader::SIZE > Length ||
                Bitmap.StateAt(at) != EBlockState::Free || !IsReadableRecord(View.ReadU32(at)))
                continue;
            onWalk = true;  // found by the search of free blocks, as the walk would
        }
        Meet(at, onWalk, isNamed, HashFlags[block], take);
    }
    for (; nextUnaligned < Unaligned.size(); ++nextUnaligned)
        Meet(Unaligned[nextUnaligned].first, false, true, Unaligned[nextUnaligned].second, take);
}

template <class Take>
void CFileRecords::Meet(uint64_t at, bool onWalk, bool isNamed, uint32_t flags, Take& take) {
    CFoundRecord found;
    found.Offset = at;
    if (!View.Contains(at, RecordHeader::SIZE) || !IsReadableRecord(View.ReadU32(at))) {
        found.HoldsRecord = false;
        take(found);
        return;
    }
    found.HashNamed = isNamed ? EFlag::Yes : NoTable ? EFlag::Unknown : EFlag::No;
    found.HashFlags = flags;
    EBlockState state = Bitmap.StateAt(at);
    found.Allocated =
        state == EBlockState::Allocated ? EFlag::Yes : state == EBlockState::Free ? EFlag::No : EFlag::Unknown;
    if (!onWalk) found.State = ERecordState::HashOnly;
    else if (!isNamed && state == EBlockState::Free) found.State = ERecordState::Deleted;
    found.Bounds = at % BLOCK_SIZE == 0 ? BoundsOf(at) : OwnBlocks(View, at);
    if (!take(static_cast<const CFoundRecord&>(found)) || found.State == ERecordState::Deleted) return;
    uint32_t count = View.ReadU32(at + RecordHeader::BLOCK_COUNT);
    uint64_t end = at + static_cast<uint64_t>(count ? count : 1) * BLOCK_SIZE;
    // A count past the end (reported by the walk) covers no later block.
    if (end > Length) end = at + BLOCK_SIZE;
    if (end > CoveredEnd) CoveredEnd = end;
}
