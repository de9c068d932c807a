#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "index/IndexFormat.h"
#include "index/RecordPlausibility.h"
#include "sources/Origin.h"
#include "sources/SourceKind.h"
#include "sources/SourceStack.h"

namespace {

// ---------------------------------------------------------------------------
// The source path: one text a program can split back into its steps.

TEST(SourcePath, NamesEveryStepAndSplitsBack) {
    COrigin origin = COrigin().With({EStepKind::Image, "case/disk.E01"});
    COriginStep partition(EStepKind::Partition);
    partition.Id = 2;
    partition.Offset = 1048576;
    COriginStep store(EStepKind::Store);
    store.Id = 1;
    store.Count = 2;
    store.Created = "2013-12-03T06:35:09Z";
    COriginStep file(EStepKind::Member, "/Users/a b / c%2F/index.dat");
    file.Id = 72;
    file.Deleted = true;
    origin = origin.With(partition).With(store).With({EStepKind::FileSystem, "ntfs"}).With(file);

    EXPECT_EQ(origin.SourcePathText(),
              "case/disk.E01 / partition 2 at 1048576 / shadow copy 1 of 2 (2013-12-03T06:35:09Z) / ntfs / "
              "Users/a b %2F c%252F/index.dat (inode 72, deleted)");
    EXPECT_EQ(origin.SourcePathText(), origin.SourcePath());
    std::vector<std::string> steps = SplitSourcePath(origin.SourcePathText());
    ASSERT_EQ(steps.size(), 5u);
    EXPECT_EQ(steps[4], "Users/a b / c%2F/index.dat (inode 72, deleted)");
    // The fixed columns, filled from the chain.
    EXPECT_EQ(origin.ImagePath, "case/disk.E01");
    EXPECT_EQ(origin.PartitionOffset, 1048576);
    EXPECT_EQ(origin.Path, "/Users/a b / c%2F/index.dat");
    EXPECT_EQ(origin.Inode, 72);
    EXPECT_TRUE(origin.Deleted);
    EXPECT_TRUE(origin.InStore);
}

TEST(SourcePath, AFileOnDiskIsItsPath) {
    COrigin plain;
    plain.Path = "C:\\cases\\index.dat";
    EXPECT_EQ(plain.SourcePathText(), plain.Path);
    COrigin named = COrigin().With({EStepKind::File, "cases/100% done/index.dat"});
    EXPECT_EQ(named.Path, "cases/100% done/index.dat");
    EXPECT_EQ(SplitSourcePath(named.SourcePathText()), std::vector<std::string>{named.Path});
    COrigin carved = named.With({EStepKind::Carved});
    EXPECT_TRUE(carved.Carved);
    EXPECT_EQ(SplitSourcePath(carved.SourcePathText()).back(), "carved");
}

// ---------------------------------------------------------------------------
// A file told by its bytes.

std::vector<uint8_t> Bytes(size_t size, size_t at, const std::string& magic) {
    std::vector<uint8_t> bytes(size, 0);
    memcpy(bytes.data() + at, magic.data(), magic.size());
    return bytes;
}

TEST(RecognizeBytes, TellsEachKind) {
    std::string index(reinterpret_cast<const char*>(IndexHeader::SIGNATURE_TEST), IndexHeader::SIGNATURE_TEST_LENGTH);
    std::vector<uint8_t> mbr(512, 0);
    mbr[446 + 4] = 0x07;
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    std::vector<uint8_t> badMbr = mbr;
    badMbr[446] = 0x12;  // no boot flag has that value: no partition table
    const struct {
        std::vector<uint8_t> Head;
        ESourceKind Kind;
        const char* Looks;
    } cases[] = {
        {Bytes(4096, 0, index), ESourceKind::IndexFile, "an index file"},
        {Bytes(4096, 0, std::string("EVF\x09\x0d\x0a\xff\x00", 8)), ESourceKind::Image, "an E01 image"},
        {Bytes(4096, 0, "QFI\xfb"), ESourceKind::Qcow, "a qcow2 image"},
        {Bytes(4096, 0, "vhdxfile"), ESourceKind::Image, "a VHDX image"},
        {Bytes(4096, 0, "KDMV"), ESourceKind::Image, "a VMDK image"},
        {Bytes(4096, 0, "PK\x03\x04"), ESourceKind::Archive, "a zip archive"},
        {Bytes(4096, 0, "7z\xbc\xaf\x27\x1c"), ESourceKind::Archive, "a 7z archive"},
        {Bytes(4096, 257, "ustar"), ESourceKind::Archive, "a tar archive"},
        {Bytes(4096, 0, "\x1f\x8b\x08"), ESourceKind::Archive, "a gzip stream (a tar.gz)"},
        {Bytes(4096, 3, "NTFS    "), ESourceKind::RawDisk, "a raw NTFS volume"},
        {mbr, ESourceKind::RawDisk, "a raw disk image (an MBR partition table)"},
        {badMbr, ESourceKind::Other, "unknown bytes (it begins 00 00 00 00 00 00 00 00)"},
        {Bytes(4096, 0, "SQLite format 3"), ESourceKind::Other, "an SQLite database"},
        {{'h', 'i', '\n'}, ESourceKind::Other, "a text file"},
        {{}, ESourceKind::Other, "an empty file"},
        // A magic cut short by the file's end is not taken for the whole.
        {{'Q', 'F', 'I'}, ESourceKind::Other, "a text file"},
    };
    for (const auto& c : cases) {
        CSourceKind kind = RecognizeBytes(c.Head.data(), c.Head.size());
        EXPECT_EQ(kind.Kind, c.Kind) << c.Looks;
        EXPECT_EQ(kind.Looks, c.Looks);
    }
    // A fixed VHD keeps its footer only at the end.
    std::vector<uint8_t> tail = Bytes(512, 0, "conectix");
    std::vector<uint8_t> head(4096, 0);
    EXPECT_EQ(RecognizeBytes(head.data(), head.size(), tail.data(), tail.size()).Kind, ESourceKind::Image);
    EXPECT_FALSE(RecognizeBytes(head.data(), head.size()).IsContainer());
}

TEST(CollectedMemberPath, DecodesACollectorsNames) {
    const struct {
        const char* Member;
        const char* Path;
    } cases[] = {
        {"uploads/auto/C%3A/Users/alice/AppData/Local/index.dat", "C:/Users/alice/AppData/Local/index.dat"},
        {"uploads/ntfs/%5C%5C.%5CC%3A/Users/Temporary%20Internet%20Files/index.dat",
         "C:/Users/Temporary Internet Files/index.dat"},
        {"C%3a/x/index.dat", "C:/x/index.dat"},
        // A name with no encoded drive is kept as the archive has it.
        {"Users/100%25/index.dat", "Users/100%25/index.dat"},
        {"C/Users/bob/index.dat", "C/Users/bob/index.dat"},
        // A broken escape stays as it is.
        {"C%3A/a%zz/index.dat", "C:/a%zz/index.dat"},
    };
    for (const auto& c : cases) EXPECT_EQ(CollectedMemberPath(c.Member), c.Path) << c.Member;
}

// ---------------------------------------------------------------------------
// The driver, over layers held in memory.

std::vector<uint8_t> IndexBytes(char tag) {
    std::vector<uint8_t> bytes(4096, static_cast<uint8_t>(tag));
    memcpy(bytes.data(), INDEX_FILE_MAGIC, INDEX_FILE_MAGIC_LENGTH);
    return bytes;
}

class CMemoryLayer : public CLayer {
public:
    struct CHeld {
        CLayerFile File;
        std::vector<uint8_t> Bytes;
    };
    explicit CMemoryLayer(COrigin origin) : CLayer(std::move(origin)) {}

