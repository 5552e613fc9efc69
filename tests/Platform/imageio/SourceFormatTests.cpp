#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "Platform/imageio/SourceFormat.h"

using namespace veltrane::platform;

// A row that is wrong in its own terms misroutes every file of its format, so the
// list is checked as a whole: each type identifier has one row, a decoding row has
// what the decoder calls, and a row decodes only what it answers to.
TEST(SourceFormats, EveryRowIsWholeAndEveryTypeHasOneRow)
{
    std::set<std::string> seen;
    for (const SourceFormat* format : sourceFormats::all()) {
        ASSERT_NE(format->sniff, nullptr);
        ASSERT_NE(format->inspect, nullptr);
        ASSERT_FALSE(format->typeIdentifiers.empty());
        for (std::string_view type : format->typeIdentifiers) {
            EXPECT_TRUE(seen.insert(std::string(type)).second) << type;
            EXPECT_EQ(sourceFormats::of(type), format) << type;
        }
        for (std::string_view type : format->decodedTypeIdentifiers) {
            EXPECT_EQ(sourceFormats::decoderOf(type), format) << type;
            EXPECT_NE(std::find(format->typeIdentifiers.begin(), format->typeIdentifiers.end(), type),
                      format->typeIdentifiers.end())
                << type;
        }
        const bool decodes = !format->decodedTypeIdentifiers.empty();
        EXPECT_EQ(format->describe != nullptr, decodes);
        EXPECT_EQ(format->decode != nullptr, decodes);
        EXPECT_TRUE(!format->rows || decodes);
    }
    EXPECT_EQ(sourceFormats::of("public.unknown"), nullptr);
    EXPECT_EQ(sourceFormats::decoderOf("public.avif"), nullptr);
    EXPECT_EQ(sourceFormats::decoderOf("com.compuserve.gif"), nullptr);
}
