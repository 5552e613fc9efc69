/*
 * Checks when a finished output may be published and how a refusal is worded. Each case starts
 * from a verification in which everything holds, breaks one or more parts of it, and passes it on
 * to be judged. The verdict returns normally to accept and throws an engine error to refuse; a
 * helper turns both into one line of text, so message, context and order are compared together.
 * Whether the output was meant to be lossless is a separate input, and the same verification can
 * pass or fail depending on it.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "VeltraneApplicationServices/reports/VerificationVerdict.h"
#include "VeltraneEngine/foundation/EngineError.h"

using namespace veltrane;
using Category = EngineError::Category;
using Exact = ExactPixelVerification::Outcome;

namespace {

// The outcomes of the structural checks stay at their defaults, which the case "everything holds"
// expects to be accepted.
OutputVerification passing()
{
    OutputVerification verification;
    for (const auto identifier :
         {VerificationCheck::Identifier::fileReadable, VerificationCheck::Identifier::decodable}) {
        VerificationCheck check;
        check.check = identifier;
        verification.structural.checks.push_back(check);
    }
    verification.exactPixels.requirement = ExactPixelVerification::Requirement::required;
    verification.exactPixels.outcome = Exact::identical;
    verification.profile.outcome = ProfileVerification::Outcome::equivalent;
    return verification;
}

// Relies on the order in which the baseline adds its checks: index 1 is the decodable check, the
// name the expected texts contain. The overall flag and the single outcome are set together so
// that they agree.
void failStructure(OutputVerification& verification)
{
    verification.structural.passed = false;
    verification.structural.checks[1].outcome = VerificationCheck::Outcome::failed;
}

// With the limit fixed at 0.9, the value alone decides the case: 0.5 and 0.1 are expected to be
// named as failed, 0.95 is not.
QualityCheck check(std::string name, double value)
{
    QualityCheck check;
    check.name = std::move(name);
    check.value = value;
    check.limit = 0.9;
    return check;
}

// "published", or the refusal's message and its context in text.
std::string verdictOf(const OutputVerification& verification, bool lossless)
{
    try {
        verificationVerdict::apply(verification, lossless);
        return "published";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.category(), Category::verificationFailed);
        // The two refusals share a category and differ in their message, so the message is reduced
        // to a short word that the expected texts can begin with.
        std::string text = error.message() == verificationVerdict::notIdenticalMessage ? "notIdentical" : "failed";
        for (const auto& [key, value] : error.context())
            text += " " + key + "=" + value;
        return text;
    }
}

} // namespace

TEST(VerificationVerdict, NamesEveryFailedCheckInOrder)
{
    struct Case {
        const char* name;
        std::function<void(OutputVerification&)> change;
        bool lossless;
        std::string expected;
    };
    // Two items share the location category, which lets a case show that a category is named once
    // however many items fall under it.
    const MetadataItem location{"exif:GPSLatitude", MetadataCategory::location, "tag"};
    const MetadataItem longitude{"exif:GPSLongitude", MetadataCategory::location, "tag"};
    const MetadataItem date{"exif:DateTimeOriginal", MetadataCategory::dateTime, "tag"};
    const Case cases[] = {
        {"everything holds", [](OutputVerification&) {}, false, "published"},
        {"identical pixels under lossless", [](OutputVerification&) {}, true, "published"},
        {"visibly identical is not lossless",
         [](OutputVerification& v) { v.exactPixels.outcome = Exact::visiblyIdentical; }, true,
         "notIdentical failed=exactPixels:visiblyIdentical issue=notIdentical"},
        {"visibly identical satisfies a lossy output",
         [](OutputVerification& v) { v.exactPixels.outcome = Exact::visiblyIdentical; }, false, "published"},
        {"lossless comes before the other checks",
         [](OutputVerification& v) {
             // The structure is broken as well, but the expected text names only the pixels: for a
             // lossless output that refusal comes first and stands alone.
             failStructure(v);
             v.exactPixels.outcome = Exact::different;
         },
         true, "notIdentical failed=exactPixels:different issue=notIdentical"},
        {"structure, pixels and profile",
         [](OutputVerification& v) {
             // Three independent failures are gathered into one refusal, in the order structure,
             // pixels, profile. Different pixels fail even a lossy output, unlike visibly
             // identical ones.
             failStructure(v);
             v.exactPixels.outcome = Exact::different;
             v.profile.outcome = ProfileVerification::Outcome::unexpectedLoss;
         },
         false, "failed failed=decodable,exactPixels:different,profile:unexpectedLoss"},
        {"a thumbnail and unexpected categories, each once",
         [&](OutputVerification& v) {
             // Metadata is optional and empty in the baseline, so it has to be created before its
             // fields are set. Three unexpected items give two categories after the thumbnail,
             // joined with "+".
             v.metadata = MetadataVerification{};
             v.metadata->thumbnailPresent = true;
             v.metadata->unexpected = {location, date, longitude};
         },
         false, "failed failed=metadata:thumbnail+location+dateTime"},
        {"perceptual failure without an assessment",
         [](OutputVerification& v) { v.perceptual = PerceptualVerification::failed; }, false,
         "failed failed=perceptual:notMeasured"},
        {"perceptual failure names the failed quality checks",
         [](OutputVerification& v) {
             // The outcome alone causes the refusal; the assessment only supplies the names. The
             // case before this one has no assessment and reads "notMeasured" instead.
             v.perceptual = PerceptualVerification::failed;
             v.quality = QualityAssessment{};
             v.quality->checks = {check("ssim", 0.5), check("chroma", 0.95), check("banding", 0.1)};
         },
         false, "failed failed=perceptual:ssim+banding"},
    };
    for (const Case& c : cases) {
        // A new baseline for each case, so the changes of one do not reach the next.
        OutputVerification verification = passing();
        c.change(verification);
        EXPECT_EQ(verdictOf(verification, c.lossless), c.expected) << c.name;
    }
}
