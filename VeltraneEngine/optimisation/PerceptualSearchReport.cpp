/*
 * Converts a search report and its candidates to and from JSON by way of two field tables, each
 * pairing a JSON key with a struct member. Writing and reading walk the same table, so a field
 * added there is handled in both directions. Enumerations are given their text by the name tables
 * beside them, and rawValue hands out the same spellings, so a name changed there changes the
 * stored form too.
 */
#include "VeltraneEngine/optimisation/PerceptualSearchReport.h"

#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

std::string_view rawValue(PerceptualSearchReport::Outcome outcome)
{
    return PerceptualSearchReport::outcomeNames.name(outcome);
}

std::string_view rawValue(PerceptualSearchReport::StopReason reason)
{
    return PerceptualSearchReport::stopReasonNames.name(reason);
}

namespace {

using Candidate = PerceptualSearchReport::Candidate;

// These keys are the stored form: renaming a required one would leave existing records without it.
constexpr auto candidateFields =
    json::fields(json::required("encoderQuality", &Candidate::encoderQuality),
                 json::required("bytes", &Candidate::bytes), json::required("passed", &Candidate::passed),
                 json::required("failedChecks", &Candidate::failedChecks),
                 json::required("seconds", &Candidate::seconds),
                 json::optional("chroma", &Candidate::chroma, chromaSubsamplingNames));

// Both byte counts are optional because their members may hold no value: bestPassingBytes when
// nothing passed, targetBytes when the request set none.
constexpr auto reportFields = json::fields(
    json::required("mode", &PerceptualSearchReport::mode, PerceptualOptimisation::modeNames),
    json::required("policyName", &PerceptualSearchReport::policyName),
    json::required("policyStatus", &PerceptualSearchReport::policyStatus, QualityPolicy::statusNames),
    json::required("encoder", &PerceptualSearchReport::encoder),
    json::required("candidates", &PerceptualSearchReport::candidates),
    json::required("outcome", &PerceptualSearchReport::outcome, PerceptualSearchReport::outcomeNames),
    json::required("stopReason", &PerceptualSearchReport::stopReason, PerceptualSearchReport::stopReasonNames),
    json::optional("bestPassingBytes", &PerceptualSearchReport::bestPassingBytes),
    json::optional("targetBytes", &PerceptualSearchReport::targetBytes),
    json::required("message", &PerceptualSearchReport::message));

} // namespace

Json PerceptualSearchReport::Candidate::toJson() const { return candidateFields.write(*this); }

PerceptualSearchReport::Candidate PerceptualSearchReport::Candidate::fromJson(const Json& value)
{
    return candidateFields.read(value, "Candidate");
}

Json PerceptualSearchReport::toJson() const { return reportFields.write(*this); }

PerceptualSearchReport PerceptualSearchReport::fromJson(const Json& value)
{
    return reportFields.read(value, "PerceptualSearchReport");
}

} // namespace veltrane
