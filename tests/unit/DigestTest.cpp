// The system's digests, one at a time and fed on threads: the published test
// vectors, and a stream of many blocks in odd pieces against the same bytes
// in one piece; an image's media hashed from the reads a run makes of it.
#include "platform/Digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/Threads.h"
#if BRINDLEWICK_THREADS
#include <thread>
#endif

#include "export/DigestFeed.h"
#include "export/ImageHashes.h"
#include "sources/Layer.h"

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

// Fills bytes with noise from seed; every digest of the whole, in ALL's order.
std::vector<std::string> FillAndDigest(std::vector<uint8_t>& bytes, uint32_t seed) {
    uint32_t state = seed;
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    std::vector<std::string> whole;
    for (EDigest kind : ALL) {
        CDigest digest(kind);
        digest.Update(bytes.data(), bytes.size());
        whole.push_back(digest.FinishHex());
    }
    return whole;
}

TEST(DigestFeed, PiecesOfAStreamOfManyBlocksGiveTheDigestsOfTheWhole) {
    // More than the feed's blocks hold at once (8 of 4 MiB), so that the
    // reader waits for the threads and blocks are reused.
    std::vector<uint8_t> bytes(size_t(45) << 20);
    std::vector<std::string> whole = FillAndDigest(bytes, 1);
    for (size_t piece : {size_t(1) << 20, size_t(4) << 20, size_t(3000001)}) {
        CDigestFeed feed(ALL);
        for (size_t at = 0; at < bytes.size(); at += piece)
            feed.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
        EXPECT_EQ(feed.Size(), bytes.size());
        EXPECT_EQ(feed.Finish(), whole) << "pieces of " << piece;
    }
    EXPECT_EQ(DigestBytes(ALL, bytes.data(), bytes.size()), whole);
}

TEST(DigestFeed, WhatFeedSomeTakesIsHashedInOrderAndWhatItLeavesCanBeFedAfter) {
    std::vector<uint8_t> bytes(size_t(40) << 20);
    std::vector<std::string> whole = FillAndDigest(bytes, 3);
    // Two blocks only: the threads fall behind, and FeedSome takes part of a piece or none of it.
    CDigestFeed feed(ALL, 2, CDigestFeed::EPriority::Last);
    size_t at = 0, fell = 0;
    while (at < bytes.size()) {
        size_t piece = std::min<size_t>(3 << 20, bytes.size() - at);
        size_t took = feed.FeedSome(bytes.data() + at, piece);
        ASSERT_LE(took, piece);
        if (took < piece) {
            ++fell;
            feed.Feed(bytes.data() + at + took, piece - took);
        }
        at += piece;
    }
    EXPECT_EQ(feed.Size(), bytes.size());
    EXPECT_EQ(feed.Finish(), whole) << fell << " pieces taken in part";
}

TEST(DigestFeed, AFeedLeftUnfinishedStopsItsThreads) {
    CDigestFeed feed(ALL);
    std::vector<uint8_t> bytes(size_t(9) << 20, 7);
    feed.Feed(bytes.data(), bytes.size());
    // Destroyed here: the threads must end, or the test hangs.
}

// ---------------------------------------------------------------------------
// The media's hashes of an image, from the reads the run makes of it.

// An image in memory that hears its reads as a tapped image does.
class CTappedMemoryLayer : public CLayer {
public:
    explicit CTappedMemoryLayer(std::vector<uint8_t> bytes)
        : CLayer(COrigin().With({EStepKind::Image, "memory.img"})), Bytes(std::move(bytes)) {}
    uint64_t Size() const override { return Bytes.size(); }
    bool Read(uint64_t offset, uint8_t* buffer, size_t length, std::string& error) override {
        if (offset > Bytes.size() || length > Bytes.size() - offset) {
            error = "past the end";
            return false;
        }
        memcpy(buffer, Bytes.data() + offset, length);
        if (Tap) Tap(offset, buffer, length);
        return true;
    }
    void TapReads(std::function<void(uint64_t, const uint8_t*, size_t)> tap) override { Tap = std::move(tap); }
    // A read the library makes on its own (a file system's walk).
    void Touch(uint64_t offset, size_t length) {
        std::vector<uint8_t> buffer(length);
        std::string error;
        ASSERT_TRUE(Read(offset, buffer.data(), length, error)) << error;
    }

    std::vector<uint8_t> Bytes;
    std::function<void(uint64_t, const uint8_t*, size_t)> Tap;
};

