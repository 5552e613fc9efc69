/*
 * Checks that a colour space's ICC profile reduces to a byte count, a SHA-256 digest and an
 * optional system name, and that this summary survives JSON. Summaries are compared whole, so two
 * spaces with the same bytes still differ when one of them has no name. The pinned digests make a
 * change to those built-in profiles fail here.
 */
#include <gtest/gtest.h>

#include "Platform/colour/ColourSpace.h"
#include "VeltraneEngine/colour/ICCProfileSummary.h"

using namespace veltrane;
using platform::ColourSpace;
namespace names = platform::colourSpaceNames;

TEST(ICCProfileSummary, BuiltInSpacesHaveStableSummaries)
{
    // Digests of the committed built-in profile bytes: they must never change,
    // or every stored summary of a prepared file stops matching.
    struct Row {
        std::string_view name;
        std::int64_t byteCount;
        const char* sha256;
    };
    const Row rows[] = {
        {names::sRGB, 584, "69009f4a553d3779bc4947b92376c29a226cd579c85d384f11f366992da8353a"},
        {names::displayP3, 552, "17859214741de3cee08314142c1c46e8af34a51ddab42965fd2e4fd59159dc00"},
        {names::linearSRGB, 544, "80a2dc1608ede1c7e47ad333e68bb2a20283a500224a82f31c41216ebe760d53"},
        {names::genericGrayGamma2_2, 392, "daf0cf6428efe44349dcb0f31f9b25a82326b9a9daf32ae69d48b1c80d4f15cd"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name));
        const auto summary = ICCProfileSummary::of(ColourSpace::named(row.name));
        ASSERT_TRUE(summary);
        EXPECT_EQ(summary->byteCount, row.byteCount);
        EXPECT_EQ(summary->systemName, std::string(row.name));
        EXPECT_EQ(summary->sha256, row.sha256);
        // A second summary made from the same name must compare equal, so the value is repeatable.
        EXPECT_EQ(ICCProfileSummary::of(ColourSpace::named(row.name)), summary);
    }
}

TEST(ICCProfileSummary, AbsentWithoutICCBytes)
{
    EXPECT_FALSE(ICCProfileSummary::of(std::shared_ptr<const ColourSpace>()));
    EXPECT_FALSE(ICCProfileSummary::of(ColourSpace::indexed(ColourSpace::sRGB(), {0, 0, 0})));
}

TEST(ICCProfileSummary, NamedAndUnnamedSpacesOfTheSameBytesDiffer)
{
    const auto named = ICCProfileSummary::of(ColourSpace::sRGB());
    // The same bytes as sRGB, but loaded so that the space stays unnamed; the digest then matches
    // and the name alone sets the two apart.
    const auto unnamed = ICCProfileSummary::of(ColourSpace::fromICCData(ColourSpace::sRGB()->iccData(), false));
    ASSERT_TRUE(named && unnamed);
    EXPECT_EQ(named->byteCount, unnamed->byteCount);
    EXPECT_EQ(named->sha256, unnamed->sha256);
    EXPECT_FALSE(unnamed->systemName);
    EXPECT_NE(*named, *unnamed);
}

TEST(ICCProfileSummary, JsonForm)
{
    const ICCProfileSummary named{584, std::string(64, 'a'), "kCGColorSpaceSRGB"};
    EXPECT_EQ(ICCProfileSummary::fromJson(named.toJson()), named);
    const ICCProfileSummary unnamed{10, std::string(64, 'b'), std::nullopt};
    EXPECT_FALSE(unnamed.toJson().contains("systemName"));
    EXPECT_EQ(ICCProfileSummary::fromJson(unnamed.toJson()), unnamed);
    // Reading accepts an explicit null as no name, although writing leaves the key out. The
    // four-character digest passes too, so reading does not insist on 64 characters.
    EXPECT_EQ(
        ICCProfileSummary::fromJson(json::parse(R"({"byteCount":10,"sha256":"bbbb","systemName":null})")).systemName,
        std::nullopt);
    // One fault per text: no count, no digest, a fractional count, a digest that is a number, and
    // an array in place of an object.
    for (const char* text : {R"({"sha256":"ab"})", R"({"byteCount":1})", R"({"byteCount":1.5,"sha256":"ab"})",
                             R"({"byteCount":1,"sha256":7})", "[]"})
        EXPECT_THROW(ICCProfileSummary::fromJson(json::parse(text)), JsonDecodingError) << text;
}
