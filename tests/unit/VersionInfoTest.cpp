// The program's self-description, read from its own version block.
#include <gtest/gtest.h>

#include "BuildSettings.h"
#include "platform/CString.h"
#include "platform/Console.h"
#include "app/AppInfo.h"
#include "app/VersionInfo.h"
#include "tests/fixtures/TestSupport.h"

// An object made without a path describes the running program, so the expected values are this
// build's own settings.
TEST(VersionInfo, ReadsTheRunningProgramsBlock) {
    CVersionInfo info;
    ASSERT_TRUE(info.HasBlock());
    EXPECT_STREQ(info.ProductName, BRINDLEWICK_PRODUCT_NAME);
    EXPECT_STREQ(info.FileVersion, BRINDLEWICK_FILE_VERSION);
    EXPECT_STREQ(info.ProductVersion, BRINDLEWICK_PRODUCT_VERSION);
    EXPECT_STREQ(info.GetLegalCopyright(), BRINDLEWICK_COPYRIGHT);
    // A key that is not there gives an empty text and not null; EXPECT_STREQ tells the two apart.
    EXPECT_STREQ(info.QueryValue("NoSuchKey"), "");
}

TEST(VersionInfo, LookupIgnoresCase) {
    CVersionInfo info;
    EXPECT_STREQ(info.QueryValue("productname"), BRINDLEWICK_PRODUCT_NAME);
}

TEST(VersionInfo, AFileWithoutABlockReadsNA) {
    // Two bytes are enough for a file that exists but has no version block.
    CTempFile file({'M', 'Z'}, "plain.bin");
    CVersionInfo info{CString(file.Path().c_str())};
    EXPECT_FALSE(info.HasBlock());
    EXPECT_STREQ(info.ProductName, "N/A");
    EXPECT_STREQ(info.FileVersion, "N/A");
    EXPECT_STREQ(info.ProductVersion, "N/A");
    EXPECT_STREQ(info.GetDottedFileVersion(), "N/A");
    EXPECT_STREQ(info.QueryValue("ProductName"), "");
    EXPECT_STREQ(info.GetLegalCopyright(), "");
}

TEST(AppInfo, ApplicationLineOfThisBuild) {
    // A null path means the running program. The version appears with dots, whatever separators
    // the build setting uses.
    EXPECT_STREQ(GetAppInfo(nullptr), "Brindlewick Lite Version 1.0.2.0");
    // The text is cached: a second call gives the same text.
    std::string first = GetAppInfo(nullptr);
    EXPECT_EQ(first, GetAppInfo(nullptr));
}

TEST(AppInfo, AFileWithoutABlockGivesABlankProductAndNA) {
    CTempFile file({'M', 'Z'}, "plain.bin");
    // The product is left blank here instead of reading "N/A", so the text begins with the
    // separating blank.
    EXPECT_STREQ(GetAppInfo(file.Path().c_str()), " Version N/A");
}

TEST(AppInfo, CopyrightIsTwoLines) {
    EXPECT_EQ(std::string(GetCopyrightInfo()), std::string(BRINDLEWICK_COPYRIGHT "\n" BRINDLEWICK_WEB_ADDRESS));
}

TEST(PrintUsage, AnEmptyDefaultListLeavesTheLabelAlone) {
    CCapturedOutput output = Capture([] { PrintUsage(nullptr, 0); });
    std::vector<std::string> lines = LinesOf(output.Out);
    ASSERT_GT(lines.size(), 10u);
    // The blank after the colon belongs to the label and stays even when no arguments follow. The
    // size check above makes index 10 valid.
    EXPECT_EQ(lines[10], "Default arguments: ");
}

TEST(PrintUsage, EachDefaultArgumentIsFollowedByABlank) {
    const char* const arguments[] = {"-cache", "-v"};
    CCapturedOutput output = Capture([&] { PrintUsage(arguments, 2); });
    std::vector<std::string> lines = LinesOf(output.Out);
    ASSERT_GT(lines.size(), 10u);
    // The last argument is followed by a blank too.
    EXPECT_EQ(lines[10], "Default arguments: -cache -v ");
    EXPECT_EQ(output.Err, "");
}

// A text returned earlier stays readable after a later call, and then reads
// as the newer text (here a longer one, which a moved buffer would lose).
TEST(AppInfo, AnEarlierTextReadsAsTheNewerOne) {
    CTempFile file({'M', 'Z'}, "plain.bin");
    // This text has 12 characters and the next one 32, so the shared buffer has to hold the longer
    // text without moving.
    const char* earlier = GetAppInfo(file.Path().c_str());
    EXPECT_STREQ(earlier, " Version N/A");
    const char* later = GetAppInfo(nullptr);
    EXPECT_STREQ(earlier, "Brindlewick Lite Version 1.0.2.0");
    EXPECT_STREQ(later, "Brindlewick Lite Version 1.0.2.0");

    const char* copyright = GetCopyrightInfo();
    GetCopyrightInfo();
    EXPECT_STREQ(copyright, BRINDLEWICK_COPYRIGHT "\n" BRINDLEWICK_WEB_ADDRESS);
}

namespace {

// Records what each flush carried: a flush ends a write.
class CFlushRecorder : public COutput {
public:
    // The base gets no stream, because the overrides below keep everything in memory.
    CFlushRecorder() : COutput(nullptr) {}
    // Passes through Text and Newline, so that a whole line counts as one write together with
    // anything still pending.
    void Line(const char* text, size_t length) override {
        Text(text, length);
        Newline();
    }
    void Text(const char* text, size_t length) override { Pending.append(text, length); }
    // Closes one write: the line end is stored with the text before it, and the next write starts
    // empty.
    void Newline() override {
        Pending += '\n';
        Writes.push_back(Pending);
        Pending.clear();
    }
    std::vector<std::string> Writes;
    std::string Pending;
};

}  // namespace

TEST(PrintUsage, TheCopyrightLinesLeaveInTwoWrites) {
    CFlushRecorder out;
    PrintUsage(nullptr, 0, out);
    // Nothing may be left pending, so the usage text has to finish with a line end.
    EXPECT_EQ(out.Pending, "");
    const std::vector<std::string> start = {"\n",
                                            "Brindlewick Lite Version 1.0.2.0\n",
                                            "\n",
                                            BRINDLEWICK_COPYRIGHT "\n",
                                            BRINDLEWICK_WEB_ADDRESS "\n",
                                            "\n",
                                            "Usage:\n"};
    // The range below runs to begin() plus this size and would pass the end of a shorter list.
    ASSERT_GE(out.Writes.size(), start.size());
    EXPECT_EQ(std::vector<std::string>(out.Writes.begin(), out.Writes.begin() + start.size()), start);

    // Standard output carries the same text.
    std::string whole;
    // The pieces joined together must equal what the call without an output argument prints, so
    // both ways of calling give the same text.
    for (const std::string& write : out.Writes) whole += write;
    CCapturedOutput captured = Capture([] { PrintUsage(nullptr, 0); });
    EXPECT_EQ(captured.Out, whole);
}
