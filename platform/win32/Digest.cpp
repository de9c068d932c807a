// Digests through the CryptoAPI: the AES provider, which has SHA-256 since
// XP SP3, in a context that keeps no keys.
#include "platform/Digest.h"

#include "base/HexText.h"

#include "platform/win32/LeanWindows.h"
#include <wincrypt.h>

// The AES provider has SHA-256 from XP SP3 on; headers held to plain XP do
// not name it.
#ifndef CALG_SHA_256
#define CALG_SHA_256 (ALG_CLASS_HASH | ALG_TYPE_ANY | 12)
#endif

struct CDigest::CState {
    HCRYPTPROV Provider = 0;
    HCRYPTHASH Hash = 0;
    bool Good = false;
    ~CState() {
        if (Hash != 0) CryptDestroyHash(Hash);
        if (Provider != 0) CryptReleaseContext(Provider, 0);
    }
};

namespace {

ALG_ID Algorithm(EDigest kind) {
    switch (kind) {
    case EDigest::Md5: return CALG_MD5;
    case EDigest::Sha1: return CALG_SHA1;
    default: return CALG_SHA_256;
    }
}

}  // namespace

const char* DigestName(EDigest kind) {
    switch (kind) {
    case EDigest::Md5: return "md5";
    case EDigest::Sha1: return "sha1";
    default: return "sha256";
    }
}

CDigest::CDigest(EDigest kind) : Type(kind), State(new CState) {
    State->Good = CryptAcquireContextA(&State->Provider, nullptr, nullptr, PROV_RSA_AES,
                                       CRYPT_VERIFYCONTEXT | CRYPT_SILENT) &&
                  CryptCreateHash(State->Provider, Algorithm(kind), 0, 0, &State->Hash);
}

CDigest::~CDigest() = default;

void CDigest::Update(const void* data, size_t length) {
    // The API takes 32-bit lengths.
    const BYTE* bytes = static_cast<const BYTE*>(data);
    while (State->Good && length > 0) {
        DWORD piece = length > 0x40000000u ? 0x40000000u : static_cast<DWORD>(length);
        State->Good = CryptHashData(State->Hash, bytes, piece, 0) != FALSE;
        bytes += piece;
        length -= piece;
    }
}

std::string CDigest::FinishHex() {
    BYTE value[64];
    DWORD size = sizeof value;
    if (!State->Good || !CryptGetHashParam(State->Hash, HP_HASHVAL, value, &size, 0)) return std::string();
    State->Good = false;
    return HexText(value, size);
}
