// The listing walker's lines over small index images, and ExamineFile over a
// whole file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "tests/fixtures/IndexImageBuilder.h"
#include "tests/fixtures/ExactImage.h"
#include "tests/fixtures/Messages.h"
#include "tests/fixtures/TestSupport.h"
#include "index/IndexFormat.h"
#include "index/IndexWalker.h"
#include "listing/ExamineFile.h"
#include "listing/IndexLister.h"

namespace {

// Small index images are built in memory, walked with a chosen mask of record kinds, and the text
// written to stdout and stderr is compared with exact expected lines. The tests on the walker hand
// the image straight to a lister, while the ExamineFile tests put it in a temporary file first.
// The walk keeps shared state in WalkState that refers to the image, so EndWalk has to run before
// the image goes away and between walks. The last part checks a real sample against a second
// decoder written here, which reads the record fields at fixed offsets and shares no decoding code
// with the lister.
const char* const DEFAULT_URL = "http://www.example.com/";
const char* const DEFAULT_FILE = "index[1].htm";

// Holds what one walk left behind: both captured streams, the stdout text split into lines, and
// the integer that escaped the walk, if there was one. Thrown has a meaning only when Threw is
// true.
struct CWalkResult {
    CCapturedOutput Output;
    std::vector<std::string> Lines;
    bool Threw = false;
    int Thrown = 0;
};

class IndexListerTest : public testing::Test {
protected:
    // The state is cleared before the test as well as after it, so a walk left open by another
    // test in the same process cannot colour this one.
    void SetUp() override { ReleaseWalkState(); }
    void TearDown() override { ReleaseWalkState(); }

    // WalkState is shared and not owned by one walker, so a fresh walker that has walked nothing
    // can end whatever walk was left open. Tests that loop over cases call this before each case,
    // because SetUp runs once per test and not once per case.
    static void ReleaseWalkState() {
        CIndexWalker walker;
        walker.EndWalk();
    }

    // Walks the image with a fresh lister; an integer that leaves the walk is
    // kept, with what was written before it.
    static CWalkResult Walk(const std::vector<uint8_t>& image, uint32_t mask) {
        CWalkResult result;
        // The copy is declared outside the captured block, so it outlives both the walk and the
        // EndWalk call that drops the references into it.
        CExactImage exact(image);
        result.Output = Capture([&] {
            COutput out(stdout);
            CIndexLister lister(out);
            lister.TypeMask = mask;
            try {
                lister.WalkMemory(exact.Data(), exact.Length());
            } catch (int code) {
                result.Threw = true;
                result.Thrown = code;
            }
            // Runs after a normal walk and after a caught integer alike, since the catch above
            // falls through to here.
            lister.EndWalk();
        });
        result.Lines = LinesOf(result.Output.Out);
        return result;
    }

    // Sets just the four values that most entry tests vary. Blocks, the text offsets and the
    // headers keep the defaults of CUrlFields, and tests that need others change the returned
    // value. A time of 0 is listed as 01/01/1601 00:00:00.
    static CUrlFields Fields(const std::string& url, const std::string& fileName, uint8_t directoryIndex,
                             uint64_t time) {
        CUrlFields fields;
        fields.Url = url;
        fields.FileName = fileName;
        fields.DirectoryIndex = directoryIndex;
        fields.EntryTime = time;
        return fields;
    }

