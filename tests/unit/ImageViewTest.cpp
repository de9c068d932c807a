/*
 * Checks that reads from a byte image return little-endian values while they stay inside it, and
 * otherwise raise an access violation carrying the first offset that lay outside. CExactImage owns
 * the bytes and hands out a view of them. Attempt runs one read and turns the exception, thrown as
 * a pointer, into a plain CRefusal that the tests can compare. Most tests walk a table of cases,
 * each a name, a read or its arguments, and the expected result. The image object has to stay
 * alive while its view is read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "faults/SeException.h"
#include "index/ImageView.h"

namespace {

// An image in a heap block of exactly its length, so that the sanitizer sees
// any byte read past its end.
class CExactImage {
public:
    // An empty string still gets a one-byte block, but Length stays 0, so that byte is not part of
    // the image.
    explicit CExactImage(const std::string& bytes)
        : Bytes(new uint8_t[bytes.size() > 0 ? bytes.size() : 1]), Length(static_cast<uint32_t>(bytes.size())) {
        if (!bytes.empty()) memcpy(Bytes.get(), bytes.data(), bytes.size());
    }
    // The view gets the raw pointer and the length, while the block stays owned by this object and
    // is freed with it.
    CImageView View() const { return CImageView(Bytes.get(), Length); }

private:
    std::unique_ptr<uint8_t[]> Bytes;
    uint32_t Length;
};

// The access-violation address that a refused read raised, or nothing.
struct CRefusal {
    // Stays false when the read returns normally. The other fields mean something only once this
    // is true, so tests assert it first.
    bool Raised = false;
    uint32_t Code = 0;
    // Held in 64 bits so that an offset such as 0x100000000 can be told from 0.
    uint64_t Address = 0;
    std::string Description;
};

// Runs the read and records what it threw. Only a CStdSeException pointer is caught, so any other
// exception passes through and fails the test.
CRefusal Attempt(const std::function<void()>& read) {
    CRefusal refusal;
    try {
        read();
    } catch (CStdSeException* fault) {
        refusal.Raised = true;
        refusal.Code = fault->GetSeCode();
        refusal.Address = fault->GetFaultAddress();
        refusal.Description = fault->GetDescription();
        // The handler owns the thrown object, so it is deleted here, after its values have been
        // taken out.
        delete fault;
    }
    return refusal;
}

// Sixteen bytes, 0x10 to 0x1F.
const std::string SIXTEEN = "\x10\x11\x12\x13\x14\x15\x16\x17\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f";

TEST(ImageViewTest, ReadsAreLittleEndianAndReachTheLastByte) {
    CExactImage image(SIXTEEN);
    CImageView view = image.View();
    EXPECT_EQ(view.ReadU8(15), 0x1Fu);
    // The byte at the lowest offset becomes the lowest byte of the value: 0x10 at offset 0 ends up
    // as the final 10 of 0x13121110.
    EXPECT_EQ(view.ReadU32(0), 0x13121110u);
    EXPECT_EQ(view.ReadU32(12), 0x1F1E1D1Cu);
    EXPECT_EQ(view.ReadU64(8), 0x1F1E1D1C1B1A1918ull);
    uint8_t out[16] = {};
    view.Copy(0, out, 16);
    EXPECT_EQ(memcmp(out, SIXTEEN.data(), 16), 0);
    view.Copy(16, out, 0);  // nothing to copy at the very end is no read outside
}

// The expected address is the larger of the read's offset and the image length. A four-byte read
// at 13 covers 13 to 16 and reports 16, while one at 100 starts outside and reports 100.
TEST(ImageViewTest, ReadsAtAndAcrossTheEndRaiseTheFirstOffsetOutside) {
    CExactImage image(SIXTEEN);
    CImageView view = image.View();
    // Larger than the longest copy tried, 17 bytes, so a copy that was wrongly let through would
    // not overrun this buffer too.
    uint8_t out[32];
    struct CCase {
        const char* Name;
        std::function<void()> Read;
        uint64_t Address;
    };
    // The reads capture view and out by reference, so they must run before this scope ends. The
    // shortened views reuse the same bytes with a smaller length, which shows that the given
    // length is the limit and not the size of the block.
    const std::vector<CCase> cases = {
        {"U8 at the end", [&] { view.ReadU8(16); }, 16},
        {"U32 one byte across", [&] { view.ReadU32(13); }, 16},
        {"U32 at the end", [&] { view.ReadU32(16); }, 16},
        {"U64 across", [&] { view.ReadU64(9); }, 16},
        {"U64 from the start of a short image", [&] { CImageView(view.GetData(), 7).ReadU64(0); }, 7},
        {"Copy one byte too many", [&] { view.Copy(10, out, 7); }, 16},
        {"Copy everything and one", [&] { view.Copy(0, out, 17); }, 16},
        {"U32 well beyond", [&] { view.ReadU32(100); }, 100},
        {"U8 beyond", [&] { view.ReadU8(17); }, 17},
        {"empty image", [&] { CImageView(view.GetData(), 0).ReadU8(0); }, 0},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CRefusal refusal = Attempt(c.Read);
        // Ends the test at the first read that was let through, as there is no code or address to
        // compare.
        ASSERT_TRUE(refusal.Raised);
        EXPECT_EQ(refusal.Code, 0xC0000005u);
        EXPECT_EQ(refusal.Address, c.Address);
    }
}

TEST(ImageViewTest, RefusedReadIsDescribedAsAnAccessViolation) {
    CExactImage image(SIXTEEN);
    // Bytes 14 and 15 are inside and 16 is the first one outside, hence 0x00000010 in the text.
    CRefusal refusal = Attempt([&] { image.View().ReadU32(14); });
    ASSERT_TRUE(refusal.Raised);
    EXPECT_EQ(refusal.Description, "Exception ACCESS_VIOLATION (0xc0000005) at address 0x00000010.");
}

TEST(ImageViewTest, OffsetsNearTheTopOfTheRangeDoNotWrap) {
    // A 32-bit or 64-bit sum would wrap these back into the image.
    CExactImage image(SIXTEEN);
    CImageView view = image.View();
    uint8_t out[16];
    struct CCase {
        const char* Name;
        std::function<void()> Read;
        uint64_t Address;
    };
    // Examples of the sums at stake: 0xFFFFFFFE + 4 is 2 in 32 bits, and 2^64 - 4 + 8 is 4 in 64
    // bits, both within sixteen bytes. The record case adds 0x80 to 0xFFFFFF80, which must give
    // 2^32 and not 0.
    const std::vector<CCase> cases = {
        {"U32 at 2^32 - 2", [&] { view.ReadU32(0xFFFFFFFEull); }, 0xFFFFFFFEull},
        {"U32 at 2^32 - 4", [&] { view.ReadU32(0xFFFFFFFCull); }, 0xFFFFFFFCull},
        {"U8 at 2^32", [&] { view.ReadU8(0x100000000ull); }, 0x100000000ull},
        {"U32 at 2^32 + 4", [&] { view.ReadU32(0x100000004ull); }, 0x100000004ull},
        {"U64 at 2^32 - 4", [&] { view.ReadU64(0xFFFFFFFCull); }, 0xFFFFFFFCull},
        {"U32 at 2^64 - 2", [&] { view.ReadU32(UINT64_MAX - 1); }, UINT64_MAX - 1},
        {"U64 at 2^64 - 1", [&] { view.ReadU64(UINT64_MAX); }, UINT64_MAX},
        {"Copy at 2^64 - 4", [&] { view.Copy(UINT64_MAX - 3, out, 8); }, UINT64_MAX - 3},
        {"Copy of a count near 2^64", [&] { view.Copy(8, out, SIZE_MAX); }, 16},
        {"record field past 2^32", [&] { CImagePosition(view, 0xFFFFFF80u).ReadU32(0x80); }, 0x100000000ull},
        {"text at 2^32 - 1", [&] { view.ReadText(0xFFFFFFFFull); }, 0xFFFFFFFFull},
        {"limited text at 2^64 - 1", [&] { char text[4]; view.CopyText(UINT64_MAX, text, 3); }, UINT64_MAX},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        CRefusal refusal = Attempt(c.Read);
        ASSERT_TRUE(refusal.Raised);
        EXPECT_EQ(refusal.Code, 0xC0000005u);
        // The whole offset on every build; the description shows eight digits.
        EXPECT_EQ(refusal.Address, c.Address);
        // Only the length is compared; the digits in the sample address just stand for the width.
        EXPECT_EQ(refusal.Description.size(), strlen("Exception ACCESS_VIOLATION (0xc0000005) at address 0x12345678."))
            << refusal.Description;
    }
}

// An empty range may begin at the end, 16, but not beyond it. The last three ranges would pass if
// offset and length were simply added: 8 + (2^64 - 1) wraps to 7, (2^64 - 1) + 2 to 1, and
// 0xFFFFFFFF + 0x11 to 16 in 32 bits.
TEST(ImageViewTest, ContainsAnswersWithoutWrapping) {
    CExactImage image(SIXTEEN);
    CImageView view = image.View();
    EXPECT_TRUE(view.Contains(0, 16));
    EXPECT_TRUE(view.Contains(16, 0));
    EXPECT_FALSE(view.Contains(16, 1));
    EXPECT_FALSE(view.Contains(17, 0));
    EXPECT_FALSE(view.Contains(8, UINT64_MAX));
    EXPECT_FALSE(view.Contains(UINT64_MAX, 2));
    EXPECT_FALSE(view.Contains(0xFFFFFFFFull, 0x11));
}

TEST(ImageViewTest, CopyTextStopsAtTheNulOrTheLimit) {
    //                       0    4      9      13
    CExactImage image(std::string("abc\0defgh\0wxyz", 15));
    CImageView view = image.View();
    struct CCase {
        const char* Name;
        uint64_t Offset;
        size_t MaxChars;
        std::string Expected;
    };
    // The explicit length of 15 keeps the inner NULs and takes in the literal's own closing NUL at
    // offset 14, so the text at 10 is terminated inside the image.
    const std::vector<CCase> cases = {
        {"NUL before the limit", 0, 10, "abc"},
        {"NUL right at the limit", 0, 3, "abc"},
        {"limit before the NUL", 4, 3, "def"},
        {"limit of zero", 4, 0, ""},
        {"empty text", 3, 10, ""},
        {"NUL as the last byte read", 4, 5, "defgh"},
        {"limit reached with the last byte of the image", 10, 5, "wxyz"},
        {"limit reached exactly at the end", 11, 4, "xyz"},
        {"nothing left and no room wanted", 15, 0, ""},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // One more than the limit, for the NUL that is written even when the limit cuts the text
        // short. The filler would show up in the comparison if that NUL were missing.
        std::vector<char> out(c.MaxChars + 1, '#');
        size_t length = view.CopyText(c.Offset, out.data(), c.MaxChars);
        EXPECT_EQ(length, c.Expected.size());
        EXPECT_EQ(std::string(out.data()), c.Expected);
    }
}

TEST(ImageViewTest, CopyTextWithoutNulBeforeTheEndIsAReadOutside) {
    CExactImage image(std::string("abc\0wxyz", 8));
    CImageView view = image.View();
    struct CCase {
        const char* Name;
        uint64_t Offset;
        size_t MaxChars;
        uint64_t Address;
    };
    // The length of 8 leaves out the literal's closing NUL, so "wxyz" runs into the end. With a
    // limit of 5 from offset 4, four characters are there and the fifth would be at 8. A start
    // beyond the end is refused even when no characters are wanted.
    const std::vector<CCase> cases = {
        {"runs to the end before the limit", 4, 10, 8},
        {"one short of the limit", 4, 5, 8},
        {"starts at the end", 8, 1, 8},
        {"starts beyond the end", 9, 1, 9},
        {"starts beyond the end with no room", 12, 0, 12},
    };
    for (const CCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::vector<char> out(c.MaxChars + 1, '#');
        CRefusal refusal = Attempt([&] { view.CopyText(c.Offset, out.data(), c.MaxChars); });
        ASSERT_TRUE(refusal.Raised);
        EXPECT_EQ(refusal.Code, 0xC0000005u);
        EXPECT_EQ(refusal.Address, c.Address);
    }
}

TEST(ImageViewTest, ReadTextNeedsItsNulInsideTheImage) {
    CExactImage image(std::string("abc\0\0wxyz", 9));
    CImageView view = image.View();
    EXPECT_EQ(view.ReadText(0), "abc");
    EXPECT_EQ(view.ReadText(1), "bc");
    EXPECT_EQ(view.ReadText(4), "");

    // Offsets 5 and 8 start inside the unterminated "wxyz" and run to the end, so they report 9.
    // Offset 10 is already outside and reports itself.
    for (uint64_t offset : {5ull, 8ull, 9ull, 10ull}) {
        SCOPED_TRACE(offset);
        CRefusal refusal = Attempt([&] { view.ReadText(offset); });
        ASSERT_TRUE(refusal.Raised);
        EXPECT_EQ(refusal.Address, offset > 9 ? offset : 9u);
    }
}

// Reads take an offset relative to the record, but a refusal reports the offset in the image: a
// four-byte read at 5 from a record at 8 covers 13 to 16 and reports 16.
TEST(ImageViewTest, RecordPositionReadsNameTheirOffsetFromTheRecord) {
    CExactImage image(SIXTEEN);
    CImagePosition record(image.View(), 8);
    EXPECT_EQ(record.GetOffset(), 8u);
    EXPECT_FALSE(record.IsNull());
    EXPECT_TRUE(CImagePosition().IsNull());
    EXPECT_EQ(record.ReadU8(0), 0x18u);
    EXPECT_EQ(record.ReadU32(4), 0x1F1E1D1Cu);
    CRefusal refusal = Attempt([&] { record.ReadU32(5); });
    ASSERT_TRUE(refusal.Raised);
    EXPECT_EQ(refusal.Address, 16u);
}

}  // namespace
