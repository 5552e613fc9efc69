/*
 * Opens libheif and libde265 by soname and looks up each listed function into a table of pointers.
 * The first call of loaded does this work; its outcome, with the name of whatever was absent,
 * stays in function-local statics. Later calls return the same table or throw the same error again
 * without another attempt.
 */
#include "Platform/imageio/HeifLibrary.h"

#include <optional>
#include <string>
#include <type_traits>

#include "Platform/imageio/DecoderSupport.h"
#include "Platform/system/SharedLibrary.h"

namespace veltrane::platform {

namespace {

// The sonames of the libraries the headers describe.
constexpr const char* heifSoname = "libheif.so.1";
constexpr const char* de265Soname = "libde265.so.0";

// Null members name what is missing; the first one found is reported.
std::optional<HeifLibrary> bind(std::string& missing)
{
    const auto heif = SharedLibrary::open(heifSoname);
    const auto de265 = SharedLibrary::open(de265Soname);
    if (!heif || !de265) {
        // When neither library opens, libheif is the one named.
        missing = heif ? de265Soname : heifSoname;
        return std::nullopt;
    }
    HeifLibrary library;
// The header's declaration supplies the pointer type and the stringised name the symbol to look
// up. Lookups go on after a failure, but the empty test keeps the first name.
#define VELTRANE_BIND_FROM(from, name)                                              \
    library.name = from->function<std::remove_pointer_t<decltype(&::name)>>(#name); \
    if (!library.name && missing.empty())                                           \
        missing = #name;
#define VELTRANE_BIND_HEIF(name) VELTRANE_BIND_FROM(heif, name)
#define VELTRANE_BIND_DE265(name) VELTRANE_BIND_FROM(de265, name)
    VELTRANE_HEIF_LIBRARY_FUNCTIONS(VELTRANE_BIND_HEIF)
    VELTRANE_DE265_LIBRARY_FUNCTIONS(VELTRANE_BIND_DE265)
#undef VELTRANE_BIND_DE265
#undef VELTRANE_BIND_HEIF
#undef VELTRANE_BIND_FROM
    if (!missing.empty())
        return std::nullopt;
    return library;
}

} // namespace

const HeifLibrary& HeifLibrary::loaded()
{
    // Has to stand before library, whose initialiser writes into it.
    static std::string missing;
    static const std::optional<HeifLibrary> library = bind(missing);
    if (!library)
        decoding::throwUnsupported("HEIF cannot be read here: " + missing + " could not be loaded.");
    return *library;
}

} // namespace veltrane::platform
