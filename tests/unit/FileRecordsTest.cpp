#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "index/FileRecords.h"
#include "index/HeaderReader.h"
#include "tests/fixtures/StoreImageBuilder.h"

namespace {

struct CFound {
    std::vector<CFoundRecord> Records;
    std::vector<std::pair<uint64_t, std::string>> Damage;
    bool Complete = false;
};

bool SameRecord(const CFoundRecord& a, const CFoundRecord& b) {
    return a.Offset == b.Offset && a.HoldsRecord == b.HoldsRecord && a.State == b.State && a.HashNamed == b.HashNamed &&
           a.HashFlags == b.HashFlags && a.Allocated == b.Allocated && a.Bounds.End == b.Bounds.End &&
           a.Bounds.EndIsLiveRecord == b.Bounds.EndIsLiveRecord;
}

// Every record the file holds, as the index finds them; take says which to
// take (by offset), all by default. Stretch: found in steps of that many
// blocks (FindAsNeeded), 0: found whole first (Find).
template <class Take>
CFound FindAllIn(const std::vector<uint8_t>& image, Take take, uint64_t stretch) {
    CImageView view(image.data(), static_cast<uint32_t>(image.size()));
    CFileRecords records(view, ReadIndexHeader(view).Version);
    CFound found;
    records.OnDamage = [&](uint64_t offset, const std::string& what) { found.Damage.emplace_back(offset, what); };
    if (stretch == 0)
        found.Complete = records.Find();
    else
        records.FindAsNeeded(stretch);
    size_t damageBefore = found.Damage.size();
    records.ForEach([&](const CFoundRecord& record) {
        found.Records.push_back(record);
        return take(record.Offset);
    });
    // The walk's reports wait for the end of the finding.
    if (stretch != 0) {
        EXPECT_EQ(found.Damage.size(), damageBefore);
        found.Complete = records.FinishFind();
    }
    return found;
}

// Each file is also found in steps, walked a few blocks at a time: the
// same records, reports and verdict.
template <class Take>
CFound FindAll(const std::vector<uint8_t>& image, Take take) {
    CFound whole = FindAllIn(image, take, 0);
    for (uint64_t stretch : {1, 2, 3, 7, 64}) {
        CFound steps = FindAllIn(image, take, stretch);
        EXPECT_TRUE(steps.Records.size() == whole.Records.size() &&
                    std::equal(steps.Records.begin(), steps.Records.end(), whole.Records.begin(), SameRecord))
            << "found in steps of " << stretch << " blocks";
        EXPECT_EQ(steps.Damage, whole.Damage) << "found in steps of " << stretch << " blocks";
        EXPECT_EQ(steps.Complete, whole.Complete) << "found in steps of " << stretch << " blocks";
    }
    return whole;
}

CFound FindAll(const std::vector<uint8_t>& image) {
    return FindAll(image, [](uint64_t) { return true; });
}

CStoreRecord At(uint32_t block, const char* url, bool allocated = true, bool named = true) {
    CStoreRecord record;
    record.Block = block;
    record.Url = url;
    record.Allocated = allocated;
    record.Named = named;
    return record;
}

}  // namespace

// Live, deleted and hash-only records, each once, in the order of their
// offsets, with what the hash tables and the bitmap say of each.
TEST(FileRecords, EveryRecordOnceWithItsState) {
    CStoreRecord stale = At(34, "http://stale/", false, false);
    stale.BlockCountField = 10;  // covers the next blocks: the walk steps over them
    CStoreRecord redirect = At(44, "http://redirected/");
    redirect.Signature = "REDR";
    redirect.Blocks = 1;
    auto image = CStoreImageBuilder()
                     .Add(At(32, "http://live/"))
                     .Add(stale)
                     .Add(At(36, "http://deleted-in-free-blocks/", false, false))
                     .Add(At(38, "http://only-a-hash-entry-names-me/"))
                     .Add(redirect)
                     .Build();
    CFound found = FindAll(image);
    EXPECT_TRUE(found.Complete);
    EXPECT_TRUE(found.Damage.empty());
    struct {
        uint32_t Block;
        ERecordState State;
        EFlag Named, Allocated;
    } expected[] = {
        {32, ERecordState::Live, EFlag::Yes, EFlag::Yes},
        {34, ERecordState::Deleted, EFlag::No, EFlag::No},
        {36, ERecordState::Deleted, EFlag::No, EFlag::No},
        {38, ERecordState::HashOnly, EFlag::Yes, EFlag::Yes},
        {44, ERecordState::Live, EFlag::Yes, EFlag::Yes},
    };
    ASSERT_EQ(found.Records.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const CFoundRecord& record = found.Records[i];
        SCOPED_TRACE(expected[i].Block);
        EXPECT_EQ(record.Offset, CStoreImageBuilder::OffsetOf(expected[i].Block));
        EXPECT_TRUE(record.HoldsRecord);
        EXPECT_EQ(record.State, expected[i].State);
        EXPECT_EQ(record.HashNamed, expected[i].Named);
        EXPECT_EQ(record.Allocated, expected[i].Allocated);
    }
    // The stale record's texts end where the next live record begins, not
    // where its block count says.
    EXPECT_EQ(found.Records[1].Bounds.End, CStoreImageBuilder::OffsetOf(38));
    EXPECT_TRUE(found.Records[1].Bounds.EndIsLiveRecord);
    EXPECT_EQ(found.Records[0].Bounds.End, CStoreImageBuilder::OffsetOf(34));
    EXPECT_FALSE(found.Records[0].Bounds.EndIsLiveRecord);
}

