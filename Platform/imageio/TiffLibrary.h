#pragma once
// libtiff, loaded on first use rather than linked: the library brings libLerc,
// libjbig, libdeflate, libzstd and liblzma with it, which every process start
// would otherwise map and relocate even when no TIFF is ever read. Only the
// headers are used at build time.
//
//     const TiffLibrary* tiff = TiffLibrary::load();
//     if (!tiff) … // as if libtiff could not read the file
//     tiff->TIFFGetField(handle, TIFFTAG_IMAGEWIDTH, &width);
//
// The variadic field accessors keep their own variadic pointer types, so calls
// through the table pass their arguments exactly as calls to libtiff would.

#include <tiffio.h>

namespace veltrane::platform {

// Every libtiff function the code calls, each named once.
#define VELTRANE_TIFF_FUNCTIONS(X)          \
    X(TIFFOpen)                             \
    X(TIFFClientOpenExt)                    \
    X(TIFFClose)                            \
    X(TIFFOpenOptionsAlloc)                 \
    X(TIFFOpenOptionsFree)                  \
    X(TIFFOpenOptionsSetErrorHandlerExtR)   \
    X(TIFFOpenOptionsSetWarningHandlerExtR) \
    X(TIFFOpenOptionsSetMaxSingleMemAlloc)  \
    X(TIFFGetField)                         \
    X(TIFFGetFieldDefaulted)                \
    X(TIFFSetField)                         \
    X(TIFFNumberOfDirectories)              \
    X(TIFFIsTiled)                          \
    X(TIFFTileSize)                         \
    X(TIFFStripSize)                        \
    X(TIFFNumberOfStrips)                   \
    X(TIFFComputeTile)                      \
    X(TIFFComputeStrip)                     \
    X(TIFFReadEncodedTile)                  \
    X(TIFFReadEncodedStrip)                 \
    X(TIFFRGBAImageOK)                      \
    X(TIFFRGBAImageBegin)                   \
    X(TIFFRGBAImageGet)                     \
    X(TIFFRGBAImageEnd)

struct TiffLibrary {
#define VELTRANE_TIFF_MEMBER(name) decltype(&::name) name = nullptr;
    VELTRANE_TIFF_FUNCTIONS(VELTRANE_TIFF_MEMBER)
#undef VELTRANE_TIFF_MEMBER

    // The table, loaded once for the process on the first call from any thread;
    // null when libtiff or any function above is missing, which callers treat
    // as libtiff being unable to read the file.
    static const TiffLibrary* load() noexcept;
};

} // namespace veltrane::platform