    // Entry times are written as text, so the zone is pinned to UTC for the life of the fixture.
    // Otherwise the expected lines would depend on the machine's own zone.
    CScopedEnvironment Zone{"TZ", "UTC0"};
};

// The fault report of per-record recovery, apart from the fault address.
void ExpectRecordFault(const std::string& line, uint32_t ordinal, uint32_t offset, uint32_t signature) {
    // The real fault address differs from run to run. The expected line is therefore built with
    // address 0 and cut right after "0x", 14 characters past the start of " at address 0x".
    // Ordinals count from 0, so ordinal 1 is the second record.
    std::string expected = CRecordReport()
                               .AtOrdinal(ordinal)
                               .AtOffset(offset)
                               .WithSignature(signature)
                               .Because(AccessViolationText(0))
                               .Line();
    // Everything but the address's digits and what follows them.
    std::string prefix = expected.substr(0, expected.find(" at address 0x") + 14);
    std::string suffix = ". Skipping record...";
    // Without this length check the subtraction below could wrap on a short line, and the prefix
    // and suffix could overlap. A failed ASSERT here returns from this helper, not from the
    // calling test.
    ASSERT_GE(line.size(), prefix.size() + suffix.size()) << line;
    EXPECT_EQ(line.substr(0, prefix.size()), prefix) << line;
    EXPECT_EQ(line.substr(line.size() - suffix.size()), suffix) << line;
}

TEST_F(IndexListerTest, HeaderLine) {
    std::vector<uint8_t> image =
        CIndexImageBuilder().Directories({"AAAAAAAA", "BBBBBBBB", "CCCCCCCC", "DDDDDDDD"}).Url({}).Build();
    CWalkResult result = Walk(image, MASK_HEADER);
    EXPECT_EQ(result.Lines, std::vector<std::string>({"Header, Client UrlCache MMF Ver 5.2, 4"}));
    EXPECT_EQ(result.Output.Err, "");
}

// The count is printed as the header states it, unsigned, so 0xFFFFFFFF becomes 4294967295 and not
// -1. The number of entries really read is a separate figure and appears in the message on stderr.
TEST_F(IndexListerTest, HeaderLineShowsWholeSignatureAndUnsignedCount) {
    // The count claims more directories than the image holds: the entries
    // before the records are listed and the walk goes on.
    std::vector<uint8_t> image =
        CIndexImageBuilder().Signature("Client UrlCache MMF Ver 9.99 x").DirectoryCountField(0xFFFFFFFFu).Build();
    CWalkResult result = Walk(image, MASK_HEADER);
    ASSERT_FALSE(result.Lines.empty());
    EXPECT_EQ(result.Lines[0], "Header, Client UrlCache MMF Ver 9.99 x, 4294967295");
    EXPECT_EQ(result.Output.Err, "Directory count 4294967295 is more than the file holds; 4 entries read.\n");
}

TEST_F(IndexListerTest, DirectoryLines) {
    CIndexImageBuilder builder;
    builder.Directories({"ABCDEFGH", "Q5ZX9"});
    std::vector<uint8_t> image = builder.Build();
    // The bytes after an 8-character name belong to the next entry; they must
    // not become part of the name.
    std::string next = "WXYZ";
    // An entry starts with four bytes that come before its name. Filling those of the second entry
    // with letters leaves no zero byte after the 8 letters of "ABCDEFGH", so the reader must stop
    // by length. The name "Q5ZX9" is untouched and still ends at its own zero byte.
    std::copy(next.begin(), next.end(), image.begin() + IndexHeader::DIRECTORIES + DirectoryEntry::SIZE);
    CWalkResult result = Walk(image, MASK_DIRECTORY);
    EXPECT_EQ(result.Lines, std::vector<std::string>({"Dir 1, ABCDEFGH", "Dir 2, Q5ZX9"}));
    EXPECT_EQ(result.Output.Err, "");
}

// The mask governs which lines are written, not what is read. The directory table has to be loaded
// even when its lines are left out, or the entries could not show ABCDEFGH and Q5ZX9.
TEST_F(IndexListerTest, DirectoryMaskClearStillNamesDirectoriesInEntries) {
    std::vector<uint8_t> image = CIndexImageBuilder()
                                     .Directories({"ABCDEFGH", "Q5ZX9"})
                                     .Url(Fields("http://a.example/", "a.htm", 0, 0))
                                     .Url(Fields("http://b.example/", "b.htm", 1, 0))
                                     .Build();
    CWalkResult result = Walk(image, MASK_HEADER | MASK_URL);
    EXPECT_EQ(result.Lines, std::vector<std::string>({
                                "Header, Client UrlCache MMF Ver 5.2, 2",
                                "01/01/1601 00:00:00,  http://a.example/, file= ABCDEFGH\\a.htm",
                                "01/01/1601 00:00:00,  http://b.example/, file= Q5ZX9\\b.htm",
                            }));
}

// One line covers the escapes and the time together: %20 becomes a space, %41 becomes A, and the
// plus sign in 1+2 stays a plus sign. The date is written month first, and a leap day is used.
TEST_F(IndexListerTest, EntryLineFollowsTheEntryTemplate) {
    std::vector<uint8_t> image =
        CIndexImageBuilder()
            .Directories({"ABCDEFGH", "Q5ZX9"})
            .Url(Fields("http://www.example.com/a%20b%41?x=1+2", "index[1].htm", 1, FileTimeOf(2024, 2, 29, 12, 34, 56)))
            .Build();
    CWalkResult result = Walk(image, MASK_URL);
    EXPECT_EQ(result.Lines, std::vector<std::string>(
                                {"02/29/2024 12:34:56,  http://www.example.com/a bA?x=1+2, file= Q5ZX9\\index[1].htm"}));
    EXPECT_EQ(result.Output.Err, "");
}

// With a template that shows the header text (%6, as string 1000 does), the
// text ends before its first blank line.
TEST_F(IndexListerTest, HeaderTextInsertEndsBeforeTheFirstBlankLine) {
    CUrlFields fields = Fields("http://h.example/", "h[1].htm", 0, FileTimeOf(2024, 1, 2, 3, 4, 5));
    // The first blank line comes after "X: 1", so the ~U line and everything later must be missing
    // from the output. A second blank line follows, which would show up a search that took the
    // last one.
    fields.Headers = "HTTP/1.1 200 OK\r\nX: 1\r\n\r\n~U:alice\r\n\r\nmore";
    std::vector<uint8_t> image = CIndexImageBuilder().Directories({"DIR00001"}).Url(fields).Build();
    CExactImage exact(image);
    CCapturedOutput output = Capture([&] {
        COutput out(stdout);
        CIndexLister lister(out);
        lister.TypeMask = MASK_URL;
        // Walk makes its own lister and gives no chance to change the template, so this test
        // drives the lister directly.
        lister.EntryTemplate = CString::FromResource(1000);
        lister.WalkMemory(exact.Data(), exact.Length());
        lister.EndWalk();
    });
    // The whole output is compared instead of its split lines, because the header text carries its
    // own \r\n. The single \n at the end closes the entry, and the \r\n that ended "X: 1" is gone.
    EXPECT_EQ(output.Out,
              "01/02/2024 03:04:05, 0, DIR00001\\h[1].htm, http://h.example/, HTTP/1.1 200 OK\r\nX: 1\n");
}

// Both records are built from the same fields, so the two lines must be identical. The second walk
// selects leaks alone and must give one line, which shows that the two kinds have separate mask
// bits.
TEST_F(IndexListerTest, LeakGivesTheSameLineAsUrl) {
    CUrlFields fields = Fields("http://leak.example/%7E%41", "pic[2].gif", 0, FileTimeOf(2000, 2, 29, 1, 2, 3));
    std::vector<uint8_t> image =
        CIndexImageBuilder().Directories({"LEAKDIR1"}).Url(fields).Leak(fields).Build();
    CWalkResult result = Walk(image, MASK_URL | MASK_LEAK);
    const std::string expected = "02/29/2000 01:02:03,  http://leak.example/~A, file= LEAKDIR1\\pic[2].gif";
    EXPECT_EQ(result.Lines, std::vector<std::string>({expected, expected}));

    CWalkResult leakOnly = Walk(image, MASK_LEAK);
    EXPECT_EQ(leakOnly.Lines, std::vector<std::string>({expected}));
}

// Unlike the URL of an entry, a redirect's text is written as stored: %41 does not become A and
// %2B does not become a plus sign.
TEST_F(IndexListerTest, RedirectShowsUrlUndecoded) {
    std::vector<uint8_t> image =
        CIndexImageBuilder().Directories({"D"}).Redirect("http://r.example/%41%2B+x").Build();
    CWalkResult result = Walk(image, MASK_REDR);
    EXPECT_EQ(result.Lines, std::vector<std::string>({"http://r.example/%41%2B+x"}));
}

// The address is 17 characters plus 2500, so 2517 in all. The line holds the first 2083 of them:
// the 17 and then 2066 times the letter r. The cut is silent.
TEST_F(IndexListerTest, RedirectUrlKeepsLimit) {
    std::string url = "http://r.example/" + std::string(2500, 'r');
    std::vector<uint8_t> image = CIndexImageBuilder().Redirect(url).Build();
    CWalkResult result = Walk(image, MASK_REDR);
    EXPECT_EQ(result.Lines, std::vector<std::string>({url.substr(0, 2083)}));
}

// The number in the line is the block count of the hash record itself. The URL after it is found
// by stepping over all 32 blocks, so a wrong step would lose the second line.
TEST_F(IndexListerTest, HashShowsItsBlockCount) {
    std::vector<uint8_t> image = CIndexImageBuilder().Hash(32).Url(Fields("http://after/", "f", 0, 0)).Build();
    CWalkResult result = Walk(image, MASK_HASH | MASK_URL);
    EXPECT_EQ(result.Lines,
              std::vector<std::string>({"32 blocks long, skipping.", "01/01/1601 00:00:00,  http://after/, file= .\\f"}));
}

// A block of no known kind is listed by its first four bytes as text, ending earlier at a zero
// byte. A fill block gets a fixed text instead.
TEST_F(IndexListerTest, OtherBlocks) {
    struct CCase {
        const char* Name;
        CIndexImageBuilder Builder;
        std::string Expected;
    };
    std::vector<CCase> cases;
    cases.push_back({"Fill", CIndexImageBuilder().Fill(), "Fill Data (0xBADFOOD)"});
    // An empty text still gives a line of its own, which is why the comparison below uses the raw
    // output with its newline.
    cases.push_back({"ZeroBytes", CIndexImageBuilder().Block(""), ""});
    cases.push_back({"FourLetters", CIndexImageBuilder().Block("ABCD"), "ABCD"});
    cases.push_back({"OnlyFirstFourShown", CIndexImageBuilder().Block("ABCDEFGH"), "ABCD"});
    // The length is passed explicitly because a plain literal would end at the embedded zero byte
    // and lose the D.
    cases.push_back({"EndsAtZeroByte", CIndexImageBuilder().Block(std::string("AB\0D", 4)), "AB"});
    // The fourth byte must be a space for a block to count as a URL record. With a zero byte there
    // it falls to the other blocks.
    cases.push_back({"UrlWithoutSpace", CIndexImageBuilder().Block(std::string("URL\0", 4)), "URL"});
    // The same four bytes in reverse order are not taken for the fill marker, so they come out as
    // raw bytes.
    cases.push_back({"FillMarkerOtherWayRound", CIndexImageBuilder().Block("\x0B\xAD\xF0\x0D"), "\x0B\xAD\xF0\x0D"});
    for (const CCase& c : cases) {
        ReleaseWalkState();
        CWalkResult result = Walk(c.Builder.Build(), MASK_OTHER);
        EXPECT_EQ(result.Output.Out, c.Expected + "\n") << c.Name;
        EXPECT_EQ(result.Output.Err, "") << c.Name;
    }
}

// With a directory count of 0 there is no table to check an index against, so any index is shown
// as "." and is not a fault. In the second case even index 9 passes, and in the third the stored
// name ABCDEFGH is ignored because the count says 0.
TEST_F(IndexListerTest, NoDirectoriesShowFullStop) {
    struct CCase {
        const char* Name;
        CIndexImageBuilder Builder;
    };
    std::vector<CCase> cases;
    cases.push_back({"NoneGiven", CIndexImageBuilder().Url(Fields(DEFAULT_URL, DEFAULT_FILE, 0, 0))});
    cases.push_back({"IndexBeyondButCountZero", CIndexImageBuilder().Url(Fields(DEFAULT_URL, DEFAULT_FILE, 9, 0))});
    cases.push_back({"CountFieldZero", CIndexImageBuilder()
                                           .Directories({"ABCDEFGH"})
                                           .DirectoryCountField(0)
                                           .Url(Fields(DEFAULT_URL, DEFAULT_FILE, 0, 0))});
    for (const CCase& c : cases) {
        ReleaseWalkState();
        CWalkResult result = Walk(c.Builder.Build(), 0x7F);
        EXPECT_EQ(result.Lines, std::vector<std::string>({"Header, Client UrlCache MMF Ver 5.2, 0",
                                                          "01/01/1601 00:00:00,  http://www.example.com/, file= "
                                                          ".\\index[1].htm"}))
            << c.Name;
        EXPECT_FALSE(result.Threw) << c.Name;
    }
}

// A file name is cut to 259 characters and a URL to 2083, with no message in either case. The URL
// is cut before it is decoded, so escapes count at their stored length of three. With 2080 letters
// the cut falls right after %41, and the line shows 2081 characters. With 2082 letters just the
// percent sign is left, and it is shown as it stands.
TEST_F(IndexListerTest, LongTextsAreCut) {
    struct CCase {
        const char* Name;
        std::string Url;
        std::string FileName;
        std::string ShownUrl;
        std::string ShownFileName;
    };
    const std::string a2080(2080, 'a');
    const std::string a2082(2082, 'a');
    std::vector<CCase> cases = {
        {"FileName300", DEFAULT_URL, std::string(300, 'f'), DEFAULT_URL, std::string(259, 'f')},
        {"FileName259", DEFAULT_URL, std::string(259, 'f'), DEFAULT_URL, std::string(259, 'f')},
        {"UrlDecodedFromFirst2083", a2080 + "%41%42%43" + std::string(900, 'z'), "f", a2080 + "A", "f"},
        {"UrlCutInsideEscape", a2082 + "%41" + std::string(900, 'z'), "f", a2082 + "%", "f"},
        {"Url2083", std::string(2083, 'u'), "f", std::string(2083, 'u'), "f"},
    };
    for (const CCase& c : cases) {
        ReleaseWalkState();
        std::vector<uint8_t> image =
            CIndexImageBuilder().Directories({"DIR"}).Url(Fields(c.Url, c.FileName, 0, 0)).Build();
        CWalkResult result = Walk(image, MASK_URL);
        EXPECT_EQ(result.Lines, std::vector<std::string>({"01/01/1601 00:00:00,  " + c.ShownUrl + ", file= DIR\\" +
                                                          c.ShownFileName}))
            << c.Name;
        EXPECT_EQ(result.Output.Err, "") << c.Name;
    }
}

TEST_F(IndexListerTest, ZeroTextOffsetReadsFromRecordStartExceptForTheFileName) {
    CUrlFields fields = Fields(DEFAULT_URL, DEFAULT_FILE, 0, 0);
    // The block count follows the signature in the record, so a count of 2 puts the visible byte
    // \x02 in the text. The zero byte after it ends the URL.
    fields.Blocks = 2;
    CUrlFields urlAtZero = fields;
    urlAtZero.UrlOffset = 0;
    CUrlFields nameAtZero = fields;
    nameAtZero.FileNameOffset = 0;
    std::vector<uint8_t> image = CIndexImageBuilder().Directories({"DIR"}).Url(urlAtZero).Leak(nameAtZero).Build();
    CWalkResult result = Walk(image, MASK_URL | MASK_LEAK);
    // The URL is the record's first bytes: its signature, then the block
    // count 2 and zeros. A file-name offset of 0 names no local file.
    EXPECT_EQ(result.Lines, std::vector<std::string>({
                                "01/01/1601 00:00:00,  URL \x02, file= DIR\\index[1].htm",
                                "01/01/1601 00:00:00,  http://www.example.com/, file= DIR\\",
                            }));
    EXPECT_EQ(result.Output.Err, "");
}

// A text offset that leads out of the image, or to a text that the image ends
// inside, costs that record only.
TEST_F(IndexListerTest, TextsOutsideTheImageFaultOnlyTheirRecord) {
    enum CField { URL_TEXT, FILE_NAME_TEXT, HEADER_TEXT };
    enum CWhere { LARGEST_OFFSET, PAST_LAST_BYTE, LAST_BYTE, TAIL_START };
    struct CCase {
        const char* Name;
        CField Field;
        CWhere Where;
    };
    const std::vector<CCase> cases = {
        {"UrlAtLargestOffset", URL_TEXT, LARGEST_OFFSET},
        {"FileNameAtLargestOffset", FILE_NAME_TEXT, LARGEST_OFFSET},
        {"HeaderAtLargestOffset", HEADER_TEXT, LARGEST_OFFSET},
        {"UrlJustPastImage", URL_TEXT, PAST_LAST_BYTE},
        {"FileNameJustPastImage", FILE_NAME_TEXT, PAST_LAST_BYTE},
        {"UrlAtLastByte", URL_TEXT, LAST_BYTE},
        {"FileNameAtLastByte", FILE_NAME_TEXT, LAST_BYTE},
        {"HeaderAtLastByte", HEADER_TEXT, LAST_BYTE},
        {"UrlWithoutEnd", URL_TEXT, TAIL_START},
        {"FileNameWithoutEnd", FILE_NAME_TEXT, TAIL_START},
        {"HeaderWithoutEnd", HEADER_TEXT, TAIL_START},
    };
    // A good record, the damaged one (two blocks), a good one, then one block
    // of text with no zero byte up to the end of the image.
    const std::string tail(BLOCK_SIZE, 'x');
    for (const CCase& c : cases) {
        ReleaseWalkState();
        // Builds the same four-part image for any offset, changing one field of the damaged record
        // and nothing else. That lets the first build, with offset 0, supply the positions for the
        // second.
        auto build = [&](uint32_t offset) {
            CUrlFields damaged = Fields("http://damaged/", "damaged.htm", 0, 0);
            damaged.Blocks = 2;
            if (c.Field == URL_TEXT) damaged.UrlOffset = offset;
            if (c.Field == FILE_NAME_TEXT) damaged.FileNameOffset = offset;
            if (c.Field == HEADER_TEXT) damaged.HeaderOffset = offset;
            CIndexImageBuilder builder;
            builder.Directories({"DIR"})
                .Url(Fields("http://first/", "first.htm", 0, 0))
                .Url(damaged)
                .Url(Fields("http://third/", "third.htm", 0, 0))
                .Tail(tail);
            return builder;
        };
        CIndexImageBuilder probe = build(0);
        // The wanted offset depends on the image size and the record's position, and both are
        // known only after a build. If the image were 1000 bytes long with the record at 400, the
        // offset just past the end would be 600 and that of the last byte 599.
        uint32_t recordOffset = probe.RecordOffset(1);
        uint32_t size = static_cast<uint32_t>(probe.Build().size());
        uint32_t offset = 0;
        switch (c.Where) {
        case LARGEST_OFFSET: offset = 0xFFFFFFFFu; break;
        case PAST_LAST_BYTE: offset = size - recordOffset; break;
        case LAST_BYTE: offset = size - 1 - recordOffset; break;
        case TAIL_START: offset = size - static_cast<uint32_t>(tail.size()) - recordOffset; break;
        }
        std::vector<uint8_t> image = build(offset).Build();
        // The offset was worked out from the size of the first build, so it would point to the
        // wrong place if the second build had another size.
        ASSERT_EQ(image.size(), size);

        CWalkResult result = Walk(image, MASK_URL);
        EXPECT_EQ(result.Lines, std::vector<std::string>({"01/01/1601 00:00:00,  http://first/, file= DIR\\first.htm",
                                                          "01/01/1601 00:00:00,  http://third/, file= DIR\\third.htm"}))
            << c.Name;
        std::vector<std::string> errors = LinesOf(result.Output.Err);
        // The tail block is no URL record and the mask leaves out other blocks, so the damaged
        // record is the sole source of a message.
        ASSERT_EQ(errors.size(), 1u) << c.Name << "\n" << result.Output.Err;
        ExpectRecordFault(errors[0], 1, recordOffset, RECORD_URL);
        EXPECT_FALSE(result.Threw);
    }
}

// The counterpart of the test above: a text may start on the last byte if that byte is its zero
// byte. Reading must stop there and not touch the byte after it, or this record would be reported
// as a fault.
TEST_F(IndexListerTest, TextEndingOnLastByteOfImageIsRead) {
    CUrlFields last = Fields("http://last/", "unused", 0, 0);
    CIndexImageBuilder probe;
    probe.Directories({"DIR"}).Url(last);
    uint32_t recordOffset = probe.RecordOffset(0);
    uint32_t size = static_cast<uint32_t>(probe.Build().size());
    // The last byte of the image is a zero byte of the record's padding: an
    // empty name, read from inside the image.
    last.FileNameOffset = size - 1 - recordOffset;
    std::vector<uint8_t> image = CIndexImageBuilder().Directories({"DIR"}).Url(last).Build();
    ASSERT_EQ(image.back(), 0);
    CWalkResult result = Walk(image, MASK_URL);
    EXPECT_EQ(result.Lines, std::vector<std::string>({"01/01/1601 00:00:00,  http://last/, file= DIR\\"}));
    EXPECT_EQ(result.Output.Err, "");
}

// Index 0xFE keeps the copy in the store folder itself: ".". Any other index
// beyond the table makes that record faulty; its line is not written and the
// walk goes on after it by its block count.
TEST_F(IndexListerTest, DirectoryIndexBeyondTheTable) {
    struct CCase {
        const char* Name;
        std::vector<std::string> Directories;
        // When set, this overwrites the count in the header without adding any entries to the
        // table.
        std::optional<uint32_t> CountField;
        uint8_t Index;
        std::string Shown;   // the directory part of the line, or empty for a faulty record
        std::string Description;
    };
    const std::vector<CCase> cases = {
        {"StoreFolder", {"ZERO", "ONE"}, std::nullopt, 0xFE, ".", ""},
        {"StoreFolderAlone", {"ZERO"}, std::nullopt, 0xFE, ".", ""},
        {"EqualToTheCount", {"ZERO", "ONE"}, std::nullopt, 2, "",
         "Directory index 2 is not in the directory table (2 entries)."},
        {"SevenOfFour", {"A", "B", "C", "D"}, std::nullopt, 7, "",
         "Directory index 7 is not in the directory table (4 entries)."},
        {"OneEntry", {"ZERO"}, std::nullopt, 1, "", "Directory index 1 is not in the directory table (1 entry)."},
        {"AllOnes", {"ZERO"}, std::nullopt, 0xFF, "", "Directory index 255 is not in the directory table (1 entry)."},
        // Below the count, beyond the entries the file holds before its records.
        {"BelowTheCountBeyondTheTable", {"ZERO"}, 0xFFFFFFFFu, 200, "",
         "Directory index 200 is not in the directory table (4 entries)."},
    };
    for (const CCase& c : cases) {
        ReleaseWalkState();
        CUrlFields odd = Fields("http://odd/", "odd.htm", c.Index, 0);
        odd.Blocks = 3;
        CIndexImageBuilder builder;
        builder.Directories(c.Directories)
            .Url(Fields("http://first/", "first.htm", 0, 0))
            .Url(odd)
            .Url(Fields("http://after/", "after.htm", 0, 0));
        if (c.CountField) builder.DirectoryCountField(*c.CountField);
        CWalkResult result = Walk(builder.Build(), MASK_URL);
        const std::string first = c.Directories[0];
        std::vector<std::string> expected = {"01/01/1601 00:00:00,  http://first/, file= " + first + "\\first.htm"};
        if (!c.Shown.empty()) expected.push_back("01/01/1601 00:00:00,  http://odd/, file= " + c.Shown + "\\odd.htm");
        expected.push_back("01/01/1601 00:00:00,  http://after/, file= " + first + "\\after.htm");
        EXPECT_EQ(result.Lines, expected) << c.Name;
        EXPECT_FALSE(result.Threw) << c.Name;
        std::vector<std::string> errors = LinesOf(result.Output.Err);
        if (c.CountField) {
            // First the line about the count the file cannot hold.
            ASSERT_FALSE(errors.empty()) << c.Name;
            // Removing that line leaves just the record reports, so the same comparison serves all
            // cases.
            errors.erase(errors.begin());
        }
        if (c.Description.empty()) {
            EXPECT_TRUE(errors.empty()) << c.Name << ": " << result.Output.Err;
        } else {
            EXPECT_EQ(errors, std::vector<std::string>({CRecordReport()
                                                            .AtOrdinal(1)
                                                            .AtOffset(builder.RecordOffset(1))
                                                            .WithSignature(RECORD_URL)
                                                            .Because(c.Description)
                                                            .Line()}))
                << c.Name;
        }
    }
}

// The names a lister has shown belong to its walk: the next walk of the
// same lister, over another table, shows that table's names, and an index
// that is no name faults every record that carries it.
TEST_F(IndexListerTest, DirectoryNamesAreThoseOfTheWalkInProgress) {
    COutput out(stdout);
    CIndexLister lister(out);
    lister.TypeMask = MASK_URL;
    // Walks one image with the shared lister and returns the listed lines with the number of lines
    // on stderr. EndWalk is called while the image still exists, so no reference outlives it.
    auto walk = [&](const std::vector<std::string>& directories, const std::vector<uint8_t>& indexes) {
        CIndexImageBuilder builder;
        builder.Directories(directories);
        for (uint8_t index : indexes) builder.Url(Fields("http://e/", "e.htm", index, 0));
        CExactImage exact(builder.Build());
        CCapturedOutput output = Capture([&] {
            lister.WalkMemory(exact.Data(), exact.Length());
            lister.EndWalk();
        });
        return std::make_pair(LinesOf(output.Out), LinesOf(output.Err).size());
    };
    // Index 1 comes back after index 0, so a name already shown has to be found again correctly
    // and not just repeated from the record before.
    auto first = walk({"ALPHA", "BETA"}, {1, 0, 1});
    EXPECT_EQ(first.first, std::vector<std::string>(
                               {"01/01/1601 00:00:00,  http://e/, file= BETA\\e.htm",
                                "01/01/1601 00:00:00,  http://e/, file= ALPHA\\e.htm",
                                "01/01/1601 00:00:00,  http://e/, file= BETA\\e.htm"}));
    // Index 1 was BETA in the walk before but is outside this table of one name. A name kept from
    // that walk would give two extra lines. Both records must be reported, so the error count is
    // 2, not 1.
    auto second = walk({"GAMMA"}, {0, 1, 1, 0});
    EXPECT_EQ(second.first, std::vector<std::string>({"01/01/1601 00:00:00,  http://e/, file= GAMMA\\e.htm",
                                                      "01/01/1601 00:00:00,  http://e/, file= GAMMA\\e.htm"}));
    EXPECT_EQ(second.second, 2u);
    // An empty table turns the same index from a fault into ".", whatever the earlier walks held.
    auto third = walk({}, {1});
    EXPECT_EQ(third.first, std::vector<std::string>({"01/01/1601 00:00:00,  http://e/, file= .\\e.htm"}));
}

TEST_F(IndexListerTest, ExamineFileListsPastABadDirectoryIndexAndReleasesWalkState) {
    std::vector<uint8_t> image = CIndexImageBuilder()
                                     .Directories({"ZERO"})
                                     .Url(Fields("http://first/", "first.htm", 0, 0))
                                     .Url(Fields("http://beyond/", "beyond.htm", 1, 0))
                                     .Url(Fields("http://after/", "after.htm", 0, 0))
                                     .Build();
    CTempFile file(image);
    CCapturedOutput output = Capture([&] { ExamineFile(file.Path().c_str(), MASK_URL); });
    EXPECT_EQ(output.Out,
              "01/01/1601 00:00:00,  http://first/, file= ZERO\\first.htm\n"
              "01/01/1601 00:00:00,  http://after/, file= ZERO\\after.htm\n");
    EXPECT_EQ(LinesOf(output.Err).size(), 1u) << output.Err;
    // The image is gone, so nothing may still point into it.
    EXPECT_TRUE(!WalkState.HasHeader());
    EXPECT_TRUE(!WalkState.HasTable());
}

// A path that cannot be opened gives one line on stderr that names it, with nothing on stdout and
// no exception leaving the call.
TEST_F(IndexListerTest, ExamineFileOnMissingPath) {
    const std::string path = "/nonexistent-brindlewick-folder/Content.ie5/index.dat";
    CCapturedOutput output = Capture([&] { ExamineFile(path.c_str(), 0x7F); });
    EXPECT_EQ(output.Out, "");
    EXPECT_EQ(output.Err, "Unable to examine the file " + path + "\n");
}

TEST_F(IndexListerTest, ExamineFileOnFileThatIsNoIndex) {
    // Only the first letter differs from the accepted signature, so the comparison has to respect
    // case. The message goes to stdout, among the listing, and stderr stays empty.
    std::vector<uint8_t> image = CIndexImageBuilder().Signature("client UrlCache MMF Ver 5.2").Url({}).Build();
    CTempFile file(image);
    CCapturedOutput output = Capture([&] { ExamineFile(file.Path().c_str(), 0x7F); });
    EXPECT_EQ(output.Out, "File is not a valid IE Index.Dat file.  Skipping...\n");
    EXPECT_EQ(output.Err, "");
    EXPECT_TRUE(!WalkState.HasHeader());
}

// One file is listed under three masks. Mask 0x04 gives just the URL entry, 0x1F adds the header,
// directories, redirect and leak, and 0x7F also adds the hash and the other blocks. Lines keep the
// order of the records in the file, and Fill(2) gives two lines.
TEST_F(IndexListerTest, ExamineFileListsWholeFile) {
    CUrlFields url = Fields("http://www.example.com/%41b%2Bc", "page[1].htm", 0, FileTimeOf(2024, 2, 29, 12, 34, 56));
    CUrlFields leak = Fields("http://leak.example.org/x%20y", "img[3].gif", 1, FileTimeOf(1999, 12, 31, 23, 59, 59));
    std::vector<uint8_t> image = CIndexImageBuilder()
                                     .Directories({"ABCDEFGH", "Q5ZX9"})
                                     .Hash(32)
                                     .Url(url)
                                     .Redirect("http://redirect.example/%41")
                                     .Fill()
                                     .Leak(leak)
                                     .Block("ABCD")
                                     .Block("")
                                     .Fill(2)
                                     .Build();
    CTempFile file(image);

    struct CCase {
        uint32_t Mask;
        std::vector<std::string> Expected;
    };
    const std::string header = "Header, Client UrlCache MMF Ver 5.2, 2";
    const std::string urlLine = "02/29/2024 12:34:56,  http://www.example.com/Ab+c, file= ABCDEFGH\\page[1].htm";
    const std::string leakLine = "12/31/1999 23:59:59,  http://leak.example.org/x y, file= Q5ZX9\\img[3].gif";
    const std::vector<CCase> cases = {
        {0x04, {urlLine}},
        {0x1F,
         {header, "Dir 1, ABCDEFGH", "Dir 2, Q5ZX9", urlLine, "http://redirect.example/%41", leakLine}},
        {0x7F,
         {header, "Dir 1, ABCDEFGH", "Dir 2, Q5ZX9", "32 blocks long, skipping.", urlLine,
          "http://redirect.example/%41", "Fill Data (0xBADFOOD)", leakLine, "ABCD", "", "Fill Data (0xBADFOOD)",
          "Fill Data (0xBADFOOD)"}},
    };
    for (const CCase& c : cases) {
        // No state is released between the cases here, so each call depends on the one before
        // having cleaned up after itself.
        CCapturedOutput output = Capture([&] { ExamineFile(file.Path().c_str(), c.Mask); });
        EXPECT_EQ(LinesOf(output.Out), c.Expected) << "mask " << c.Mask;
        EXPECT_EQ(output.Err, "") << "mask " << c.Mask;
        EXPECT_TRUE(!WalkState.HasHeader()) << "mask " << c.Mask;
        EXPECT_TRUE(!WalkState.HasTable()) << "mask " << c.Mask;
    }
}

}  // namespace

