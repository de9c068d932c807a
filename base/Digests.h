#pragma once
// SHA-256 and MD5 of the bytes read, for the run's log: an examiner compares
// them with the acquisition's. Small and self-contained, so that every build
// (the Windows one too) has them; checked against sha256sum and md5sum.
#include <cstddef>
#include <cstdint>
#include <string>

namespace DigestsDetail {
// The step of each digest over one 64-byte block.
void Sha256Block(uint32_t* state, const uint8_t* block);
void Md5Block(uint32_t* state, const uint8_t* block);
}  // namespace DigestsDetail

// What both digests share: 64-byte blocks, the same padding, a state of
// 32-bit words; they differ in the block step and in the order of bytes.
template <size_t WORDS, bool HIGH_FIRST, void (*BLOCK)(uint32_t*, const uint8_t*)>
class CBlockDigest {
public:
    void Update(const void* data, size_t length);
    // Lower-case hex of the digest; the object is spent afterwards.
    std::string FinishHex();

protected:
    uint32_t State[WORDS];

private:
    uint8_t Pending[64];
    size_t PendingLength = 0;
    uint64_t TotalLength = 0;
};

class CSha256 : public CBlockDigest<8, true, DigestsDetail::Sha256Block> {
public:
    CSha256();
};

class CMd5 : public CBlockDigest<4, false, DigestsDetail::Md5Block> {
public:
    CMd5();
};

// Both digests of the same bytes in one pass.
struct CDigests {
    CSha256 Sha256;
    CMd5 Md5;
    uint64_t Size = 0;
    void Update(const void* data, size_t length) {
        Sha256.Update(data, length);
        Md5.Update(data, length);
        Size += length;
    }
};
