#include "base/Digits.h"

#include <gtest/gtest.h>

#include <string>

namespace {

template <typename Unsigned>
std::string Decimal(Unsigned value, int width) {
    char out[32];
    return std::string(out, WriteDecimal(out, value, width));
}

struct CDecimalCase {
    uint64_t Value;
    int Width;
    const char* Text;
};

// The quick widths (2 and 4) at and past their edges, padding wider than the
// digits, and the largest values of both widths of integer.
const CDecimalCase CASES[] = {
    {0, 1, "0"},         {7, 2, "07"},       {99, 2, "99"},          {100, 2, "100"},
    {0, 4, "0000"},      {9999, 4, "9999"},  {10000, 4, "10000"},    {42, 7, "0000042"},
    {30828, 4, "30828"}, {123456, 3, "123456"}, {4294967295u, 1, "4294967295"},
    {UINT64_MAX, 1, "18446744073709551615"}, {5, 20, "00000000000000000005"},
};

TEST(DigitsTest, DecimalAsPrintfWritesIt) {
    for (const CDecimalCase& c : CASES) {
        SCOPED_TRACE(c.Text);
        EXPECT_EQ(Decimal(c.Value, c.Width), c.Text);
        if (c.Value <= UINT32_MAX) {
            EXPECT_EQ(Decimal(static_cast<uint32_t>(c.Value), c.Width), c.Text);
        }
    }
}

TEST(DigitsTest, Hex32HasEightLowercaseDigits) {
    char out[16];
    EXPECT_EQ(std::string(out, WriteHex32(out, 0)), "0x00000000");
    EXPECT_EQ(std::string(out, WriteHex32(out, 0xDEADBEEFu)), "0xdeadbeef");
    EXPECT_EQ(std::string(out, WriteHex32(out, 0x0A0B0C0Du)), "0x0a0b0c0d");
}

}  // namespace