    void Add(const std::string& path, std::vector<uint8_t> bytes, bool deleted = false, int64_t id = -1) {
        CHeld held;
        held.File.Path = path;
        held.File.Name = path.substr(path.find_last_of('/') + 1);
        held.File.Size = bytes.size();
        held.File.Deleted = deleted;
        held.File.Id = id;
        held.File.Handle = Files.size();
        held.Bytes = std::move(bytes);
        Files.push_back(std::move(held));
    }

    bool HoldsFiles() const override { return !Files.empty(); }
    bool ListFiles(const std::function<bool(const CLayerFile&)>& onFile, const CLayerReport&) override {
        for (const CHeld& held : Files)
            if (!onFile(held.File)) break;
        return true;
    }
    int64_t ReadFile(const CLayerFile& file, uint64_t offset, uint8_t* buffer, size_t length,
                     std::string&) override {
        const std::vector<uint8_t>& bytes = Files[file.Handle].Bytes;
        if (offset >= bytes.size()) return 0;
        size_t count = std::min<size_t>(length, bytes.size() - offset);
        memcpy(buffer, bytes.data() + offset, count);
        ++Reads;
        return static_cast<int64_t>(count);
    }
    bool OpenChildren(std::vector<std::unique_ptr<CLayer>>& children, const CLayerReport&) override {
        for (auto& child : Children) children.push_back(std::move(child));
        Children.clear();
        return true;
    }