namespace {

// Little-endian reads of the sample file, each checked against its end.
struct CSampleFile {
    std::vector<uint8_t> Bytes;

    // The count is compared with what is left after offset instead of being added to it, so a huge
    // offset cannot wrap round and pass. The first test must come first, as the subtraction would
    // wrap if offset were beyond the end.
    bool Has(uint64_t offset, uint64_t count) const { return offset <= Bytes.size() && count <= Bytes.size() - offset; }
    // Gives 0 when the four bytes are not all inside the file. The top byte is cast before its
    // shift, because a byte of 0x80 or more shifted by 24 as an int would reach the sign bit.
    uint32_t U32(uint64_t offset) const {
        if (!Has(offset, 4)) return 0;
        return Bytes[offset] | Bytes[offset + 1] << 8 | Bytes[offset + 2] << 16 |
               static_cast<uint32_t>(Bytes[offset + 3]) << 24;
    }
    // The text at offset up to its zero byte, at most limit characters.
    std::string Text(uint64_t offset, size_t limit) const {
        std::string text;
        while (Has(offset, 1) && Bytes[offset] != 0 && text.size() < limit) text += static_cast<char>(Bytes[offset++]);
        return text;
    }
};

// An independent decoder, so that the sample's lines are not checked with the
// code that made them.
std::string DecodeForCheck(const std::string& text) {
    auto digit = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1; };
    std::string result;
    for (size_t i = 0; i < text.size() && result.size() < 2083; ++i) {
        if (text[i] == '%' && i + 2 < text.size() && digit(text[i + 1]) >= 0 && digit(text[i + 2]) >= 0) {
            char byte = static_cast<char>(digit(text[i + 1]) * 16 + digit(text[i + 2]));
            // A decoded zero byte ends the text, just as a stored one would.
            if (byte == '\0') break;
            result += byte;
            // Skips the two digits; the loop's own step passes the percent sign.
            i += 2;
        } else {
            result += text[i];
        }
    }
    return result;
}

