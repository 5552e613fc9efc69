#include "VeltraneEngine/requests/ResourceLimits.h"

namespace veltrane {

Json ResourceLimits::toJson() const
{
    return Json{{"maxPixelDimension", maxPixelDimension},
                {"maxDecodedBytes", maxDecodedBytes},
                {"maxWorkingBytes", maxWorkingBytes}};
}

ResourceLimits ResourceLimits::fromJson(const Json& value)
{
    json::requireObject(value, "ResourceLimits");
    return ResourceLimits{json::requireInteger(value, "maxPixelDimension"),
                          json::requireInteger(value, "maxDecodedBytes"),
                          json::requireInteger(value, "maxWorkingBytes")};
}

std::string_view rawValue(OrientationPolicy policy) { return orientationPolicyNames.name(policy); }

std::optional<OrientationPolicy> orientationPolicyFromRawValue(std::string_view text)
{
    return orientationPolicyNames.parse(text);
}

Json toJson(OrientationPolicy policy) { return Json(std::string(rawValue(policy))); }

OrientationPolicy orientationPolicyFromJson(const Json& value) { return orientationPolicyNames.read(value); }

} // namespace veltrane
