// The terminal's escape and the paths' escape: what each leaves as it is,
// what it escapes, and that a path's bytes come back from its escaped form.
#include <gtest/gtest.h>

#include <string>

#include "base/TextEscapes.h"

namespace {

struct CEscapeCase {
    const char* Name;
    std::string Text;
    std::string Escaped;
};

class TerminalTextTest : public testing::TestWithParam<CEscapeCase> {};

TEST_P(TerminalTextTest, EscapesEachControlCharacter) {
    const CEscapeCase& c = GetParam();
    EXPECT_EQ(TerminalText(c.Text), c.Escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TerminalTextTest,
    testing::Values(
        CEscapeCase{"plain", "http://www.example.com/a b~", "http://www.example.com/a b~"},
        CEscapeCase{"empty", "", ""},
        CEscapeCase{"title_sequence", "x\x1b]0;owned\x07y", "x\\x1b]0;owned\\x07y"},
        CEscapeCase{"line_ends_inside", "a\r\nb", "a\\x0d\\x0ab"},
        CEscapeCase{"tab_and_del", "\t\x7f", "\\x09\\x7f"},
        CEscapeCase{"lowest_and_highest_control", std::string("\x00\x1f ", 3), "\\x00\\x1f "},
        // 0x9B alone is the 8-bit CSI; 0x80 to 0x9F are all controls when alone.
        CEscapeCase{"eight_bit_csi", "a\x9b" "2Jb", "a\\x9b" "2Jb"},
        CEscapeCase{"eight_bit_controls_alone", "\x80\x9f\xa0\xe9\xff", "\\x80\\x9f\xa0\xe9\xff"},
        // The same controls as UTF-8 characters (U+0080..U+009F).
        CEscapeCase{"utf8_c1", "\xc2\x9b" "2J\xc2\x85", "\\xc2\\x9b" "2J\\xc2\\x85"},
        // Bytes 0x80 to 0x9F inside other UTF-8 characters are no controls.
        CEscapeCase{"utf8_text", "caf\xc3\xa9 \xe2\x82\xac \xc2\xa0 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xc2\xa0 \xf0\x9f\x98\x80"},
        // A character cut short: its bytes are each judged alone.
        CEscapeCase{"cut_character", "\xe2\x82", "\xe2\\x82"},
        CEscapeCase{"backslash_stays", "a\\x1b", "a\\x1b"}),
    [](const testing::TestParamInfo<CEscapeCase>& info) { return std::string(info.param.Name); });

TEST(TerminalTextTest, KeepsLineFeedsWhenAsked) {
    EXPECT_EQ(TerminalText("a\nb\r\n", true), "a\nb\\x0d\n");
}

// Written in pieces, a character split between two pieces stays whole, and
// a control split the same way is still escaped.
TEST(TerminalTextTest, PiecesGiveWhatTheWholeGives) {
    const std::string whole = "x\xe2\x82\xac|\xc2\x9b|\xf0\x9f\x98\x80|\x9b|\xe2\x82";
    for (size_t cut = 0; cut <= whole.size(); ++cut) {
        std::string out;
        std::string rest = whole.substr(0, cut);
        size_t used = AppendTerminalText(out, rest, true, true);
        rest = rest.substr(used) + whole.substr(cut);
        AppendTerminalText(out, rest, true, false);
        EXPECT_EQ(out, TerminalText(whole, true)) << "cut at " << cut;
    }
}

class PathTextTest : public testing::TestWithParam<CEscapeCase> {};

// What an examiner's script does to get the bytes back.
std::string Unescape(const std::string& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        auto hex = [&](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hex(text[i + 2]) >= 0 &&
            hex(text[i + 3]) >= 0) {
            bytes += static_cast<char>(hex(text[i + 2]) * 16 + hex(text[i + 3]));
            i += 3;
        } else {
            bytes += text[i];
        }
    }
    return bytes;
}

TEST_P(PathTextTest, IsUtf8AndGivesTheBytesBack) {
    const CEscapeCase& c = GetParam();
    std::string out;
    bool escaped = AppendPathText(out, c.Text);
    EXPECT_EQ(out, c.Escaped);
    EXPECT_TRUE(IsUtf8Text(out));
    EXPECT_EQ(Unescape(out), c.Text);
    EXPECT_EQ(escaped, !IsUtf8Text(c.Text));
    EXPECT_EQ(IsPlainPathText(c.Text), out == c.Text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PathTextTest,
    testing::Values(
        CEscapeCase{"ascii", "/mnt/Users/alice/index.dat", "/mnt/Users/alice/index.dat"},
        CEscapeCase{"utf8", "/Users/Jos\xc3\xa9/index.dat", "/Users/Jos\xc3\xa9/index.dat"},
        CEscapeCase{"latin1", "/caf\xe9/index.dat", "/caf\\xe9/index.dat"},
        CEscapeCase{"c1_byte", "a\x98z", "a\\x98z"},
        CEscapeCase{"surrogate_in_utf8_form", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        CEscapeCase{"overlong", "\xc0\xaf", "\\xc0\\xaf"},
        CEscapeCase{"cut_at_end", "a\xe2\x82", "a\\xe2\\x82"},
        // A backslash that would read as an escape is escaped itself.
        CEscapeCase{"literal_escape_text", "a\\xe9", "a\\x5cxe9"},
        CEscapeCase{"windows_path", "C:\\Users\\xavier\\a", "C:\\Users\\x5cxavier\\a"},
        CEscapeCase{"backslash_before_bad_byte", "a\\\xe9", "a\\\\xe9"},
        CEscapeCase{"backslash_at_end", "a\\", "a\\"}),
    [](const testing::TestParamInfo<CEscapeCase>& info) { return std::string(info.param.Name); });

}  // namespace
