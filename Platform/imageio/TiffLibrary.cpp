#include "Platform/imageio/TiffLibrary.h"

#include <tiffvers.h>

#include <type_traits>

#include "Platform/system/SharedLibrary.h"

namespace veltrane::platform {

// libtiff 4.x has the soname libtiff.so.6 (4.0 changed the ABI from 3.x's .so.5).
static_assert(TIFFLIB_MAJOR_VERSION == 4, "libtiff's major version changed: update its soname below");

// The field accessors are called through pointers of their own variadic type:
// a fixed-argument pointer would pass the tag's values the wrong way.
static_assert(std::is_same_v<decltype(TiffLibrary::TIFFGetField), int (*)(TIFF*, uint32_t, ...)>);
static_assert(std::is_same_v<decltype(TiffLibrary::TIFFGetFieldDefaulted), int (*)(TIFF*, uint32_t, ...)>);
static_assert(std::is_same_v<decltype(TiffLibrary::TIFFSetField), int (*)(TIFF*, uint32_t, ...)>);

const TiffLibrary* TiffLibrary::load() noexcept
{
    // Built once, even when threads race to the first call, and kept for good:
    // the handles, codecs and RGBA converters it hands out point into its code.
    static const TiffLibrary* const once = [] {
        const TiffLibrary* loaded =
            openForProcess<TiffLibrary>("libtiff.so.6", [](TiffLibrary& table, SharedLibrary& library) {
                bool complete = true;
                VELTRANE_TIFF_FUNCTIONS(VELTRANE_BIND_FUNCTION)
                return complete;
            });
        return loaded;
    }();
    return once;
}

} // namespace veltrane::platform