// An independent UTC time text of a FILETIME: days since 1601 turned into a
// civil date by the days-from-civil inverse, not by the program's own code.
std::string TimeForCheck(uint64_t fileTime) {
    // A value with the top bit set would be negative as a signed 64-bit time, and it is shown as
    // N/A.
    if (fileTime >= (1ull << 63)) return "N/A";
    // A FILETIME counts units of 100 nanoseconds since 1601-01-01, so ten million make a second.
    // What is left of a second is dropped.
    uint64_t seconds = fileTime / 10000000u;
    int64_t days = static_cast<int64_t>(seconds / 86400u) - 134774;  // days from 1970-01-01
    uint64_t daySeconds = seconds % 86400u;
    // Moves day 0 to 1 March of year 0. With years starting in March, the leap day is the last day
    // of its year and does not shift the months before it. For 29 February 2024, days is 19782 and
    // z is 739250.
    int64_t z = days + 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    // The calendar repeats every 400 years, or 146097 days. The example falls in era 5 with 8765
    // days into it.
    int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365: one in 4 years, except in 3 of every 4
    // century years. For 8765 this is (8765 - 6) / 365 = 23, so the March-based year is 2023.
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t year = yoe + era * 400;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Five months from March on make 153 days, which turns the day of the year into a month number
    // with March as 0. The example has doy 365, so mp is 1827 / 153 = 11 and the day is 365 - 337
    // + 1 = 29.
    int64_t mp = (5 * doy + 2) / 153;
    int64_t day = doy - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year and belong to the next calendar year, so
    // 2023 becomes 2024 in the example.
    if (month <= 2) ++year;
    char text[40];
    snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", static_cast<int>(month), static_cast<int>(day),
             static_cast<int>(year), static_cast<int>(daySeconds / 3600), static_cast<int>(daySeconds / 60 % 60),
             static_cast<int>(daySeconds % 60));
    return text;
}

