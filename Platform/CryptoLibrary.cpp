#include "CryptoLibrary.h"

#include <openssl/opensslv.h>

#include <new>

#include "PlatformError.h"
#include "SharedLibrary.h"

namespace veltrane::platform {

static_assert(OPENSSL_VERSION_MAJOR == 3, "OpenSSL's major version changed: update libcrypto's soname below");

const CryptoLibrary* CryptoLibrary::load() noexcept
{
    struct Loaded {
        CryptoLibrary table; // first, so the pointer kept below is the allocation's own
        SharedLibrary library{"libcrypto.so.3"};
    };
    // Built once, even when threads race to the first call. The library stays
    // open for the life of the process: OpenSSL registers its own clean-up to
    // run at exit, and closing it from a static destructor could unmap code
    // that another thread or that clean-up still needs.
    static const CryptoLibrary* const table = []() -> const CryptoLibrary* {
        auto* loaded = new (std::nothrow) Loaded;
        if (!loaded)
            return nullptr;
        bool complete = true;
#define VELTRANE_CRYPTO_BIND(name)                                              \
    loaded->table.name = loaded->library.function<decltype(&::name)>(#name);   \
    complete = complete && loaded->table.name;
        VELTRANE_CRYPTO_FUNCTIONS(VELTRANE_CRYPTO_BIND)
#undef VELTRANE_CRYPTO_BIND
        if (!loaded->library || !complete) {
            delete loaded; // nothing from it has been called yet
            return nullptr;
        }
        return &loaded->table;
    }();
    return table;
}

const CryptoLibrary& CryptoLibrary::require()
{
    const CryptoLibrary* crypto = load();
    if (!crypto)
        throw PlatformError(PlatformError::Kind::unsupported, "libcrypto could not be loaded.");
    return *crypto;
}

} // namespace veltrane::platform
