#include "VeltraneEngine/subject/IsolationPolicy.h"

#include <algorithm>

#include "VeltraneEngine/foundation/CheckedArithmetic.h"

namespace veltrane {

const IsolationPolicy IsolationPolicy::standard{};

std::int64_t IsolationPolicy::edgeMargin(std::int64_t width, std::int64_t height) const
{
    const auto shorter = static_cast<double>(std::min(width, height));
    const std::optional<std::int64_t> scaled = checked::roundHalfAwayFromZero(shorter * edgeMarginFraction);
    return scaled ? std::max(*scaled, edgeMarginMinimum) : edgeMarginMinimum;
}

Json IsolationPolicy::toJson() const
{
    return Json{{"maxCoverage", maxCoverage},
                {"edgeMarginFraction", edgeMarginFraction},
                {"edgeMarginMinimum", edgeMarginMinimum},
                {"softEdgeWarning", softEdgeWarning}};
}

IsolationPolicy IsolationPolicy::fromJson(const Json& value)
{
    json::requireObject(value, "IsolationPolicy");
    IsolationPolicy policy;
    policy.maxCoverage = json::requireDouble(value, "maxCoverage");
    policy.edgeMarginFraction = json::requireDouble(value, "edgeMarginFraction");
    policy.edgeMarginMinimum = json::requireInteger(value, "edgeMarginMinimum");
    policy.softEdgeWarning = json::requireDouble(value, "softEdgeWarning");
    return policy;
}

} // namespace veltrane
