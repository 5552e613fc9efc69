/*
 * Runs a table of expected and actual profile summaries, with the colour spaces they stand for,
 * through ProfileVerification::evaluate and checks the verdict of each row. The table moves from
 * cases settled by a missing summary, through equal digests, to pairs whose colours must be
 * sampled. A profile rewritten by Little CMS supplies the pair that differs in bytes but not in
 * colour. Each verdict also makes a round trip through JSON.
 */
#include <gtest/gtest.h>

#include <lcms2.h>

#include "Platform/colour/GreyColourSpaces.h"
#include "VeltraneEngine/colour/ICCProfileSummary.h"
#include "VeltraneEngine/quality/ProfileVerification.h"

using namespace veltrane;
using platform::ColourSpace;
using Outcome = ProfileVerification::Outcome;

namespace {

// sRGB written by Little CMS: the same colours in other bytes than the built-in profile.
ColourSpace::Ptr littleCMSSRGB()
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    // With a null buffer this call only reports the size needed; the second call then fills a
    // vector of that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return ColourSpace::fromICCData(bytes, false);
}

} // namespace

TEST(ProfileVerification, OutcomesFollowTheFirstCaseThatApplies)
{
    const auto srgb = ColourSpace::sRGB(), p3 = ColourSpace::displayP3(), grey = ColourSpace::genericGrayGamma2_2();
    const auto other = littleCMSSRGB();
    ASSERT_TRUE(other);
    const auto& sRGBGrey = platform::greyColourSpaces::sRGBToneCurve();
    const auto summary = [](const ColourSpace::Ptr& space) { return ICCProfileSummary::of(space); };
    // If the digests matched, the rows for equal colours in other bytes would end as byteIdentical
    // and no colour would be compared.
    ASSERT_NE(summary(other)->sha256, summary(srgb)->sha256);
    const auto palette = ColourSpace::indexed(other, {0, 0, 0, 255, 255, 255});
    // Only the digest still matches here, and its row also gives Display P3 as the output space,
    // so byteIdentical shows that neither the count, the name nor the colours were consulted.
    auto sameDigestOtherCount = *summary(srgb);
    sameDigestOtherCount.byteCount += 1;
    sameDigestOtherCount.systemName.reset();

    struct Case {
        const char* name;
        std::optional<ICCProfileSummary> expected, actual;
        ColourSpace::Ptr referenceSpace, outputSpace;
        Outcome outcome;
        std::optional<std::int64_t> samples;
    };
    const std::vector<Case> cases = {
        {"both untagged", std::nullopt, std::nullopt, srgb, srgb, Outcome::notAvailable, std::nullopt},
        {"added", std::nullopt, summary(srgb), srgb, srgb, Outcome::unexpectedAddition, std::nullopt},
        {"lost", summary(srgb), std::nullopt, srgb, srgb, Outcome::unexpectedLoss, std::nullopt},
        {"digests alone decide", summary(srgb), sameDigestOtherCount, srgb, p3, Outcome::byteIdentical, std::nullopt},
        {"same colours, other bytes", summary(srgb), summary(other), srgb, other, Outcome::equivalent, 729},
        {"indexed through its base", summary(srgb), summary(other), srgb, palette, Outcome::equivalent, 729},
        {"wider gamut", summary(srgb), summary(p3), srgb, p3, Outcome::unexpectedChange, 729},
        // A grey file of an RGB reference: compared on the neutrals, by their tone curves.
        {"gamma 2.2 grey against sRGB", summary(srgb), summary(grey), srgb, grey, Outcome::unexpectedChange, 256},
        {"sRGB-curve grey against sRGB", summary(srgb), summary(sRGBGrey), srgb, sRGBGrey, Outcome::equivalent, 256},
        {"no output space", summary(srgb), summary(p3), srgb, nullptr, Outcome::unexpectedChange, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto v = ProfileVerification::evaluate(c.expected, c.actual, c.referenceSpace, c.outputSpace,
                                                     std::string("Converted to sRGB."));
        EXPECT_EQ(v.outcome, c.outcome) << c.name;
        EXPECT_EQ(v.samples, c.samples) << c.name;
        EXPECT_EQ(v.maxDeltaE2000.has_value(), c.samples.has_value()) << c.name;
        EXPECT_EQ(v.expected, c.expected) << c.name;
        EXPECT_EQ(v.actual, c.actual) << c.name;
        EXPECT_EQ(v.intentionalConversion, std::optional<std::string>("Converted to sRGB.")) << c.name;
        // With no profile expected and none found there is nothing to contradict, so notAvailable
        // counts as satisfied.
        EXPECT_EQ(v.isSatisfied(), c.outcome == Outcome::byteIdentical || c.outcome == Outcome::equivalent ||
                                       c.outcome == Outcome::notAvailable)
            << c.name;
        EXPECT_EQ(ProfileVerification::fromJson(v.toJson()), v) << c.name;
        if (c.outcome == Outcome::equivalent) {
            EXPECT_LE(*v.maxDeltaE2000, 0.1) << c.name;
        }
    }
    // Absent values are left out of the JSON rather than written as null, so only the outcome
    // remains.
    const Json bare = ProfileVerification::evaluate(std::nullopt, std::nullopt, srgb, srgb, std::nullopt).toJson();
    EXPECT_EQ(bare, Json({{"outcome", "notAvailable"}}));
}
