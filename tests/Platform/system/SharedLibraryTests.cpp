/*
 * Tests loading shared libraries at run time and calling functions found in them by name. The
 * general loader is tried on names it must refuse and on the C library; after that the tables for
 * HEIF, cryptography and TIFF are filled from the installed libraries, which must be present for
 * these tests to pass. Loading a table again must give the same pointer.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>

#include "Platform/imageio/HeifLibrary.h"
#include "Platform/imageio/TiffLibrary.h"
#include "Platform/system/CryptoLibrary.h"
#include "Platform/system/SharedLibrary.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using veltrane::platform::CryptoLibrary;
using veltrane::platform::HeifLibrary;
using veltrane::platform::SharedLibrary;
using veltrane::platform::TiffLibrary;

TEST(SharedLibrary, RefusesAMissingLibraryOrAPathWithoutThrowing)
{
    // A path is refused even where the file exists: only sonames are looked up.
    for (const char* name : {"libveltrane-not-installed.so.0", "/lib/x86_64-linux-gnu/libc.so.6", "./libc.so.6", ""}) {
        SharedLibrary library(name);
        EXPECT_FALSE(library) << name;
        EXPECT_FALSE(library.error().empty()) << name;
        // strlen exists in this very process, so a lookup that fell back to symbols already loaded
        // would find it. A library that failed to load must give null instead.
        EXPECT_EQ(library.symbol("strlen"), nullptr) << name;
        EXPECT_EQ(library.function<decltype(&std::strlen)>("strlen"), nullptr) << name;
    }
    EXPECT_FALSE(SharedLibrary(nullptr));
}

TEST(SharedLibrary, FindsFunctionsByNameAndNamesAMissingOne)
{
    SharedLibrary library("libc.so.6");
    ASSERT_TRUE(library) << library.error();
    const auto length = library.function<decltype(&std::strlen)>("strlen");
    // Stops the test on null, since the next line calls through the pointer.
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("veltrane"), 8u);

    EXPECT_EQ(library.symbol("veltrane_no_such_function"), nullptr);
    // A failed lookup leaves its reason in error() but does not unload the library, which is moved
    // and used again below.
    EXPECT_NE(library.error().find("veltrane_no_such_function"), std::string::npos) << library.error();

    SharedLibrary moved(std::move(library));
    EXPECT_TRUE(moved);
    EXPECT_FALSE(library); // NOLINT(bugprone-use-after-move): a moved-from library is empty
    EXPECT_NE(moved.symbol("strlen"), nullptr);
}

// Every function the tables name exists in the installed libraries; a name that
// did not would leave HEIF unreadable or hashing failing, without a crash.
TEST(SharedLibrary, HeifAndCryptoTablesLoadCompletelyOnce)
{
    const HeifLibrary* heif = HeifLibrary::load();
    ASSERT_NE(heif, nullptr);
    EXPECT_EQ(HeifLibrary::load(), heif);
    const CryptoLibrary* crypto = CryptoLibrary::load();
    ASSERT_NE(crypto, nullptr);
    EXPECT_EQ(&CryptoLibrary::require(), crypto);
}

TEST(SharedLibrary, TiffTableLoadsCompletelyOnceAndPassesVariadicArguments)
{
    const TiffLibrary* libtiff = TiffLibrary::load();
    ASSERT_NE(libtiff, nullptr);
    EXPECT_EQ(TiffLibrary::load(), libtiff);

    // Tags of 32 and 16 bits and a count-and-array pair, each read through the
    // table's variadic accessors.
    veltrane::testing::TemporaryDirectory folder;
    const auto path = folder / "float.tif";
    veltrane::testing::writeFloatTIFF(path, 7, 5);
    // The file is closed through the table's own TIFFClose. A null from TIFFOpen is not passed to
    // it, because unique_ptr skips its deleter then. Declared after folder, the handle is closed
    // before the folder goes.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(libtiff->TIFFOpen(path.c_str(), "r"), libtiff->TIFFClose);
    ASSERT_TRUE(tiff);
    std::uint32_t width = 0, height = 0;
    // Variadic arguments are not type-checked, so the width of each variable must match what
    // libtiff stores for the tag. extraCount starts at 9 so that the 0 expected below can come
    // only from the call.
    std::uint16_t format = 0, extraCount = 9;
    std::uint16_t* extra = nullptr;
    EXPECT_TRUE(libtiff->TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width));
    EXPECT_TRUE(libtiff->TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height));
    // The defaulted form also answers for a tag the file leaves out, where TIFFGetField would
    // report failure.
    EXPECT_TRUE(libtiff->TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &format));
    EXPECT_TRUE(libtiff->TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extra));
    EXPECT_EQ(width, 7u);
    EXPECT_EQ(height, 5u);
    EXPECT_EQ(format, SAMPLEFORMAT_IEEEFP);
    EXPECT_EQ(extraCount, 0u);
    EXPECT_EQ(libtiff->TIFFNumberOfDirectories(tiff.get()), 1);
}