std::vector<std::string> MediaDigestsOf(const std::vector<uint8_t>& bytes) {
    std::vector<std::string> hex;
    for (EDigest kind : {EDigest::Md5, EDigest::Sha1}) {
        CDigest digest(kind);
        digest.Update(bytes.data(), bytes.size());
        hex.push_back(digest.FinishHex());
    }
    return hex;
}

TEST(ImageHashes, TheMediaHashedFromASearchThatJumpsAndACarveThatSkipsIsTheWholeMedia) {
    // Larger than the search may queue for the digests, so that they fall
    // behind it and take the rest from the carve's reads or their own.
    constexpr size_t MIB = size_t(1) << 20;
    std::vector<uint8_t> bytes(size_t(150) * MIB);
    uint32_t state = 7;
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    const std::vector<std::string> expected = MediaDigestsOf(bytes);
    struct CCase {
        const char* Name;
        bool Rereads;  // a carve follows the search
        bool Carve;
    };
    for (const CCase& c : {CCase{"search, then a carve", true, true}, CCase{"search alone", false, false},
                           CCase{"search told of a carve that reads nothing", true, false}}) {
        CTappedMemoryLayer image(bytes);
        CImageHashes hashes(image);
        hashes.BeginSearch(c.Rereads);
        // A search: the boot sector, its backup at the end, overlapping
        // reads in order, a step back, a small gap and a jump far ahead.
        image.Touch(0, 512);
        image.Touch(bytes.size() - 512, 512);
        for (uint64_t at = 512; at < 100 * MIB; at += 60 * 1024) image.Touch(at - 100, 64 * 1024);
        image.Touch(10 * MIB, 4096);
        image.Touch(100 * MIB + 3 * MIB, 64 * 1024);
        image.Touch(140 * MIB, 64 * 1024);
        hashes.EndSearch();
        if (c.Carve) {
            // Free runs in order, allocated ranges between them skipped.
            for (uint64_t at = 0; at + 4 * MIB <= bytes.size(); at += 5 * MIB) image.Touch(at, 4 * MIB);
        }
        hashes.Complete();
        const CMediaHashes& media = hashes.Media();
        EXPECT_TRUE(media.Hashed) << c.Name << ": " << media.Note;
        EXPECT_EQ(media.Size, bytes.size()) << c.Name;
        EXPECT_EQ(std::vector<std::string>({media.Md5, media.Sha1}), expected) << c.Name;
    }
}

#if BRINDLEWICK_THREADS
TEST(ImageHashes, TheCarveBesideTheSearchFeedsTheMediaFromItsOwnThreadAndNothingElse) {
    // The search and the carve each leave bytes to the other or to the end.
    constexpr size_t MIB = size_t(1) << 20;
    std::vector<uint8_t> bytes(size_t(160) * MIB);
    uint32_t state = 11;
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>((state = state * 1103515245u + 12345u) >> 24);
    const std::vector<std::string> expected = MediaDigestsOf(bytes);
    for (bool searchFirst : {true, false}) {
        CTappedMemoryLayer image(bytes);
        CImageHashes hashes(image);
        hashes.BeginSearch(true);
        // The twin's reads: free runs in order with allocated ones skipped
        // (gaps it must not fill with what it read next), some reads
        // overlapping, and a layer of another size whose reads are not the
        // media's (fed, they would spoil the digests).
        std::vector<uint8_t> other(3 * MIB, 0x5a);
        std::thread beside([&] {
            for (uint64_t at = 0; at + 2 * MIB <= bytes.size(); at += (at / MIB) % 7 == 3 ? 3 * MIB : MIB) {
                hashes.ObserveBeside(bytes.size() + 1, at, other.data(), other.size());
                hashes.ObserveBeside(bytes.size(), at, bytes.data() + at, 2 * MIB);
            }
        });
        if (!searchFirst) {
            // The search reads after the carve is done: the carve's reads fed what they could.
            beside.join();
        }
        image.Touch(0, 512);
        image.Touch(bytes.size() - 512, 512);
        for (uint64_t at = 512; at < 100 * MIB; at += 60 * 1024) image.Touch(at - 100, 64 * 1024);
        image.Touch(140 * MIB, 64 * 1024);
        hashes.EndSearch();
        image.Touch(20 * MIB, 4 * MIB);
        if (searchFirst) beside.join();
        hashes.Complete();
        const CMediaHashes& media = hashes.Media();
        EXPECT_TRUE(media.Hashed) << searchFirst << ": " << media.Note;
        EXPECT_EQ(media.Size, bytes.size()) << searchFirst;
        EXPECT_EQ(std::vector<std::string>({media.Md5, media.Sha1}), expected) << searchFirst;
    }
}
#endif

}  // namespace
