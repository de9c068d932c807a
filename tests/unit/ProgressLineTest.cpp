/*
 * Checks the exact bytes a progress line sends to stderr: a carriage return before each text and,
 * once a text was written, a single erase when cleared.
 */
#include "export/ProgressLine.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string LineWritten(bool shown, bool write, bool clear) {
    testing::internal::CaptureStderr();
    CProgressLine line(shown);
    if (write) line.Write("files found: 1");
    if (write) line.Write("files found: 2");
    if (clear) line.Clear();
    line.Clear();  // a second clear wipes nothing more
    return testing::internal::GetCapturedStderr();
}

TEST(ProgressLineTest, EachTextOverTheLastAndWipedOnceAtTheEnd) {
    // After the return, ESC [K erases to the end of the line.
    EXPECT_EQ(LineWritten(true, true, true), "\rfiles found: 1\rfiles found: 2\r\033[K");
    EXPECT_EQ(LineWritten(true, false, true), "");
}

TEST(ProgressLineTest, NothingWhenNotATerminal) { EXPECT_EQ(LineWritten(false, true, true), ""); }

}  // namespace
