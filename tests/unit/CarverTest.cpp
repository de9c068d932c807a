/*
 * Checks that the carver finds index records by their position in an image, however the bytes
 * reach it. The tests plant records in zeros or random bytes, pass them through Feed and End or
 * CarveFile, and compare what the handler from Collect stored in a CFound with what was planted.
 * For real samples the expected offsets come from COffsetWalker, which walks the same file in
 * order, so two independent routes must agree. Random bytes use fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include "index/RecordPlausibility.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/fixtures/IndexImageBuilder.h"
#include "tests/fixtures/TestSupport.h"
#include "index/IndexFormat.h"
#include "index/IndexWalker.h"
#include "sources/Carver.h"

namespace {

// What a carve handed out: offset to length, and how often each offset came.
struct CFound {
    // Keyed by offset, so a second report of the same record would overwrite the first unseen;
    // Times is what shows a repeat.
    std::map<uint64_t, size_t> Lengths;
    std::map<uint64_t, int> Times;
    std::map<uint64_t, std::vector<uint8_t>> Bytes;
};

// The handler keeps a reference to found, which must therefore outlive the carver. The bytes are
// copied so that the checks after End do not depend on how long data stays valid.
CCarver::RecordHandler Collect(CFound& found) {
    return [&found](uint64_t offset, const uint8_t* data, size_t length) {
        found.Lengths[offset] = length;
        ++found.Times[offset];
        found.Bytes[offset].assign(data, data + length);
    };
}

std::vector<uint8_t> RandomBytes(size_t count, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(count);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

TEST(CarverTest, RecordsAcrossChunkEdgesAreFoundOnceWhateverTheReadSizes) {
    // Random bytes with records planted at 128-byte positions, some of which
    // straddle the carver's 64 KiB chunks; fed in reads of odd sizes.
    std::vector<uint8_t> data = RandomBytes(1 << 20, 7);
    std::vector<std::vector<uint8_t>> records = SomeCarvableRecords();
    std::map<uint64_t, size_t> planted;
    // 65536 - 128 = 65408 leaves 128 bytes before the first chunk edge, so a longer record crosses
    // it; the third place leaves 256 before the third edge. 500000 / 128 * 128 rounds down to
    // 499968, an aligned offset.
    const uint64_t positions[] = {0, 65536 - 128, 65536 * 3 - 256, 500000 / 128 * 128, (1 << 20) - 512};
    size_t n = 0;
    for (uint64_t at : positions) {
        const std::vector<uint8_t>& record = records[n++ % records.size()];
        // The last place has only 512 bytes behind it. A longer record is left out of planted too,
        // so the expectation stays in step with the data.
        if (at + record.size() > data.size()) continue;
        memcpy(data.data() + at, record.data(), record.size());
        planted[at] = record.size();
    }
    // Reads of 77 bytes are shorter than one 128-byte step, and 1000 is no multiple of it, so
    // reads begin at unaligned offsets; the 1 MiB read spans many chunks at once.
    for (size_t readSize : {size_t(1) << 20, size_t(4096), size_t(1000), size_t(77)}) {
        CFound found;
        CCarver carver(Collect(found), 65536);
        for (size_t at = 0; at < data.size(); at += readSize)
            carver.Feed(at, data.data() + at, std::min(readSize, data.size() - at));
        carver.End();
        EXPECT_EQ(found.Lengths, planted) << "reads of " << readSize;
        for (const auto& [offset, times] : found.Times) EXPECT_EQ(times, 1) << offset;
        for (const auto& [offset, bytes] : found.Bytes)
            EXPECT_EQ(0, memcmp(bytes.data(), data.data() + offset, bytes.size())) << offset;
        // Bytes looked at again around a chunk edge must not be counted twice.
        EXPECT_EQ(carver.BytesScanned(), data.size());
    }
}

TEST(CarverTest, OnlyPositionsAlignedInTheImageCountAndRunsDoNotJoin) {
    std::vector<std::vector<uint8_t>> records = SomeCarvableRecords();
    const std::vector<uint8_t>& redirect = records[1];
    // A record at absolute 4096 (aligned) in a run that begins at 4000, and
    // one at absolute 8032 (not a multiple of 128).
    std::vector<uint8_t> run(8192, 0);
    // 4000 + 96 = 4096 = 32 * 128, while 4000 + 4032 = 8032 lies between two multiples. Neither 96
    // nor 4032 is a multiple of 128, so a carver that aligned to the start of the run would miss
    // the first record.
    memcpy(run.data() + 96, redirect.data(), redirect.size());
    memcpy(run.data() + 4032, redirect.data(), redirect.size());
    CFound found;
    CCarver carver(Collect(found));
    carver.Feed(4000, run.data(), run.size());
    carver.End();
    EXPECT_EQ(found.Lengths, (std::map<uint64_t, size_t>{{4096, redirect.size()}}));

    // A record split over two runs that do not touch is not a record.
    CFound split;
    CCarver splitter(Collect(split));
    const std::vector<uint8_t>& url = records[0];
    splitter.Feed(0, url.data(), 256);
    splitter.Feed(1 << 20, url.data() + 256, url.size() - 256);
    splitter.End();
    EXPECT_TRUE(split.Lengths.empty());
    // The same two halves touching are.
    splitter.Feed(0, url.data(), 256);
    // Here 256 is exactly where the first half ended, so the run goes on. The same carver is used
    // after End and at a lower offset, so End must leave nothing of the earlier run behind.
    splitter.Feed(256, url.data() + 256, url.size() - 256);
    splitter.End();
    EXPECT_EQ(split.Lengths, (std::map<uint64_t, size_t>{{0, url.size()}}));
}

// 16 MiB holds 131072 aligned positions, and none may pass for a record.
TEST(CarverTest, RandomBytesGiveNoRecord) {
    std::vector<uint8_t> data = RandomBytes(16 << 20, 11);
    CFound found;
    CCarver carver(Collect(found), 1 << 20);
    carver.Feed(0, data.data(), data.size());
    carver.End();
    EXPECT_TRUE(found.Lengths.empty());
}

// Offsets of the records the linear walk reaches.
class COffsetWalker : public CIndexWalker {
public:
    std::set<uint64_t> Offsets;
    bool OnUrl(uint32_t, const CImagePosition& r) override { return Take(r); }
    bool OnRedirect(uint32_t, const CImagePosition& r) override { return Take(r); }
    bool OnLeak(uint32_t, const CImagePosition& r) override { return Take(r); }

private:
    // A set, so a record reached twice counts once and the order of the walk does not matter.
    bool Take(const CImagePosition& record) {
        Offsets.insert(record.GetOffset());
        return true;
    }
};

TEST(CarverTest, EveryRecordOfTheRealSamplesIsCarved) {
    std::string samples = SamplesDirectory();
    if (samples.empty()) GTEST_SKIP() << MISSING_SAMPLES;
    for (const char* name : {"content-ie5-index.dat", "history-ie5-index.dat", "mshist-index.dat"}) {
        std::vector<uint8_t> file = ReadWholeFile(samples + "/" + name);
        ASSERT_FALSE(file.empty()) << name;
        COffsetWalker walker;
        walker.WalkMemory(file.data(), static_cast<uint32_t>(file.size()));
        walker.EndWalk();
        ASSERT_FALSE(walker.Offsets.empty()) << name;

        // Placed at a sector boundary inside random bytes, as in free space.
        const uint64_t at = 512 * 1001;
        std::vector<uint8_t> disk = RandomBytes(at + file.size() + 4096, 3);
        memcpy(disk.data() + at, file.data(), file.size());
        CFound found;
        CTempFile image(disk, "free-space.bin");
        CCarver carver(Collect(found), 1 << 16);
        std::string error;
        // No End follows, unlike after Feed: CarveFile must have handed out the last record by the
        // time it returns.
        ASSERT_TRUE(CarveFile(image.Path(), carver, error)) << error;
        std::set<uint64_t> carved;
        // A false find in the random bytes ahead of the file wraps to a huge unsigned number,
        // which the walker cannot have, so the comparison still fails.
        for (const auto& entry : found.Lengths) carved.insert(entry.first - at);
        EXPECT_EQ(carved, walker.Offsets) << name;
    }
}

TEST(CarverTest, RealRecordsWithA1970ModificationTimeAreCarved) {
    // Servers give 1970-01-01 as a modification time; such records are genuine.
    std::string samples = SamplesDirectory();
    if (samples.empty()) GTEST_SKIP() << "no ../shared/samples/real";
    std::vector<uint8_t> file = ReadWholeFile(samples + "/content-ie5-index.dat");
    ASSERT_FALSE(file.empty());
    COffsetWalker walker;
    walker.WalkMemory(file.data(), static_cast<uint32_t>(file.size()));
    walker.EndWalk();
    const uint64_t epoch = FileTimeOf(1970, 1, 1);
    size_t changed = 0;
    // The offsets were gathered before any byte changes, so the edits cannot alter which records
    // are visited.
    for (uint64_t offset : walker.Offsets) {
        if (memcmp(file.data() + offset, "URL ", 4) != 0) continue;
        // Writes the time low byte first over the eight bytes at offset 8 of the record, leaving
        // the rest as the sample has it.
        for (int i = 0; i < 8; ++i) file[offset + 8 + i] = static_cast<uint8_t>(epoch >> (8 * i));
        ++changed;
        // The record's own block count, low byte first: bytes 02 00 give 2. Only two bytes are
        // read, enough for counts below 65536.
        uint32_t blocks = file[offset + 4] | file[offset + 5] << 8;
        EXPECT_EQ(CarvedRecordBlocks(CImageView(file.data(), static_cast<uint32_t>(file.size())), offset), blocks)
            << "record at " << offset;
    }
    // Guards against a loop that checked nothing. The number belongs to this sample and changes if
    // the sample is replaced.
    EXPECT_EQ(changed, 21u);
}

TEST(CarverTest, AFileThatCannotBeOpenedIsAnError) {
    CFound found;
    CCarver carver(Collect(found));
    std::string error;
    EXPECT_FALSE(CarveFile("/nonexistent/brindlewick/image.bin", carver, error));
    // Only the path is required in the message, so the rest of its wording may differ between
    // systems.
    EXPECT_NE(error.find("/nonexistent/brindlewick/image.bin"), std::string::npos);
}

}  // namespace
