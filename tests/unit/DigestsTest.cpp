/*
 * Checks the SHA-256 and MD5 digests against known values, then checks that SHA-256 does not
 * depend on how the input is cut into updates. Both tests feed a digest through Update and read it
 * once with FinishHex.
 */
#include "base/Digests.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CDigestCase {
    // A string with its own length, so the empty input and the million bytes need no separate
    // size.
    std::string Input;
    const char* Sha256;
    const char* Md5;
};

// The published test vectors, and lengths around the 56-byte padding edge.
const CDigestCase CASES[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", "d41d8cd98f00b204e9800998ecf8427e"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad", "900150983cd24fb0d6963f7d28e17f72"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1", "8215ef0796a20bcaaae116d3876c664a"},
    {"The quick brown fox jumps over the lazy dog",
     "d7a8fbb307d7809469ca9abcb0082e4f8d5651e46d3cdb762d02d0bf37c9e592", "9e107d9d372bb6826bd81d3542a419d6"},
    {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb",
     "014842d480b571495a4a0363793f7367"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0",
     "7707d6ae4e027c70eea2a935c2296f21"},
};

TEST(DigestsTest, KnownVectors) {
    for (const CDigestCase& c : CASES) {
        CDigests digests;
        // One update feeds both digests and the byte count.
        digests.Update(c.Input.data(), c.Input.size());
        EXPECT_EQ(digests.Sha256.FinishHex(), c.Sha256) << c.Input.size() << " bytes";
        EXPECT_EQ(digests.Md5.FinishHex(), c.Md5) << c.Input.size() << " bytes";
        EXPECT_EQ(digests.Size, c.Input.size());
    }
}

TEST(DigestsTest, PiecesGiveTheDigestOfTheWhole) {
    std::string input;
    // The values wrap at 256; as 7 is odd, all 256 occur before the pattern repeats.
    for (int i = 0; i < 1000; ++i) input += static_cast<char>(i * 7);
    CSha256 whole;
    whole.Update(input.data(), input.size());
    std::string expected = whole.FinishHex();
    // Sizes around the 56-byte padding edge and the 64-byte block; 1000 bytes in pieces of 127
    // leave a last piece of 111.
    for (size_t piece : {1, 3, 55, 56, 63, 64, 65, 127}) {
        CSha256 parts;
        for (size_t at = 0; at < input.size(); at += piece)
            parts.Update(input.data() + at, std::min(piece, input.size() - at));
        EXPECT_EQ(parts.FinishHex(), expected) << "pieces of " << piece;
    }
}

}  // namespace
