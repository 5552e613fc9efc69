#include "TiffLibrary.h"

#include <tiffvers.h>

#include <new>
#include <type_traits>

#include "SharedLibrary.h"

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
    struct Loaded {
        TiffLibrary table; // first, so the pointer kept below is the allocation's own
        SharedLibrary library{"libtiff.so.6"};
    };
    // Built once, even when threads race to the first call. The library stays
    // open for the life of the process and its table is never destroyed: the
    // handles, codecs and RGBA converters it hands out point into its code, and
    // closing it from a static destructor could unmap code another thread is
    // still running.
    static const TiffLibrary* const table = []() -> const TiffLibrary* {
        auto* loaded = new (std::nothrow) Loaded;
        if (!loaded)
            return nullptr;
        bool complete = true;
#define VELTRANE_TIFF_BIND(name)                                                 \
    loaded->table.name = loaded->library.function<decltype(&::name)>(#name);    \
    complete = complete && loaded->table.name;
        VELTRANE_TIFF_FUNCTIONS(VELTRANE_TIFF_BIND)
#undef VELTRANE_TIFF_BIND
        if (!loaded->library || !complete) {
            delete loaded; // nothing from it has been called yet
            return nullptr;
        }
        return &loaded->table;
    }();
    return table;
}

} // namespace veltrane::platform
