// The pure text work of the listing: URL decoding, the cut at the first blank
// line, template expansion, the kit's CString and the string table.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/CString.h"
#include "listing/EntryText.h"

namespace {

struct CDecodeCase {
    const char* Name;
    std::string Input;
    std::string Expected;
};

// Must stay in the namespace of CDecodeCase: gtest finds it by argument-dependent lookup and
// otherwise prints the case in its own way.
void PrintTo(const CDecodeCase& c, std::ostream* os) { *os << c.Name; }

// An escape is a percent sign and two digits from 0-9 or A-F; anything else is copied one
// character at a time. So "%4%41" copies "%" and "4", then decodes "%41", giving "%4A". Output is
// not read again, and a decoded zero ends the text. The limit of 2083 counts decoded characters:
// 3000 characters starting with three escapes give 3 letters and 2080 of the x's.
std::vector<CDecodeCase> DecodeCases() {
    return {
        {"EscapesGiveLetters", "%41%42", "AB"},
        {"EscapeGivesPlus", "a%2Bb", "a+b"},
        {"LowercaseHexIsNoEscape", "%7e", "%7e"},
        {"NonHexIsNoEscape", "%zz", "%zz"},
        {"MixedCaseIsNoEscape", "%4a%a4", "%4a%a4"},
        {"LonePercentAtEnd", "http://x/%", "http://x/%"},
        {"PercentAndOneDigitAtEnd", "http://x/%4", "http://x/%4"},
        {"PercentAndOneLetterAtEnd", "http://x/%A", "http://x/%A"},
        {"ZeroEscapeEndsText", "ab%00cd", "ab"},
        {"ZeroEscapeAtStart", "%00abc", ""},
        {"PlusStaysPlus", "a+b+%2B", "a+b++"},
        {"HighBytesKept", "%E9t%C3%A9%FF%80", "\xE9t\xC3\xA9\xFF\x80"},
        {"PercentBeforeEscapeIsCopied", "%%41", "%A"},
        {"BrokenEscapeThenEscape", "%4%41", "%4A"},
        {"DecodedPercentNotDecodedAgain", "%2541", "%41"},
        {"EmptyText", "", ""},
        {"PlainTextUnchanged", "http://www.example.com/a/b.html?q=1&r=2", "http://www.example.com/a/b.html?q=1&r=2"},
        {"LongTextKeepsLimit", std::string(3000, 'x'), std::string(2083, 'x')},
        {"LimitCountsDecodedCharacters", std::string(3000, 'x').replace(0, 9, "%41%42%43"),
         "ABC" + std::string(2080, 'x')},
        {"EscapeAtLimitStillDecoded", std::string(2082, 'x') + "%41%42", std::string(2082, 'x') + "A"},
        {"ThousandEscapesUnderLimit", [] {
             // 3000 characters of input but 1000 decoded, so a limit that counted the input would
             // cut this text.
             std::string text;
             for (int i = 0; i < 1000; ++i) text += "%41";
             return text;
         }(),
         std::string(1000, 'A')},
    };
}

class DecodeUrlTest : public testing::TestWithParam<CDecodeCase> {};

TEST_P(DecodeUrlTest, Decodes) {
    const CDecodeCase& c = GetParam();
    EXPECT_EQ(DecodeUrl(c.Input.c_str()), c.Expected);
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, DecodeUrlTest, testing::ValuesIn(DecodeCases()),
                         [](const testing::TestParamInfo<CDecodeCase>& info) { return std::string(info.param.Name); });

struct CCutCase {
    const char* Name;
    std::string Input;
    std::string Expected;
};

// Parameterised tests show a case by its name.
void PrintTo(const CCutCase& c, std::ostream* os) { *os << c.Name; }

class CutAtBlankLineTest : public testing::TestWithParam<CCutCase> {};

TEST_P(CutAtBlankLineTest, Cuts) {
    const CCutCase& c = GetParam();
    std::vector<char> buffer(c.Input.begin(), c.Input.end());
    // CutAtBlankLine gets a pointer and no length, so the copy needs its own NUL, and it must be
    // writable because the cut is made in place.
    buffer.push_back('\0');
    CutAtBlankLine(buffer.data());
    EXPECT_EQ(std::string(buffer.data()), c.Expected);
    // The same cut of the text in place, by its length.
    EXPECT_EQ(LengthBeforeBlankLine(c.Input.data(), c.Input.size()), c.Expected.size());
}

// A blank line is the four characters CR LF CR LF, and the cut falls before the first of them. The
// header line in front therefore loses its own line end too: "A: b\r\n\r\nX" becomes "A: b". Two
// or three of the four characters cut nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, CutAtBlankLineTest,
    testing::Values(CCutCase{"NoBlankLineKeepsWhole", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n",
                             "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n"},
                    CCutCase{"TwoBlankLinesCutBeforeFirst", "HTTP/1.1 200 OK\r\nA: b\r\n\r\nX: y\r\n\r\nZ",
                             "HTTP/1.1 200 OK\r\nA: b"},
                    CCutCase{"LoneLineEndIsNoBlankLine", "\r\n", "\r\n"},
                    CCutCase{"OnlyBlankLine", "\r\n\r\n", ""},
                    CCutCase{"BareLineFeedsAreNoBlankLine", "HTTP/1.1 200 OK\n\nBody", "HTTP/1.1 200 OK\n\nBody"},
                    CCutCase{"ThreeOfFourCharacters", "a\r\n\rb", "a\r\n\rb"},
                    CCutCase{"EmptyText", "", ""}),
    [](const testing::TestParamInfo<CCutCase>& info) { return std::string(info.param.Name); });

