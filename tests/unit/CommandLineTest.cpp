// The -i: text is read as a 32-bit C runtime's strtoul with base 16 reads it,
// on every build, so a mask means the same on Windows and Linux.
#include <gtest/gtest.h>

#include "app/CommandLine.h"
#include "tests/fixtures/TestSupport.h"

namespace {

struct CMaskCase {
    const char* Text;
    uint32_t Expected;
};

const CMaskCase MaskCases[] = {
    {"3f", 0x3F},
    {"3F", 0x3F},
    {"0x3f", 0x3F},
    {"0X3F", 0x3F},
    {"", 0},
    {"zz", 0},
    {"0x", 0},            // "0" is read, the "x" stops the reading
    {"0xg1", 0},
    {"7fzz", 0x7F},       // reading stops at the first non-digit
    {"  \t1f", 0x1F},     // leading white space
    {"\n\v\f\r4", 4},
    {"+10", 0x10},
    {"-1", 0xFFFFFFFFu},  // a minus sign negates in 32 bits
    {"-0x10", 0xFFFFFFF0u},
    {"- 1", 0},           // no blank between sign and digits
    {"ffffffff", 0xFFFFFFFFu},
    {"100000000", 0xFFFFFFFFu},   // too large for 32 bits: the largest value
    {"123456789abcdef0123", 0xFFFFFFFFu},
    {"-100000000", 0xFFFFFFFFu},  // saturation wins over the sign
    {"00000000000000000000007f", 0x7F},  // leading zeros are no overflow
    {" 0x 1", 0},
};

}  // namespace

TEST(ReadHexMask, ReadsLikeStrtoulBase16) {
    for (const CMaskCase& c : MaskCases) EXPECT_EQ(ReadHexMask(c.Text), c.Expected) << '"' << c.Text << '"';
}

TEST(Refusals, WriteTheirLineAndReturnTheirStatus) {
    int status = 0;
    CCapturedOutput output = Capture([&] { status = OptionNotImplemented("-fmt:CSV"); });
    EXPECT_EQ(status, -1);
    EXPECT_EQ(output.Out, "Error: The option '-fmt:CSV' is not implemented in this version.\n");
    EXPECT_EQ(output.Err, "");

    output = Capture([&] { status = OptionNotAvailable("-fs:c:\\x y"); });
    EXPECT_EQ(status, -2);
    EXPECT_EQ(output.Out, "Error: The option '-fs:c:\\x y' is not available in this version.\n");
}
