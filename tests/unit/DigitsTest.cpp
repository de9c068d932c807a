/*
 * Compares the text made by the number writers with literals and with std::to_string. Each writer
 * fills the caller's buffer and returns a length, which is how the tests know where the text ends.
 */
#include "base/Digits.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Padded(unsigned value, int width) {
    // Holds the longest case, {5, 20}, with room to spare. The returned length bounds the string,
    // so no NUL is needed.
    char out[32];
    return std::string(out, WritePaddedDecimal(out, value, width));
}

struct CDecimalCase {
    uint64_t Value;
    int Width;
    const char* Text;
};

// The quick widths (2 and 4) at and past their edges, padding wider than the
// digits, and the largest value.
const CDecimalCase PADDED[] = {
    {0, 1, "0"},         {7, 2, "07"},       {99, 2, "99"},          {100, 2, "100"},
    {0, 4, "0000"},      {9999, 4, "9999"},  {10000, 4, "10000"},    {42, 7, "0000042"},
    {30828, 4, "30828"}, {123456, 3, "123456"}, {4294967295u, 1, "4294967295"},
    {5, 20, "00000000000000000005"},
};

TEST(DigitsTest, PaddedDecimalAsPrintfWritesIt) {
    for (const CDecimalCase& c : PADDED) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(Padded(static_cast<unsigned>(c.Value), c.Width), c.Text);
    }
}

TEST(DigitsTest, DecimalAsPrintfWritesIt) {
    // 4294967296 is one more than 32 bits hold, so a value cut to 32 bits would show as 0.
    for (uint64_t value : {uint64_t(0), uint64_t(9), uint64_t(10), uint64_t(4294967296u), UINT64_MAX}) {
        char out[32];
        EXPECT_EQ(std::string(out, WriteDecimal(out, value)), std::to_string(value));
    }
}

TEST(DigitsTest, Hex32HasEightLowercaseDigits) {
    char out[16];
    EXPECT_EQ(std::string(out, WriteHex32(out, 0)), "0x00000000");
    EXPECT_EQ(std::string(out, WriteHex32(out, 0xDEADBEEFu)), "0xdeadbeef");
    EXPECT_EQ(std::string(out, WriteHex32(out, 0x0A0B0C0Du)), "0x0a0b0c0d");
}

}  // namespace
