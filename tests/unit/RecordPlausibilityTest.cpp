/*
 * Runs a table of candidate byte strings through the judgement that tells a carved record from
 * chance bytes. A row starts from a record made by the image builder and may spoil it, either in
 * the builder's fields or in the finished bytes. Judge then places the bytes at offset 0 of a view
 * of their own. An accepted candidate must yield its length in blocks, a refused one zero. A
 * separate test covers the check of the file header's magic text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/fixtures/IndexImageBuilder.h"
#include "index/IndexFormat.h"
#include "index/RecordPlausibility.h"

namespace {

// Stores the lowest byte first, as the format does: 0x1000 becomes 00 10 00 00. The vector must
// already reach offset + 4, since nothing here makes it grow.
void Put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}
void Put64(std::vector<uint8_t>& bytes, size_t offset, uint64_t value) {
    Put32(bytes, offset, static_cast<uint32_t>(value));
    Put32(bytes, offset + 4, static_cast<uint32_t>(value >> 32));
}

// The bytes of the one record an image holds, cut out of it as a carve
// would meet them.
std::vector<uint8_t> RecordBytes(CIndexImageBuilder builder) {
    std::vector<uint8_t> image = builder.Build();
    uint32_t offset = builder.RecordOffset(0);
    // The block count sits at byte 4 of the record, after the signature. Its low 16 bits are
    // enough for the small records built here: bytes 02 00 give two blocks.
    uint32_t blocks = image[offset + 4] | image[offset + 5] << 8;
    return std::vector<uint8_t>(image.begin() + offset, image.begin() + offset + blocks * BLOCK_SIZE);
}

// The plausible entry that the URL rows vary. Fields not set here keep the defaults of CUrlFields.
CUrlFields CacheEntry() {
    CUrlFields fields;
    fields.Url = "http://www.example.com/page.html";
    fields.EntryTime = FileTimeOf(2016, 3, 11, 20, 10);
    return fields;
}

// The judgement on a copy of exactly its bytes (so that the sanitizer sees
// any read past them), at offset 0.
uint32_t Judge(const std::vector<uint8_t>& bytes) {
    std::unique_ptr<uint8_t[]> copy(new uint8_t[bytes.size() + 1]);
    memcpy(copy.get(), bytes.data(), bytes.size());
    return CarvedRecordBlocks(CImageView(copy.get(), static_cast<uint32_t>(bytes.size())), 0);
}

// Make is a function, so a row's bytes are built when the test reaches it and not while the static
// table is set up.
struct CCase {
    const char* Name;
    std::function<std::vector<uint8_t>()> Make;
    bool Accepted;
};

std::vector<uint8_t> Url() { return RecordBytes(CIndexImageBuilder().UnreadBytes(0).Url(CacheEntry())); }
// Patches the finished bytes and leaves the rest of the record valid, so a refusal can be put down
// to the patch alone.
std::vector<uint8_t> UrlWith(const std::function<void(std::vector<uint8_t>&)>& change) {
    std::vector<uint8_t> bytes = Url();
    change(bytes);
    return bytes;
}
// Makes its change before the record is laid out, which suits texts of another length; UrlWith is
// for values that must contradict the layout.
std::vector<uint8_t> UrlFields(const std::function<void(CUrlFields&)>& change) {
    CUrlFields fields = CacheEntry();
    change(fields);
    return RecordBytes(CIndexImageBuilder().UnreadBytes(0).Url(fields));
}

// Several rows sit right at a limit. The plain record is 0x100 bytes long, so a location at 0x100
// starts just past it, and eight letters at 0xF8 fill it to the end without a NUL. The row with
// 300 blocks also enlarges the data to 300 blocks, so the count itself must be refused and not a
// lack of bytes. A first time passes when it is zero or from 1970 up to 2099-12-31. The last two
// rows end after the block count (8 bytes) and within it (6 bytes).
const CCase CASES[] = {
    {"cache URL record", Url, true},
    {"LEAK record", [] { return RecordBytes(CIndexImageBuilder().UnreadBytes(0).Leak(CacheEntry())); }, true},
    {"REDR record", [] { return RecordBytes(CIndexImageBuilder().UnreadBytes(0).Redirect("http://example.com/r")); }, true},
    {"history record: no file name, times zero",
     [] { return UrlFields([](CUrlFields& f) { f.Url = "Visited: alice@http://example.com/"; f.FileName = ""; f.EntryTime = 0; }); }, true},
    {"8-bit text in the location", [] { return UrlFields([](CUrlFields& f) { f.Url = "http://caf\xE9.example/"; }); }, true},
    {"no file name (offset 0)", [] { return UrlWith([](std::vector<uint8_t>& b) { Put32(b, UrlRecord::FILE_NAME_OFFSET, 0); }); }, true},
    {"time of 1995-01-01", [] { return UrlFields([](CUrlFields& f) { f.EntryTime = FileTimeOf(1995, 1, 1); }); }, true},

    {"HASH record", [] { return RecordBytes(CIndexImageBuilder().UnreadBytes(0).Hash(2)); }, false},
    {"block count 0", [] { return UrlWith([](std::vector<uint8_t>& b) { Put32(b, RecordHeader::BLOCK_COUNT, 0); }); }, false},
    {"block count beyond the data", [] { return UrlWith([](std::vector<uint8_t>& b) { Put32(b, RecordHeader::BLOCK_COUNT, 3); }); }, false},
    {"absurd block count",
     [] { return UrlWith([](std::vector<uint8_t>& b) { b.resize(300 * BLOCK_SIZE); Put32(b, RecordHeader::BLOCK_COUNT, 300); }); }, false},
    {"location offset inside the fixed part", [] { return UrlWith([](std::vector<uint8_t>& b) { Put32(b, UrlRecord::URL_OFFSET, 0x20); }); }, false},
    {"location offset beyond the record", [] { return UrlWith([](std::vector<uint8_t>& b) { Put32(b, UrlRecord::URL_OFFSET, 0x100); }); }, false},
    {"location that runs to the record's end",
     [] { return UrlWith([](std::vector<uint8_t>& b) { Put32(b, UrlRecord::URL_OFFSET, 0xF8); memset(b.data() + 0xF8, 'a', 8); }); }, false},
    {"control byte in the location", [] { return UrlFields([](CUrlFields& f) { f.Url = "http://a\x01.example/"; }); }, false},
    {"location of 3 characters", [] { return UrlFields([](CUrlFields& f) { f.Url = "a:b"; }); }, false},
    {"file name offset beyond the record",
     [] { return UrlWith([](std::vector<uint8_t>& b) { Put32(b, UrlRecord::FILE_NAME_OFFSET, 0x1000); }); }, false},
    {"header data beyond the record",
     [] { return UrlWith([](std::vector<uint8_t>& b) { Put32(b, 0x48, 0x200); }); }, false},
    {"first time in 1990", [] { return UrlFields([](CUrlFields& f) { f.EntryTime = FileTimeOf(1990, 6, 1); }); }, true},
    {"second time 1970-01-01, as servers give it",
     [] { return UrlWith([](std::vector<uint8_t>& b) { Put64(b, 0x08, FileTimeOf(1970, 1, 1)); }); }, true},
    {"first time in 2099", [] { return UrlFields([](CUrlFields& f) { f.EntryTime = FileTimeOf(2099, 12, 31); }); }, true},
    {"first time in 1969", [] { return UrlFields([](CUrlFields& f) { f.EntryTime = FileTimeOf(1969, 12, 31); }); }, false},
    {"first time in 2100", [] { return UrlFields([](CUrlFields& f) { f.EntryTime = FileTimeOf(2100, 1, 1); }); }, false},
    {"second time in 2145",
     [] { return UrlWith([](std::vector<uint8_t>& b) { Put64(b, 0x08, FileTimeOf(2145, 1, 1)); }); }, false},
    {"LEAK record without a file name",
     [] {
         std::vector<uint8_t> b = RecordBytes(CIndexImageBuilder().UnreadBytes(0).Leak(CacheEntry()));
         // The same zero offset is accepted in a URL record, so this rule belongs to LEAK records
         // alone.
         Put32(b, UrlRecord::FILE_NAME_OFFSET, 0);
         return b;
     }, false},
    {"REDR location not ended in its block",
     [] { return RecordBytes(CIndexImageBuilder().UnreadBytes(0).Redirect("http://example.com/" + std::string(120, 'x'), 2, 1u)); }, false},
    {"record cut after its header", [] { std::vector<uint8_t> b = Url(); b.resize(8); return b; }, false},
    {"record cut inside its header", [] { std::vector<uint8_t> b = Url(); b.resize(6); return b; }, false},
};

TEST(RecordPlausibilityTest, TableOfCandidates) {
    for (const CCase& c : CASES) {
        std::vector<uint8_t> bytes = c.Make();
        uint32_t blocks = Judge(bytes);
        if (c.Accepted) {
            // RecordBytes cuts whole blocks, so the division is exact for accepted rows. EXPECT
            // lets the loop go on after a failure, and the name tells which row it was.
            EXPECT_EQ(blocks, bytes.size() / BLOCK_SIZE) << c.Name;
        } else {
            EXPECT_EQ(blocks, 0u) << c.Name;
        }
    }
}

TEST(RecordPlausibilityTest, HeaderTestWantsTheWholeMagicText) {
    const std::string good = "Client UrlCache MMF Ver 5.2";
    EXPECT_TRUE(HasIndexFileHeader(reinterpret_cast<const uint8_t*>(good.data()), good.size()));
    // Twenty bytes end at the blank after MMF. The rest of the text still follows in memory, so
    // this fails if the check ignores the length it is given.
    EXPECT_FALSE(HasIndexFileHeader(reinterpret_cast<const uint8_t*>(good.data()), 20));
    // One changed letter at full length: the text must match, not just be long enough.
    const std::string near = "Client UrlCache MMX Ver 5.2";
    EXPECT_FALSE(HasIndexFileHeader(reinterpret_cast<const uint8_t*>(near.data()), near.size()));
}

}  // namespace
