// The program's self-description, read from its own version block.
#include <gtest/gtest.h>

#include "BuildSettings.h"
#include "CString.h"
#include "app/AppInfo.h"
#include "app/VersionInfo.h"
#include "fixtures/TestSupport.h"

TEST(VersionInfo, ReadsTheRunningProgramsBlock) {
    CVersionInfo info(static_cast<const void*>(nullptr));
    ASSERT_TRUE(info.HasBlock());
    EXPECT_STREQ(info.ProductName, BRINDLEWICK_PRODUCT_NAME);
    EXPECT_STREQ(info.FileVersion, BRINDLEWICK_FILE_VERSION);
    EXPECT_STREQ(info.ProductVersion, BRINDLEWICK_PRODUCT_VERSION);
    EXPECT_STREQ(info.GetLegalCopyright(), BRINDLEWICK_COPYRIGHT);
    EXPECT_STREQ(info.QueryValue("NoSuchKey"), "");
}

TEST(VersionInfo, LookupIgnoresCase) {
    CVersionInfo info(static_cast<const void*>(nullptr));
    EXPECT_STREQ(info.QueryValue("productname"), BRINDLEWICK_PRODUCT_NAME);
}

TEST(VersionInfo, AFileWithoutABlockReadsNA) {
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
    EXPECT_STREQ(GetAppInfo(nullptr), "Brindlewick Lite Version 1.0.2.0");
    // The text is cached: a second call gives the same text.
    std::string first = GetAppInfo(nullptr);
    EXPECT_EQ(first, GetAppInfo(nullptr));
}

TEST(AppInfo, AFileWithoutABlockGivesABlankProductAndNA) {
    CTempFile file({'M', 'Z'}, "plain.bin");
    EXPECT_STREQ(GetAppInfo(file.Path().c_str()), " Version N/A");
}

TEST(AppInfo, CopyrightIsTwoLines) {
    EXPECT_EQ(std::string(GetCopyrightInfo()), std::string(BRINDLEWICK_COPYRIGHT "\n" BRINDLEWICK_WEB_ADDRESS));
}

TEST(PrintUsage, AnEmptyDefaultListLeavesTheLabelAlone) {
    CCapturedOutput output = Capture([] { PrintUsage(nullptr, 0); });
    std::vector<std::string> lines = LinesOf(output.Out);
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[10], "Default arguments: ");
}

TEST(PrintUsage, EachDefaultArgumentIsFollowedByABlank) {
    const char* const arguments[] = {"-cache", "-v"};
    CCapturedOutput output = Capture([&] { PrintUsage(arguments, 2); });
    std::vector<std::string> lines = LinesOf(output.Out);
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(lines[10], "Default arguments: -cache -v ");
    EXPECT_EQ(output.Err, "");
}
