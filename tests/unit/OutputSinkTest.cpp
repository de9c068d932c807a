// The sink's escaping for a terminal works on the stream as a whole: a
// character that two writes split is judged whole, so that neither a letter
// is broken into escapes nor a control passes in two halves.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "export/formats/OutputSink.h"
#include "tests/fixtures/TestSupport.h"

namespace {

std::string WrittenInPieces(const std::string& first, const std::string& second) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(OpenTempStream(), fclose);
    EXPECT_NE(file.get(), nullptr);
    {
        COutputSink sink(file.get());
        sink.EscapeControlBytes();
        sink.Append(first);
        sink.Flush();  // the first piece leaves in a write of its own
        sink.Append(second);
        EXPECT_TRUE(sink.Finish());
    }
    rewind(file.get());
    std::string out;
    char buffer[256];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, file.get())) > 0;) out.append(buffer, got);
    return out;
}

TEST(OutputSinkTest, ACharacterSplitBetweenWritesStaysWhole) {
    // The euro sign's last two bytes, alone, would be an 8-bit control and a letter.
    EXPECT_EQ(WrittenInPieces("5 \xe2", "\x82\xac \xf0\x9f\x98\x80\n"), "5 \xe2\x82\xac \xf0\x9f\x98\x80\n");
}

TEST(OutputSinkTest, AControlSplitBetweenWritesIsEscaped) {
    // U+009B (the 8-bit CSI as UTF-8) in two halves, and ESC.
    EXPECT_EQ(WrittenInPieces("a\xc2", "\x9b" "2J\x1b[0m\n"), "a\\xc2\\x9b2J\\x1b[0m\n");
}

TEST(OutputSinkTest, ABeginningNeverCompletedIsJudgedAlone) {
    // The last bytes wait for a character that never comes; at the end they leave as they are judged alone.
    EXPECT_EQ(WrittenInPieces("x\n", "\xe2\x82"), "x\n\xe2\\x82");
}

}  // namespace
