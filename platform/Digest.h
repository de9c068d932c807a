#pragma once
// Message digests through the system's own library: OpenSSL's libcrypto on
// POSIX builds, the CryptoAPI on Windows (XP SP3 has SHA-256 there). Both use
// the processor's SHA instructions where it has them, so hashing keeps pace
// with the disk. Only the export links this.
#include <cstddef>
#include <memory>
#include <string>

enum class EDigest { Md5, Sha1, Sha256 };

// "md5", "sha1", "sha256": the names the run's log gives them.
const char* DigestName(EDigest kind);

class CDigest {
public:
    explicit CDigest(EDigest kind);
    ~CDigest();
    CDigest(const CDigest&) = delete;
    CDigest& operator=(const CDigest&) = delete;

    EDigest Kind() const { return Type; }
    void Update(const void* data, size_t length);
    // Lower-case hex of the digest, or empty when the library failed (it
    // could not be set up, or refused a step); the object is spent afterwards.
    std::string FinishHex();

private:
    struct CState;
    EDigest Type;
    std::unique_ptr<CState> State;
};
