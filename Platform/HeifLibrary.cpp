#include "HeifLibrary.h"

#include <libheif/heif_version.h>

#include <new>

#include "SharedLibrary.h"

namespace veltrane::platform {

static_assert(LIBHEIF_NUMERIC_VERSION >> 24 == 1, "libheif's major version changed: update its soname below");

const HeifLibrary* HeifLibrary::load() noexcept
{
    struct Loaded {
        HeifLibrary table; // first, so the pointer kept below is the allocation's own
        SharedLibrary library{"libheif.so.1"};
    };
    // Built once, even when threads race to the first call. The library stays
    // open for the life of the process and its table is never destroyed: the
    // codecs behind libheif keep threads and state of their own, and closing
    // it from a static destructor could unmap code that is still running.
    static const HeifLibrary* const table = []() -> const HeifLibrary* {
        auto* loaded = new (std::nothrow) Loaded;
        if (!loaded)
            return nullptr;
        bool complete = true;
#define VELTRANE_HEIF_BIND(name)                                                   \
    loaded->table.name = loaded->library.function<decltype(&::name)>(#name);      \
    complete = complete && loaded->table.name;
        VELTRANE_HEIF_FUNCTIONS(VELTRANE_HEIF_BIND)
#undef VELTRANE_HEIF_BIND
        if (!loaded->library || !complete) {
            delete loaded; // nothing from it has been called yet
            return nullptr;
        }
        // Registers the built-in codecs and any plugins. A failure here leaves
        // the codecs libheif was built with, so it is not fatal.
        loaded->table.heif_init(nullptr);
        return &loaded->table;
    }();
    return table;
}

} // namespace veltrane::platform
