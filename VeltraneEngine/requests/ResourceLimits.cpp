/*
 * Converts resource limits and orientation policies to and from JSON. The limits go through a
 * shared field table, the policies through orientationPolicyNames.
 */
#include "VeltraneEngine/requests/ResourceLimits.h"

#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

// All three limits are required, so a document that leaves one out is not filled in from
// ResourceLimits::defaults().
constexpr auto limitFields = json::fields(json::required("maxPixelDimension", &ResourceLimits::maxPixelDimension),
                                          json::required("maxDecodedBytes", &ResourceLimits::maxDecodedBytes),
                                          json::required("maxWorkingBytes", &ResourceLimits::maxWorkingBytes));

} // namespace

Json ResourceLimits::toJson() const { return limitFields.write(*this); }

ResourceLimits ResourceLimits::fromJson(const Json& value) { return limitFields.read(value, "ResourceLimits"); }

std::string_view rawValue(OrientationPolicy policy) { return orientationPolicyNames.name(policy); }

// Gives an optional for text that may not name a policy, whereas orientationPolicyFromJson returns
// a plain policy and has no empty result.
std::optional<OrientationPolicy> orientationPolicyFromRawValue(std::string_view text)
{
    return orientationPolicyNames.parse(text);
}

Json toJson(OrientationPolicy policy) { return Json(std::string(rawValue(policy))); }

OrientationPolicy orientationPolicyFromJson(const Json& value) { return orientationPolicyNames.read(value); }

} // namespace veltrane
