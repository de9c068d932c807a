/*
 * Checks the export of index files from stored bytes to written text: images are built in memory,
 * handed to an exporter, and the resulting rows, events, reports and counts are compared with what
 * was put in. Many tests go through Export, which chains a sink, an encoder, a CSV writer and an
 * exporter, then turns the text back into rows keyed by column name. Tests that need another
 * writer, a carved record or a failing output build their own chain. Where text is written, the
 * writer's Begin comes before the first record and the sink's Finish before the text is read back.
 * Two temporary files are shared by the runs of Export, so each run notes where its own part
 * begins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "tests/fixtures/IndexImageBuilder.h"
#include "tests/fixtures/StoreImageBuilder.h"
#include "tests/fixtures/TestSupport.h"
#include "export/Exporter.h"
#include "export/RecordFilter.h"
#include "export/formats/Writers.h"

namespace {

using CRow = std::map<std::string, std::string>;

// RFC 4180 rows: quoted fields may hold commas, doubled quotes and line breaks.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
    // Starts with one empty row so that rows.back() is valid for the first field.
    std::vector<std::vector<std::string>> rows(1);
    std::string field;
    // fieldStarted tells a quote that opens a field from one in the middle of it: a quote opens
    // quoting only while the field is still untouched.
    bool quoted = false, fieldStarted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (quoted) {
            // The pair is tested before the single quote, and both characters are consumed: "a""b"
            // in the text becomes a"b. Tested the other way round, the first quote of the pair
            // would end the quoting.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += '"', ++i;
            else if (c == '"') quoted = false;
            else field += c;
        } else if (c == '"' && !fieldStarted) {
            // fieldStarted stays true after the closing quote, so a quoted field is not opened a
            // second time before its comma or line end.
            quoted = fieldStarted = true;
        } else if (c == ',') {
            // A field is stored only here or at a CR LF, so the text must end in CR LF for its
            // last field to be kept. An empty field between two commas is stored as an empty
            // string.
            rows.back().push_back(field), field.clear(), fieldStarted = false;
        } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            // Only CR LF outside quotes ends a row. A lone CR or LF falls through to the last
            // branch and stays part of the field, and a CR LF inside quotes never gets here.
            rows.back().push_back(field), field.clear(), fieldStarted = false;
            rows.emplace_back();
            ++i;
        } else {
            field += c, fieldStarted = true;
        }
    }
    // The last CR LF has already opened a row that nothing follows, which is dropped here. Empty
    // text therefore gives no rows at all.
    if (rows.back().empty()) rows.pop_back();
    return rows;
}

// Two temporary files for the whole test process. Each run appends, and
// reads back from where it began.
FILE* SharedFile(int which) {
    // Opened at the first call and kept for every later one: file 0 takes the exported text, file
    // 1 the reports.
    static FILE* files[2] = {OpenTempStream(), OpenTempStream()};
    // Without the file no caller could go on, and a null stream would crash in fseek with no
    // reason given, so the system's reason is printed first.
    if (files[which] == nullptr) {
        perror("no temporary file");
        abort();
    }
    return files[which];
}

// Reads from start to the end of the file. The flush brings out what is still buffered, and the
// fseek is also what C requires between writing and reading on one stream. The position is left at
// the end.
std::string ReadBack(FILE* file, long start = 0) {
    std::string text;
    fflush(file);
    fseek(file, start, SEEK_SET);
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
    return text;
}

// A CSV export of raw bytes to out, as the program chains it.
struct CCsvChain {
    explicit CCsvChain(FILE* out) : Sink(out) {}
    // Members are built in the order they are declared, and Writer takes references to Sink and
    // Encoder, Exporter to Writer. Reordering them would hand out references to members not yet
    // built; destruction runs the other way, so each outlives its user.
    COutputSink Sink;
    CTextEncoder Encoder{nullptr, true};
    CCsvWriter Writer{Sink, Encoder};
    CExporter Exporter{Writer, CExportOptions(), stderr};
};

// What one call of Export gave, kept apart so that a test can check the parsed rows, the exact
// bytes, the reports and the status on their own.
struct CRun {
    std::vector<CRow> Rows;
    // The CSV text of this run alone, heading row included, before ParseCsv removes the quoting.
    std::string RawOutput;
    std::string Report;
    // What ExportIndexFile returned: false where the tests damage the image or hand in something
    // that is no index file.
    bool Whole = false;
    uint64_t Count = 0;
};

// Settings for one call of Export. The defaults suit a test that looks at neither the path, the
// zone nor the threads.
struct CRunSettings {
    // Only a name given to the record's origin: the bytes come from the image, and no file of this
    // path is opened. The store, the user and the period are read out of it where it shows them.
    std::string Path = "store/index.dat";
    bool HasZone = false;
    // Minutes by which local time is ahead of UTC, used only with HasZone. With -330, a local
    // 11:00 becomes 11:00 + 5:30 = 16:30 UTC.
    int64_t ZoneMinutes = 0;
    bool Raw = false;
    // With 0 every record is read on the caller's thread, which the tests of many records use as
    // the standard for runs with 3 or 4 threads.
    int ReadingThreads = -1;
};

// Exports the image as CSV and reads the rows back by column name.
CRun Export(const std::vector<uint8_t>& image, const CRunSettings& settings = CRunSettings()) {
    FILE* out = SharedFile(0);
    FILE* report = SharedFile(1);
    // Goes to the end because an earlier run's ReadBack may have left the stream in reading mode;
    // the seek also allows writing again.
    fseek(out, 0, SEEK_END);
    fseek(report, 0, SEEK_END);
    // Where this run's text begins in each shared file. Read back from 0, the text would hold the
    // rows and reports of every earlier run too.
    long outStart = ftell(out), reportStart = ftell(report);
    CCodePage codePage;
    // Declared outside the block below because the encoder keeps working with it until the writer
    // has ended.
    EXPECT_TRUE(codePage.Open("windows-1252"));
    CRun run;
    {
        COutputSink sink(out);
        // Raw output takes no code page, so the stored bytes pass through unchanged; otherwise the
        // byte 0xE9 comes out as the two UTF-8 bytes C3 A9.
        CTextEncoder encoder(settings.Raw ? nullptr : &codePage, settings.Raw);
        CCsvWriter writer(sink, encoder);
        CExportOptions options;
        options.HasZone = settings.HasZone;
        options.ZoneMinutes = settings.ZoneMinutes;
        options.ReadingThreads = settings.ReadingThreads;
        CExporter exporter(writer, options, report);
        COrigin origin;
        origin.Path = settings.Path;
        // Begin, the export, End and Finish must keep this order: the writer may still hold
        // batches until End, and the sink may hold bytes until Finish.
        writer.Begin();
        run.Whole = exporter.ExportIndexFile(origin, image.data(), image.size());
        run.Count = exporter.GetRecordCount();
        writer.End();
        // Finish tells whether the output was written. It is checked inside the block, while the
        // sink still exists, and before the text is read back.
        EXPECT_TRUE(sink.Finish());
    }
    run.RawOutput = ReadBack(out, outStart);
    run.Report = ReadBack(report, reportStart);
    auto rows = ParseCsv(run.RawOutput);
    // Holds for an image without records too, since the heading row is written in any case.
    EXPECT_FALSE(rows.empty());
    // Row 0 is the heading. Its names become the keys, so tests don't depend on the order of the
    // columns.
    for (size_t r = 1; r < rows.size(); ++r) {
        EXPECT_EQ(rows[r].size(), rows[0].size()) << "row " << r;
        CRow row;
        // Bounded by both rows, so a row of the wrong length is reported by the check above and
        // doesn't lead to a read past its end.
        for (size_t c = 0; c < rows[0].size() && c < rows[r].size(); ++c) row[rows[0][c]] = rows[r][c];
        run.Rows.push_back(row);
    }
    return run;
}

// ---------------------------------------------------------------------------
// Every record once, with its state

TEST(ExporterStates, EveryRecordOnceWithItsState) {
    CStoreRecord live, stale, deleted, hidden, redirect;
    live.Block = 32;
    live.Url = "http://live/";
    // A stale record whose block count covers the next ten blocks: the walk
    // steps over what lies in them.
    stale.Block = 34;
    stale.Blocks = 2;
    // 34 + 10 = 44 is the block of the redirect below, so the walk lands exactly on it and finds
    // it live. The records at 36 and 38 lie in between and have to be found in other ways.
    stale.BlockCountField = 10;
    stale.Url = "http://stale/";
    // Neither marked in the bitmap nor named by a hash entry: the record is shown as deleted even
    // though the walk comes upon it.
    stale.Allocated = stale.Named = false;
    deleted.Block = 36;
    deleted.Url = "http://deleted-in-free-blocks/";
    deleted.Allocated = deleted.Named = false;
    // Skipped by the walk but allocated and, by default, named in the hash table, which gives it
    // the state of its own, hash-only.
    hidden.Block = 38;
    hidden.Url = "http://only-a-hash-entry-names-me/";
    redirect.Signature = "REDR";
    redirect.Block = 44;
    redirect.Blocks = 1;
    redirect.Url = "http://redirected/";
    auto image = CStoreImageBuilder().Add(live).Add(stale).Add(deleted).Add(hidden).Add(redirect).Build();

    CRun run = Export(image);
    EXPECT_TRUE(run.Whole) << run.Report;
    // Offsets are 20480 + 128 × (block − 32): block 34 gives 20736 and block 44 gives 22016. The
    // rows are expected in the order of their offsets, however each record was found.
    struct {
        std::string Url, Offset, State, Named, Allocated, Type;
    } expected[] = {
        {"http://live/", "20480", "live", "yes", "yes", "URL"},
        {"http://stale/", "20736", "deleted", "no", "no", "URL"},
        {"http://deleted-in-free-blocks/", "20992", "deleted", "no", "no", "URL"},
        {"http://only-a-hash-entry-names-me/", "21248", "hash-only", "yes", "yes", "URL"},
        {"http://redirected/", "22016", "live", "yes", "yes", "REDR"},
    };
    // An ASSERT, because the loop below indexes expected by the number of rows.
    ASSERT_EQ(run.Rows.size(), std::size(expected));
    for (size_t i = 0; i < run.Rows.size(); ++i) {
        CRow& row = run.Rows[i];
        EXPECT_EQ(row["location"], expected[i].Url);
        EXPECT_EQ(row["offset"], expected[i].Offset);
        EXPECT_EQ(row["state"], expected[i].State) << expected[i].Url;
        EXPECT_EQ(row["hash_named"], expected[i].Named) << expected[i].Url;
        EXPECT_EQ(row["allocated"], expected[i].Allocated) << expected[i].Url;
        EXPECT_EQ(row["record_type"], expected[i].Type);
    }
}

// ---------------------------------------------------------------------------
// Fields, times and text: one case a line

struct CFieldCase {
    // Shown when the case fails and also turned into the test's name, so it must stay unique after
    // its punctuation has become underscores.
    const char* Name;
    std::string Path;
    CStoreRecord Record;
    CRunSettings Settings;
    // Only the columns listed are compared, so a case names just what it is about. An empty value
    // means the column must be there and be empty.
    std::map<std::string, std::string> Expected;
};

// A history or cookie record: a location and two times, everything else at the builder's defaults.
// What the two times mean depends on the store, which is why they are named by place only.
CStoreRecord Visit(const std::string& url, uint64_t primary, uint64_t secondary) {
    CStoreRecord record;
    record.Url = url;
    record.PrimaryTime = primary;
    record.SecondaryTime = secondary;
    return record;
}

// A cache record with a value in each field the cache columns show. Tests change single fields of
// it afterwards, and must set Block themselves when an image holds more than one.
CStoreRecord CacheEntry(const std::string& url, uint8_t directory, const std::string& fileName) {
    CStoreRecord record;
    record.Url = url;
    record.DirectoryIndex = directory;
    record.FileName = fileName;
    record.Headers = "HTTP/1.1 200 OK\r\n\r\n";
    // FILETIME counts units of 100 nanoseconds, so 2620000 is 0.262 seconds and the column shows
    // .2620000.
    record.PrimaryTime = FileTimeOf(2015, 8, 25, 11, 5, 20) + 2620000;
    record.SecondaryTime = FileTimeOf(2015, 3, 6, 9, 24, 44);
    record.Expiry = FatTimeOf(2016, 3, 11, 20, 10, 0);
    // All bits set stands for no time here: last_checked is expected to be empty, not damaged.
    record.LastChecked = 0xFFFFFFFF;
    record.Hits = 3;
    record.CachedSize = 4286;
    record.Flags = 0x45;
    return record;
}

// The folder's name holds the period: 20130311 to 20130318 is seven days, so the store is weekly.
// Users/bob gives the user from the profile.
const char* WEEKLY = "p/Users/bob/AppData/Local/Microsoft/Windows/History/History.IE5/MSHist012013031120130318/index.dat";
// One day, 20130310 to 20130311, so the store is daily. The path has no profile folder, and the
// user must come from the record itself.
const char* DAILY = "p/History.IE5/MSHist012013031020130311/index.dat";
// Written with backslashes, where the two above use slashes: the path is understood either way.
const char* CACHE = "C:\\Users\\carol\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files\\Content.IE5\\index.dat";

// HasZone is set apart from the minutes so that a zone of 0, which is UTC, differs from no zone
// given.
CRunSettings Zone(int64_t minutes) {
    CRunSettings settings;
    settings.HasZone = true;
    settings.ZoneMinutes = minutes;
    return settings;
}

CRunSettings Raw() {
    CRunSettings settings;
    settings.Raw = true;
    return settings;
}

// One hour apart, so a daily record holding both shows the offset +01:00. The 1234567 units make
// .1234567, which would show a lost digit in any of the seven places. Defined before the table,
// since globals of one source file that are built at run time are built in order.
const uint64_t T10 = FileTimeOf(2013, 3, 12, 10, 0, 0) + 1234567;
const uint64_t T11 = FileTimeOf(2013, 3, 12, 11, 0, 0) + 1234567;

// How a local time becomes UTC is the point of the first cases. Weekly: 11:00 local with --zone
// -330 gives 16:30. Daily: the record holds the same moment twice, so 11:00 − 10:00 = +01:00 is
// its own offset and wins over --zone 300. A difference of 7 minutes is no zone offset, so that
// time stays local, without the Z.
const CFieldCase FIELD_CASES[] = {
    {"weekly history, local time of unknown zone", WEEKLY, Visit(":2013031120130318: bob@http://a.example/", T10, T11), {},
     {{"store", "history-weekly"}, {"user", "bob"}, {"user_from", "profile"}, {"period_start", "2013-03-11"}, {"period_end", "2013-03-18"},
      {"url_user", "bob"}, {"url", "http://a.example/"}, {"primary_time", "2013-03-12T10:00:00.1234567Z"},
      {"primary_meaning", "index file creation (not a visit)"}, {"secondary_time", "2013-03-12T11:00:00.1234567"},
      {"secondary_meaning", "last visit (local time)"}, {"secondary_zone", "local (zone unknown)"}}},
    {"weekly history with --zone", WEEKLY, Visit(":2013031120130318: bob@http://a.example/", T10, T11), Zone(-330),
     {{"secondary_time", "2013-03-12T16:30:00.1234567Z"}, {"secondary_zone", "-05:30 (from --zone)"}}},
    {"daily history shows its own offset", DAILY, Visit(":2013031020130311: -@http://b.example/", T10, T11), Zone(300),
     {{"store", "history-daily"}, {"user", "-"}, {"user_from", "record"}, {"url_user", "-"},
      {"primary_meaning", "last visit"},
      {"secondary_time", "2013-03-12T10:00:00.1234567Z"}, {"secondary_zone", "+01:00 (from record)"}}},
    {"daily history whose times differ by no zone offset", DAILY,
     Visit(":2013031020130311: -@http://b.example/", T10, T10 + 7 * 600000000ULL), {},
     {{"secondary_time", "2013-03-12T10:07:00.1234567"}, {"secondary_zone", "local (zone unknown)"}}},
    {"no time and never are empty", DAILY, Visit(":2013031020130311: -@http://b.example/", 0, 0), {},
     {{"primary_time", ""}, {"secondary_time", ""}, {"expiry", ""}, {"last_checked", ""},
      // A meaning and a zone are empty where their time is.
      {"primary_meaning", ""}, {"secondary_meaning", ""}, {"secondary_zone", ""}}},
    {"cache record, every field", CACHE, CacheEntry("http://c.example/x.ico", 1, "x[1].ico"), {},
     {{"store", "cache"}, {"user", "carol"}, {"user_from", "profile"}, {"record_type", "URL"}, {"blocks", "2"}, {"format_version", "5.2"},
      {"url_user", ""}, {"url", "http://c.example/x.ico"}, {"primary_time", "2015-08-25T11:05:20.2620000Z"},
      {"primary_meaning", "last access"}, {"secondary_time", "2015-03-06T09:24:44.0000000Z"},
      {"secondary_meaning", "last modified"}, {"secondary_zone", "UTC"}, {"expiry", "2016-03-11T20:10:00Z"},
      {"last_checked", ""}, {"hits", "3"}, {"cached_size", "4286"}, {"directory_index", "1"},
      {"directory_name", "BBBBBBBB"}, {"file_name", "x[1].ico"}, {"copy_path", "BBBBBBBB/x[1].ico"},
      {"flags", "0x00000045"}, {"response_headers", "HTTP/1.1 200 OK\r\n\r\n"}, {"image", ""}, {"inode", ""},
      {"carved", ""}}},
    {"directory index 0xFE: no directory", CACHE, CacheEntry("http://c.example/y", 0xFE, "y[1].htm"), {},
     {{"directory_index", "254"}, {"directory_name", ""}, {"copy_path", "y[1].htm"}}},
    {"code-page byte 0xE9 is e acute", CACHE, CacheEntry("http://caf\xE9.example/cr\xE8me", 0, "f"), {},
     {{"location", "http://caf\xC3\xA9.example/cr\xC3\xA8me"}}},
    {"--raw keeps the bytes", CACHE, CacheEntry("http://caf\xE9.example/", 0, "f"), Raw(),
     {{"location", "http://caf\xE9.example/"}}},
    {"a quote, a comma and a line break in one field", CACHE, CacheEntry("http://d/\"q\",x\r\ny", 0, "f"), {},
     {{"location", "http://d/\"q\",x\r\ny"}}},
    {"cookies: user and URL", "p/AppData/Roaming/Microsoft/Windows/Cookies/index.dat",
     Visit("Cookie:alice@example.com/path", T10, T11), {},
     {{"store", "cookies"}, {"user", "alice"}, {"user_from", "record"}, {"url_user", "alice"}, {"url", "example.com/path"},
      {"secondary_time", "2013-03-12T11:00:00.1234567Z"}}},
    {"main history, store from the prefix alone", "flat/copy-index.dat", Visit("Visited: eve@http://e/", T10, T10), {},
     {{"store", "history"}, {"user", "eve"}, {"user_from", "record"}, {"url_user", "eve"}, {"url", "http://e/"},
      {"secondary_meaning", "last visit"}}},
    // A cache record's location holds no user: with no profile, none at all.
    {"no profile, no user of its own", "flat/cache-index.dat", CacheEntry("http://c.example/z", 0, "z"), {},
     {{"user", ""}, {"user_from", ""}, {"url_user", ""}}},
};

// GoogleTest finds this overload by the parameter's type and prints the name; without it a failure
// would show the struct's raw bytes.
void PrintTo(const CFieldCase& test, std::ostream* os) { *os << test.Name; }

class ExporterFields : public ::testing::TestWithParam<CFieldCase> {};

TEST_P(ExporterFields, ShowsTheField) {
    const CFieldCase& test = GetParam();
    // A copy, since the parameter is const. The case's Path replaces whatever path its settings
    // hold, so a path put in Settings has no effect.
    CRunSettings settings = test.Settings;
    settings.Path = test.Path;
    // Two directories, so that index 1 gives BBBBBBBB while 0xFE still means that there is none.
    auto image = CStoreImageBuilder().Directories({"AAAAAAAA", "BBBBBBBB"}).Add(test.Record).Build();
    CRun run = Export(image, settings);
    EXPECT_TRUE(run.Whole) << run.Report;
    ASSERT_EQ(run.Rows.size(), 1u);
    // The column is looked for first because operator[] on a missing one would add an empty text,
    // which would pass for every case that expects an empty value.
    for (const auto& [column, value] : test.Expected) {
        ASSERT_TRUE(run.Rows[0].count(column)) << column;
        EXPECT_EQ(run.Rows[0][column], value) << column;
    }
}

// The lambda makes each test's name, in which GoogleTest takes only letters, digits and
// underscores: "--raw keeps the bytes" becomes "__raw_keeps_the_bytes".
INSTANTIATE_TEST_SUITE_P(Table, ExporterFields, ::testing::ValuesIn(FIELD_CASES),
                         [](const ::testing::TestParamInfo<CFieldCase>& info) {
                             std::string name;
                             // The cast matters: isalnum takes no negative value other than EOF,
                             // and a plain char may be negative.
                             for (const char* c = info.param.Name; *c; ++c)
                                 name += isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// Looks at the raw bytes, because ParseCsv reads a field the same way whether or not it needed its
// quotes.
TEST(ExporterCsv, QuotesOnlyFieldsThatNeedIt) {
    auto image = CStoreImageBuilder().Add(CacheEntry("http://d/\"q\",x\r\ny", 0xFE, "f")).Build();
    CRun run = Export(image);
    // The commas around it show that the quotes enclose the whole field and that each inner quote
    // was doubled.
    EXPECT_NE(run.RawOutput.find(",\"http://d/\"\"q\"\",x\r\ny\","), std::string::npos);
    EXPECT_NE(run.RawOutput.find(",5.2,"), std::string::npos);
    // Every row ends in CR LF.
    EXPECT_EQ(run.RawOutput.substr(run.RawOutput.size() - 2), "\r\n");
}

// ---------------------------------------------------------------------------
// Damage: reported with the file and offset, everything else still exported

TEST(ExporterDamage, TextOutsideTheFileIsReportedAndTheRecordKept) {
    CStoreRecord good, bad;
    good.Url = "http://good/";
    bad.Block = 34;
    bad.Url = "http://bad/";
    auto image = CStoreImageBuilder().Add(good).Add(bad).Build();
    // The second record's URL offset points far past the file's end.
    uint32_t field = CStoreImageBuilder::OffsetOf(34) + 0x34;
    // The offset is stored with its lowest byte first, so byte 3 is the highest: 0x7F there makes
    // an offset of about 2 GB, while the image has some tens of kilobytes.
    image[field + 3] = 0x7F;
    CRun run = Export(image);
    EXPECT_FALSE(run.Whole);
    ASSERT_EQ(run.Rows.size(), 2u);
    EXPECT_EQ(run.Rows[0]["location"], "http://good/");
    EXPECT_EQ(run.Rows[1]["location"], "");
    // 20736 is block 34: 20480 + 2 × 128. The report names the file and the offset so that the
    // place can be found again.
    EXPECT_NE(run.Report.find("store/index.dat: offset 20736: URL record's location lies outside the file; exported "
                              "without it"),
              std::string::npos)
        << run.Report;
    EXPECT_EQ(run.Rows[1]["damage"], "location: lies outside the file");
}

TEST(ExporterDamage, RecordCutByTheFileEndKeepsWhatLiesInTheFile) {
    CStoreRecord good;
    good.Url = "http://good/";
    good.SecondaryTime = FileTimeOf(2015, 3, 6, 9, 24, 44);
    good.PrimaryTime = FileTimeOf(2015, 8, 25, 11, 5, 20);
    // With 33 blocks, number 32, where the record begins, is the last one in the file, so the cut
    // below falls inside this record.
    auto image = CStoreImageBuilder().AreaBlocks(33).Add(good).Build();
    // Leaves 24 of the block's 128 bytes: 8 for the signature and the block count, then two
    // FILETIMEs of 8 bytes each.
    image.resize(image.size() - 128 + 0x18);  // the record ends after its two times
    CRun run = Export(image);
    EXPECT_FALSE(run.Whole);
    ASSERT_EQ(run.Rows.size(), 1u);
    EXPECT_EQ(run.Rows[0]["primary_time"], "2015-08-25T11:05:20.0000000Z");
    EXPECT_EQ(run.Rows[0]["secondary_time"], "2015-03-06T09:24:44.0000000Z");
    EXPECT_EQ(run.Rows[0]["location"], "");
    // Empty, not 0: a number that lies past the cut is unknown, and 0 would be a claim about the
    // record.
    EXPECT_EQ(run.Rows[0]["hits"], "");
    EXPECT_NE(run.Rows[0]["damage"].find("fixed_part: lies outside the file"), std::string::npos) << run.Rows[0]["damage"];
    EXPECT_NE(run.Report.find("offset 20480: URL record's fixed part is cut short by the end of the file"),
              std::string::npos)
        << run.Report;
}

TEST(ExporterDamage, HashEntryNamingNoRecordIsReported) {
    CStoreRecord good;
    // Block 40 is at 20480 + 8 × 128 = 21504, the offset the report must name. Nothing was added
    // there.
    auto image = CStoreImageBuilder().Add(good).NameOffset(CStoreImageBuilder::OffsetOf(40)).Build();
    CRun run = Export(image);
    EXPECT_FALSE(run.Whole);
    // The entry is reported but makes no row: a row stands for a record that was found.
    EXPECT_EQ(run.Rows.size(), 1u);
    EXPECT_NE(run.Report.find("offset 21504: a hash-table entry names this offset, which holds no record"),
              std::string::npos)
        << run.Report;
}

TEST(ExporterDamage, EveryCutOfARealLayoutNeitherCrashesNorRepeatsARecord) {
    CStoreRecord a, b;
    a.Url = "http://a/";
    b.Block = 34;
    b.FileName = "b.htm";
    auto whole = CStoreImageBuilder().Add(a).Add(b).Build();
    // 61 has no factor in common with the block size of 128, so the cuts fall at ever different
    // places within a block: in fields, in texts and between records.
    for (size_t length = 0; length <= whole.size(); length += 61) {
        std::vector<uint8_t> cut(whole.begin(), whole.begin() + length);
        // In steps of 61 only the empty image is shorter than 4 bytes.
        if (length < 4) continue;
        CRun run = Export(cut);
        std::map<std::string, int> seen;
        // The count for an offset is 1 only the first time, so a record found both by the walk and
        // by its hash entry must still give one row. A short cut may give no rows, which passes.
        for (auto& row : run.Rows) EXPECT_EQ(++seen[row["offset"]], 1) << "length " << length;
    }
}

TEST(ExporterSources, NotAnIndexFileIsReported) {
    std::vector<uint8_t> image = {'n', 'o', 'p', 'e', 0, 0, 0, 0};
    CRun run = Export(image);
    EXPECT_FALSE(run.Whole);
    EXPECT_NE(run.Report.find("store/index.dat: not an index file"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Carved records

TEST(ExporterCarved, NoHeaderNoDirectoryCopyPathIsTheFileName) {
    // The image has a directory table, but only the record's own bytes are handed on below, so
    // directory index 0 can't be turned into a name.
    auto image = CStoreImageBuilder().Directories({"AAAAAAAA"}).Add(CacheEntry("http://f/", 0, "f[1].gif")).Build();
    // Closes the stream on each way out of the test, a failed ASSERT included.
    std::unique_ptr<FILE, int (*)(FILE*)> out(OpenTempStream(), fclose);
    ASSERT_TRUE(out);
    bool whole;
    {
        CCsvChain chain(out.get());
        COrigin origin;
        origin.Path = "disk.img";
        origin.Carved = true;
        chain.Writer.Begin();
        uint32_t at = CStoreImageBuilder::OffsetOf(32);
        // The offset is the record's place on the disk and is only reported; the pointer says
        // where its bytes are. 256 bytes are the record's two blocks of 128.
        whole = chain.Exporter.ExportCarvedRecord(origin, 1000000 + at, image.data() + at, 256);
        chain.Sink.Finish();
    }
    EXPECT_TRUE(whole);
    auto rows = ParseCsv(ReadBack(out.get()));
    ASSERT_EQ(rows.size(), 2u);
    CRow row;
    for (size_t c = 0; c < rows[0].size(); ++c) row[rows[0][c]] = rows[1][c];
    EXPECT_EQ(row["state"], "carved");
    EXPECT_EQ(row["carved"], "yes");
    EXPECT_EQ(row["offset"], std::to_string(1000000 + CStoreImageBuilder::OffsetOf(32)));
    EXPECT_EQ(row["directory_name"], "");
    EXPECT_EQ(row["copy_path"], "f[1].gif");
    // Empty, not "no": there is no hash table or bitmap to ask, so neither is known.
    EXPECT_EQ(row["hash_named"], "");
    EXPECT_EQ(row["allocated"], "");
}

// A carved record whose bytes are those of a record exported from an index
// file is dropped and counted; one that differs by any one byte, or is cut
// short by any length, is exported.
TEST(ExporterCarved, RepeatOfAnExportedRecordIsDropped) {
    auto image = CStoreImageBuilder().Directories({"AAAAAAAA"}).Add(CacheEntry("http://f/", 0, "f[1].gif")).Build();
    // Keeps only the state of each record it is given, so the length of States is the number of
    // records that got past the exporter.
    struct CCounting : CRecordWriter {
        std::vector<std::string> States;
        void Write(const CExportRecord& record) override { States.push_back(record.StateName()); }
    } writer;
    CExporter exporter(writer, CExportOptions(), stderr);
    // Called before the index file is exported, as that file's records are what later carved ones
    // are compared with.
    exporter.DropCarvedRepeats();
    COrigin file, carved;
    file.Path = "index.dat";
    carved.Path = "disk.img";
    carved.Carved = true;
    ASSERT_TRUE(exporter.ExportIndexFile(file, image.data(), image.size()));
    ASSERT_EQ(writer.States, std::vector<std::string>{"live"});
    uint32_t at = CStoreImageBuilder::OffsetOf(32);
    // The low two bytes of the block count, lowest first: 2 blocks × 128 = 256 bytes.
    uint32_t length = 128 * (image[at + 4] | image[at + 5] << 8);
    // True although nothing is written: a repeat is no damage. The different path and offset don't
    // matter, only the bytes are compared.
    EXPECT_TRUE(exporter.ExportCarvedRecord(carved, 5000000 + at, image.data() + at, length));
    EXPECT_EQ(exporter.GetCarvedRepeats(), 1u);
    // Past the signature, which a carved record must have to be read at all.
    size_t exported = 1;
    // 252 bytes, each flipped in its lowest and in its highest bit, make 504 changed records. One
    // byte left out of the comparison would drop a record here and raise the count of repeats.
    for (uint32_t byte = 4; byte < length; ++byte)
        for (uint8_t flip : {uint8_t(0x01), uint8_t(0x80)}) {
            // A fresh copy each time, so that exactly one byte differs from the exported record.
            std::vector<uint8_t> changed(image.begin() + at, image.begin() + at + length);
            changed[byte] ^= flip;
            // The result isn't checked, since a flipped byte may well damage the record; what
            // counts is that it was not taken for a repeat.
            exporter.ExportCarvedRecord(carved, 6000000, changed.data(), changed.size());
            ++exported;
            ASSERT_EQ(exporter.GetCarvedRepeats(), 1u) << "byte " << byte << " flipped by " << int(flip);
        }
    for (uint32_t cut = 1; cut <= 9; ++cut) {
        exporter.ExportCarvedRecord(carved, 7000000, image.data() + at, length - cut);
        ++exported;
        ASSERT_EQ(exporter.GetCarvedRepeats(), 1u) << "cut short by " << cut;
    }
    // 1 live record + 504 changed + 9 cut short = 514 records, each written once.
    EXPECT_EQ(writer.States.size(), exported);
    EXPECT_EQ(writer.States.front(), "live");
    EXPECT_EQ(writer.States.back(), "carved");
}

TEST(ExporterViews, AStoreRepeatsNothingALaterViewGave) {
    CStoreRecord lost = CacheEntry("http://lost/", 0, "l[1].gif");
    // Block 40 leaves a gap after the record at 32, so the older image holds one record that the
    // present one lacks.
    lost.Block = 40;
    auto before = CStoreImageBuilder()
                      .Directories({"AAAAAAAA"})
                      .Add(CacheEntry("http://kept/", 0, "k[1].gif"))
                      .Add(lost)
                      .Build();
    auto now = CStoreImageBuilder().Directories({"AAAAAAAA"}).Add(CacheEntry("http://kept/", 0, "k[1].gif")).Build();
    // Notes where each record came from together with its location, so the final comparison also
    // checks which view a record is credited to.
    struct CLocations : CRecordWriter {
        std::vector<std::string> Seen;
        void Write(const CExportRecord& record) override {
            Seen.push_back(record.Origin->SourcePathText() + " " + record.Fields.Location.Value);
        }
    } writer;
    CExporter exporter(writer, CExportOptions(), stderr);
    COrigin volume = COrigin().With({EStepKind::Image, "disk.E01"});
    COrigin live = volume.With({EStepKind::FileSystem, "ntfs"}).With({EStepKind::Member, "/index.dat"});
    // A step that takes a number out of a total: Id 1 of Count 1 is shown as "shadow copy 1 of 1".
    COriginStep step(EStepKind::Store);
    step.Id = 1;
    step.Count = 1;
    COrigin store = volume.With(step).With({EStepKind::FileSystem, "ntfs"}).With({EStepKind::Member, "/index.dat"});
    COrigin other = volume.With(step).With({EStepKind::FileSystem, "ntfs"}).With({EStepKind::Member, "/b/index.dat"});
    // The common key makes the three origins views of one volume. Within it, a record is a repeat
    // only if the path of the file in the file system is the same as well.
    for (COrigin* origin : {&live, &store, &other}) origin->ViewKey = "disk.E01";
    // The live view has to come first: the store exported after it then drops what the live file
    // already gave.
    ASSERT_TRUE(exporter.ExportIndexFile(live, now.data(), now.size()));
    ASSERT_TRUE(exporter.ExportIndexFile(store, before.data(), before.size()));
    // The same bytes under another path are another file's records.
    ASSERT_TRUE(exporter.ExportIndexFile(other, now.data(), now.size()));
    EXPECT_EQ(writer.Seen, (std::vector<std::string>{"disk.E01 / ntfs / index.dat http://kept/",
                                                     "disk.E01 / shadow copy 1 of 1 / ntfs / index.dat http://lost/",
                                                     "disk.E01 / shadow copy 1 of 1 / ntfs / b/index.dat http://kept/"}));
    EXPECT_EQ(exporter.GetViewRepeats(), 1u);
    EXPECT_EQ(exporter.GetRecordCount(), 3u);
}

}  // namespace

// ---------------------------------------------------------------------------
// A file of many records: formatted in batches, possibly on other threads,
// and still every record once, in the order of its offset, with its texts.

TEST(ExporterMany, EveryRecordOnceInOrderAcrossManyBatches) {
    // More records than the writer keeps in flight at once, so that batches
    // wrap around; quoted, converted and plain texts mixed among them.
    constexpr uint32_t COUNT = 5000;
    CStoreImageBuilder builder;
    // Room for 5,000 records of two blocks each from block 32 on, and 8 spare blocks: 10,040
    // blocks.
    builder.AreaBlocks(32 + 2 * COUNT + 8);
    std::vector<std::string> expected;
    for (uint32_t i = 0; i < COUNT; ++i) {
        std::string url = "http://n.example/" + std::to_string(i);
        std::string shown = url;
        // Record 0 is already one of these. The shown text equals the URL, because ParseCsv undoes
        // the quoting that the comma, the quotes and the line break call for.
        if (i % 97 == 0) {
            url += "/\"q\",x\r\ny";
            shown = url;
        } else if (i % 89 == 0) {
            // One byte in the image, two in the output, so the expected text has to be built apart
            // from the stored one.
            url += "/caf\xE9";
            shown += "/caf\xC3\xA9";
        }
        CStoreRecord record = CacheEntry(url, 0xFE, "f" + std::to_string(i));
        record.Block = 32 + 2 * i;
        // Left out of the hash table, so that the records are found by walking the blocks.
        record.Named = false;
        builder.Add(record);
        expected.push_back(shown);
    }
    CRun run = Export(builder.Build());
    EXPECT_TRUE(run.Whole);
    // Every record here is sound, so a single line of report would be a false alarm.
    EXPECT_EQ(run.Report, "");
    ASSERT_EQ(run.Rows.size(), COUNT);
    for (uint32_t i = 0; i < COUNT; ++i) {
        EXPECT_EQ(run.Rows[i]["url"], expected[i]) << "row " << i;
        EXPECT_EQ(run.Rows[i]["offset"], std::to_string(CStoreImageBuilder::OffsetOf(32 + 2 * i))) << "row " << i;
        EXPECT_EQ(run.Rows[i]["file_name"], "f" + std::to_string(i)) << "row " << i;
        // Stops at the first wrong row; a shift by one record would otherwise fail thousands of
        // times.
        if (HasFailure()) break;
    }
}

TEST(ExporterMany, DamageInManyBatchesIsReportedInFileOrderAsOnOneThread) {
    // Records read on several threads: the reports of damaged records and of
    // hash entries naming no record, spread over many batches, come in the
    // order of their offsets, with the same rows, count and status as when
    // every record is read on the caller's thread.
    constexpr uint32_t COUNT = 3000;
    CStoreImageBuilder builder;
    builder.AreaBlocks(32 + 2 * COUNT + 8);
    std::vector<uint32_t> damaged;
    for (uint32_t i = 0; i < COUNT; ++i) {
        CStoreRecord record = CacheEntry("http://d.example/" + std::to_string(i), 0xFE, "f" + std::to_string(i));
        record.Block = 32 + 2 * i;
        record.Named = false;  // found by the walk; the hash table holds only the entries below
        builder.Add(record);
        // Record 5 is the first of these, and 81 of the 3,000 are damaged, so the reports are
        // spread over the whole file.
        if (i % 37 == 5) damaged.push_back(record.Block);
        // The free block after it, named by a hash entry.
        if (i % 101 == 7) builder.NameOffset(CStoreImageBuilder::OffsetOf(32 + 2 * i + 1));
    }
    std::vector<uint8_t> image = builder.Build();
    for (uint32_t block : damaged) image[CStoreImageBuilder::OffsetOf(block) + 0x34 + 3] = 0x7F;  // URL past the end

    CRunSettings one, many;
    // The single-threaded run sets the standard: rows, count, reports and status of the run with 4
    // threads are compared with it, not with texts written out here.
    one.ReadingThreads = 0;
    many.ReadingThreads = 4;
    CRun alone = Export(image, one);
    CRun spread = Export(image, many);
    EXPECT_FALSE(alone.Whole);
    EXPECT_EQ(spread.Whole, alone.Whole);
    EXPECT_EQ(alone.Count, COUNT);
    EXPECT_EQ(spread.Count, alone.Count);
    EXPECT_EQ(spread.Report, alone.Report);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both outputs in full when they
    // differ.
    EXPECT_TRUE(spread.RawOutput == alone.RawOutput) << "the outputs differ";

    // Every report once, in the order of its offset.
    std::vector<uint64_t> offsets;
    size_t lost = 0, unnamed = 0;
    // Steps from one "offset " to the next; the ++at moves past the match just read. The words
    // "this offset," in a hash-entry report don't match, because a comma follows them.
    for (size_t at = 0; (at = spread.Report.find("offset ", at)) != std::string::npos; ++at) {
        // 7 is the length of "offset "; stoull reads the digits and stops at the colon.
        offsets.push_back(std::stoull(spread.Report.substr(at + 7)));
        size_t end = spread.Report.find('\n', at);
        std::string line = spread.Report.substr(at, end - at);
        if (line.find("location lies outside the file") != std::string::npos) ++lost;
        if (line.find("names this offset, which holds no record") != std::string::npos) ++unnamed;
    }
    EXPECT_EQ(lost, damaged.size());
    // The entries are made for i = 7, 108, 209 and so on, and the division rounds up: (3000 − 7 +
    // 100) / 101 = 30.
    EXPECT_EQ(unnamed, (COUNT - 7 + 100) / 101);
    // Both kinds of report together must be in order: damage found while reading and hash entries
    // without a record are merged by offset, not listed one kind after the other.
    EXPECT_TRUE(std::is_sorted(offsets.begin(), offsets.end())) << spread.Report;
    ASSERT_EQ(spread.Rows.size(), COUNT);
    EXPECT_EQ(spread.Rows[5]["location"], "");
    EXPECT_EQ(spread.Rows[COUNT - 1]["location"], "http://d.example/" + std::to_string(COUNT - 1));
}

TEST(ExporterMany, AFilteredRunOnThreadsWritesWhatOneThreadWrites) {
    // Threads make a record's bytes where they read it, the filter's
    // verdict first: the rows kept and their order are those of one thread.
    constexpr uint32_t COUNT = 3000;
    CStoreImageBuilder builder;
    builder.AreaBlocks(32 + 2 * COUNT + 8);
    for (uint32_t i = 0; i < COUNT; ++i) {
        CStoreRecord record = CacheEntry("http://f.example/" + std::to_string(i), 0xFE, "f");
        record.Block = 32 + 2 * i;
        record.Named = false;
        // Every third record is moved to 2010, before the filter's first day. The expiry is moved
        // as well, since CacheEntry sets it to 2016, which lies after that day.
        if (i % 3 == 0) {
            record.PrimaryTime = record.SecondaryTime = FileTimeOf(2010, 1, 2, 3, 4, 5);
            record.Expiry = FatTimeOf(2010, 2, 3, 4, 5, 6);
        }
        builder.Add(record);
    }
    std::vector<uint8_t> image = builder.Build();
    CRecordFilter filter;
    std::string error;
    ASSERT_TRUE(filter.Set({}, {}, "2014-01-01", "", error)) << error;
    // Exports the image once through the filter and returns the text. A new stream and a new chain
    // each time, so the two runs share only the image and the filter.
    auto run = [&](int threads) {
        std::unique_ptr<FILE, int (*)(FILE*)> out(OpenTempStream(), fclose);
        EXPECT_TRUE(out);
        {
            COutputSink sink(out.get());
            CTextEncoder encoder(nullptr, true);
            CCsvWriter writer(sink, encoder);
            // Stands between the exporter and the CSV writer, so Begin and End are called on it
            // and not on the writer behind it.
            CFilteringWriter filtering(writer, filter);
            CExportOptions options;
            options.ReadingThreads = threads;
            CExporter exporter(filtering, options, stderr);
            COrigin origin;
            origin.Path = "store/index.dat";
            filtering.Begin();
            EXPECT_TRUE(exporter.ExportIndexFile(origin, image.data(), image.size()));
            filtering.End();
            EXPECT_TRUE(sink.Finish());
        }
        return ReadBack(out.get());
    };
    std::string alone = run(0), spread = run(4);
    auto rows = ParseCsv(alone);
    // The heading and the records kept: (3000 + 2) / 3 = 1000 are filtered out, and 1 + 3000 −
    // 1000 = 2001 rows remain.
    ASSERT_EQ(rows.size(), 1 + COUNT - (COUNT + 2) / 3);
    // The comma ends the number, so record 10 or 100 can't be taken for record 1.
    EXPECT_NE(alone.find("http://f.example/1,"), std::string::npos);
    EXPECT_EQ(alone.find("http://f.example/3,"), std::string::npos);
    EXPECT_TRUE(spread == alone) << "the outputs differ";
}

// A writer that writes most records ahead, on the threads that read them,
// and leaves some to Take: the bytes of both, the reports and the counts come
// in the file's order, as on one thread, across many batches; and the same
// in a store folder, where the records are found a stretch at a time while
// they are handed on (the walk's report of a count past the end still
// first). A writer that makes many bytes of each record has them in shorter
// batches, which keep the order too.
TEST(ExporterMany, RecordsLeftToTakeKeepTheirPlaceAmongThoseWrittenAhead) {
    // Keeps all output in memory and marks which way each record came, so that one comparison of
    // Out checks both the order and the way. Out and the counters have no lock: WriteMade and
    // Write must not run at the same time.
    struct CTrace : CRecordWriter {
        std::string Out;
        CMadeRecords Counted;
        uint64_t Taken = 0;
        std::string Padding;  // after each location written ahead
        uint64_t Batches = 0;  // the calls of WriteMade that count records: one a batch
        // Leaves each location ending in 3 to Write, one record in ten. A record whose location
        // was lost has an empty one and is written ahead.
        static bool Refused(const CExportRecord& record) {
            const std::string& location = record.Fields.Location.Value;
            return !location.empty() && location.back() == '3';
        }
        bool WritesAhead() const override { return true; }
        // May run on several reading threads at once, so it writes to nothing but the buffer it is
        // given and only reads Padding. Returning false leaves the record to Write.
        bool WriteAhead(const CExportRecord& record, CTextBuffer& out) override {
            if (Refused(record)) return false;
            out.Append(record.Fields.Location.Value + Padding + " " + record.StateName() + "\n");
            return true;
        }
        // Takes the bytes made ahead, with the number of records in each state that they stand
        // for. The calls are counted only where they bring records, so that Batches can be set
        // against the number of records.
        void WriteMade(std::string_view bytes, const CMadeRecords& records) override {
            Out.append(bytes.data(), bytes.size());
            if (records.Total() != 0) ++Batches;
            for (size_t i = 0; i < 4; ++i) Counted.ByState[i] += records.ByState[i];
        }
        void Write(const CExportRecord& record) override {
            ++Taken;
            Out += "taken " + record.Fields.Location.Value + "\n";
        }
    };
    // 20,000 records of two blocks are 20,000 × 256 = 5,120,000 bytes, against 4,194,304 in 4 MiB.
    constexpr uint32_t COUNT = 20000;  // more than one stretch of the finding (4 MiB)
    CStoreImageBuilder builder;
    builder.AreaBlocks(32 + 2 * COUNT + 8);
    std::vector<uint32_t> damaged;
    uint64_t refused = 0;
    // Builds the expected output from the numbering alone, not from another run, so an error
    // common to all the runs would show too.
    auto expected = [&](const std::string& padding) {
        std::string text;
        for (uint32_t i = 0; i < COUNT; ++i) {
            std::string url = "http://t.example/" + std::to_string(i);
            // The lost location is tested first. Record 3213 = 8 × 401 + 5 is damaged and also
            // ends in 3; without its location it is written ahead and not taken.
            if (i % 401 == 5) text += padding + " live\n";  // its location lost (reported)
            else if (i % 10 == 3) text += "taken " + url + "\n";
            else text += url + padding + " live\n";
        }
        return text;
    };
    for (uint32_t i = 0; i < COUNT; ++i) {
        std::string url = "http://t.example/" + std::to_string(i);
        CStoreRecord record = CacheEntry(url, 0xFE, "f");
        record.Block = 32 + 2 * i;
        record.Named = false;
        builder.Add(record);
        // The same order of tests as in expected, so that a damaged record ending in 3 isn't
        // counted as refused.
        if (i % 401 == 5) damaged.push_back(record.Block);
        else if (i % 10 == 3) ++refused;
        if (i % 997 == 7) builder.NameOffset(CStoreImageBuilder::OffsetOf(32 + 2 * i + 1));
    }
    std::vector<uint8_t> image = builder.Build();
    for (uint32_t block : damaged) image[CStoreImageBuilder::OffsetOf(block) + 0x34 + 3] = 0x7F;
    // A count past the end, in the second stretch: the walk steps one block on.
    uint64_t pastEnd = CStoreImageBuilder::OffsetOf(32 + 2 * 17001);
    // A0 86 01 with the lowest byte first is 0x0186A0 = 100,000 blocks, or 12.8 million bytes, in
    // an image of about 5.1 million. Record 17001 begins at byte 4,372,736, just after the first 4
    // MiB.
    image[pastEnd + 4] = 0xA0;
    image[pastEnd + 5] = 0x86;
    image[pastEnd + 6] = 0x01;
    std::string firstReport;
    struct CCase {
        const char* Path;
        int Threads;
        size_t Padding;
    };
    // Both ways of finding the records are run with different numbers of threads. The padding of
    // 1,500 bytes makes the output many times larger than the input, so that the batches are
    // bounded by what they make.
    for (auto [path, threads, padding] :
         {CCase{"store/index.dat", 0, 0}, {"store/index.dat", 3, 0}, {"store/index.dat", -1, 0},
          {"Content.IE5/index.dat", 0, 0}, {"Content.IE5/index.dat", 3, 0}, {"Content.IE5/index.dat", -1, 0},
          {"store/index.dat", 3, 1500}, {"Content.IE5/index.dat", -1, 1500}, {"Content.IE5/index.dat", 0, 1500}}) {
        SCOPED_TRACE(std::string(path) + ", " + std::to_string(threads) + " reading threads, " +
                     std::to_string(padding) + " bytes of padding");
        CTrace trace;
        trace.Padding.assign(padding, '.');
        FILE* report = SharedFile(1);
        fseek(report, 0, SEEK_END);
        long reportStart = ftell(report);
        CExportOptions options;
        options.ReadingThreads = threads;
        CExporter exporter(trace, options, report);
        COrigin origin;
        origin.Path = path;
        // False in each case because of the damage put in above; the count below shows that no
        // record was lost through it.
        EXPECT_FALSE(exporter.ExportIndexFile(origin, image.data(), image.size()));
        EXPECT_EQ(exporter.GetRecordCount(), COUNT);
        EXPECT_EQ(trace.Taken, refused);
        // State 0 is the live one. With the total equal to it, the other three states must be 0.
        EXPECT_EQ(trace.Counted.ByState[0], COUNT - refused);
        EXPECT_EQ(trace.Counted.Total(), COUNT - refused);
        EXPECT_TRUE(trace.Out == expected(trace.Padding)) << "the records' order differs";
        // A batch takes a quarter megabyte of the file, 1,024 records; where
        // each makes some 1,500 bytes, about the records that make 256 KiB.
        uint64_t perBatch = COUNT / trace.Batches;
        // Without padding 256 KiB / 256 bytes = 1,024 records a batch; with it about 262,144 /
        // 1,530 = 171. The limits of 800 and 300 leave room for short batches at the end of a
        // stretch.
        if (padding == 0) EXPECT_GE(perBatch, 800u);
        else EXPECT_LE(perBatch, 300u);
        std::string said = ReadBack(report, reportStart);
        // The path is replaced by a fixed letter because the reports of all the cases are compared
        // with one another and would otherwise differ in nothing else.
        for (size_t at = 0; (at = said.find(path, at)) != std::string::npos;) said.replace(at, strlen(path), "P");
        EXPECT_NE(said.substr(0, said.find('\n')).find("block count (100000) runs past the end"), std::string::npos)
            << said.substr(0, 300);
        size_t lost = 0, unnamed = 0;
        for (size_t at = 0; (at = said.find("location lies outside the file", at)) != std::string::npos; ++at) ++lost;
        for (size_t at = 0; (at = said.find("which holds no record", at)) != std::string::npos; ++at) ++unnamed;
        EXPECT_EQ(lost, damaged.size());
        // Entries at 7, 1004, 2001 and so on, rounded up: (20000 − 7 + 996) / 997 = 21.
        EXPECT_EQ(unnamed, (COUNT - 7 + 996) / 997);
        // The first case, read on the caller's thread, sets the report that the other eight must
        // repeat to the letter.
        if (firstReport.empty()) firstReport = said;
        EXPECT_EQ(said, firstReport);
    }
}

TEST(ExporterMany, TwoLargeFilesInOneOutputKeepTheirOrder) {
    // The writer's batches of one file are all written before the next file.
    auto image = [](const std::string& host) {
        CStoreImageBuilder builder;
        builder.AreaBlocks(32 + 2 * 1500 + 8);
        for (uint32_t i = 0; i < 1500; ++i) {
            CStoreRecord record = CacheEntry("http://" + host + "/" + std::to_string(i), 0xFE, "f");
            record.Block = 32 + 2 * i;
            record.Named = false;
            builder.Add(record);
        }
        return builder.Build();
    };
    auto first = image("a.example"), second = image("b.example");
    std::unique_ptr<FILE, int (*)(FILE*)> out(OpenTempStream(), fclose);
    ASSERT_TRUE(out);
    {
        CCsvChain chain(out.get());
        COrigin one, two;
        one.Path = "one/index.dat";
        two.Path = "two/index.dat";
        chain.Writer.Begin();
        EXPECT_TRUE(chain.Exporter.ExportIndexFile(one, first.data(), first.size()));
        // The first image's bytes are gone before the second is read.
        std::fill(first.begin(), first.end(), 0);
        EXPECT_TRUE(chain.Exporter.ExportIndexFile(two, second.data(), second.size()));
        chain.Writer.End();
        EXPECT_TRUE(chain.Sink.Finish());
    }
    auto rows = ParseCsv(ReadBack(out.get()));
    // One heading for both files, and 2 × 1,500 records.
    ASSERT_EQ(rows.size(), 3001u);
    // Ends at the size of the row if there is no such column, which the assertion after the loop
    // catches before it is used as an index.
    size_t url = 0;
    while (url < rows[0].size() && rows[0][url] != "url") ++url;
    ASSERT_LT(url, rows[0].size());
    for (uint32_t i = 0; i < 3000; ++i) {
        std::string host = i < 1500 ? "a.example" : "b.example";
        // i % 1500 starts the numbering again with the second file: row 1500 must be b.example/0.
        ASSERT_EQ(rows[i + 1][url], "http://" + host + "/" + std::to_string(i % 1500)) << "row " << i;
        ASSERT_EQ(rows[i + 1][0], i < 1500 ? "one/index.dat" : "two/index.dat") << "row " << i;
    }
}

// Records are reused once written: a record with few fields after one with
// many shows none of the earlier one's. Large records among small ones close
// batches early, so that batches of many sizes go round the writer's ring.
TEST(ExporterMany, ReusedRecordsShowOnlyTheirOwnFields) {
    constexpr uint32_t COUNT = 3000;
    CStoreImageBuilder builder;
    std::vector<int> kinds;
    // Somewhat over 6,000 bytes, for which the 64 blocks below give 64 × 128 = 8,192.
    const std::string large = "HTTP/1.1 200 OK\r\nX-Pad: " + std::string(6000, 'p') + "\r\n\r\n";
    uint32_t block = 32;
    for (uint32_t i = 0; i < COUNT; ++i) {
        // Multiples of 3 are large as well, so 0, 3, 6, 7 and 9 are large, 1 and 4 bare, 2 and 5
        // redirects. Records with few fields thus keep following those with many.
        int kind = i % 7 == 0 ? 0 : i % 3;  // 0: large, 1: bare, 2: redirect
        CStoreRecord record = CacheEntry("http://m.example/" + std::to_string(i), 0xFE, "f" + std::to_string(i));
        if (kind == 0) {
            record.Headers = large;
            record.Blocks = 64;
        } else if (kind == 1) {
            // Starts again from the defaults, dropping everything CacheEntry set; only the
            // location is given back.
            record = CStoreRecord();
            record.Url = "http://m.example/" + std::to_string(i);
        } else {
            record.Signature = "REDR";
            record.Blocks = 1;
        }
        record.Block = block;
        record.Named = false;
        // The records differ in size, so each begins where the one before it ends and the block
        // can't be worked out from i.
        block += record.Blocks;
        builder.Add(record);
        kinds.push_back(kind);
    }
    // Set after the records were added, since only now is the last block known.
    builder.AreaBlocks(block + 8);
    CRun run = Export(builder.Build());
    EXPECT_TRUE(run.Whole);
    EXPECT_EQ(run.Report, "");
    ASSERT_EQ(run.Rows.size(), COUNT);
    for (uint32_t i = 0; i < COUNT; ++i) {
        CRow& row = run.Rows[i];
        int kind = kinds[i];
        EXPECT_EQ(row["location"], "http://m.example/" + std::to_string(i)) << "row " << i;
        EXPECT_EQ(row["record_type"], kind == 2 ? "REDR" : "URL") << "row " << i;
        EXPECT_EQ(row["file_name"], kind == 0 ? "f" + std::to_string(i) : "") << "row " << i;
        EXPECT_EQ(row["response_headers"], kind == 0 ? large : "") << "row " << i;
        // A bare record holds the number 0 and shows it. A redirect has no such field and must
        // show nothing, above all not the 3 of a large record before it.
        EXPECT_EQ(row["hits"], kind == 0 ? "3" : kind == 1 ? "0" : "") << "row " << i;
        EXPECT_EQ(row["primary_time"].empty(), kind != 0) << "row " << i;
        EXPECT_EQ(row["damage"], "") << "row " << i;
        if (HasFailure()) break;
    }
}

#if !defined(_WIN32)
// A write that fails while the formatting threads write: the sink says so,
// with the system's reason, and nothing hangs.
TEST(ExporterMany, FailedWriteOfTheBatchesIsReported) {
    // Each write to this device fails as if the disk were full. The chain below is declared later
    // and so is gone before the stream is closed.
    std::unique_ptr<FILE, int (*)(FILE*)> full(fopen("/dev/full", "wb"), fclose);
    if (!full) GTEST_SKIP() << "needs /dev/full";
    // Without a buffer in the stream the write itself fails; otherwise the error could wait in the
    // buffer until the stream is flushed or closed. It has to be set before the stream is first
    // used.
    setvbuf(full.get(), nullptr, _IONBF, 0);
    CStoreImageBuilder builder;
    builder.AreaBlocks(32 + 2 * 2000 + 8);
    for (uint32_t i = 0; i < 2000; ++i) {
        CStoreRecord record = CacheEntry("http://full.example/" + std::to_string(i), 0xFE, "f");
        record.Block = 32 + 2 * i;
        record.Named = false;
        builder.Add(record);
    }
    auto image = builder.Build();
    CCsvChain chain(full.get());
    COrigin origin;
    origin.Path = "store/index.dat";
    chain.Writer.Begin();
    // True although no byte could be written: this result tells how the input was read. Only
    // Finish tells how the output went.
    EXPECT_TRUE(chain.Exporter.ExportIndexFile(origin, image.data(), image.size()));
    chain.Writer.End();
    EXPECT_FALSE(chain.Sink.Finish());
    EXPECT_NE(chain.Sink.GetError(), "");
    EXPECT_EQ(chain.Exporter.GetRecordCount(), 2000u);
}
#endif

// ---------------------------------------------------------------------------
// Each record layout read by its own reader

namespace {

// Exports an image that must give exactly one row, and returns that row. If there is none, it
// returns an empty one, so the caller's checks fail without reading past the end.
CRow ExportOne(const CStoreImageBuilder& builder, const char* path = CACHE) {
    CRunSettings settings;
    settings.Path = path;
    CRun run = Export(builder.Build(), settings);
    EXPECT_EQ(run.Rows.size(), 1u) << run.Report;
    return run.Rows.empty() ? CRow() : run.Rows[0];
}

}  // namespace

TEST(ExporterLayouts, LeakFilledWithDeadBeefShowsOnlyWhatItsLayoutHolds) {
    CStoreRecord leak;
    leak.Signature = "LEAK";
    // Fills what the test doesn't set with a pattern that is neither zero nor a plausible value,
    // so a field read by the wrong layout would show up in its column.
    leak.FixedFill = 0xDEADBEEF;
    leak.CachedSize = 1966;
    leak.DirectoryIndex = 1;
    leak.FileName = "gone[1].htm";
    leak.NextLeak = 0xDEADBEEF;
    CRunSettings settings;
    settings.Path = CACHE;
    CRun run = Export(CStoreImageBuilder().Directories({"AAAAAAAA", "BBBBBBBB"}).Add(leak).Build(), settings);
    ASSERT_EQ(run.Rows.size(), 1u);
    // Fill is noted in the damage column, but the file still counts as exported whole.
    EXPECT_TRUE(run.Whole) << run.Report;
    CRow& row = run.Rows[0];
    EXPECT_EQ(row["record_type"], "LEAK");
    EXPECT_EQ(row["cached_size"], "1966");
    EXPECT_EQ(row["directory_name"], "BBBBBBBB");
    EXPECT_EQ(row["file_name"], "gone[1].htm");
    EXPECT_EQ(row["copy_path"], "BBBBBBBB/gone[1].htm");
    // No times, hits, location or flags from the fill.
    for (const char* column : {"primary_time", "primary_meaning", "secondary_time", "secondary_zone", "expiry",
                               "last_checked", "unsettled_meaning_time", "hits", "use_count", "location", "url",
                               "flags", "exempt_delta", "next_leak_offset", "response_headers"})
        EXPECT_EQ(row[column], "") << column;
    EXPECT_NE(row["damage"].find("unsettled_meaning_time: is no date (0xdeadbeef)"), std::string::npos) << row["damage"];
    EXPECT_NE(row["damage"].find("next_leak_offset: holds fill, not an offset (0xdeadbeef)"), std::string::npos);
    EXPECT_EQ(run.RawOutput.find("52447"), std::string::npos);
}

// Every record is on the timeline: one without a time to place (a LEAK
// record without times, one whose only time is damaged, a redirect) is one
// "Not a time" event at timestamp 0, of its own data type; a record with a
// time has no such event.
TEST(ExporterTimeline, RecordWithoutATimeIsOneNotATimeEvent) {
    CStoreRecord leak, damaged, redirect, timed;
    leak.Signature = "LEAK";
    leak.Url = "";
    // Copied after the location was cleared, so this one is a LEAK record without a location as
    // well.
    damaged = leak;
    damaged.Block = 34;
    damaged.UnsettledTime = 0x0000FFFF;  // month 15: no date
    redirect.Signature = "REDR";
    redirect.Block = 36;
    redirect.Blocks = 1;
    redirect.Url = "http://redirected/";
    timed = CacheEntry("http://timed/", 0, "t");
    timed.Block = 37;
    auto image = CStoreImageBuilder().Directories({"AAAAAAAA"}).Add(leak).Add(damaged).Add(redirect).Add(timed).Build();
    FILE* out = OpenTempStream();
    FILE* report = OpenTempStream();
    ASSERT_TRUE(out != nullptr && report != nullptr);
    {
        COutputSink sink(out);
        CTextEncoder encoder(nullptr, true);
        CReportChannel channel = [report](const std::string& what) { fprintf(report, "%s\n", what.c_str()); };
        // The time range is left at its default, and what the writer has to say goes to the same
        // stream as the exporter's reports.
        CTimesketchWriter writer(sink, encoder, CTimeRange(), channel);
        CExporter exporter(writer, CExportOptions(), report);
        COrigin origin;
        origin.Path = CACHE;
        writer.Begin();
        exporter.ExportIndexFile(origin, image.data(), image.size());
        writer.End();
        EXPECT_TRUE(sink.Finish());
    }
    std::string events = ReadBack(out), reports = ReadBack(report);
    fclose(out);
    fclose(report);
    std::vector<std::string> lines;
    // Takes the lines up to each line feed; text after the last one would not be counted as a
    // line.
    for (size_t at = 0, end; (end = events.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(events.substr(at, end - at));
    auto holds = [](const std::string& line, const std::string& text) { return line.find(text) != std::string::npos; };
    const char* notATime = "\"datetime\":\"1970-01-01T00:00:00Z\",\"timestamp\":0,\"timestamp_desc\":\"Not a time\",";
    struct {
        std::string Offset, DataType;
    } expected[] = {{"20480", "msiecf:leak"}, {"20736", "msiecf:leak"}, {"20992", "msiecf:redirected"}};
    // Three events for the records without a time and at least one for the timed record, which may
    // give one for each of its times.
    ASSERT_GE(lines.size(), 4u) << events;
    // The events come in the order of the records: blocks 32, 34 and 36 are offsets 20480, 20736
    // and 20992.
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].Offset);
        EXPECT_TRUE(holds(lines[i], notATime)) << lines[i];
        EXPECT_TRUE(holds(lines[i], "\"data_type\":\"" + expected[i].DataType + "\"")) << lines[i];
        EXPECT_TRUE(holds(lines[i], "\"offset\":" + expected[i].Offset + ",")) << lines[i];
        // An event that stands for no time must not name a column as its source.
        EXPECT_FALSE(holds(lines[i], "\"time_column\"")) << lines[i];
    }
    for (size_t i = 3; i < lines.size(); ++i) {
        EXPECT_TRUE(holds(lines[i], "http://timed/")) << lines[i];
        EXPECT_FALSE(holds(lines[i], "Not a time")) << lines[i];
    }
    EXPECT_NE(reports.find("3 records hold no time the timeline can place; each is one \"Not a time\" event"),
              std::string::npos)
        << reports;
}

// Timesketch events are made ahead on the threads that read the records, and
// what each thread left off is counted on its own: the events, their order
// and the one count at the end are those of one thread, over many batches.
TEST(ExporterTimeline, EventsMadeOnThreadsAreThoseOfOneThreadWithOneCount) {
    constexpr uint32_t COUNT = 6000;
    CStoreImageBuilder builder;
    builder.AreaBlocks(32 + 2 * COUNT + 8);
    uint32_t timeless = 0;
    for (uint32_t i = 0; i < COUNT; ++i) {
        CStoreRecord record = CacheEntry("http://e.example/" + std::to_string(i), 0xFE, "e");
        record.Block = 32 + 2 * i;
        record.Named = false;
        // The LEAK layout doesn't show the times CacheEntry sets, so these records have none to
        // place: 0, 7 and so on up to 5999, which makes 858.
        if (i % 7 == 0) {
            record.Signature = "LEAK";
            ++timeless;
        } else {
            // Spreads the times over all twelve months, so neighbouring events differ in more than
            // their URL.
            record.PrimaryTime = record.SecondaryTime = FileTimeOf(2011, 1 + i % 12, 2, 3, 4, 5);
        }
        builder.Add(record);
    }
    std::vector<uint8_t> image = builder.Build();
    // Returns the events and hands the reports back through the parameter, since the count of
    // records without a time is found only there.
    auto run = [&](int threads, std::string& reports) {
        FILE* out = OpenTempStream();
        FILE* report = OpenTempStream();
        EXPECT_TRUE(out != nullptr && report != nullptr);
        {
            COutputSink sink(out);
            CTextEncoder encoder(nullptr, true);
            CReportChannel channel = [report](const std::string& what) { fprintf(report, "%s\n", what.c_str()); };
            CTimesketchWriter writer(sink, encoder, CTimeRange(), channel);
            CExportOptions options;
            options.ReadingThreads = threads;
            CExporter exporter(writer, options, report);
            COrigin origin;
            origin.Path = "store/index.dat";
            writer.Begin();
            EXPECT_TRUE(exporter.ExportIndexFile(origin, image.data(), image.size()));
            writer.End();
            EXPECT_TRUE(sink.Finish());
        }
        std::string events = ReadBack(out);
        reports = ReadBack(report);
        fclose(out);
        fclose(report);
        return events;
    };
    std::string aloneReports, spreadReports;
    std::string alone = run(0, aloneReports), spread = run(4, spreadReports);
    EXPECT_TRUE(spread == alone) << "the events differ";
    // The counts of the separate threads have to be added up before they are reported: one line
    // for each thread would differ from the single-threaded run.
    EXPECT_EQ(spreadReports, aloneReports);
    EXPECT_NE(aloneReports.find(std::to_string(timeless) + " records hold no time the timeline can place"),
              std::string::npos)
        << aloneReports;
    // 5999 = 7 × 857 is a LEAK record, so 5998 is the last one with a time. The space after the
    // number marks its end.
    EXPECT_NE(alone.find("http://e.example/5998 "), std::string::npos);
}

// A damaged time is shown as the file holds it: all 16 digits of a FILETIME,
// the 8 of a FAT time, so that the value can be read again by hand.
TEST(ExporterLayouts, DamagedTimeShowsItsWholeStoredValue) {
    CStoreRecord record = CacheEntry("http://t.example/", 0xFE, "t");
    record.PrimaryTime = 0xDEADBEEF00C0FFEEull;  // beyond the year 2100
    record.LastChecked = 0x0001FFFF;             // month 0 or 15: no FAT date either way round
    CRow row = ExportOne(CStoreImageBuilder().Add(record));
    EXPECT_NE(row["damage"].find("primary_time: lies outside 1970 to 2100 (0xdeadbeef00c0ffee)"), std::string::npos)
        << row["damage"];
    EXPECT_NE(row["damage"].find("last_checked: is no date (0x0001ffff)"), std::string::npos) << row["damage"];
}

// A link that points to a record is shown as a plain offset, and the end of the chain as 0 and not
// as empty; only fill is marked as damage.
TEST(ExporterLayouts, LeakChainLinkIsShown) {
    CStoreRecord first, second;
    first.Signature = second.Signature = "LEAK";
    second.Block = 34;
    first.NextLeak = CStoreImageBuilder::OffsetOf(34);
    // An even number of seconds, since a FAT time counts in steps of two.
    second.UnsettledTime = FatTimeOf(2015, 8, 25, 11, 5, 22);
    CRun run = Export(CStoreImageBuilder().Add(first).Add(second).Build());
    ASSERT_EQ(run.Rows.size(), 2u);
    EXPECT_EQ(run.Rows[0]["next_leak_offset"], std::to_string(CStoreImageBuilder::OffsetOf(34)));
    EXPECT_EQ(run.Rows[1]["next_leak_offset"], "0");
    EXPECT_EQ(run.Rows[1]["unsettled_meaning_time"], "2015-08-25T11:05:22Z");
}

TEST(ExporterLayouts, Format47ExportsTheSameValuesAs52) {
    CStoreRecord record = CacheEntry("http://c.example/x.ico", 1, "x[1].ico");
    record.LastChecked = FatTimeOf(2015, 8, 25, 11, 5, 22);
    record.UnsettledTime = FatTimeOf(2015, 8, 25, 11, 5, 24);
    // The same record and the same directories for both versions, so a difference in the rows can
    // come only from the layout.
    auto build = [&](const char* version) {
        return CStoreImageBuilder().Version(version).Directories({"AAAAAAAA", "BBBBBBBB"}).Add(record);
    };
    CRow v52 = ExportOne(build("5.2")), v47 = ExportOne(build("4.7"));
    EXPECT_EQ(v47["format_version"], "4.7");
    EXPECT_EQ(v52["expiry"], "2016-03-11T20:10:00Z");
    EXPECT_EQ(v47["expiry"], "2016-03-11T20:10:00.0000000Z");  // a FILETIME in 4.7
    EXPECT_EQ(v47["damage"], "");
    for (const char* column :
         {"location", "url", "primary_time", "secondary_time", "last_checked", "unsettled_meaning_time", "hits",
          "cached_size", "directory_index", "directory_name", "file_name", "copy_path", "flags", "response_headers"})
        EXPECT_EQ(v47[column], v52[column]) << column;
    // Fields the 4.7 layout does not hold are absent, not read from elsewhere.
    for (const char* column : {"exempt_delta", "sync_count", "use_count", "group_offset", "entry_layout"})
        EXPECT_EQ(v47[column], "") << column;
}

// Two special values must stay apart: all bits set is a statement that the entry never expires,
// zero is the lack of any date.
TEST(ExporterLayouts, ExpiryNeverIsNotNone) {
    CStoreRecord never = CacheEntry("http://n/", 0xFE, "n"), none = CacheEntry("http://z/", 0xFE, "z");
    never.Expiry = 0xFFFFFFFF;
    none.Expiry = 0;
    none.Block = 34;
    CRun run = Export(CStoreImageBuilder().Add(never).Add(none).Build());
    ASSERT_EQ(run.Rows.size(), 2u);
    EXPECT_EQ(run.Rows[0]["expiry"], "never");
    EXPECT_EQ(run.Rows[1]["expiry"], "");
    // Version 4.7 keeps the expiry in a field of another width, so it has to recognise its own
    // form of never.
    CRun old = Export(CStoreImageBuilder().Version("4.7").Add(never).Build());
    ASSERT_EQ(old.Rows.size(), 1u);
    EXPECT_EQ(old.Rows[0]["expiry"], "never");
}

TEST(ExporterLayouts, TimeOutside1970To2100IsMarkedDamaged) {
    CStoreRecord record = CacheEntry("http://t/", 0xFE, "t");
    // A FILETIME can hold this moment, as it counts from 1601, so the time is both shown and
    // marked: the reader of the export can judge it.
    record.SecondaryTime = FileTimeOf(1969, 12, 31, 23, 0, 0);
    // The very first second of the range still belongs to it.
    record.PrimaryTime = FileTimeOf(1970, 1, 1, 0, 0, 0);
    CRow row = ExportOne(CStoreImageBuilder().Add(record));
    EXPECT_EQ(row["primary_time"], "1970-01-01T00:00:00.0000000Z");
    EXPECT_EQ(row["secondary_time"], "1969-12-31T23:00:00.0000000Z");
    EXPECT_NE(row["damage"].find("secondary_time: lies outside 1970 to 2100"), std::string::npos) << row["damage"];
    EXPECT_EQ(row["damage"].find("primary_time"), std::string::npos) << row["damage"];
}

TEST(ExporterLayouts, DeletedRecordsTextsEndWhereALiveRecordBegins) {
    // A deleted 3-block record whose third block is the first of a live record.
    CStoreRecord deleted = CacheEntry("http://old/", 0xFE, "old");
    deleted.Blocks = 3;
    // 48 characters of header lines and 120 more are 168, longer than what fits before the live
    // record, so the text must be cut.
    deleted.Headers = "HTTP/1.1 200 OK\r\nContent-Type: text/javascript\r\n" + std::string(120, 'x');
    deleted.Allocated = deleted.Named = false;
    CStoreRecord live = CacheEntry("http://new/", 0xFE, "new");
    live.Block = 34;
    live.Allocated = true;
    CStoreImageBuilder builder;
    builder.Add(deleted).Add(live);
    std::vector<uint8_t> image = builder.Build();
    // The live record written over the deleted one's third block: found
    // whether a hash entry names it or, with the header's hash-table offset
    // zeroed, only the bitmap tells that its block is in use.
    for (bool hashLess : {false, true}) {
        SCOPED_TRACE(hashLess ? "no hash table" : "hash table");
        // Changes the image in place, so this pass has to come after the one that uses the hash
        // table.
        if (hashLess) std::fill(image.begin() + 0x20, image.begin() + 0x24, 0);
        CRun run = Export(image);
        ASSERT_EQ(run.Rows.size(), 2u) << run.Report;
        CRow& old = run.Rows[0];
        EXPECT_EQ(old["state"], "deleted");
        EXPECT_EQ(old["response_headers"].find("URL "), std::string::npos) << old["response_headers"];
        EXPECT_EQ(old["response_headers"].size(), 256u - 0x68 - 12 - 4);  // to the live record's first byte
        EXPECT_NE(old["damage"].find("record_data: runs into a live record, cut where it begins"), std::string::npos)
            << old["damage"];
        EXPECT_EQ(run.Rows[1]["damage"], "");
        EXPECT_EQ(run.Rows[1]["location"], "http://new/");
        // The walk steps over it: with a hash entry it is found by that alone.
        EXPECT_EQ(run.Rows[1]["state"], hashLess ? "live" : "hash-only");
        EXPECT_EQ(run.Rows[1]["offset"], std::to_string(CStoreImageBuilder::OffsetOf(34)));
        // Without a hash table it is unknown whether an entry names the record, so the column is
        // empty and not "no".
        EXPECT_EQ(run.Rows[1]["hash_named"], hashLess ? "" : "yes");
    }
}

// Only an allocated block outside every record and table in use is taken
// for a record: bytes inside a live record's blocks that look like one are
// the record's own (here its response header text).
TEST(ExporterLayouts, SignatureInsideALiveRecordIsNoRecord) {
    CStoreRecord live = CacheEntry("http://big/", 0xFE, "big");
    // Blocks 32 to 35 belong to the record, and the lookalike is put into block 34, at the very
    // start of a block, where a search for signatures would look.
    live.Blocks = 4;
    live.Headers = "HTTP/1.1 200 OK\r\n" + std::string(400, 'h');
    std::vector<uint8_t> image = CStoreImageBuilder().Add(live).Build();
    const uint8_t lookalike[] = {'U', 'R', 'L', ' ', 1, 0, 0, 0};
    std::copy(std::begin(lookalike), std::end(lookalike), image.begin() + CStoreImageBuilder::OffsetOf(34));
    // With the hash table's offset zeroed, only the bitmap can point to further records, and it
    // marks block 34 as in use.
    std::fill(image.begin() + 0x20, image.begin() + 0x24, 0);
    CRun run = Export(image);
    ASSERT_EQ(run.Rows.size(), 1u) << run.Report;
    EXPECT_EQ(run.Rows[0]["location"], "http://big/");
}

TEST(ExporterLayouts, HistoryDataEntriesAreFields) {
    CStoreRecord record = Visit("Visited: bob@http://www.microsoft.com/de-ch/download/", T10, T10);
    record.Blocks = 4;
    std::string favicon = "http://www.microsoft.com/favicon.ico";
    favicon += '\0';
    // Each entry is a number, a type and its bytes. Types 0x1F and 0x1E hold text in UTF-16 and in
    // single bytes, 0x03 a 32-bit number with its lowest byte first. Entries 0x10, 0x15 and 0x16
    // have columns of their own.
    record.Data = HistoryDataOf({{0x02, 0x00, std::string(12, '\0')},
                                 {0x10, 0x1F, Utf16Of("Download Internet Explorer 11 f\xC3\xBCr IT-Experten")},
                                 {0x15, 0x1E, favicon},
                                 {0x16, 0x1F, Utf16Of("file:///C:/x.htm")},
                                 {0x14, 0x03, std::string("\x01\x00\x00\x00", 4)}});
    CRow row = ExportOne(CStoreImageBuilder().Add(record), "p/History.IE5/index.dat");
    EXPECT_EQ(row["store"], "history");
    EXPECT_EQ(row["page_title"], "Download Internet Explorer 11 f\xC3\xBCr IT-Experten");
    EXPECT_EQ(row["favicon_url"], "http://www.microsoft.com/favicon.ico");
    EXPECT_EQ(row["file_url"], "file:///C:/x.htm");
    // Entries without a column are kept as number/type:value: bytes in hexadecimal where the type
    // gives no form, the number 1 for the four bytes 01 00 00 00.
    EXPECT_EQ(row["history_data_other"], "0x02/0x00:000000000000000000000000; 0x14/0x03:1");
    // The data lies where a cache record keeps its headers and must not be shown a second time as
    // such.
    EXPECT_EQ(row["response_headers"], "");
    EXPECT_EQ(row["damage"], "");
}

TEST(ExporterLayouts, DownloadRecordIsDecoded) {
    // The prefix iedownload: and the folder in the path below both mark the record as a download,
    // so its data is read by that layout and not as history entries.
    CStoreRecord record = Visit("iedownload:{6C7CB1E3-1A5E-4D5E-9B5B-1E0C6C1B2A3F}", T10, T10);
    record.Blocks = 8;
    record.Data = DownloadDataOf(0x0B, FileTimeOf(2015, 8, 25, 11, 8, 53), 53934376, "http://www.microsoft.com/dl",
                                 "http://download.microsoft.com/IE11-Windows6.1-x64-de-de.exe",
                                 "C:\\Users\\bob\\Downloads\\IE11-Windows6.1-x64-de-de.exe");
    CRow row = ExportOne(CStoreImageBuilder().Add(record),
                         "p/AppData/Local/Microsoft/Windows/IEDownloadHistory/index.dat");
    EXPECT_EQ(row["download_url"], "http://download.microsoft.com/IE11-Windows6.1-x64-de-de.exe");
    EXPECT_EQ(row["download_referrer"], "http://www.microsoft.com/dl");
    EXPECT_EQ(row["download_destination"], "C:\\Users\\bob\\Downloads\\IE11-Windows6.1-x64-de-de.exe");
    // No publisher was stored, so the column is empty; it is not damage.
    EXPECT_EQ(row["download_publisher"], "");
    EXPECT_EQ(row["download_size"], "53934376");
    EXPECT_EQ(row["download_status"], "complete");
    EXPECT_EQ(row["download_start"], "2015-08-25T11:08:53.0000000Z");
    EXPECT_EQ(row["response_headers"], "");
    EXPECT_EQ(row["damage"], "");
}

TEST(ExporterLayouts, StoreIsAPropertyOfTheFile) {
    struct {
        const char* Name;
        std::vector<std::string> Locations;
        const char* Store;
    } cases[] = {
        {"an odd cache location among URLs", {"http://a/", "System_Deployment_Log_x", "https://b/"}, "cache"},
        {"no location shows a store", {"System_Deployment_Log_x"}, "cache"},
        {"most show history", {"Visited: a@http://a/", "Visited: a@http://b/", "http://c/"}, "history"},
    };
    for (const auto& test : cases) {
        CStoreImageBuilder builder;
        for (size_t i = 0; i < test.Locations.size(); ++i) {
            CStoreRecord record = Visit(test.Locations[i], T10, T10);
            record.Block = 32 + 2 * static_cast<uint32_t>(i);
            builder.Add(record);
        }
        CRunSettings settings;
        settings.Path = "flat/copy-index.dat";
        CRun run = Export(builder.Build(), settings);
        ASSERT_EQ(run.Rows.size(), test.Locations.size()) << test.Name;
        // Each row is checked, the odd location too: decided record by record, it would get
        // another store or a time without a meaning.
        for (CRow& row : run.Rows) {
            EXPECT_EQ(row["store"], test.Store) << test.Name;
            EXPECT_NE(row["primary_meaning"], "primary (meaning unknown)") << test.Name;
        }
    }
}

TEST(ExporterLayouts, DirectoryIndexBeyondTheTableIsMarkedAndReported) {
    CRunSettings settings;
    settings.Path = CACHE;
    // The table has one entry, so 0 is the only valid index. Unlike 0xFE, which says that there is
    // no directory, 3 points to one that should exist.
    CRun run = Export(CStoreImageBuilder().Directories({"AAAAAAAA"}).Add(CacheEntry("http://d/", 3, "d")).Build(), settings);
    ASSERT_EQ(run.Rows.size(), 1u);
    EXPECT_FALSE(run.Whole);
    EXPECT_EQ(run.Rows[0]["directory_name"], "");
    // Compared as a whole and not searched, so that any further damage wrongly noted for this
    // record would fail the test.
    EXPECT_EQ(run.Rows[0]["damage"], "directory_index: lies beyond the directory table");
    EXPECT_NE(run.Report.find("directory index 3 lies beyond the directory table"), std::string::npos) << run.Report;
}
