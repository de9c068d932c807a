// The line writer: a stream that is no terminal gets every byte as it is
// (the terminal's escaping is TextEscapesTest's).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/Console.h"
#include "platform/StandardStreams.h"
#include "tests/fixtures/TestSupport.h"

namespace {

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
