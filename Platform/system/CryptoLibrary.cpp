#include "Platform/system/CryptoLibrary.h"

#include <openssl/opensslv.h>

#include "Platform/system/PlatformError.h"
#include "Platform/system/SharedLibrary.h"

namespace veltrane::platform {

static_assert(OPENSSL_VERSION_MAJOR == 3, "OpenSSL's major version changed: update libcrypto's soname below");

const CryptoLibrary* CryptoLibrary::load() noexcept
{
    // Built once, even when threads race to the first call, and kept for good:
    // OpenSSL registers its own clean-up to run at exit.
    static const CryptoLibrary* const once = [] {
        const CryptoLibrary* loaded =
            openForProcess<CryptoLibrary>("libcrypto.so.3", [](CryptoLibrary& table, SharedLibrary& library) {
                bool complete = true;
                VELTRANE_CRYPTO_FUNCTIONS(VELTRANE_BIND_FUNCTION)
                return complete;
            });
        return loaded;
    }();
    return once;
}

const CryptoLibrary& CryptoLibrary::require()
{
    const CryptoLibrary* crypto = load();
    if (!crypto)
        throw PlatformError(PlatformError::Kind::unsupported, "libcrypto could not be loaded.");
    return *crypto;
}

} // namespace veltrane::platform
