#include "VeltraneEngine/quality/ProfileVerification.h"

#include "VeltraneEngine/colour/ColourScience.h"

namespace veltrane {

namespace {

platform::ColourSpace::Ptr throughBase(const platform::ColourSpace::Ptr& space)
{
    if (space && space->model() == platform::ColourModel::indexed)
        return space->baseSpace();
    return space;
}

} // namespace

Json ProfileVerification::toJson() const
{
    Json out = Json::object();
    if (expected)
        out["expected"] = expected->toJson();
    if (actual)
        out["actual"] = actual->toJson();
    out["outcome"] = outcomeNames.name(outcome);
    json::putOptional(out, "maxDeltaE2000", maxDeltaE2000);
    json::putOptional(out, "samples", samples);
    json::putOptional(out, "intentionalConversion", intentionalConversion);
    return out;
}

ProfileVerification ProfileVerification::fromJson(const Json& value)
{
    json::requireObject(value, "ProfileVerification");
    ProfileVerification v;
    if (const Json* expected = json::optionalMember(value, "expected"))
        v.expected = ICCProfileSummary::fromJson(*expected);
    if (const Json* actual = json::optionalMember(value, "actual"))
        v.actual = ICCProfileSummary::fromJson(*actual);
    v.outcome = outcomeNames.read(json::requireMember(value, "outcome"));
    v.maxDeltaE2000 = json::optionalDouble(value, "maxDeltaE2000");
    v.samples = json::optionalInteger(value, "samples");
    v.intentionalConversion = json::optionalString(value, "intentionalConversion");
    return v;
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
    v.outcome = Outcome::unexpectedChange;
    const auto referenceBase = throughBase(referenceSpace), outputBase = throughBase(outputSpace);
    if (!referenceBase || !outputBase)
        return v;
    const auto largest = colourScience::maximumDeltaE2000(referenceBase, outputBase);
    if (!largest)
        return v;
    v.maxDeltaE2000 = largest->deltaE2000;
    v.samples = largest->sampleCount;
    // NaN is never at most the limit.
    if (largest->deltaE2000 <= equivalenceLimit)
        v.outcome = Outcome::equivalent;
    return v;
}

} // namespace veltrane
