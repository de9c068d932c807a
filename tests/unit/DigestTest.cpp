// The system's digests, one at a time and fed on threads: the published test
// vectors, and a stream of many blocks in odd pieces against the same bytes
// in one piece.
#include "platform/Digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "export/DigestFeed.h"

namespace {

struct CDigestCase {
    std::string Input;
    const char* Md5;
    const char* Sha1;
    const char* Sha256;
};

const CDigestCase CASES[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {std::string(1000000, 'a'), "7707d6ae4e027c70eea2a935c2296f21", "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

const std::vector<EDigest> ALL = {EDigest::Md5, EDigest::Sha1, EDigest::Sha256};

}  // namespace

TEST(Digest, KnownVectors) {
    for (const CDigestCase& c : CASES) {
        const char* expected[] = {c.Md5, c.Sha1, c.Sha256};
        for (size_t i = 0; i < ALL.size(); ++i) {
            CDigest digest(ALL[i]);
            digest.Update(c.Input.data(), c.Input.size());
            EXPECT_EQ(digest.FinishHex(), expected[i]) << DigestName(ALL[i]) << ", " << c.Input.size() << " bytes";
        }
        EXPECT_EQ(DigestBytes(ALL, reinterpret_cast<const uint8_t*>(c.Input.data()), c.Input.size()),
                  std::vector<std::string>(expected, expected + 3));
    }
}

TEST(DigestFeed, PiecesOfAStreamOfManyBlocksGiveTheDigestsOfTheWhole) {
    // More than the feed's blocks hold at once (8 of 4 MiB), so that the
    // reader waits for the threads and blocks are reused.
    std::vector<uint8_t> bytes(size_t(45) << 20);
    uint32_t state = 1;
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    std::vector<std::string> whole;
    for (EDigest kind : ALL) {
        CDigest digest(kind);
        digest.Update(bytes.data(), bytes.size());
        whole.push_back(digest.FinishHex());
    }
    for (size_t piece : {size_t(1) << 20, size_t(4) << 20, size_t(3000001)}) {
        CDigestFeed feed(ALL);
        for (size_t at = 0; at < bytes.size(); at += piece)
            feed.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
        EXPECT_EQ(feed.Size(), bytes.size());
        EXPECT_EQ(feed.Finish(), whole) << "pieces of " << piece;
    }
    EXPECT_EQ(DigestBytes(ALL, bytes.data(), bytes.size()), whole);
}

TEST(DigestFeed, AFeedLeftUnfinishedStopsItsThreads) {
    CDigestFeed feed(ALL);
    std::vector<uint8_t> bytes(size_t(9) << 20, 7);
    feed.Feed(bytes.data(), bytes.size());
    // Destroyed here: the threads must end, or the test hangs.
}
