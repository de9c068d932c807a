/*
 * Tests the path of a cached copy from the listing of a cache folder to the file written for it.
 * CCopyFolder and HostCopyLookup turn a name from an index record into a listed file, SafeFileName
 * and ExtractFolderAllowed decide what may be written where, and VisitRecordTimes adds the copy's
 * times to the record's. CCachedCopyWriter joins these: it is opened, takes records, writes their
 * copies and passes each record on to the writer it wraps, and Finish ends the run. Small fake
 * layers and writers stand in for a damaged disk and an output format, and the tests that need
 * real files build them under the temporary folder and remove them at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "export/CachedCopyWork.h"
#include "export/formats/JsonText.h"
#include "export/formats/RecordFieldList.h"
#include "export/formats/RecordTimes.h"
#include "index/IndexFormat.h"
#include "sources/CachedCopies.h"

namespace fs = std::filesystem;

namespace {

// The name is what follows the last slash: "/s/AB/x.gif" gives "x.gif". A path without a slash is
// its own name, since npos + 1 wraps to 0.
CLayerFile Listed(const std::string& path, bool deleted, int64_t id) {
    CLayerFile file;
    file.Path = path;
    file.Name = path.substr(path.find_last_of('/') + 1);
    file.Deleted = deleted;
    file.Id = id;
    return file;
}

}  // namespace

// Windows ignores letter case; a name reached twice is the allocated one.
TEST(CopyFolder, FindsInAnyLetterCaseAllocatedFirst) {
    // The deleted entry goes in first, so a folder that simply kept the first entry for a name
    // would give 40 below and not 41.
    CCopyFolder folder;
    folder.Add(Listed("/c/Content.IE5/eng3x4zr/4F1880[1].ICO", true, 40), "eng3x4zr/4F1880[1].ICO");
    folder.Add(Listed("/c/Content.IE5/ENG3X4ZR/4f1880[1].ico", false, 41), "ENG3X4ZR/4f1880[1].ico");
    folder.Add(Listed("/c/Content.IE5/ENG3X4ZR/old.gif", true, 42), "ENG3X4ZR/old.gif");
    const CLayerFile* found = folder.Find("ENG3X4ZR/4f1880[1].ico");
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->Id, 41);
    ASSERT_NE(folder.Find("eng3x4zr/OLD.GIF"), nullptr);
    EXPECT_TRUE(folder.Find("eng3x4zr/OLD.GIF")->Deleted);
    // A path that climbs out is a key like any other: it names nothing listed.
    EXPECT_EQ(folder.Find("ENG3X4ZR/../ENG3X4ZR/old.gif"), nullptr);
    // Only whole listed paths are keys: a directory's name alone finds nothing, though files are
    // listed under it.
    EXPECT_EQ(folder.Find("ENG3X4ZR"), nullptr);
    EXPECT_EQ(folder.Find(""), nullptr);
}

// The folder on disk: its cache directories' files and its own, links not followed.
TEST(CopyFolder, HostFolderListedOnce) {
    fs::path top = fs::temp_directory_path() / ("bw-copies-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    // A run that was broken off can leave the folder behind, and its old files would be listed
    // too.
    fs::remove_all(top);
    fs::create_directories(top / "Content.IE5" / "AB12CD34");
    // The stream is a temporary, closed at the end of the statement, so the five bytes are on disk
    // before the folder is listed.
    std::ofstream(top / "Content.IE5" / "AB12CD34" / "page[1].htm") << "12345";
    std::ofstream(top / "Content.IE5" / "alone.gif") << "1";
    std::error_code linked;
    // The error_code form does not throw where links cannot be made (Windows without the right
    // to); the check for link.htm below then holds because there is no link.
    fs::create_symlink(top / "Content.IE5" / "AB12CD34" / "page[1].htm", top / "Content.IE5" / "AB12CD34" / "link.htm",
                       linked);
    std::vector<std::string> reports;
    auto lookup = HostCopyLookup((top / "Content.IE5").string());
    auto folder = lookup->Folder([&](const COrigin&, const std::string& what) { reports.push_back(what); });
    ASSERT_NE(folder, nullptr);
    EXPECT_TRUE(reports.empty());
    EXPECT_TRUE(folder->Whole);
    const CLayerFile* page = folder->Find("ab12cd34/PAGE[1].HTM");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Size, 5u);
    EXPECT_TRUE(page->Modified.Known);
    EXPECT_NE(folder->Find("alone.gif"), nullptr);
    EXPECT_EQ(folder->Find("AB12CD34/link.htm"), nullptr);
    // The same pointer comes back, so the second call gave the list already made.
    EXPECT_EQ(lookup->Folder([](const COrigin&, const std::string&) {}), folder);  // listed once
    std::string read, error;
    // The bytes are appended, as a read may hand them over in more than one piece.
    EXPECT_TRUE(folder->Read(*page, [&](const uint8_t* data, size_t length) { read.append((const char*)data, length); },
                             error));
    EXPECT_EQ(read, "12345");
    fs::remove_all(top);
    // A new lookup is needed here, because the first one would answer with the list it keeps. A
    // folder that is gone gives null and exactly one report.
    EXPECT_EQ(HostCopyLookup((top / "Content.IE5").string())->Folder([&](const COrigin&, const std::string& what) {
        reports.push_back(what);
    }),
              nullptr);
    EXPECT_EQ(reports.size(), 1u);
}

TEST(SafeFileName, HostileNames) {
    // Device names are matched whole and without regard to case or extension: "con.txt" gets the
    // underscore, "COM10" and "CONSOLE" do not. A bad byte becomes one underscore each, so the
    // three bytes of the surrogate give three. The literal "a\x07" "b" is split because \x07b
    // would be read as a single escape.
    struct {
        std::string Given, Safe;
    } cases[] = {
        {"favicon[1].ico", "favicon[1].ico"},
        {"..", "_.."},
        {".", "_."},
        {"", "_"},
        {"CON", "_CON"},
        {"con.txt", "_con.txt"},
        {"LPT1", "_LPT1"},
        {"COM10", "COM10"},
        {"CONSOLE", "CONSOLE"},
        {"a\x07" "b", "a_b"},
        {"a/b\\c:d*e?f\"g<h>i|j", "a_b_c_d_e_f_g_h_i_j"},
        {"trailing.", "trailing_"},
        {"trailing ", "trailing_"},
        {"caf\xc3\xa9.htm", "caf\xc3\xa9.htm"},     // UTF-8 kept
        {"caf\xe9.htm", "caf_.htm"},                 // a byte that is no UTF-8
        {"\xed\xa0\x80.x", "___.x"},                 // a surrogate is no character
    };
    for (const auto& c : cases) EXPECT_EQ(SafeFileName(c.Given), c.Safe) << c.Given;
    // 305 bytes, over the limit of 200. The two long names differ only in how many x they hold, so
    // cutting alone would make them equal: the result has to depend on the whole name.
    std::string longName = std::string(300, 'x') + ".jpeg";
    std::string safe = SafeFileName(longName);
    EXPECT_LE(safe.size(), 200u);
    EXPECT_EQ(safe.substr(safe.size() - 5), ".jpeg");
    EXPECT_NE(safe, SafeFileName(std::string(301, 'x') + ".jpeg"));  // two long names stay two
    // Cut at a character's start, never inside one.
    std::string wide;
    // 150 characters of two bytes each make 300 bytes, so the cut has to fall between two of them.
    for (int i = 0; i < 150; ++i) wide += "\xc3\xa9";
    std::string cut = SafeFileName(wide);
    EXPECT_LE(cut.size(), 200u);
    // A character cut in half would leave a byte that is no UTF-8, which a second pass would
    // replace; an unchanged result shows there is none.
    EXPECT_EQ(SafeFileName(cut), cut);
}

TEST(ExtractFolder, NeverIntoOrBesideTheEvidence) {
    fs::path top = fs::temp_directory_path() / "bw-extract-check";
    fs::remove_all(top);
    fs::create_directories(top / "evidence" / "profile");
    std::ofstream(top / "evidence" / "disk.raw") << "x";
    std::string error;
    std::vector<std::string> folderInput{(top / "evidence" / "profile").string()};
    std::vector<std::string> fileInput{(top / "evidence" / "disk.raw").string()};
    // For a folder given as input, the folder itself and whatever lies below it are refused, also
    // when reached through "..". For a file, the folder that holds it is refused.
    EXPECT_FALSE(ExtractFolderAllowed((top / "evidence" / "profile" / "out").string(), folderInput, error));
    EXPECT_FALSE(ExtractFolderAllowed((top / "evidence" / "profile").string(), folderInput, error));
    EXPECT_FALSE(ExtractFolderAllowed((top / "evidence" / "profile" / ".." / "profile" / "x").string(), folderInput, error));
    EXPECT_FALSE(ExtractFolderAllowed((top / "evidence").string(), fileInput, error));
    // A sibling of the input folder is allowed, although both lie in the same parent. The output
    // folder need not exist yet.
    EXPECT_TRUE(ExtractFolderAllowed((top / "evidence" / "out").string(), folderInput, error));
    EXPECT_TRUE(ExtractFolderAllowed((top / "out").string(), fileInput, error)) << error;
    fs::remove_all(top);
}

// The copy's file-system times are events of the timeline; the filters judge the record's own.
TEST(CopyTimes, AreEventsAfterTheRecordsOwn) {
    COrigin origin;
    CExportRecord record;
    record.Origin = &origin;
    record.Store = EStoreKind::Cache;
    record.Fields.Signature = RECORD_URL;
    auto set = [](CRecordTime& time, ETimeMeaning meaning, uint64_t stored) {
        time.Meaning = meaning;
        time.Encoding = ETimeEncoding::FileTime;
        time.Stored = stored;
        time.Present = true;
    };
    set(record.PrimaryTime, ETimeMeaning::LastAccess, 130849743371370000ULL);
    CLayerFile copy = Listed("/s/AB/x.gif", false, 7);
    record.Copy.State = ECopyState::Present;
    record.Copy.File = &copy;
    CCopyTimes times;
    set(times.Modified, ETimeMeaning::CopyModified, 130849743380000000ULL);
    set(times.Created, ETimeMeaning::CopyCreated, 130849743390000000ULL);
    record.Copy.Times = &times;
    // VisitRecordTimes calls Time once for each event, so the vectors keep the order in which the
    // events are told.
    struct CSeen {
        std::vector<std::string> Columns, Descriptions;
        void Time(const CEventTime& event) {
            Columns.push_back(event.Column);
            Descriptions.push_back(event.Description);
        }
    } all, own;
    VisitRecordTimes(record, all);
    // With the last argument true only the record's own times are visited, which is what the
    // filters go by.
    VisitRecordTimes(record, own, true);
    EXPECT_EQ(all.Columns, (std::vector<std::string>{"primary_time", "cached_file_modified", "cached_file_created"}));
    EXPECT_EQ(all.Descriptions[1], "Cached File Modification Time");
    EXPECT_EQ(own.Columns, (std::vector<std::string>{"primary_time"}));
    // Without a copy found, its times are not looked at.
    record.Copy.File = nullptr;
    // Copy.Times still points at both times here; the missing File alone keeps them out.
    CSeen none;
    VisitRecordTimes(record, none);
    EXPECT_EQ(none.Columns.size(), 1u);
}

namespace {

// A file system whose one file reads 100 bytes, then fails: a copy on a bad sector.
class CFailingLayer : public CLayer {
public:
    CFailingLayer() : CLayer(COrigin()) {}
    bool HoldsFiles() const override { return true; }
    int64_t ReadFile(const CLayerFile&, uint64_t offset, uint8_t* buffer, size_t length, std::string& error) override {
        // The failure depends on the offset, not on the number of calls: a first read of 300 bytes
        // at 0 returns 100, and the next one, at 100, fails.
        if (offset >= 100) {
            error = "a bad sector";
            return -1;
        }
        // The offset is below 100 here, so the unsigned subtraction cannot wrap.
        size_t count = std::min<size_t>(length, 100 - offset);
        memset(buffer, 'a', count);
        return static_cast<int64_t>(count);
    }
};

// Stands at the end of the chain and keeps the hash each record carries when it arrives, since the
// record itself is handed over and not available to the test afterwards.
class CKeptWriter : public CRecordWriter {
public:
    void Write(const CExportRecord& record) override { Hashes.push_back(record.Copy.Sha256); }
    std::vector<std::string> Hashes;
};

}  // namespace

// A copy that cannot be read whole is written as far as it was read, marked, reported, and not hashed.
TEST(CachedCopyWriter, PartialCopyMarkedAndReported) {
    fs::path top = fs::temp_directory_path() / "bw-extract-partial";
    std::error_code gone;
    fs::remove_all(top, gone);
    // Declared before the folder, which holds only a plain pointer to it.
    CFailingLayer layer;
    auto folder = std::make_shared<CCopyFolder>();
    folder->Folder = "/Users/a/Content.IE5";
    folder->Layer = &layer;
    CLayerFile file = Listed("/Users/a/Content.IE5/AB12CD34/CON", false, 9);
    // The listing promises 300 bytes while the layer gives 100, which is what makes the copy
    // partial.
    file.Size = 300;
    folder->Add(file, "AB12CD34/CON");
    auto facts = std::make_shared<CExportFile>();
    // The steps become the folders of the output: the image's file name, the file system's name,
    // then the path inside it.
    facts->Origin = COrigin()
                        .With({EStepKind::Image, "/evidence/disk.raw"})
                        .With({EStepKind::FileSystem, "ntfs"})
                        .With({EStepKind::Member, "/Users/a/Content.IE5/index.dat"});
    facts->Copies = folder;
    auto record = std::make_unique<CExportRecord>();
    record->File = facts;
    record->Origin = &facts->Origin;
    record->Offset = 24576;
    record->Fields.Signature = RECORD_URL;
    record->DirectoryName = "AB12CD34";
    record->Fields.FileName.Set("CON");
    record->Fields.CachedSize.Set(300);
    record->Copy.State = ECopyState::Present;
    record->Copy.File = folder->Find("AB12CD34", "CON");
    ASSERT_NE(record->Copy.File, nullptr);

    CKeptWriter kept;
    CCachedCopyWriter copies(kept, false, top.string());
    std::vector<std::string> reports;
    copies.Report = [&](const COrigin&, uint64_t offset, const std::string& what) {
        reports.push_back(std::to_string(offset) + ": " + what);
    };
    std::string error;
    // Open comes before the first Take, and Finish before the files and the manifest are looked
    // at.
    ASSERT_TRUE(copies.Open(error)) << error;
    copies.Take(std::move(record));
    ASSERT_TRUE(copies.Finish(error)) << error;

    // "CON" is a device name on Windows, hence the underscore; ".partial" marks a copy that was
    // not read to its end.
    fs::path written = top / "disk.raw" / "ntfs" / "Users" / "a" / "Content.IE5" / "AB12CD34" / "_CON.partial";
    ASSERT_TRUE(fs::exists(written)) << (reports.empty() ? std::string("no report") : reports[0]);
    EXPECT_EQ(fs::file_size(written), 100u);
    // A cached file may be a program, so the written copy must not be executable for anyone.
    EXPECT_EQ(fs::status(written).permissions() & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec),
              fs::perms::none);
    ASSERT_EQ(reports.size(), 1u);
    // The report gives the record's offset and the copy's path in the evidence, not the changed
    // name it was written under.
    EXPECT_NE(reports[0].find("24576: the cached copy /Users/a/Content.IE5/AB12CD34/CON could not be read whole"),
              std::string::npos)
        << reports[0];
    EXPECT_NE(reports[0].find("a bad sector"), std::string::npos);
    ASSERT_EQ(kept.Hashes.size(), 1u);
    EXPECT_EQ(kept.Hashes[0], "");  // no hash of a copy not read whole
    EXPECT_EQ(copies.Counts().Partial, 1u);
    EXPECT_EQ(copies.Counts().Unread, 1u);
    std::string header, row;
    {
        // The inner block closes the manifest before the folder is removed, as Windows does not
        // delete an open file.
        std::ifstream manifest(top / "manifest.csv");
        std::getline(manifest, header);
        std::getline(manifest, row);
    }
    // rfind with position 0 tests for a prefix. The size in the row is the 100 bytes written, not
    // the 300 listed.
    EXPECT_EQ(row.rfind("disk.raw/ntfs/Users/a/Content.IE5/AB12CD34/_CON.partial,present,100,no,", 0), 0u) << row;
    // A folder that is not empty is never written into.
    CCachedCopyWriter again(kept, false, top.string());
    EXPECT_FALSE(again.Open(error));
    fs::remove_all(top);
}

// A format that writes a record's bytes ahead, on the thread that read it,
// must not write one whose copy is still to be compared and hashed: that
// record comes to Take, on the exporter's thread.
TEST(CachedCopyWriter, RecordWithACopyIsNotWrittenAhead) {
    // Agrees to write any record ahead and counts them, so a refusal below can only come from the
    // writer around it.
    struct CAhead : CRecordWriter {
        void Write(const CExportRecord&) override {}
        bool WritesAhead() const override { return true; }
        bool WriteAhead(const CExportRecord&, CTextBuffer&) override { return ++Made, true; }
        int Made = 0;
    } ahead;
    CLayerFile copy = Listed("/s/AB/x.gif", false, 7);
    CExportRecord found, notFound;
    found.Copy.State = ECopyState::Present;
    found.Copy.File = &copy;
    notFound.Copy.State = ECopyState::Absent;
    CCachedCopyWriter hashing(ahead, true, ""), plain(ahead, false, "");
    CTextBuffer out;
    for (CCachedCopyWriter* writer : {&hashing, &plain}) {
        // The wrapper still says that it writes ahead; the refusal is made record by record, and
        // whichever value its second argument has.
        EXPECT_TRUE(writer->WritesAhead());
        EXPECT_FALSE(writer->WriteAhead(found, out));
        EXPECT_TRUE(writer->WriteAhead(notFound, out));
    }
    // One for each of the two writers, both for the record without a copy: the other record never
    // reached the wrapped writer.
    EXPECT_EQ(ahead.Made, 2);
}
