// Damaged and hostile index files, each listed whole with every type bit set:
// the listing must say exactly what could be read, report each record that
// could not, and never read a byte outside the image.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "tests/fixtures/IndexImageBuilder.h"
#include "tests/fixtures/Messages.h"
#include "tests/fixtures/TestSupport.h"
#include "listing/ExamineFile.h"
#include "listing/IndexLister.h"

namespace {

constexpr uint32_t ALL_TYPES = 0x7F;

const char* const NOT_AN_INDEX = "File is not a valid IE Index.Dat file.  Skipping...";
const char* const HEADER_LINE = "Header, Client UrlCache MMF Ver 5.2, 1";
const char* const DIR_LINE = "Dir 1, CACHE01";
const char* const FILL_LINE = "Fill Data (0xBADFOOD)";
const char* const SMALL_ENTRY_LINE = "07/14/2009 10:31:05,  http://a/, file= CACHE01\\f.htm";

// A URL record whose texts fit its first block, so that the block after it
// is the next record.
CUrlFields SmallEntry() {
    CUrlFields fields;
    fields.Url = "http://a/";
    fields.FileName = "f.htm";
    fields.Headers = "";
    fields.EntryTime = FileTimeOf(2009, 7, 14, 10, 31, 5);
    return fields;
}

// One cache directory; records begin at 0x80.
CIndexImageBuilder OneDirectory() {
    CIndexImageBuilder builder;
    builder.Directories({"CACHE01"});
    return builder;
}

std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The description of a read outside the image, whose address is the file
// offset of the first byte of the read that lay outside it.
std::string Outside(const std::string& address) { return AccessViolationText(std::stoull(address, nullptr, 16)); }

std::string WholeWalkFault(const std::string& address) { return WholeWalkFaultLine(Outside(address)); }

std::string RecordFault(const std::string& ordinal, const std::string& offset, const std::string& id,
                        const std::string& address) {
    return CRecordReport()
        .AtOrdinal(static_cast<uint32_t>(std::stoul(ordinal)))
        .AtOffset(std::stoull(offset))
        .WithSignature(static_cast<uint32_t>(std::stoul(id)))
        .Because(Outside(address))
        .Line();
}

struct CHostileFile {
    const char* Name;
    std::function<std::vector<uint8_t>()> Image;
    std::vector<std::string> Out;
    std::vector<std::string> Err;
};

std::ostream& operator<<(std::ostream& stream, const CHostileFile& file) { return stream << file.Name; }

const std::vector<CHostileFile>& HostileFiles() {
    static const std::vector<CHostileFile> files = {
        {"EmptyFile", [] { return std::vector<uint8_t>(); }, {NOT_AN_INDEX}, {}},
        {"HeaderCutAt3", [] { return Cut(OneDirectory().Url(SmallEntry()).Build(), 3); }, {NOT_AN_INDEX}, {}},
        // "Clie" passes the header test; the directory count lies beyond the end.
        {"HeaderCutAt4IsClieAlone", [] { return Bytes("Clie"); }, {}, {WholeWalkFault("00000048")}},
        {"HeaderCutAt0x47", [] { return Cut(OneDirectory().Url(SmallEntry()).Build(), 0x47); }, {},
         {WholeWalkFault("00000048")}},
        {"HeaderCutAt0x4BInsideDirectoryCount", [] { return Cut(OneDirectory().Url(SmallEntry()).Build(), 0x4B); },
         {}, {WholeWalkFault("0000004b")}},
        {"HeaderCutAfterFirstDirectory",
         [] { return Cut(CIndexImageBuilder().Directories({"CACHE01", "CACHE02"}).Build(), 0x58); },
         {"Header, Client UrlCache MMF Ver 5.2, 2", DIR_LINE},
         {"Directory count 2 is more than the file holds; 1 entry read."}},
        {"HeaderTextWithoutNulBeforeEnd",
         [] {
             return Cut(CIndexImageBuilder()
                            .Signature("Clie" + std::string(0x50, 'x'))
                            .FirstHashOffsetField(0x41414141u)
                            .DirectoryCountField(0x41414141u)
                            .Build(),
                        0x4C);
         },
         {}, {WholeWalkFault("0000004c")}},
        // Only the entries before the first record are listed; the records
        // are walked as usual.
        {"DirectoryCountAllOnes",
         [] {
             return CIndexImageBuilder()
                 .Directories({"CACHE01", "CACHE02"})
                 .DirectoryCountField(0xFFFFFFFFu)
                 .Url(SmallEntry())
                 .Build();
         },
         {"Header, Client UrlCache MMF Ver 5.2, 4294967295", DIR_LINE, "Dir 2, CACHE02", "Dir 3, ", "Dir 4, ",
          SMALL_ENTRY_LINE},
         {"Directory count 4294967295 is more than the file holds; 4 entries read."}},
        // Near the top of a 32-bit offset, where one more block would wrap to 0.
        {"FirstHashOffsetNear4GiB",
         [] { return OneDirectory().FirstHashOffsetField(0xFFFFFF80u).Url(SmallEntry()).Fill().Build(); },
         {HEADER_LINE, DIR_LINE}, {}},
        {"FirstHashOffsetAtEndOfFile",
         [] { return OneDirectory().FirstHashOffsetField(0x100).Url(SmallEntry()).Build(); }, {HEADER_LINE, DIR_LINE},
         {}},
        {"FirstHashOffsetOneByteBeyondEnd",
         [] { return OneDirectory().FirstHashOffsetField(0x101).Url(SmallEntry()).Build(); }, {HEADER_LINE, DIR_LINE},
         {}},
        {"FirstHashOffsetTwoBytesBeforeEnd",
         [] { return OneDirectory().FirstHashOffsetField(0xFE).Url(SmallEntry()).Build(); }, {HEADER_LINE, DIR_LINE},
         {RecordFault("0", "254", "0", "00000100")}},
        // The walk moves on by one block rather than staying in place.
        {"HashBlockCountZero", [] { return OneDirectory().Hash(1, 0u).Fill().Build(); },
         {HEADER_LINE, DIR_LINE, "0 blocks long, skipping.", FILL_LINE}, {}},
        // 0x02000000 blocks are 4 GiB: a 32-bit offset would come back to this record.
        {"UrlBlockCount4GiB",
         [] {
             CUrlFields entry = SmallEntry();
             entry.BlockCountField = 0x02000000u;
             return OneDirectory().Url(entry).Fill().Build();
         },
         {HEADER_LINE, DIR_LINE, SMALL_ENTRY_LINE}, {}},
        // A 32-bit offset would step back to the block before.
        {"RedirectBlockCountAllOnes",
         [] { return OneDirectory().Fill().Redirect("http://r/%41", 1, 0xFFFFFFFFu).Fill().Build(); },
         {HEADER_LINE, DIR_LINE, FILL_LINE, "http://r/%41"}, {}},
        {"UrlOffsetAllOnes",
         [] {
             CUrlFields entry = SmallEntry();
             entry.UrlOffset = 0xFFFFFFFFu;
             return OneDirectory().Url(entry).Fill().Build();
         },
         {HEADER_LINE, DIR_LINE, FILL_LINE}, {RecordFault("0", "128", "541872725", "ffffffff")}},
        {"LeakHeaderOffsetAllOnes",
         [] {
             CUrlFields entry = SmallEntry();
             entry.HeaderOffset = 0xFFFFFFFFu;
             return OneDirectory().Fill().Leak(entry).Build();
         },
         {HEADER_LINE, DIR_LINE, FILL_LINE}, {RecordFault("1", "256", "1262568780", "ffffffff")}},
        // The last byte of the image is a NUL: an empty file name, no fault.
        {"FileNameAtLastByte",
         [] {
             CUrlFields entry = SmallEntry();
             entry.FileNameOffset = 0x7F;
             return OneDirectory().Url(entry).Build();
         },
         {HEADER_LINE, DIR_LINE, "07/14/2009 10:31:05,  http://a/, file= CACHE01\\"}, {}},
        // The URL is the image's last byte and has no NUL; that byte is also
        // a block too short for a record header.
        {"UrlAtLastByteWithoutNul",
         [] {
             CUrlFields entry = SmallEntry();
             entry.UrlOffset = 0x80;
             return OneDirectory().Url(entry).Tail("Z").Build();
         },
         {HEADER_LINE, DIR_LINE},
         {RecordFault("0", "128", "541872725", "00000101"), RecordFault("1", "256", "0", "00000101")}},
        {"RedirectUrlWithoutNulBeforeEnd",
         [] { return Cut(OneDirectory().Redirect(std::string(200, 'r')).Build(), 0x100); }, {HEADER_LINE, DIR_LINE},
         {RecordFault("0", "128", "1380205906", "00000100")}},
        // No NUL before the end, but the end lies beyond what is shown: the
        // bytes past the limit are never read, so nothing faults.
        {"FileNameWithoutNulLongerThanShown",
         [] {
             CUrlFields entry = SmallEntry();
             entry.FileNameOffset = 0x80;
             return OneDirectory().Url(entry).Tail(std::string(300, 'f')).Build();
         },
         {HEADER_LINE, DIR_LINE, "07/14/2009 10:31:05,  http://a/, file= CACHE01\\" + std::string(259, 'f'), "ffff",
          "ffff", "ffff"},
         {}},
    };
    return files;
}

class HostileFilesTest : public testing::TestWithParam<CHostileFile> {};

TEST_P(HostileFilesTest, ListsWhatCanBeReadAndReportsTheRest) {
    const CHostileFile& file = GetParam();
    CScopedEnvironment zone("TZ", "UTC");
    CTempFile image(file.Image());
    CCapturedOutput output = Capture([&] { ExamineFile(image.Path().c_str(), ALL_TYPES); });
    EXPECT_EQ(LinesOf(output.Out), file.Out);
    EXPECT_EQ(LinesOf(output.Err), file.Err);
}

INSTANTIATE_TEST_SUITE_P(Table, HostileFilesTest, testing::ValuesIn(HostileFiles()),
                         [](const testing::TestParamInfo<CHostileFile>& info) { return info.param.Name; });

// AddressSanitizer reserves its shadow memory up front and aborts instead of
// failing an allocation, so the limit says nothing under it.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRINDLEWICK_UNDER_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define BRINDLEWICK_UNDER_ASAN 1
#endif
#if !defined(_WIN32) && !defined(BRINDLEWICK_UNDER_ASAN)
#define BRINDLEWICK_CAN_LIMIT_MEMORY 1
#endif

#if defined(BRINDLEWICK_CAN_LIMIT_MEMORY)

// Lists the files one after the other in a child whose address space may grow
// by at most room bytes; returns the child's standard output and error.
struct CLimitedRun {
    bool Exited = false;
    int Status = -1;
    std::string Out;
    std::string Err;
};

CLimitedRun ListWithAddressRoom(const std::vector<std::pair<std::string, uint32_t>>& files, uint64_t room) {
    CLimitedRun run;
    CTempFile out(std::vector<uint8_t>(), "out.txt");
    CTempFile err(std::vector<uint8_t>(), "err.txt");
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    if (child < 0) return run;
    if (child == 0) {
        int outFile = open(out.Path().c_str(), O_WRONLY | O_TRUNC);
        int errFile = open(err.Path().c_str(), O_WRONLY | O_TRUNC);
        if (outFile < 0 || errFile < 0) _exit(3);
        dup2(outFile, 1);
        dup2(errFile, 2);
        long pages = 0;
        FILE* statm = fopen("/proc/self/statm", "r");
        if (statm == nullptr || fscanf(statm, "%ld", &pages) != 1) _exit(4);
        fclose(statm);
        struct rlimit limit {};
        limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + room;
        if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(5);
        for (const auto& file : files) ExamineFile(file.first.c_str(), file.second);
        fflush(stdout);
        fflush(stderr);
        _exit(0);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return run;
    run.Exited = WIFEXITED(status);
    run.Status = run.Exited ? WEXITSTATUS(status) : -WTERMSIG(status);
    std::vector<uint8_t> outBytes = ReadWholeFile(out.Path());
    std::vector<uint8_t> errBytes = ReadWholeFile(err.Path());
    run.Out.assign(outBytes.begin(), outBytes.end());
    run.Err.assign(errBytes.begin(), errBytes.end());
    return run;
}

#endif

// A file that is "Clie", then letters up to a NUL at its end: the header text
// is as long as the file, and the directory count (letters too) asks for a
// table as large as the file. Memory that runs out ends that file's walk with
// a line that says so, and the next file is still listed; the header text is
// copied once, so three times the file's size is room enough.
TEST(HostileFilesLarge, MemoryThatRunsOutEndsOnlyThatFile) {
#if !defined(BRINDLEWICK_CAN_LIMIT_MEMORY)
    GTEST_SKIP() << "needs fork and an address-space limit (not under the sanitizers)";
#else
    constexpr uint64_t FILE_SIZE = 48ull << 20;
    std::vector<uint8_t> bytes(FILE_SIZE, 'a');
    bytes[0] = 'C', bytes[1] = 'l', bytes[2] = 'i', bytes[3] = 'e';
    bytes.back() = 0;
    CTempFile big(bytes, "big.dat");
    bytes.clear();
    bytes.shrink_to_fit();
    CTempFile small(OneDirectory().Url(SmallEntry()).Build(), "small.dat");
    const uint32_t fit = static_cast<uint32_t>((FILE_SIZE - 0x4C) / 12);

    // Room for the image, not for the directory table as well.
    CLimitedRun starved = ListWithAddressRoom({{big.Path(), MASK_HEADER}, {small.Path(), MASK_URL}},
                                              FILE_SIZE + FILE_SIZE / 2);
    ASSERT_TRUE(starved.Exited) << "the child ended by signal " << -starved.Status << "\n" << starved.Err;
    EXPECT_EQ(starved.Status, 0);
    EXPECT_EQ(starved.Err, "WalkMemory: Exception Memory ran out. caught.  Ending processing...\n");
    EXPECT_EQ(starved.Out, std::string(SMALL_ENTRY_LINE) + "\n");

    // Room for the image, the table and the header line once each.
    CLimitedRun fed = ListWithAddressRoom({{big.Path(), MASK_HEADER}, {small.Path(), MASK_URL}},
                                          3 * FILE_SIZE + FILE_SIZE / 2);
    ASSERT_TRUE(fed.Exited) << "the child ended by signal " << -fed.Status << "\n" << fed.Err;
    EXPECT_EQ(fed.Status, 0);
    EXPECT_EQ(fed.Err, "Directory count 1633771873 is more than the file holds; " + std::to_string(fit) +
                           " entries read.\n");
    const std::string header = "Header, Clie" + std::string(FILE_SIZE - 5, 'a') + ", 1633771873\n";
    EXPECT_EQ(fed.Out.size(), header.size() + strlen(SMALL_ENTRY_LINE) + 1);
    EXPECT_TRUE(fed.Out == header + SMALL_ENTRY_LINE + "\n") << fed.Out.substr(0, 40);
#endif
}

#if !defined(_WIN32)

// Resident set high-water mark in bytes, as getrusage reports it (KiB on Linux).
uint64_t MaxRssBytes(const struct rusage& usage) { return static_cast<uint64_t>(usage.ru_maxrss) * 1024u; }

#endif

// A large file of fill blocks is held once, in the image, and nothing grows
// with the number of records listed. Measured in a child process so that the
// test runner's own memory does not count.
TEST(HostileFilesLarge, FillBlocksListWithinTheFileSizeInMemory) {
#if defined(_WIN32)
    GTEST_SKIP() << "needs fork and wait4";
#else
    constexpr uint64_t FILE_SIZE = 300ull << 20;
    constexpr uint64_t SLACK = 8ull << 20;
#if defined(__SANITIZE_ADDRESS__)
    constexpr bool SANITIZED = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    constexpr bool SANITIZED = true;
#else
    constexpr bool SANITIZED = false;
#endif
#else
    constexpr bool SANITIZED = false;
#endif
    // AddressSanitizer keeps one shadow byte for every eight bytes allocated,
    // and memory of its own for each thread the listing starts (the file's
    // readers, the line writer: the writer alone added 1.2 MiB under it).
    constexpr uint64_t SANITIZER_THREADS = 4ull << 20;
    const uint64_t allowance = FILE_SIZE + SLACK + (SANITIZED ? FILE_SIZE / 8 + SANITIZER_THREADS : 0);

    std::vector<uint8_t> header = OneDirectory().Build();
    ASSERT_EQ(header.size(), 0x80u);
    CTempFile file(header);
    {
        FILE* out = fopen(file.Path().c_str(), "ab");
        ASSERT_NE(out, nullptr);
        std::vector<uint8_t> chunk(1 << 20, 0);
        for (size_t block = 0; block < chunk.size(); block += 128) {
            chunk[block] = 0x0D;
            chunk[block + 1] = 0xF0;
            chunk[block + 2] = 0xAD;
            chunk[block + 3] = 0x0B;
        }
        uint64_t written = header.size();
        while (written < FILE_SIZE) {
            size_t piece = static_cast<size_t>(FILE_SIZE - written < chunk.size() ? FILE_SIZE - written : chunk.size());
            ASSERT_EQ(fwrite(chunk.data(), 1, piece, out), piece);
            written += piece;
        }
        ASSERT_EQ(fclose(out), 0);
    }

    int report[2];
    ASSERT_EQ(pipe(report), 0);
    fflush(stdout);
    fflush(stderr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // What the child holds before it lists: the runner's pages it shares.
        struct rusage before {};
        getrusage(RUSAGE_SELF, &before);
        uint64_t start = MaxRssBytes(before);
        int sink = open("/dev/null", O_WRONLY);
        dup2(sink, 1);
        dup2(sink, 2);
        ExamineFile(file.Path().c_str(), ALL_TYPES);
        fflush(stdout);
        ssize_t sent = write(report[1], &start, sizeof start);
        _exit(sent == static_cast<ssize_t>(sizeof start) ? 0 : 3);
    }
    close(report[1]);
    uint64_t start = 0;
    ssize_t received = read(report[0], &start, sizeof start);
    close(report[0]);
    int status = 0;
    struct rusage usage {};
    ASSERT_EQ(wait4(child, &status, 0, &usage), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the listing child ended by signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_EQ(received, static_cast<ssize_t>(sizeof start));

    uint64_t peak = MaxRssBytes(usage);
    RecordProperty("peak_rss_bytes", std::to_string(peak));
    RecordProperty("start_rss_bytes", std::to_string(start));
    // The image must really have been loaded, or the bound says nothing.
    EXPECT_GE(peak, start + FILE_SIZE - SLACK) << "peak " << peak << ", at start " << start;
    EXPECT_LE(peak, start + allowance) << "peak " << peak << ", at start " << start;
#endif
}

}  // namespace