// This test stands outside the fixture, so it sets the zone and releases the walk state itself. It
// works out the line of each URL record from the raw bytes and looks for it in the listing.
TEST(SampleListingTest, EveryUrlRecordOfTheCacheSampleIsListed) {
    std::string folder = SamplesDirectory();
    if (folder.empty()) GTEST_SKIP() << MISSING_SAMPLES;
    const std::string path = folder + "/content-ie5-index.dat";
    CSampleFile file{ReadWholeFile(path)};
    ASSERT_GE(file.Bytes.size(), BLOCK_SIZE);

    CScopedEnvironment zone("TZ", "UTC0");
    { CIndexWalker().EndWalk(); }
    CCapturedOutput output = Capture([&] { ExamineFile(path.c_str(), MASK_URL); });
    EXPECT_EQ(output.Err, "");
    std::vector<std::string> lines = LinesOf(output.Out);

    uint32_t directoryCount = file.U32(0x48);
    size_t records = 0;
    // Looks at every block boundary and does not follow the block counts in the records. A record
    // that the walker stepped over by mistake is therefore still found here.
    for (uint64_t offset = 0; offset + BLOCK_SIZE <= file.Bytes.size(); offset += BLOCK_SIZE) {
        if (file.Bytes[offset] != 'U' || file.Bytes[offset + 1] != 'R' || file.Bytes[offset + 2] != 'L' ||
            file.Bytes[offset + 3] != ' ')
            continue;
        ++records;
        std::string url = file.Text(offset + file.U32(offset + 0x34), 2083);
        uint8_t directoryIndex = file.Bytes[offset + 0x38];
        std::string fileName = file.Text(offset + file.U32(offset + 0x3C), 259);
        // An index outside the table would make the name below come from unrelated bytes, so the
        // test stops here first.
        ASSERT_LT(directoryIndex, directoryCount) << "record at " << offset;
        // The table starts at 0x4C with 12 bytes to an entry, and the name of up to 8 characters
        // follows the first four. For index 1 the name is at 0x4C + 12 + 4 = 0x5C.
        std::string directory = file.Text(0x4C + 12u * directoryIndex + 4, 8);

        // The time is stored as two halves, the low one first. The high half is widened before the
        // shift, since shifting a 32-bit value by 32 is undefined.
        uint64_t time = file.U32(offset + 0x10) | static_cast<uint64_t>(file.U32(offset + 0x14)) << 32;
        std::string expected =
            TimeForCheck(time) + ",  " + DecodeForCheck(url) + ", file= " + directory + "\\" + fileName;
        bool found = false;
        // The search accepts a line at any position, so two equal records could match the same
        // line. The comparison of the totals at the end catches a line that is missing or extra.
        for (const std::string& line : lines) found = found || line == expected;
        EXPECT_TRUE(found) << "record at " << offset << " not listed: " << expected;
    }
    // With no URL record in the sample the loop would check nothing and still pass.
    EXPECT_GT(records, 0u);
    EXPECT_EQ(lines.size(), records);
}

}  // namespace
