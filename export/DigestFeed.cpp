#include "export/DigestFeed.h"

#include <cstring>

#include "export/formats/ExportThreads.h"

#if BRINDLEWICK_EXPORT_THREADS
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

namespace {

// Blocks of this size go to the threads; with this many, the reader may run
// that far ahead of the slowest digest.
constexpr size_t BLOCK_BYTES = size_t(4) << 20;
constexpr size_t BLOCKS = 8;

}  // namespace

#if BRINDLEWICK_EXPORT_THREADS

struct CDigestFeed::CShared {
    std::vector<std::unique_ptr<CDigest>> Digests;
    std::vector<std::unique_ptr<uint8_t[]>> Blocks;
    size_t Lengths[BLOCKS] = {};
    size_t Filling = 0;        // bytes in the block being filled
    uint64_t Published = 0;    // blocks handed to the threads
    std::vector<uint64_t> Taken;  // blocks each thread has hashed
    bool Done = false;
    std::mutex Lock;
    std::condition_variable Changed;
    std::vector<std::thread> Threads;

    uint64_t Slowest() const {
        uint64_t least = Published;
        for (uint64_t taken : Taken) least = taken < least ? taken : least;
        return least;
    }

    void Run(size_t which) {
        CDigest& digest = *Digests[which];
        for (;;) {
            uint64_t next;
            {
                std::unique_lock<std::mutex> hold(Lock);
                Changed.wait(hold, [&] { return Taken[which] < Published || Done; });
                if (Taken[which] == Published) return;
                next = Taken[which];
            }
            size_t slot = static_cast<size_t>(next % BLOCKS);
            digest.Update(Blocks[slot].get(), Lengths[slot]);
            {
                std::lock_guard<std::mutex> hold(Lock);
                ++Taken[which];
            }
            Changed.notify_all();
        }
    }

    // The block being filled goes to the threads.
    void Publish() {
        if (Filling == 0) return;
        {
            std::lock_guard<std::mutex> hold(Lock);
            Lengths[Published % BLOCKS] = Filling;
            ++Published;
        }
        Changed.notify_all();
        Filling = 0;
        // The next block to fill must be free: every thread past it.
        std::unique_lock<std::mutex> hold(Lock);
        Changed.wait(hold, [&] { return Published - Slowest() < BLOCKS; });
    }
};

CDigestFeed::CDigestFeed(const std::vector<EDigest>& kinds) : Shared(new CShared) {
    for (EDigest kind : kinds) Shared->Digests.emplace_back(new CDigest(kind));
    for (size_t i = 0; i < BLOCKS; ++i) Shared->Blocks.emplace_back(new uint8_t[BLOCK_BYTES]);
    Shared->Taken.assign(kinds.size(), 0);
    for (size_t i = 0; i < kinds.size(); ++i) Shared->Threads.emplace_back([this, i] { Shared->Run(i); });
}

CDigestFeed::~CDigestFeed() { Finish(); }

void CDigestFeed::Feed(const void* data, size_t length) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    Fed += length;
    while (length > 0) {
        CShared& shared = *Shared;
        size_t room = BLOCK_BYTES - shared.Filling;
        size_t count = length < room ? length : room;
        memcpy(shared.Blocks[shared.Published % BLOCKS].get() + shared.Filling, bytes, count);
        shared.Filling += count;
        bytes += count;
        length -= count;
        if (shared.Filling == BLOCK_BYTES) shared.Publish();
    }
}

uint8_t* CDigestFeed::Room(size_t& room) {
    CShared& shared = *Shared;
    room = BLOCK_BYTES - shared.Filling;
    return shared.Blocks[shared.Published % BLOCKS].get() + shared.Filling;
}

void CDigestFeed::Commit(size_t count) {
    Fed += count;
    Shared->Filling += count;
    if (Shared->Filling == BLOCK_BYTES) Shared->Publish();
}

std::vector<std::string> CDigestFeed::Finish() {
    std::vector<std::string> hex;
    if (Finished) return hex;
    Finished = true;
    Shared->Publish();
    {
        std::lock_guard<std::mutex> hold(Shared->Lock);
        Shared->Done = true;
    }
    Shared->Changed.notify_all();
    for (std::thread& thread : Shared->Threads) thread.join();
    for (auto& digest : Shared->Digests) hex.push_back(digest->FinishHex());
    return hex;
}

std::vector<std::string> DigestBytes(const std::vector<EDigest>& kinds, const uint8_t* data, uint64_t length) {
    std::vector<std::string> hex(kinds.size());
    std::vector<std::thread> threads;
    auto hash = [&](size_t i) {
        CDigest digest(kinds[i]);
        // In pieces: a length beyond size_t cannot be handed on whole.
        for (uint64_t done = 0; done < length;) {
            size_t piece = static_cast<size_t>(length - done < (uint64_t(1) << 30) ? length - done : uint64_t(1) << 30);
            digest.Update(data + done, piece);
            done += piece;
        }
        hex[i] = digest.FinishHex();
    };
    // A small file costs less on this thread than a thread costs to start.
    if (length < (uint64_t(1) << 20)) {
        for (size_t i = 0; i < kinds.size(); ++i) hash(i);
        return hex;
    }
    for (size_t i = 0; i < kinds.size(); ++i) threads.emplace_back(hash, i);
    for (std::thread& thread : threads) thread.join();
    return hex;
}

#else

struct CDigestFeed::CShared {
    std::vector<std::unique_ptr<CDigest>> Digests;
    std::unique_ptr<uint8_t[]> Spare;  // where Room lets a reader read to
};

CDigestFeed::CDigestFeed(const std::vector<EDigest>& kinds) : Shared(new CShared) {
    for (EDigest kind : kinds) Shared->Digests.emplace_back(new CDigest(kind));
}

CDigestFeed::~CDigestFeed() = default;

void CDigestFeed::Feed(const void* data, size_t length) {
    Fed += length;
    for (auto& digest : Shared->Digests) digest->Update(data, length);
}

uint8_t* CDigestFeed::Room(size_t& room) {
    if (!Shared->Spare) Shared->Spare.reset(new uint8_t[BLOCK_BYTES]);
    room = BLOCK_BYTES;
    return Shared->Spare.get();
}

void CDigestFeed::Commit(size_t count) { Feed(Shared->Spare.get(), count); }

std::vector<std::string> CDigestFeed::Finish() {
    std::vector<std::string> hex;
    if (Finished) return hex;
    Finished = true;
    for (auto& digest : Shared->Digests) hex.push_back(digest->FinishHex());
    return hex;
}

std::vector<std::string> DigestBytes(const std::vector<EDigest>& kinds, const uint8_t* data, uint64_t length) {
    CDigestFeed feed(kinds);
    for (uint64_t done = 0; done < length;) {
        size_t piece = static_cast<size_t>(length - done < (uint64_t(1) << 30) ? length - done : uint64_t(1) << 30);
        feed.Feed(data + done, piece);
        done += piece;
    }
    return feed.Finish();
}

#endif
