// The carve of a container's free runs beside its search: whatever the twin
// stack could give (every run, some, none: a read that fails, a read
// reported as damaged, the bound of the records held), the export is the
// one the carve after the search makes, byte for byte, reports included.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "export/Exporter.h"
#include "export/ImageExport.h"
#include "export/formats/Writers.h"
#include "platform/Threads.h"
#include "tests/fixtures/IndexImageBuilder.h"
#include "tests/fixtures/TestSupport.h"

namespace {

constexpr uint64_t DISK_BYTES = 1 << 20;
constexpr uint64_t FILE_AT = 64 * 1024;  // a deleted index file, its blocks free

// What one case's layers do besides reading: where a read fails, where a
// read is reported (as an image's checks report a chunk that fails its
// checksum, once per handle), the free runs.
struct CDiskCase {
    const char* Name;
    CByteRange Unreadable{0, 0};
    CByteRange Damaged{0, 0};
    uint64_t MostHeld = uint64_t(64) << 20;
    ECarve Carve = ECarve::Unallocated;
    // The search's reads met damage, said at the next read of the layer's bytes.
    bool MetInSearch = false;
    // The listing lost a name: the free runs are then the whole layer.
    bool NamesLost = false;
    // The walk of the free runs stops early, said.
    bool WalkStops = false;
};

struct CDisk {
    std::vector<uint8_t> Bytes;
    uint64_t FileLength = 0;
    std::vector<CByteRange> Runs;
    size_t Planted = 0;  // records carved outside the index file's blocks
    const CDiskCase* Case = nullptr;
};
const CDisk* TheDisk = nullptr;

bool Overlaps(const CByteRange& range, uint64_t offset, size_t length) {
    return range.Start < range.End && range.Start < offset + length && offset < range.End;
}

// A file system whose bytes are the disk's: one deleted index file, its free runs.
class CDiskFileSystem : public CLayer {
public:
    explicit CDiskFileSystem(const COrigin& parent) : CLayer(parent.With({EStepKind::FileSystem, "fat32"})) {}
    bool OpenChildren(std::vector<std::unique_ptr<CLayer>>&, const CLayerReport& report) override {
        Report = report;
        return true;
    }
    bool HoldsFiles() const override { return true; }
    bool ListFiles(const std::function<bool(const CLayerFile&)>& onFile, const CLayerReport&) override {
        CLayerFile file;
        file.Path = "/Users/a/index.dat";
        file.Name = "index.dat";
        file.Size = TheDisk->FileLength;
        file.Deleted = true;
        file.Id = 7;
        onFile(file);
        Listed = true;
        return true;
    }
    bool CarvedWhole() const override { return TheDisk->Case->NamesLost && Listed; }
    int64_t ReadFile(const CLayerFile& file, uint64_t offset, uint8_t* buffer, size_t length,
                     std::string&) override {
        if (offset >= file.Size) return 0;
        size_t count = static_cast<size_t>(std::min<uint64_t>(length, file.Size - offset));
        memcpy(buffer, TheDisk->Bytes.data() + FILE_AT + offset, count);
        return static_cast<int64_t>(count);
    }
    bool UseFile(const CLayerFile& file, const std::function<void(const uint8_t*, uint64_t)>& use,
                 std::string& error) override {
        // Its blocks: whole clusters of 4096 bytes.
        Used.push_back({FILE_AT, FILE_AT + (file.Size + 4095) / 4096 * 4096});
        if (TheDisk->Case->MetInSearch) MetBefore = true;
        return CLayer::UseFile(file, use, error);
    }
    std::vector<CByteRange> UsedFileRanges() const override { return Used; }
    uint64_t Size() const override { return TheDisk->Bytes.size(); }
    bool Read(uint64_t offset, uint8_t* buffer, size_t length, std::string& error) override {
        if (offset > Size() || length > Size() - offset) {
            error = "a read past the end";
            return false;
        }
        if (Overlaps(TheDisk->Case->Unreadable, offset, length)) {
            error = "the disk could not be read at offset " + std::to_string(offset) + ", " + std::to_string(length) +
                    " bytes";
            return false;
        }
        if (MetBefore) {
            MetBefore = false;
            Report(Origin, "bytes met in the search fail their checksum");
        }
        if (!DamageSaid && Overlaps(TheDisk->Case->Damaged, offset, length)) {
            DamageSaid = true;
            Report(Origin, "bytes " + std::to_string(TheDisk->Case->Damaged.Start) + " fail their checksum");
        }
        memcpy(buffer, TheDisk->Bytes.data() + offset, length);
        return true;
    }
    bool HasFreeRuns() const override { return true; }
    bool FreeRuns(const std::function<void(uint64_t, uint64_t)>& onRun, const CLayerReport& report) override {
        return FreeRunsGrowing(onRun, nullptr, report);
    }
    // A walk that takes its time: each run told as it grows, a few kilobytes
    // at a time, so that the carve beside reads runs still being walked.
    bool FreeRunsGrowing(const std::function<void(uint64_t, uint64_t)>& onRun,
                         const std::function<void(uint64_t, uint64_t)>& growing, const CLayerReport& report) override {
        if (CarvedWhole()) {
            onRun(0, Size());
            return true;
        }
        for (const CByteRange& run : TheDisk->Runs) {
            if (growing)
                for (uint64_t walked = 3000; walked < run.End - run.Start; walked += 5000) {
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                    growing(run.Start, walked);
                }
            onRun(run.Start, run.End - run.Start);
        }
        if (TheDisk->Case->WalkStops) report(Origin, "the walk of its unallocated blocks stopped");
        return !TheDisk->Case->WalkStops;
    }

private:
    CLayerReport Report;
    std::vector<CByteRange> Used;
    bool DamageSaid = false;
    bool MetBefore = false;
    bool Listed = false;
};

class CDiskImage : public CLayer {
public:
    CDiskImage() : CLayer(COrigin().With({EStepKind::Image, "disk.raw"})) {}
    uint64_t Size() const override { return TheDisk->Bytes.size(); }
    bool Read(uint64_t offset, uint8_t* buffer, size_t length, std::string& error) override {
        if (offset > Size() || length > Size() - offset) {
            error = "a read past the end";
            return false;
        }
        memcpy(buffer, TheDisk->Bytes.data() + offset, length);
        return true;
    }
    bool OpenChildren(std::vector<std::unique_ptr<CLayer>>& children, const CLayerReport&) override {
        children.push_back(std::make_unique<CDiskFileSystem>(Origin));
        return true;
    }
};

std::unique_ptr<CLayer> OpenDisk(const std::string&, const COrigin&, std::string&) {
    return std::make_unique<CDiskImage>();
}

void MakeDisk(CDisk& disk) {
    disk.Bytes.assign(DISK_BYTES, 0);
    CUrlFields visit;
    visit.Url = "Visited: alice@http://example.org/kept";
    visit.EntryTime = FileTimeOf(2015, 1, 2, 3, 4, 5);
    CIndexImageBuilder builder;
    builder.UnreadBytes(0).Url(visit).Url(visit).Redirect("http://example.org/gone");
    std::vector<uint8_t> file = builder.Build();
    memcpy(disk.Bytes.data() + FILE_AT, file.data(), file.size());
    disk.FileLength = file.size();
    std::vector<std::vector<uint8_t>> records = SomeCarvableRecords();
    // One that begins in the slack of the index file's last cluster: a scan
    // that stops at the file's blocks does not find it.
    uint64_t fileEnd = FILE_AT + (file.size() + 4095) / 4096 * 4096;
    ASSERT_GT(records[0].size(), 256u);
    ASSERT_LE(file.size() + 256, fileEnd - FILE_AT);
    memcpy(disk.Bytes.data() + fileEnd - 256, records[0].data(), records[0].size());
    // In every run, many in the last.
    std::vector<uint64_t> places = {8 * 1024, 300 * 1024, 520 * 1024, 700 * 1024};
    for (uint64_t at = 800 * 1024; at + 4096 < DISK_BYTES; at += 2048) places.push_back(at);
    for (size_t n = 0; n < places.size(); ++n) {
        const std::vector<uint8_t>& record = records[n % records.size()];
        memcpy(disk.Bytes.data() + places[n], record.data(), record.size());
    }
    disk.Planted = places.size();
    disk.Runs = {{4096, 32 * 1024}, {48 * 1024, 400 * 1024}, {512 * 1024, 600 * 1024}, {640 * 1024, DISK_BYTES}};
}

struct CResult {
    std::string Output, Report;
    bool Whole = false;
    uint64_t RunsTaken = 0;
    uint64_t ReadsWhileWalking = 0;
};

CResult Export(const CDiskCase& diskCase, bool beside) {
    CResult result;
    FILE* out = OpenTempStream();
    FILE* report = OpenTempStream();
    if (out == nullptr || report == nullptr) {
        ADD_FAILURE() << "no temporary file";
        return result;
    }
    {
        COutputSink sink(out);
        CTextEncoder encoder(nullptr, true);
        CCsvWriter writer(sink, encoder);
        CExporter exporter(writer, CExportOptions(), report);
        CImageProgress progress(false);
        CSourceStack stack(StackHandlers(exporter, progress));
        stack.OpenRawImageLayer = OpenDisk;
        CCarveBesideSettings settings;
        settings.On = beside;
        settings.MostHeldBytes = diskCase.MostHeld;
        settings.RunsTaken = &result.RunsTaken;
        settings.WalkStepBytes = 4096;
        settings.ReadsWhileWalking = &result.ReadsWhileWalking;
        writer.Begin();
        exporter.DropCarvedRepeats();
        result.Whole = ExportSource("disk.raw", true, diskCase.Carve, stack, exporter, progress, nullptr, settings);
        writer.End();
        EXPECT_TRUE(sink.Finish());
    }
    auto readBack = [](FILE* file) {
        std::string text;
        fflush(file);
        fseek(file, 0, SEEK_SET);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
        fclose(file);
        return text;
    };
    result.Output = readBack(out);
    result.Report = readBack(report);
    return result;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
    return count;
}

TEST(CarveBeside, TheExportIsTheCarveAfterTheSearchWhateverTheTwinCouldGive) {
    const CDiskCase cases[] = {
        {"every run beside"},
        {"a read that fails in the third run", {520 * 1024, 520 * 1024 + 1}},
        {"a read reported in the second run", {}, {300 * 1024, 300 * 1024 + 1}},
        {"the records held past the bound", {}, {}, 4096},
        {"nothing held at all", {}, {}, 1},
        {"the whole disk", {}, {}, uint64_t(64) << 20, ECarve::All},
        {"damage the search met", {}, {}, uint64_t(64) << 20, ECarve::Unallocated, true},
        {"a name lost in the search", {}, {}, uint64_t(64) << 20, ECarve::Unallocated, false, true},
        {"a walk of the free runs that stops", {}, {}, uint64_t(64) << 20, ECarve::Unallocated, false, false, true},
    };
    CDisk disk;
    MakeDisk(disk);
    ASSERT_GT(disk.Planted, 50u);
    TheDisk = &disk;
    bool sideBySide = BRINDLEWICK_THREADS && UsableProcessorCount() > 1;
    uint64_t readsWhileWalking = 0;
    for (const CDiskCase& diskCase : cases) {
        SCOPED_TRACE(diskCase.Name);
        disk.Case = &diskCase;
        CResult after = Export(diskCase, false);
        CResult beside = Export(diskCase, true);
        EXPECT_EQ(after.RunsTaken, 0u);
        EXPECT_EQ(beside.Output, after.Output);
        EXPECT_EQ(beside.Report, after.Report);
        EXPECT_EQ(beside.Whole, after.Whole);
        // The index file's three records and the planted ones outside its
        // blocks; the one that runs into them is not carved.
        size_t rows = Count(after.Output, "\n") - 1;
        bool unreadable = diskCase.Unreadable.End != 0, damaged = diskCase.Damaged.End != 0;
        if (!unreadable) {
            EXPECT_EQ(rows, 3 + disk.Planted) << after.Report;
        } else {
            EXPECT_NE(after.Report.find("could not be read at offset"), std::string::npos) << after.Report;
            EXPECT_FALSE(after.Whole);
        }
        EXPECT_EQ(Count(after.Output, "Visited: alice@http://example.org/kept"), 2u);
        EXPECT_EQ(Count(after.Report, "walk of its unallocated blocks stopped"), diskCase.WalkStops ? 1u : 0u);
        EXPECT_EQ(Count(after.Report, "fail their checksum"), (damaged ? 1u : 0u) + (diskCase.MetInSearch ? 1u : 0u))
            << after.Report;
        EXPECT_EQ(after.ReadsWhileWalking, 0u);
        readsWhileWalking += beside.ReadsWhileWalking;
        if (!sideBySide) continue;
        // What the twin gave: every run, or those before the one it could not give alike.
        size_t runs = diskCase.Carve == ECarve::All ? 1 : disk.Runs.size();
        if (diskCase.NamesLost) {
            // Its runs are no longer the twin's: carved after the search.
            EXPECT_EQ(beside.RunsTaken, 0u);
        } else if (unreadable) {
            EXPECT_EQ(beside.RunsTaken, 2u);
        } else if (damaged) {
            EXPECT_EQ(beside.RunsTaken, 1u);
        } else if (diskCase.MostHeld <= 4096) {
            EXPECT_LT(beside.RunsTaken, runs);
        } else {
            EXPECT_EQ(beside.RunsTaken, runs);
        }
    }
    // The twin carved runs while they were still being walked, a few times
    // over the cases (the walk waits 200 microseconds a step).
    if (sideBySide) EXPECT_GT(readsWhileWalking, 0u);
    TheDisk = nullptr;
}

}  // namespace
