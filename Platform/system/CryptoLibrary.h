#pragma once
// libcrypto, loaded on first use rather than linked, so that processes that
// never hash or encode Base64 do not pay for loading and initialising it.
// Only the headers are used at build time.

#include <openssl/evp.h>

namespace veltrane::platform {

// Every libcrypto function the code calls, each named once.
#define VELTRANE_CRYPTO_FUNCTIONS(X) \
    X(EVP_MD_CTX_new)                \
    X(EVP_MD_CTX_free)               \
    X(EVP_sha256)                    \
    X(EVP_DigestInit_ex)             \
    X(EVP_DigestUpdate)              \
    X(EVP_DigestFinal_ex)            \
    X(EVP_EncodeBlock)               \
    X(EVP_DecodeBlock)

struct CryptoLibrary {
#define VELTRANE_CRYPTO_MEMBER(name) decltype(&::name) name = nullptr;
    VELTRANE_CRYPTO_FUNCTIONS(VELTRANE_CRYPTO_MEMBER)
#undef VELTRANE_CRYPTO_MEMBER

    // The table, loaded once for the process on the first call from any thread;
    // null when libcrypto or any function above is missing.
    static const CryptoLibrary* load() noexcept;
    // The table, or PlatformError(unsupported) when libcrypto cannot be loaded.
    static const CryptoLibrary& require();
};

} // namespace veltrane::platform
