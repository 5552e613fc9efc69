#include "Platform/imageio/HeifLibrary.h"

#include <libheif/heif_version.h>

#include "Platform/system/SharedLibrary.h"

namespace veltrane::platform {

static_assert(LIBHEIF_NUMERIC_VERSION >> 24 == 1, "libheif's major version changed: update its soname below");

const HeifLibrary* HeifLibrary::load() noexcept
{
    // Built once, even when threads race to the first call, and kept for good:
    // the codecs behind libheif keep threads and state of their own.
    static const HeifLibrary* const once = [] {
        const HeifLibrary* loaded =
            openForProcess<HeifLibrary>("libheif.so.1", [](HeifLibrary& table, SharedLibrary& library) {
                bool complete = true;
                VELTRANE_HEIF_FUNCTIONS(VELTRANE_BIND_FUNCTION)
                return complete;
            });
        // Registers the built-in codecs and any plugins. A failure here leaves
        // the codecs libheif was built with, so it is not fatal.
        if (loaded)
            loaded->heif_init(nullptr);
        return loaded;
    }();
    return once;
}

} // namespace veltrane::platform
