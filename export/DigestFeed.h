#pragma once
// The digests of one stream of bytes read in order, each on a thread of its
// own where the build has threads, so that hashing costs the run no more than
// its slowest digest: Feed copies each piece into a block the threads share
// and returns at once, unless they are that many blocks behind. Without
// threads (the Windows build) every digest is taken in Feed.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/Digest.h"

class CDigestFeed {
public:
    explicit CDigestFeed(const std::vector<EDigest>& kinds);
    ~CDigestFeed();
    CDigestFeed(const CDigestFeed&) = delete;
    CDigestFeed& operator=(const CDigestFeed&) = delete;

    void Feed(const void* data, size_t length);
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
