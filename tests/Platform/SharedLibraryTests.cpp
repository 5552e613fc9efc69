#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "Platform/CryptoLibrary.h"
#include "Platform/HeifLibrary.h"
#include "Platform/SharedLibrary.h"

using veltrane::platform::CryptoLibrary;
using veltrane::platform::HeifLibrary;
using veltrane::platform::SharedLibrary;

TEST(SharedLibrary, RefusesAMissingLibraryOrAPathWithoutThrowing)
{
    // A path is refused even where the file exists: only sonames are looked up.
    for (const char* name : {"libveltrane-not-installed.so.0", "/lib/x86_64-linux-gnu/libc.so.6", "./libc.so.6", ""}) {
        SharedLibrary library(name);
        EXPECT_FALSE(library) << name;
        EXPECT_FALSE(library.error().empty()) << name;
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
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("veltrane"), 8u);

    EXPECT_EQ(library.symbol("veltrane_no_such_function"), nullptr);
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
