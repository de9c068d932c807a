// The verdict on a file that claims to be an index file: what failed, and
// whether it is read through its header or carved.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "index/FileVerdict.h"
#include "tests/fixtures/StoreImageBuilder.h"

namespace {

// Stores the value low byte first, so 0x7FFFFFF0 becomes F0 FF FF 7F at the offset. It overwrites
// in place and never grows the vector, so all four bytes must already exist.
void Put32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

std::vector<uint8_t> WholeFile() {
    CStoreRecord record;
    record.Url = "http://example.com/";
    return CStoreImageBuilder().Add(record).Build();
}

}  // namespace

TEST(FileVerdict, AWholeFileIsReadAsItIs) {
    std::vector<uint8_t> file = WholeFile();
    CIndexFileVerdict verdict = JudgeIndexFile(file.data(), file.size());
    EXPECT_TRUE(verdict.Readable);
    EXPECT_FALSE(verdict.TablesFail);
    EXPECT_EQ(verdict.Failed, "");
}

TEST(FileVerdict, EachDamageIsNamedAndDecidesHowTheFileIsRead) {
    // Each case damages a copy of this image, and the expected texts quote its size and its
    // hash-table offset. The offset is rebuilt from its two low bytes only, which holds while it
    // stays below 65536.
    const std::vector<uint8_t> whole = WholeFile();
    const std::string size = std::to_string(whole.size());
    struct {
        const char* Name;
        // A plain function pointer, so the lambdas in the table can capture nothing; whatever
        // depends on the image goes into Failed instead.
        void (*Damage)(std::vector<uint8_t>&);
        // TablesFail is expected only where the signature survives. With the first sector zeroed
        // the bad hash-table offset is still named, but under "header:", and the flag stays false.
        bool Readable, TablesFail;
        // Empty when nothing is named: a wrong file size field by itself is not, though it is
        // listed once the signature is gone too.
        std::string Failed;
    } cases[] = {
        {"first sector zeroed", [](std::vector<uint8_t>& b) { memset(b.data(), 0, 512); }, false, false,
         "header: no signature (its first bytes are 00 00 00 00), file size field 0 (the file has " + size +
             " bytes), hash-table offset 0 names no hash table"},
        {"signature only", [](std::vector<uint8_t>& b) { memcpy(b.data(), "Xlie", 4); }, false, false,
         "header: no signature (its first bytes are 58 6c 69 65)"},
        {"hash-table offset zeroed", [](std::vector<uint8_t>& b) { Put32(b, 0x20, 0); }, true, true,
         "tables: hash-table offset 0 names no hash table"},
        {"hash-table offset past the end", [](std::vector<uint8_t>& b) { Put32(b, 0x20, 0x7FFFFFF0); }, true, true,
         "tables: hash-table offset 2147483632 names no hash table"},
        {"file size field alone", [](std::vector<uint8_t>& b) { Put32(b, 0x1C, 7); }, true, false, ""},
        {"cut inside the header", [](std::vector<uint8_t>& b) { b.resize(0x30); }, false, false,
         "header: cut short (48 bytes), file size field " + size + " (the file has 48 bytes), hash-table offset " +
             std::to_string(whole[0x20] | whole[0x21] << 8) + " names no hash table"},
        {"empty", [](std::vector<uint8_t>& b) { b.clear(); }, false, false, "header: the file is empty"},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so that one damage does not carry over into the next.
        std::vector<uint8_t> file = whole;
        c.Damage(file);
        CIndexFileVerdict verdict = JudgeIndexFile(file.data(), file.size());
        EXPECT_EQ(verdict.Readable, c.Readable) << c.Name;
        EXPECT_EQ(verdict.TablesFail, c.TablesFail) << c.Name;
        EXPECT_EQ(verdict.Failed, c.Failed) << c.Name;
    }
}

TEST(FileVerdict, OnlyTheHeadAtHandJudgesNothingBeyondIt) {
    std::vector<uint8_t> file = WholeFile();
    // Wipes the signature alone. The size field still matches the full size passed as the third
    // argument, so the signature is the one failure expected.
    memset(file.data(), 0, 4);
    // The head holds the header fields but not the first hash table.
    CIndexFileVerdict verdict = JudgeIndexFile(file.data(), 0x400, file.size());
    EXPECT_FALSE(verdict.Readable);
    EXPECT_EQ(verdict.Failed, "header: no signature (its first bytes are 00 00 00 00)");
    // A file of 4 GiB or more is never read through a header.
    EXPECT_FALSE(JudgeIndexFile(WholeFile().data(), 0x400, uint64_t(1) << 32).Readable);
}
