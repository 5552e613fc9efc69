#include "VeltraneEngine/verification/OutputVerification.h"

#include <algorithm>

namespace veltrane {

Json VerificationCheck::toJson() const
{
    Json out = Json::object();
    out["check"] = identifierNames.name(check);
    out["outcome"] = outcomeNames.name(outcome);
    json::putOptional(out, "expected", expected);
    json::putOptional(out, "actual", actual);
    json::putOptional(out, "detail", detail);
    return out;
}

VerificationCheck VerificationCheck::fromJson(const Json& value)
{
    json::requireObject(value, "VerificationCheck");
    VerificationCheck c;
    c.check = identifierNames.read(json::requireMember(value, "check"));
    c.outcome = outcomeNames.read(json::requireMember(value, "outcome"));
    c.expected = json::optionalString(value, "expected");
    c.actual = json::optionalString(value, "actual");
    c.detail = json::optionalString(value, "detail");
    return c;
}

std::vector<VerificationCheck> StructuralVerification::failedChecks() const
{
    std::vector<VerificationCheck> failed;
    std::copy_if(checks.begin(), checks.end(), std::back_inserter(failed),
                 [](const VerificationCheck& c) { return c.outcome == VerificationCheck::Outcome::failed; });
    return failed;
}

Json StructuralVerification::toJson() const
{
    Json list = Json::array();
    for (const auto& check : checks)
        list.push_back(check.toJson());
    return Json{{"passed", passed}, {"checks", list}};
}

StructuralVerification StructuralVerification::fromJson(const Json& value)
{
    json::requireObject(value, "StructuralVerification");
    return StructuralVerification{
        json::requireBool(value, "passed"),
        json::requireArrayOf<VerificationCheck>(value, "checks", VerificationCheck::fromJson)};
}

bool ExactPixelVerification::isSatisfied() const noexcept
{
    return requirement == Requirement::notRequired || outcome == Outcome::identical ||
           outcome == Outcome::visiblyIdentical;
}

Json ExactPixelVerification::toJson() const
{
    Json out = Json::object();
    out["requirement"] = requirementNames.name(requirement);
    out["outcome"] = outcomeNames.name(outcome);
    json::putOptional(out, "reason", reason);
    if (comparison)
        out["comparison"] = comparison->toJson();
    return out;
}

ExactPixelVerification ExactPixelVerification::fromJson(const Json& value)
{
    json::requireObject(value, "ExactPixelVerification");
    ExactPixelVerification v;
    v.requirement = requirementNames.read(json::requireMember(value, "requirement"));
    v.outcome = outcomeNames.read(json::requireMember(value, "outcome"));
    v.reason = json::optionalString(value, "reason");
    if (const Json* comparison = json::optionalMember(value, "comparison"))
        v.comparison = PixelComparison::fromJson(*comparison);
    return v;
}

bool OutputVerification::passed() const
{
    return structural.passed && exactPixels.isSatisfied() && profile.isSatisfied() &&
           perceptual != PerceptualVerification::failed && (!metadata || metadata->passed());
}

bool OutputVerification::exactPixelsConfirmed() const noexcept
{
    return exactPixels.requirement == ExactPixelVerification::Requirement::required &&
           (exactPixels.outcome == ExactPixelVerification::Outcome::identical ||
            exactPixels.outcome == ExactPixelVerification::Outcome::visiblyIdentical);
}

Json OutputVerification::toJson() const
{
    Json out = Json::object();
    out["structural"] = structural.toJson();
    out["exactPixels"] = exactPixels.toJson();
    out["profile"] = profile.toJson();
    out["perceptual"] = perceptualVerificationNames.name(perceptual);
    if (quality)
        out["quality"] = quality->toJson();
    if (metadata)
        out["metadata"] = metadata->toJson();
    if (output)
        out["output"] = output->toJson();
    return out;
}

OutputVerification OutputVerification::fromJson(const Json& value)
{
    json::requireObject(value, "OutputVerification");
    OutputVerification v;
    v.structural = StructuralVerification::fromJson(json::requireMember(value, "structural"));
    v.exactPixels = ExactPixelVerification::fromJson(json::requireMember(value, "exactPixels"));
    v.profile = ProfileVerification::fromJson(json::requireMember(value, "profile"));
    v.perceptual = perceptualVerificationNames.read(json::requireMember(value, "perceptual"));
    if (const Json* quality = json::optionalMember(value, "quality"))
        v.quality = QualityAssessment::fromJson(*quality);
    if (const Json* metadata = json::optionalMember(value, "metadata"))
        v.metadata = MetadataVerification::fromJson(*metadata);
    if (const Json* output = json::optionalMember(value, "output"))
        v.output = SourceInspection::fromJson(*output);
    return v;
}

} // namespace veltrane
