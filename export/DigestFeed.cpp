#include "export/DigestFeed.h"

#include <algorithm>
#include <cstring>

#include "export/formats/ExportThreads.h"
#include "platform/MemoryHints.h"
#include "platform/Threads.h"

#if BRINDLEWICK_EXPORT_THREADS
#include <condition_variable>
#include <mutex>
#include <new>
#include <thread>
#endif

#if BRINDLEWICK_EXPORT_THREADS

struct CDigestFeed::CShared {
    std::vector<std::unique_ptr<CDigest>> Digests;
    // Made as first filled: a deep feed takes memory only when its threads
    // fall behind. On large-page boundaries, in large pages where the system
    // gives them: the reader's copy would otherwise fault every 4 KiB.
    struct CFree {
        void operator()(uint8_t* block) const { ::operator delete(block, std::align_val_t(BLOCK_ALIGN)); }
    };
    static constexpr size_t BLOCK_ALIGN = size_t(2) << 20;
    std::vector<std::unique_ptr<uint8_t, CFree>> Blocks;
    std::vector<size_t> Lengths;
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

    void Run(size_t which, EPriority priority) {
        // Nice steps below the reader's.
        if (priority == EPriority::KeepsPace) LowerThisThreadsPriority(3);
        if (priority == EPriority::Last) LowerThisThreadsPriority(10);
        CDigest& digest = *Digests[which];
        for (;;) {
            uint64_t next;
            {
                std::unique_lock<std::mutex> hold(Lock);
                Changed.wait(hold, [&] { return Taken[which] < Published || Done; });
                if (Taken[which] == Published) return;
                next = Taken[which];
            }
            size_t slot = static_cast<size_t>(next % Blocks.size());
            digest.Update(Blocks[slot].get(), Lengths[slot]);
            {
                std::lock_guard<std::mutex> hold(Lock);
                ++Taken[which];
            }
            Changed.notify_all();
        }
    }

    // The block to fill next, once every thread is past it; null when it is
    // not yet and wait is false.
    uint8_t* Fill(bool wait) {
        size_t slot = static_cast<size_t>(Published % Blocks.size());
        if (Filling == 0) {
            std::unique_lock<std::mutex> hold(Lock);
            if (!wait && Published - Slowest() >= Blocks.size()) return nullptr;
            Changed.wait(hold, [&] { return Published - Slowest() < Blocks.size(); });
        }
        if (!Blocks[slot]) {
            Blocks[slot].reset(static_cast<uint8_t*>(::operator new(BLOCK_BYTES, std::align_val_t(BLOCK_ALIGN))));
            HintWholeBlockUse(Blocks[slot].get(), BLOCK_BYTES);
        }
        return Blocks[slot].get() + Filling;
    }

    // The block being filled goes to the threads.
    void Publish() {
        if (Filling == 0) return;
        {
            std::lock_guard<std::mutex> hold(Lock);
            Lengths[Published % Blocks.size()] = Filling;
            ++Published;
        }
        Changed.notify_all();
        Filling = 0;
    }

    size_t Put(const uint8_t* bytes, size_t length, bool wait) {
        size_t put = 0;
        while (put < length) {
            uint8_t* to = Fill(wait);
            if (to == nullptr) break;
            size_t count = std::min(length - put, BLOCK_BYTES - Filling);
            memcpy(to, bytes + put, count);
            Filling += count;
            put += count;
            if (Filling == BLOCK_BYTES) Publish();
        }
        return put;
    }
};

CDigestFeed::CDigestFeed(const std::vector<EDigest>& kinds, size_t blocks, EPriority priority)
    : Shared(new CShared) {
    for (EDigest kind : kinds) Shared->Digests.emplace_back(new CDigest(kind));
    Shared->Blocks.resize(blocks < 2 ? 2 : blocks);
    Shared->Lengths.assign(Shared->Blocks.size(), 0);
    Shared->Taken.assign(kinds.size(), 0);
    for (size_t i = 0; i < kinds.size(); ++i) Shared->Threads.emplace_back([this, i, priority] { Shared->Run(i, priority); });
}

CDigestFeed::~CDigestFeed() { Finish(); }

void CDigestFeed::Feed(const void* data, size_t length) {
    Fed += Shared->Put(static_cast<const uint8_t*>(data), length, true);
}

size_t CDigestFeed::FeedSome(const void* data, size_t length) {
    size_t put = Shared->Put(static_cast<const uint8_t*>(data), length, false);
    Fed += put;
    return put;
}

uint64_t CDigestFeed::Free() {
    CShared& shared = *Shared;
    std::lock_guard<std::mutex> hold(shared.Lock);
    uint64_t blocks = shared.Blocks.size() - (shared.Published - shared.Slowest());
    return blocks == 0 ? 0 : blocks * BLOCK_BYTES - shared.Filling;
}

uint8_t* CDigestFeed::Room(size_t& room) {
    uint8_t* to = Shared->Fill(true);
    room = BLOCK_BYTES - Shared->Filling;
    return to;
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

CDigestFeed::CDigestFeed(const std::vector<EDigest>& kinds, size_t, EPriority) : Shared(new CShared) {
    for (EDigest kind : kinds) Shared->Digests.emplace_back(new CDigest(kind));
}

CDigestFeed::~CDigestFeed() = default;

void CDigestFeed::Feed(const void* data, size_t length) {
    Fed += length;
    for (auto& digest : Shared->Digests) digest->Update(data, length);
}

size_t CDigestFeed::FeedSome(const void* data, size_t length) {
    Feed(data, length);
    return length;
}

uint64_t CDigestFeed::Free() { return UINT64_MAX; }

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
