/*
 * Judges how an output's colour profile relates to the reference's, cheapest test first: presence,
 * then the profiles' SHA-256, and a sampled CIEDE2000 comparison of the colour spaces only when
 * the hashes differ. Each early return leaves maxDeltaE2000 and samples empty, so those two are
 * set only when colours were compared. One field table serves both directions of the JSON form.
 */
#include "VeltraneEngine/quality/ProfileVerification.h"

#include "VeltraneEngine/colour/ColourScience.h"
#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

// An indexed space stands for its palette's base space; null passes through, and the base may
// itself be null, so evaluate tests the result.
platform::ColourSpace::Ptr throughBase(const platform::ColourSpace::Ptr& space)
{
    if (space && space->model() == platform::ColourModel::indexed)
        return space->baseSpace();
    return space;
}

} // namespace

namespace {

constexpr auto verificationFields = json::fields(
    json::optional("expected", &ProfileVerification::expected), json::optional("actual", &ProfileVerification::actual),
    json::required("outcome", &ProfileVerification::outcome, ProfileVerification::outcomeNames),
    json::optional("maxDeltaE2000", &ProfileVerification::maxDeltaE2000),
    json::optional("samples", &ProfileVerification::samples),
    json::optional("intentionalConversion", &ProfileVerification::intentionalConversion));

} // namespace

Json ProfileVerification::toJson() const { return verificationFields.write(*this); }

ProfileVerification ProfileVerification::fromJson(const Json& value)
{
    return verificationFields.read(value, "ProfileVerification");
}

ProfileVerification ProfileVerification::evaluate(const std::optional<ICCProfileSummary>& expected,
                                                  const std::optional<ICCProfileSummary>& actual,
                                                  const platform::ColourSpace::Ptr& referenceSpace,
                                                  const platform::ColourSpace::Ptr& outputSpace,
                                                  const std::optional<std::string>& intentionalConversion)
{
    ProfileVerification v;
    v.expected = expected;
    v.actual = actual;
    v.intentionalConversion = intentionalConversion;
    if (!expected) {
        v.outcome = actual ? Outcome::unexpectedAddition : Outcome::notAvailable;
        return v;
    }
    if (!actual) {
        v.outcome = Outcome::unexpectedLoss;
        return v;
    }
    if (expected->sha256 == actual->sha256) {
        v.outcome = Outcome::byteIdentical;
        return v;
    }
    // Set before the comparison, so that a missing space or a comparison without a result still
    // reports a change, with no number.
    v.outcome = Outcome::unexpectedChange;
    const auto referenceBase = throughBase(referenceSpace), outputBase = throughBase(outputSpace);
    if (!referenceBase || !outputBase)
        return v;
    const auto largest = colourScience::maximumDeltaE2000(referenceBase, outputBase);
    if (!largest)
        return v;
    // Recorded before the verdict, so a rejected profile also shows its distance: 0.08 becomes
    // equivalent, while 0.3 stays unexpectedChange with 0.3 on record.
    v.maxDeltaE2000 = largest->deltaE2000;
    v.samples = largest->sampleCount;
    // NaN is never at most the limit.
    if (largest->deltaE2000 <= equivalenceLimit)
        v.outcome = Outcome::equivalent;
    return v;
}

} // namespace veltrane
