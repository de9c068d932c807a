#pragma once
// SHA-256 and MD5 of the bytes read, for the run's log: an examiner compares
// them with the acquisition's. Small and self-contained, so that every build
// (the Windows one too) has them; checked against sha256sum and md5sum.
#include <cstddef>
#include <cstdint>
#include <string>

class CSha256 {
public:
    CSha256();
    void Update(const void* data, size_t length);
    // Lower-case hex of the digest; the object is spent afterwards.
    std::string FinishHex();

private:
    void Block(const uint8_t* block);
    uint32_t State[8];
    uint8_t Pending[64];
    size_t PendingLength = 0;
    uint64_t TotalLength = 0;
};

class CMd5 {
public:
    CMd5();
    void Update(const void* data, size_t length);
    std::string FinishHex();

private:
    void Block(const uint8_t* block);
    uint32_t State[4];
    uint8_t Pending[64];
    size_t PendingLength = 0;
    uint64_t TotalLength = 0;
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
