// Digests through OpenSSL's libcrypto (EVP), which picks the processor's
// SHA and AVX code paths itself.
#include "platform/Digest.h"

#include "base/HexText.h"

#include <openssl/evp.h>

struct CDigest::CState {
    EVP_MD_CTX* Context = nullptr;
    bool Good = false;
    ~CState() {
        if (Context != nullptr) EVP_MD_CTX_free(Context);
    }
};

namespace {

const EVP_MD* Algorithm(EDigest kind) {
    switch (kind) {
    case EDigest::Md5: return EVP_md5();
    case EDigest::Sha1: return EVP_sha1();
    default: return EVP_sha256();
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
    State->Context = EVP_MD_CTX_new();
    State->Good = State->Context != nullptr && EVP_DigestInit_ex(State->Context, Algorithm(kind), nullptr) == 1;
}

CDigest::~CDigest() = default;

void CDigest::Update(const void* data, size_t length) {
    if (State->Good && length > 0) State->Good = EVP_DigestUpdate(State->Context, data, length) == 1;
}

std::string CDigest::FinishHex() {
    unsigned char value[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!State->Good || EVP_DigestFinal_ex(State->Context, value, &size) != 1) return std::string();
    State->Good = false;
    return HexText(value, size);
}