// Six inserts in the order the entry line passes them.
const char* const TIME = "02/29/2024 12:34:56";
const char* const DIRECTORY = "ABCDEFGH";
const char* const FILE_NAME = "index[1].htm";
const char* const URL = "http://www.example.com/a b";
const char* const HEADERS = "HTTP/1.1 200 OK";

// %n takes the nth insert counted from 1, so %5 is URL and %3 is DIRECTORY. Inserts that the
// template does not name, here 2 and 6, are passed over without an error.
TEST(FormatInsertsTest, EntryTemplateWithSixInserts) {
    CString line;
    ASSERT_TRUE(FormatInserts(line, "%1,  %5, file= %3\\%4", {TIME, 7, DIRECTORY, FILE_NAME, URL, HEADERS}));
    EXPECT_EQ(line.Str(), "02/29/2024 12:34:56,  http://www.example.com/a b, file= ABCDEFGH\\index[1].htm");
}

TEST(FormatInsertsTest, FullTemplateShowsIndexAsNumber) {
    CString line;
    // The 7 is passed as a number, and the !d! after %2 asks for it in decimal.
    ASSERT_TRUE(FormatInserts(line, "%1, %2!d!, %3\\%4, %5, %6", {TIME, 7, DIRECTORY, FILE_NAME, URL, HEADERS}));
    EXPECT_EQ(line.Str(),
              "02/29/2024 12:34:56, 7, ABCDEFGH\\index[1].htm, http://www.example.com/a b, HTTP/1.1 200 OK");
}

TEST(FormatInsertsTest, NumbersAreSignedDecimal) {
    struct CCase {
        int32_t Number;
        const char* Expected;
    };
    // The lowest 32-bit value is written as -2147483647 - 1 because 2147483648 does not fit an int
    // and the minus sign is applied only afterwards.
    for (const CCase& c : std::vector<CCase>{{0, "<0>"}, {255, "<255>"}, {-1, "<-1>"}, {2147483647, "<2147483647>"},
                                             {-2147483647 - 1, "<-2147483648>"}}) {
        CString line;
        ASSERT_TRUE(FormatInserts(line, "<%1!d!>", {c.Number}));
        EXPECT_EQ(line.Str(), c.Expected) << c.Number;
    }
}

TEST(FormatInsertsTest, InsertsTwiceOutOfOrderOrNotAtAll) {
    struct CCase {
        const char* Template;
        const char* Expected;
    };
    // All six inserts are passed each time, so "%5%5%3" must pick e, e and c by number and not by
    // position in the template.
    for (const CCase& c : std::vector<CCase>{{"%1-%1", "a-a"},
                                             {"%3%2%1", "cba"},
                                             {"x%2y", "xby"},
                                             {"no inserts", "no inserts"},
                                             {"%5%5%3", "eec"},
                                             {"", ""}}) {
        CString line;
        ASSERT_TRUE(FormatInserts(line, c.Template, {"a", "b", "c", "d", "e", "f"})) << c.Template;
        EXPECT_EQ(line.Str(), c.Expected) << c.Template;
    }
}

TEST(FormatInsertsTest, InsertTextIsNotScannedAgain) {
    CString line;
    // The first insert looks like a template itself. It must arrive unchanged, which holds only if
    // inserted text is never expanded a second time.
    ASSERT_TRUE(FormatInserts(line, "[%2] [%1]", {"%1%2!d!", "100%"}));
    EXPECT_EQ(line.Str(), "[100%] [%1%2!d!]");
}