    std::vector<CHeld> Files;
    std::vector<std::unique_ptr<CLayer>> Children;
    int Reads = 0;
};

struct CRun {
    std::vector<std::pair<std::string, char>> Files;  // source path, first byte after the magic
    std::vector<std::string> Reports;
    std::vector<std::string> Layers;
    CStackHandlers Handlers() {
        CStackHandlers handlers;
        handlers.IndexFile = [this](const COrigin& origin, const uint8_t* data, uint64_t length) {
            Files.emplace_back(origin.SourcePathText() + (origin.InStore ? " [store]" : "") +
                                   (origin.ViewKey.empty() ? "" : " [view " + origin.ViewKey + "]"),
                               length > INDEX_FILE_MAGIC_LENGTH ? static_cast<char>(data[INDEX_FILE_MAGIC_LENGTH]) : 0);
            return true;
        };
        handlers.Report = [this](const COrigin& where, const std::string& what) {
            Reports.push_back(where.SourcePathText() + ": " + what);
        };
        handlers.LayerOpened = [this](const CLayer& layer) { Layers.push_back(layer.GetOrigin().SourcePathText()); };
        return handlers;
    }
};

// A disk whose volume holds a file system and two stores, each with the same file.
std::unique_ptr<CLayer> Disk() {
    COrigin top = COrigin().With({EStepKind::Image, "disk.E01"});
    auto image = std::make_unique<CMemoryLayer>(top);
    COriginStep partition(EStepKind::Partition);
    partition.Id = 1;
    partition.Offset = 512;
    auto volume = std::make_unique<CMemoryLayer>(top.With(partition));
    auto live = std::make_unique<CMemoryLayer>(volume->GetOrigin().With({EStepKind::FileSystem, "ntfs"}));
    live->Add("/Users/a/index.dat", IndexBytes('L'), false, 72);
    // Two names of one file: read once, by the allocated one.
    live->Add("/Users/a/old/index.dat", IndexBytes('L'), true, 72);
    // Deleted under another name, and beginning as an index file: read.
    live->Add("/$OrphanFiles/OrphanFile-90", IndexBytes('O'), true, 90);
    // Allocated under another name: not looked at.
    live->Add("/Users/a/copy.bin", IndexBytes('X'), false, 91);
    // Named but not an index file any more: handed on all the same, deleted
    // or not, for the exporter to judge and carve.
    live->Add("/Users/b/index.dat", std::vector<uint8_t>(4096, 0), true, 92);
    live->Add("/Users/c/index.dat", std::vector<uint8_t>(4096, 0), false, 93);
    volume->Children.push_back(std::move(live));
    for (int id : {2, 1}) {
        COriginStep step(EStepKind::Store);
        step.Id = id;
        step.Count = 2;
        auto store = std::make_unique<CMemoryLayer>(volume->GetOrigin().With(step));
        auto system = std::make_unique<CMemoryLayer>(store->GetOrigin().With({EStepKind::FileSystem, "ntfs"}));
        system->Add("/Users/a/index.dat", IndexBytes(static_cast<char>('0' + id)), false, 72);
        store->Children.push_back(std::move(system));
        volume->Children.push_back(std::move(store));
    }
    image->Children.push_back(std::move(volume));
    return image;
}

std::unique_ptr<CLayer> OpenDiskRaw(const std::string&, const COrigin&, std::string&) { return Disk(); }

TEST(SourceStack, WalksEveryLayerAndNamesEachFileByItsPath) {
    CRun run;
    CSourceStack stack(run.Handlers());
    stack.OpenRawImageLayer = OpenDiskRaw;
    bool opened = false;
    EXPECT_TRUE(stack.ExportPath("disk.E01", true, &opened));
    EXPECT_TRUE(opened);
    const std::string volume = "disk.E01 / partition 1 at 512";
    std::vector<std::pair<std::string, char>> want = {
        {volume + " / ntfs / Users/a/index.dat (inode 72) [view " + volume + "]", 'L'},
        {volume + " / ntfs / Users/c/index.dat (inode 93) [view " + volume + "]", '\0'},
        {volume + " / ntfs / $OrphanFiles/OrphanFile-90 (inode 90, deleted) [view " + volume + "]", 'O'},
        {volume + " / ntfs / Users/b/index.dat (inode 92, deleted) [view " + volume + "]", '\0'},
        // The stores after the live view, as the volume gave them (newest first).
        {volume + " / shadow copy 2 of 2 / ntfs / Users/a/index.dat (inode 72) [store] [view " + volume + "]", '2'},
        {volume + " / shadow copy 1 of 2 / ntfs / Users/a/index.dat (inode 72) [store] [view " + volume + "]", '1'},
    };
    EXPECT_EQ(run.Files, want);
    EXPECT_EQ(run.Reports, std::vector<std::string>{});
    EXPECT_EQ(run.Layers.size(), 7u);
    EXPECT_EQ(stack.GetFilesFound(), 6u);
}

TEST(SourceStack, ShadowCopiesCanBeLeftOutOrReadAlone) {
    for (EShadowCopies which : {EShadowCopies::None, EShadowCopies::Only}) {
        CRun run;
        CSourceStack stack(run.Handlers());
        stack.OpenRawImageLayer = OpenDiskRaw;
        stack.ShadowCopies = which;
        stack.ExportPath("disk.E01", true);
        std::string files;
        for (const auto& file : run.Files) files += file.second;
        EXPECT_EQ(files, which == EShadowCopies::None ? std::string("L\0O\0", 4) : std::string("21"));
    }
}

TEST(SourceStack, AnUnknownFileSaysWhatItLooksLike) {
    CRun run;
    CSourceStack stack(run.Handlers());
    std::string path = ::testing::TempDir() + "bw-source-stack-text.bin";
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    fputs("some notes\n", file);
    fclose(file);
    EXPECT_FALSE(stack.ExportPath(path, false));
    ASSERT_EQ(run.Reports.size(), 1u);
    EXPECT_NE(run.Reports[0].find(path + ": not an index file; skipped (it looks like a text file; give "),
              std::string::npos)
        << run.Reports[0];
    remove(path.c_str());
}

}  // namespace
