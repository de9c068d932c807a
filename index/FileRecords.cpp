#include "index/FileRecords.h"

#include <algorithm>
#include <cstring>

#include "index/HashTable.h"
#include "index/IndexWalker.h"

namespace {

const char* RecordTypeText(uint32_t signature) {
    return signature == RECORD_URL    ? "URL record"
           : signature == RECORD_LEAK ? "LEAK record"
           : signature == RECORD_REDR ? "REDR record"
                                      : "hash table";
}

// The walk over the records: it marks the blocks where records begin, and
// hands on the start of each URL record's location. The header and the
// directory table are the caller's, and a walk step short of a record header
// is the end of the file, so the walk prints nothing.
class CFindingWalker : public CIndexWalker {
public:
    CFindingWalker(CBlockSet& walked, const std::function<void(std::string_view)>* onLocation,
                   EFormatVersion version, uint64_t start, uint64_t until)
        : Walked(walked), OnLocation(onLocation), Version(version), Start(start), Until(until) {
        TypeMask = MASK_URL | MASK_REDR | MASK_LEAK;
    }
    // Where the walk stopped, at the first record at or past Until; false
    // when it went to its end.
    bool Stopped = false;
    uint64_t StoppedAt = 0;

    // Told of a record whose block count runs past the end of the file.
    std::function<void(uint64_t offset, uint32_t signature, uint64_t advance)> OnPastEnd;

    bool OnUrl(uint32_t, const CImagePosition& record) override {
        if (!Mark(record)) return false;
        if (OnLocation != nullptr) (*OnLocation)(LocationStart(record));
        return true;
    }
    bool OnRedirect(uint32_t, const CImagePosition& record) override { return Mark(record); }
    bool OnLeak(uint32_t, const CImagePosition& record) override { return Mark(record); }
    void OnNotIndexFile() override {}
    void OnDirectoryTableCut(uint32_t, uint32_t) override {}
    void OnRecordFault(uint32_t, uint64_t, const CImageView&, const std::string&) override {}
    void OnWalkEnded(const std::string&) override {}
    uint64_t FirstRecordOffset(const CImagePosition&) override { return Start; }
    uint64_t OnCountPastEnd(const CImagePosition& record, uint64_t advance) override {
        // The record the walk stops at is met again where it goes on.
        if (Stopped) return 1;
        const CImageView& view = record.GetView();
        uint32_t signature = view.Contains(record.GetOffset(), 4) ? view.ReadU32(record.GetOffset()) : 0;
        // A one-block record cut by the end is a damaged record, reported when it is read.
        if (advance > 1 && OnPastEnd) OnPastEnd(record.GetOffset(), signature, advance);
        return 1;
    }

private:
    bool Mark(const CImagePosition& record) {
        if (record.GetOffset() >= Until) {
            Stopped = true;
            StoppedAt = record.GetOffset();
            return false;
        }
        if (record.GetOffset() % BLOCK_SIZE == 0) Walked.Set(record.GetOffset() / BLOCK_SIZE);
        return true;
    }

    // Enough of the location's first bytes to tell its prefix.
    std::string_view LocationStart(const CImagePosition& record) const {
        const CImageView& view = record.GetView();
        uint32_t field = Version == EFormatVersion::V47 ? URL47_URL_OFFSET : UrlRecord::URL_OFFSET;
        uint64_t at = record.GetOffset() + field;
        if (!view.Contains(at, 4)) return std::string_view();
        at = record.GetOffset() + view.ReadU32(at);
        if (at >= view.GetLength()) return std::string_view();
        const char* start = reinterpret_cast<const char*>(view.GetData()) + at;
        size_t room = static_cast<size_t>(view.GetLength() - at);
        return std::string_view(start, strnlen(start, room < 32 ? room : 32));
    }

    CBlockSet& Walked;
    const std::function<void(std::string_view)>* OnLocation;
    EFormatVersion Version;
    uint64_t Start;  // where the walk begins
    uint64_t Until;
};

}  // namespace

CFileRecords::CFileRecords(const CImageView& view, EFormatVersion version)
    : View(view), Data(view.GetData()), Length(view.GetLength()), Version(version), Bitmap(view),
      Blocks(Length / BLOCK_SIZE + 1), Walked(Blocks), Named(Blocks), HashFlags(Blocks, 0) {}

bool CFileRecords::Find() {
    ReadHashTables();
    Walk(UINT64_MAX);
    FindRecordsInDeletedSpans(Blocks);
    return Complete;
}

void CFileRecords::FindAsNeeded(uint64_t stretch) {
    Stretch = stretch > 0 ? stretch : 1;
    ReadHashTables();
    HoldDamage = true;
    Searched = 0;
}

bool CFileRecords::FinishFind() {
    Ready(UINT64_MAX);
    HoldDamage = false;
    for (const auto& [offset, what] : Held)
        if (OnDamage) OnDamage(offset, what);
    Held.clear();
    return Complete;
}

void CFileRecords::FindAhead(uint64_t end) {
    // A stretch at a time; the blocks before the record the walk stopped at
    // are walked, and may be searched.
    while (Searched < end) {
        if (!WalkEnded) {
            uint64_t stretch = std::max<uint64_t>(end, Searched + Stretch);
            Walk(stretch > UINT64_MAX / BLOCK_SIZE ? UINT64_MAX : stretch * BLOCK_SIZE);
        }
        uint64_t walked = WalkEnded ? Blocks : WalkAt / BLOCK_SIZE;
        FindRecordsInDeletedSpans(walked);
        Searched = WalkEnded ? UINT64_MAX : walked;
    }
}