// A hash entry that names a place without a record is met there, on the
// block grid or off it, so that the caller can say so.
TEST(FileRecords, ANamedPlaceWithoutARecordIsMet) {
    uint32_t onGrid = CStoreImageBuilder::OffsetOf(40), offGrid = CStoreImageBuilder::OffsetOf(41) + 8;
    auto image = CStoreImageBuilder().Add(At(32, "http://live/")).NameOffset(onGrid).NameOffset(offGrid).Build();
    CFound found = FindAll(image);
    ASSERT_EQ(found.Records.size(), 3u);
    EXPECT_TRUE(found.Records[0].HoldsRecord);
    EXPECT_EQ(found.Records[1].Offset, onGrid);
    EXPECT_FALSE(found.Records[1].HoldsRecord);
    EXPECT_EQ(found.Records[2].Offset, offGrid);
    EXPECT_FALSE(found.Records[2].HoldsRecord);
}

// Without a hash table nothing can be said to be named: the finding says
// so, and still finds the records by the walk.
TEST(FileRecords, WithoutAHashTableWhetherNamedIsUnknown) {
    auto image = CStoreImageBuilder().Add(At(32, "http://live/")).Build();
    std::memset(image.data() + 0x20, 0, 4);  // the header's first hash-table offset
    CFound found = FindAll(image);
    EXPECT_FALSE(found.Complete);
    ASSERT_EQ(found.Damage.size(), 1u);
    EXPECT_EQ(found.Damage[0].first, 0x20u);
    EXPECT_NE(found.Damage[0].second.find("names no hash table"), std::string::npos) << found.Damage[0].second;
    ASSERT_EQ(found.Records.size(), 1u);
    EXPECT_EQ(found.Records[0].State, ERecordState::Live);
    EXPECT_EQ(found.Records[0].HashNamed, EFlag::Unknown);
}

// A record the caller leaves out covers no blocks: the free blocks its
// count claims are searched for deleted records as if it were not there.
TEST(FileRecords, ARecordLeftOutCoversNoBlocks) {
    CStoreRecord wide = At(32, "http://wide/");
    wide.BlockCountField = 8;
    auto image = CStoreImageBuilder().Add(wide).Add(At(36, "http://deleted/", false, false)).Build();
    uint32_t wideAt = CStoreImageBuilder::OffsetOf(32);
    EXPECT_EQ(FindAll(image).Records.size(), 1u);
    CFound leftOut = FindAll(image, [&](uint64_t offset) { return offset != wideAt; });
    ASSERT_EQ(leftOut.Records.size(), 2u);
    EXPECT_EQ(leftOut.Records[1].Offset, CStoreImageBuilder::OffsetOf(36));
    EXPECT_EQ(leftOut.Records[1].State, ERecordState::Deleted);
}

// A block count that runs past the end of the file is damage at that
// record; the walk goes on at the next block and finds the record there.
TEST(FileRecords, ACountPastTheEndIsReportedAndTheWalkGoesOn) {
    CStoreRecord runaway = At(32, "http://runaway/");
    runaway.BlockCountField = 100000;
    auto image = CStoreImageBuilder().Add(runaway).Add(At(34, "http://next/", true, false)).Build();
    CFound found = FindAll(image);
    EXPECT_FALSE(found.Complete);
    ASSERT_EQ(found.Damage.size(), 1u);
    EXPECT_EQ(found.Damage[0].first, CStoreImageBuilder::OffsetOf(32));
    EXPECT_NE(found.Damage[0].second.find("URL record's block count (100000) runs past the end"), std::string::npos)
        << found.Damage[0].second;
    ASSERT_EQ(found.Records.size(), 2u);
    EXPECT_EQ(found.Records[1].State, ERecordState::Live);
    EXPECT_EQ(found.Records[1].HashNamed, EFlag::No);
}
