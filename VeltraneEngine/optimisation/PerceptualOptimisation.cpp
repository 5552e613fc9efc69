#include "VeltraneEngine/optimisation/PerceptualOptimisation.h"

namespace veltrane {

std::string_view rawValue(PerceptualOptimisation::Mode mode) { return PerceptualOptimisation::modeNames.name(mode); }

Json PerceptualOptimisation::toJson() const
{
    Json object{
        {"mode", std::string(rawValue(mode))},
        {"policy", policy.toJson()},
        {"maximumCandidates", maximumCandidates},
        {"timeBudgetSeconds", timeBudgetSeconds},
    };
    json::putOptional(object, "targetBytes", targetBytes);
    return object;
}

PerceptualOptimisation PerceptualOptimisation::fromJson(const Json& value)
{
    json::requireObject(value, "PerceptualOptimisation");
    PerceptualOptimisation request;
    request.mode = modeNames.read(json::requireMember(value, "mode"));
    request.policy = QualityPolicy::fromJson(json::requireMember(value, "policy"));
    request.targetBytes = json::optionalInteger(value, "targetBytes");
    request.maximumCandidates = json::requireInteger(value, "maximumCandidates");
    request.timeBudgetSeconds = json::requireDouble(value, "timeBudgetSeconds");
    return request;
}

} // namespace veltrane