TEST(FormatInsertsTest, MissingInsertFailsWithEmptyOutput) {
    // The line starts with text, and %1 could be filled in before %7 is found missing. The empty
    // result shows that neither the old text nor a half-made line survives a failure.
    CString line("left over");
    EXPECT_FALSE(FormatInserts(line, "%1 and %7", {TIME, 7, DIRECTORY, FILE_NAME, URL, HEADERS}));
    EXPECT_EQ(line.Str(), "");
}

TEST(FormatInsertsTest, TemplateCharactersCopiedAsTheyStand) {
    struct CCase {
        const char* Template;
        const char* Expected;
    };
    // Quotes, angle brackets and backslashes pass through, and inserts are not escaped for HTML:
    // the space in URL stands as it is inside the href.
    for (const CCase& c : std::vector<CCase>{
             {"%1,  <a href=\"%5\">%5</A>, file= %3\\%4<BR>",
              "02/29/2024 12:34:56,  <a href=\"http://www.example.com/a b\">http://www.example.com/a b</A>, "
              "file= ABCDEFGH\\index[1].htm<BR>"},
             {"%5, file= %3\\%4", "http://www.example.com/a b, file= ABCDEFGH\\index[1].htm"},
             {"%1 <a href='%5'>%5</a><BR>",
              "02/29/2024 12:34:56 <a href='http://www.example.com/a b'>http://www.example.com/a b</a><BR>"},
             {"\\\\ \"' <> &", "\\\\ \"' <> &"}}) {
        CString line;
        ASSERT_TRUE(FormatInserts(line, c.Template, {TIME, 7, DIRECTORY, FILE_NAME, URL, HEADERS})) << c.Template;
        EXPECT_EQ(line.Str(), c.Expected) << c.Template;
    }
}

TEST(FormatInsertsTest, OutputHasNoLengthLimit) {
    std::string url(5000, 'u');
    std::string name(3000, 'n');
    CString line;
    ASSERT_TRUE(FormatInserts(line, "%1,  %5, file= %3\\%4", {TIME, 7, DIRECTORY, name.c_str(), url.c_str(), ""}));
    EXPECT_EQ(line.Str(), std::string(TIME) + ",  " + url + ", file= ABCDEFGH\\" + name);
}

// The entry template read once knows which inserts a line shows, and a
// reference beyond the inserts empties every line made from it, whatever
// the inserts (FormatInserts, an expansion of it, is tested above).
TEST(EntryTemplateTest, KnowsItsInsertsAndRefusesAMissingOne) {
    // Uses counts from 0 while the template counts from 1, so Uses(4) asks for %5 and Uses(5) for
    // %6. In the next cases %6 stands after the ending %0, or its percent sign belongs to %%, and
    // neither is a reference.
    EXPECT_TRUE(CEntryTemplate("%1,  %5, file= %3\\%4", 6).Uses(4));
    EXPECT_FALSE(CEntryTemplate("%1,  %5, file= %3\\%4", 6).Uses(5));
    EXPECT_FALSE(CEntryTemplate("%0%6", 6).Uses(5));
    EXPECT_FALSE(CEntryTemplate("%%6", 6).Uses(5));
    // "%12" means insert 12, not insert 1 followed by a "2", so it lies beyond the six inserts and
    // makes the template invalid.
    for (const char* templateText : {"%1 and %7", "%12", "a%9"}) {
        CEntryTemplate compiled(templateText, 6);
        EXPECT_FALSE(compiled.IsValid()) << templateText;
        // Expand is given no count, so the array must have as many pieces as the constructor was
        // told.
        CTextPiece inserts[6];
        for (CTextPiece& insert : inserts) insert = {"x", 1};
        CLineBuffer line;
        compiled.Expand(line, inserts);
        EXPECT_EQ(line.GetSize(), 0u) << templateText;
    }
    // The %0 ends the template: a missing insert before it counts, one after it is never reached.
    EXPECT_TRUE(CEntryTemplate("%7 after the end%0", 6).IsValid() == false);
    EXPECT_TRUE(CEntryTemplate("the end%0%7", 6).IsValid());
}

