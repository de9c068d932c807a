// The line writer's escaping of control bytes for a terminal, and that a
// stream that is no terminal gets every byte as it is.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/Console.h"
#include "platform/StandardStreams.h"
#include "tests/fixtures/TestSupport.h"

namespace {

struct CEscapeCase {
    const char* Name;
    std::string Text;
    std::string Escaped;
};

class EscapeControlBytesTest : public testing::TestWithParam<CEscapeCase> {};

TEST_P(EscapeControlBytesTest, WritesEachControlByteAsHex) {
    const CEscapeCase& c = GetParam();
    EXPECT_EQ(EscapeControlBytes(c.Text.data(), c.Text.size()), c.Escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Table, EscapeControlBytesTest,
    testing::Values(
        CEscapeCase{"plain", "http://www.example.com/a b~", "http://www.example.com/a b~"},
        CEscapeCase{"empty", "", ""},
        CEscapeCase{"title_sequence", "x\x1b]0;owned\x07y", "x\\x1b]0;owned\\x07y"},
        CEscapeCase{"line_ends_inside", "a\r\nb", "a\\x0d\\x0ab"},
        CEscapeCase{"tab_and_del", "\t\x7f", "\\x09\\x7f"},
        CEscapeCase{"lowest_and_highest_control", std::string("\x00\x1f ", 3), "\\x00\\x1f "},
        // Bytes from 0x80 up are 8-bit text (a code page or UTF-8), not controls.
        CEscapeCase{"eight_bit_text", "caf\xc3\xa9 \x80\x9b\xff", "caf\xc3\xa9 \x80\x9b\xff"},
        CEscapeCase{"backslash_stays", "a\\x1b", "a\\x1b"}),
    [](const testing::TestParamInfo<CEscapeCase>& info) { return std::string(info.param.Name); });

TEST(ConsoleTest, AFileIsNoTerminalAndGetsTheBytesAsTheyAre) {
    FILE* file = OpenTempStream();
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(IsTerminal(file));
    const std::string line("a\x1b[2Jb\x07", 7);
    WriteLine(file, line);
    rewind(file);
    char buffer[32] = {};
    size_t got = fread(buffer, 1, sizeof buffer, file);
    fclose(file);
    EXPECT_EQ(std::string(buffer, got), line + "\n");
}

}  // namespace
