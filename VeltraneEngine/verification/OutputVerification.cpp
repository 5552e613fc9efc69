/*
 * Turns the results of checking a written output into a verdict and maps them to and from JSON.
 * One field table per record drives both its toJson and its fromJson, so the two directions cannot
 * drift apart. passed combines the separate results into one answer, while exactPixelsConfirmed
 * answers the narrower question of whether required equality was shown.
 */
#include "VeltraneEngine/verification/OutputVerification.h"

#include <algorithm>

#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

// The strings are the keys of the JSON form and the pointers say which member each one fills.
// Changing a key makes records written earlier unreadable under the new name.
constexpr auto checkFields = json::fields(
    json::required("check", &VerificationCheck::check, VerificationCheck::identifierNames),
    json::required("outcome", &VerificationCheck::outcome, VerificationCheck::outcomeNames),
    json::optional("expected", &VerificationCheck::expected), json::optional("actual", &VerificationCheck::actual),
    json::optional("detail", &VerificationCheck::detail));

constexpr auto structuralFields = json::fields(json::required("passed", &StructuralVerification::passed),
                                               json::required("checks", &StructuralVerification::checks));

constexpr auto exactPixelFields = json::fields(
    json::required("requirement", &ExactPixelVerification::requirement, ExactPixelVerification::requirementNames),
    json::required("outcome", &ExactPixelVerification::outcome, ExactPixelVerification::outcomeNames),
    json::optional("reason", &ExactPixelVerification::reason),
    json::optional("comparison", &ExactPixelVerification::comparison));

constexpr auto verificationFields = json::fields(
    json::required("structural", &OutputVerification::structural),
    json::required("exactPixels", &OutputVerification::exactPixels),
    json::required("profile", &OutputVerification::profile),
    json::required("perceptual", &OutputVerification::perceptual, perceptualVerificationNames),
    json::optional("quality", &OutputVerification::quality), json::optional("metadata", &OutputVerification::metadata),
    json::optional("output", &OutputVerification::output));

} // namespace

Json VerificationCheck::toJson() const { return checkFields.write(*this); }

VerificationCheck VerificationCheck::fromJson(const Json& value)
{
    return checkFields.read(value, "VerificationCheck");
}

// Returns copies in their original order, and an empty list when nothing failed. It goes by the
// individual outcomes and does not look at the passed flag.
std::vector<VerificationCheck> StructuralVerification::failedChecks() const
{
    std::vector<VerificationCheck> failed;
    std::copy_if(checks.begin(), checks.end(), std::back_inserter(failed),
                 [](const VerificationCheck& c) { return c.outcome == VerificationCheck::Outcome::failed; });
    return failed;
}

Json StructuralVerification::toJson() const { return structuralFields.write(*this); }

StructuralVerification StructuralVerification::fromJson(const Json& value)
{
    return structuralFields.read(value, "StructuralVerification");
}

// When equality is not required the outcome is ignored, so even differing pixels satisfy it.
bool ExactPixelVerification::isSatisfied() const noexcept
{
    return requirement == Requirement::notRequired || outcome == Outcome::identical ||
           outcome == Outcome::visiblyIdentical;
}

Json ExactPixelVerification::toJson() const { return exactPixelFields.write(*this); }

ExactPixelVerification ExactPixelVerification::fromJson(const Json& value)
{
    return exactPixelFields.read(value, "ExactPixelVerification");
}

// Absent metadata results do not block a pass, and a perceptual result blocks it just when it is
// failed. The quality and output fields have no influence. The structural part relies on the
// stored flag and does not recount the checks.
bool OutputVerification::passed() const
{
    return structural.passed && exactPixels.isSatisfied() && profile.isSatisfied() &&
           perceptual != PerceptualVerification::failed && (!metadata || metadata->passed());
}

// Stricter than isSatisfied: with the requirement notRequired, that returns true but this returns
// false, even if the outcome is identical. Use it to claim equality, and passed to accept an
// output.
bool OutputVerification::exactPixelsConfirmed() const noexcept
{
    return exactPixels.requirement == ExactPixelVerification::Requirement::required &&
           (exactPixels.outcome == ExactPixelVerification::Outcome::identical ||
            exactPixels.outcome == ExactPixelVerification::Outcome::visiblyIdentical);
}

Json OutputVerification::toJson() const { return verificationFields.write(*this); }

OutputVerification OutputVerification::fromJson(const Json& value)
{
    return verificationFields.read(value, "OutputVerification");
}

} // namespace veltrane