// The URL is decoded as it is copied into the line, from a text that is cut
// at its limit in the image and so has no NUL there: an escape that the cut
// splits is copied as it stands, as in a terminated copy of the same bytes.
TEST(EntryTemplateTest, DecodesTheUrlOfACutTextOnItsWayIn) {
    // The two literals join to "a%20b%41%41", 11 characters. A cut at 7 leaves "a%20b%4" while the
    // next byte in the image is "1". A decoder that looked past the length would find a full "%41"
    // there; the right result is "a b%4".
    const std::string image = "a%20b%4" "1%41";
    for (size_t cut : {image.size(), size_t{7}, size_t{6}, size_t{3}, size_t{0}}) {
        CEntryTemplate compiled("<%1>", 1);
        // The third member asks for decoding on the way into the line.
        CTextPiece url{image.data(), cut, true};
        CLineBuffer line;
        compiled.Expand(line, &url);
        EXPECT_EQ(std::string(line.Data(), line.GetSize()), "<" + DecodeUrl(image.substr(0, cut).c_str()) + ">")
            << cut;
    }
    // A long URL decoded straight into a line that must grow for it.
    std::string longUrl;
    for (int i = 0; i < 600; ++i) longUrl += "%41";
    CEntryTemplate compiled("%1", 1);
    CTextPiece url{longUrl.data(), longUrl.size(), true};
    CLineBuffer line;
    compiled.Expand(line, &url);
    EXPECT_EQ(std::string(line.Data(), line.GetSize()), DecodeUrl(longUrl.c_str()));
}

TEST(CStringTest, FormatsLikePrintf) {
    CString text;
    text.Format("%s-%04d-%u-%c", "ab", 7, 4000000000u, 'z');
    EXPECT_EQ(text.Str(), "ab-0007-4000000000-z");
    // Format replaces the earlier text, so an empty result must leave nothing of it.
    text.Format("%s", "");
    EXPECT_EQ(text.Str(), "");
    std::string longText(10000, 'q');
    text.Format("<%s>", longText.c_str());
    EXPECT_EQ(text.Str(), "<" + longText + ">");
}

TEST(CStringTest, ReplacesLeftToRightWithoutOverlap) {
    struct CCase {
        const char* Text;
        const char* Old;
        const char* New;
        const char* Expected;
        int Count;
    };
    // The search goes on behind each replaced piece and does not look into the new text. In "aaa"
    // with "aa" to "b", the match at 0 leaves one "a", giving "ba" and a count of 1; "a" to "aa"
    // ends after three replacements.
    for (const CCase& c : std::vector<CCase>{{"1, 0, 2, 0", ", ", ".", "1.0.2.0", 3},
                                             {"1,0,2,0", ", ", ".", "1,0,2,0", 0},
                                             {"1,  0", ", ", ".", "1. 0", 1},
                                             {"aaa", "aa", "b", "ba", 1},
                                             {"aaa", "a", "aa", "aaaaaa", 3},
                                             {"", ", ", ".", "", 0}}) {
        CString text(c.Text);
        EXPECT_EQ(text.Replace(c.Old, c.New), c.Count) << c.Text;
        EXPECT_EQ(text.Str(), c.Expected) << c.Text;
    }
}

TEST(CStringTest, FromResourceLoadsTemplateAndUnknownIdGivesEmpty) {
    EXPECT_EQ(CString::FromResource(1001).Str(), "%1,  %5, file= %3\\%4");
    EXPECT_TRUE(CString::FromResource(999).IsEmpty());
    EXPECT_TRUE(CString::FromResource(1005).IsEmpty());
    EXPECT_TRUE(CString::FromResource(0).IsEmpty());

    // A failed load clears the string, so a caller that ignores the result does not go on with
    // stale text.
    CString text("stale");
    EXPECT_FALSE(text.LoadFromResource(4242));
    EXPECT_EQ(text.Str(), "");
}

TEST(StringTableTest, HoldsExactlyTheFiveTemplates) {
    struct CEntry {
        uint32_t Id;
        const char* Text;
    };
    const std::vector<CEntry> expected = {
        {1000, "%1, %2!d!, %3\\%4, %5, %6"},
        {1001, "%1,  %5, file= %3\\%4"},
        {1002, "%1,  <a href=\"%5\">%5</A>, file= %3\\%4<BR>"},
        {1003, "%5, file= %3\\%4"},
        {1004, "%1 <a href='%5'>%5</a><BR>"},
    };
    for (const CEntry& entry : expected) {
        CString text;
        EXPECT_TRUE(text.LoadFromResource(entry.Id)) << entry.Id;
        EXPECT_EQ(text.Str(), entry.Text) << entry.Id;
    }
    // String ids are 16-bit; nothing else answers.
    int found = 0;
    // The counter is wider than 16 bits on purpose of the bound: a uint16_t would wrap from 0xFFFF
    // to 0 and the loop would not end. Five hits, with the five entries above already loaded,
    // leave no room for another id.
    for (uint32_t id = 0; id <= 0xFFFF; ++id) {
        CString text;
        if (text.LoadFromResource(id)) ++found;
    }
    EXPECT_EQ(found, 5);
}

}  // namespace
