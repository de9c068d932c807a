#pragma once
// The digests of one stream of bytes read in order, each on a thread of its
// own where the build has threads, so that hashing costs the run no more than
// its slowest digest: Feed copies each piece into a block the threads share
// and returns at once, unless they are that many blocks behind. Without
// threads (the Windows build) every digest is taken in Feed.
//
// A reader that may leave bytes to a later read of its own (the search of an
// image, which the carve reads again) feeds with FeedSome, which never waits:
// the feed then holds up to `blocks` blocks of 4 MiB, taken from memory only
// as the threads fall behind.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Digest.h"

class CDigestFeed {
public:
    static constexpr size_t BLOCK_BYTES = size_t(4) << 20;
    // Where processors are fewer than the run's threads, who gives way: the
    // reader the run waits for first, then the digests that must keep pace
    // with it (their feed holds it up), then those nothing waits for but the
    // end of the run.
    enum class EPriority { AsReader, KeepsPace, Last };
    explicit CDigestFeed(const std::vector<EDigest>& kinds, size_t blocks = 8,
                         EPriority priority = EPriority::AsReader);
    ~CDigestFeed();
    CDigestFeed(const CDigestFeed&) = delete;
    CDigestFeed& operator=(const CDigestFeed&) = delete;

    void Feed(const void* data, size_t length);
    // As much of the piece as fits without waiting for the threads, from
    // its start; how many bytes were taken.
    size_t FeedSome(const void* data, size_t length);
    // How many bytes FeedSome would take now (at least).
    uint64_t Free();
    // Where the next bytes may be read to directly, and how many fit there;
    // Commit says how many were put there (a reader saves Feed's copy so).
    uint8_t* Room(size_t& room);
    void Commit(size_t count);
    uint64_t Size() const { return Fed; }
    // Waits for the threads; the hex of each digest in the order asked (an
    // empty text where the library failed). The feed is spent afterwards.
    std::vector<std::string> Finish();

private:
    struct CShared;
    std::unique_ptr<CShared> Shared;
    uint64_t Fed = 0;
    bool Finished = false;
};

// The digests of bytes already in memory, each on its own thread.
std::vector<std::string> DigestBytes(const std::vector<EDigest>& kinds, const uint8_t* data, uint64_t length);