// The hash tables: every record an entry names.
void CFileRecords::ReadHashTables() {
    FirstHash = View.ReadU32(IndexHeader::FIRST_HASH_OFFSET);
    uint64_t tables = 0;
    bool chainWhole = ReadHashChain(
        View, FirstHash, [&](uint64_t) { ++tables; },
        [&](const CHashEntry& entry) {
            uint64_t offset = entry.RecordOffset;
            if (offset % BLOCK_SIZE == 0 && offset < Length) {
                Named.Set(offset / BLOCK_SIZE);
                HashFlags[offset / BLOCK_SIZE] = static_cast<uint8_t>(entry.Flags());
            } else {
                Unaligned.emplace_back(entry.RecordOffset, entry.Flags());
            }
        });
    NoTable = tables == 0;
    if (NoTable) {
        Damage(IndexHeader::FIRST_HASH_OFFSET,
               "the header's hash-table offset (" + std::to_string(FirstHash) +
                   ") names no hash table; records are found by the walk and the search of free blocks only, "
                   "and whether a hash entry names them is unknown");
    } else if (!chainWhole) {
        Damage(FirstHash, "the hash-table chain is damaged; records only a lost table names may be missing");
    }
    std::sort(Unaligned.begin(), Unaligned.end());
    Unaligned.erase(std::unique(Unaligned.begin(), Unaligned.end(),
                                [](const auto& a, const auto& b) { return a.first == b.first; }),
                    Unaligned.end());
}

// The linear walk: the listing's walker, from the record area, or from the
// first table when a small file puts its records before it (not when the
// header names no table at all).
void CFileRecords::Walk(uint64_t until) {
    if (WalkEnded) return;
    if (!WalkStarted) {
        WalkStarted = true;
        WalkAt = !NoTable && FirstHash < RECORD_AREA ? FirstHash : RECORD_AREA;
    }
    CFindingWalker walker(Walked, OnUrlLocation ? &OnUrlLocation : nullptr, Version, WalkAt, until);
    walker.OnPastEnd = [&](uint64_t at, uint32_t signature, uint64_t advance) {
        // Only this record is in doubt: the walk looks at the next block.
        Damage(at, std::string(RecordTypeText(signature)) + "'s block count (" + std::to_string(advance) +
                       ") runs past the end of the file (" + std::to_string(Length) +
                       " bytes); the walk goes on at the next block");
    };
    walker.WalkMemory(Data, static_cast<uint32_t>(Length));
    walker.EndWalk();
    if (walker.Stopped)
        WalkAt = walker.StoppedAt;
    else
        WalkEnded = true;
}

// An allocated block that begins with a record's signature is a record,
// whatever span a deleted record before it claims: a live record written
// over a deleted one's last blocks, which the walk steps over. With the hash
// tables gone, nothing else finds it. Only blocks outside every record in
// use (and every hash table) are taken, so that a record's own bytes are
// never read as another record. Each found is marked as the walk marks the
// records it meets.
void CFileRecords::FindRecordsInDeletedSpans(uint64_t end) {
    if (SearchEnded) return;
    uint64_t areaBlocks = Bitmap.GetBlockCount();
    uint64_t& covered = SearchCovered;  // end of the last record or table in use
    if (SearchBlock < RECORD_AREA / BLOCK_SIZE) SearchBlock = RECORD_AREA / BLOCK_SIZE;
    if (end > Blocks) end = Blocks;
    for (uint64_t& block = SearchBlock; block < end; ++block) {
        uint64_t at = block * BLOCK_SIZE;
        if ((at - RECORD_AREA) / BLOCK_SIZE >= areaBlocks || at + RecordHeader::SIZE > Length) {
            SearchEnded = true;
            break;
        }
        bool found = Walked.Test(block) || Named.Test(block);
        // Most blocks lie inside a record in use: nothing of theirs is read.
        if (!found && at < covered) continue;
        EBlockState state = Bitmap.StateAt(at);
        if (found) {
            // A deleted record claims no blocks.
            if (!Named.Test(block) && state == EBlockState::Free) continue;
        } else {
            if (state != EBlockState::Allocated) continue;
            uint32_t signature = View.ReadU32(at);
            if (IsReadableRecord(signature)) Walked.Set(block);
            else if (signature != RECORD_HASH) continue;
        }
        uint32_t count = View.ReadU32(at + RecordHeader::BLOCK_COUNT);
        uint64_t end = at + static_cast<uint64_t>(count ? count : 1) * BLOCK_SIZE;
        // A count past the end (reported by the walk) covers no later block.
        if (end > Length) end = at + BLOCK_SIZE;
        if (end > covered) covered = end;
    }
}

// The record's own blocks, ended before the next live record's: its texts end there.
CRecordBounds CFileRecords::BoundsOf(uint64_t at) {
    CRecordBounds bounds = OwnBlocks(View, at);
    uint64_t first = at / BLOCK_SIZE + 1;
    uint64_t last = (bounds.End - 1) / BLOCK_SIZE;
    Ready(last + 1);
    // NextLive moves forward only, as the records are met in order.
    if (NextLive < first) NextLive = first;
    while (NextLive <= last && NextLive < Blocks && !IsLive(NextLive)) ++NextLive;
    if (NextLive <= last && NextLive < Blocks) {
        bounds.End = NextLive * BLOCK_SIZE;
        bounds.EndIsLiveRecord = true;
    }  // else every block up to last is known not to be live
    return bounds;
}
