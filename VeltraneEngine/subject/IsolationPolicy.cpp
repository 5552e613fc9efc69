/*
 * Works out the edge margin from the policy's thresholds and converts the policy to and from JSON.
 * One field table serves both directions, so a threshold added to the struct must also be entered
 * there to be written and read back.
 */
#include "VeltraneEngine/subject/IsolationPolicy.h"

#include <algorithm>

#include "VeltraneEngine/foundation/CheckedArithmetic.h"
#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

const IsolationPolicy IsolationPolicy::standard{};

std::int64_t IsolationPolicy::edgeMargin(std::int64_t width, std::int64_t height) const
{
    const auto shorter = static_cast<double>(std::min(width, height));
    const std::optional<std::int64_t> scaled = checked::roundHalfAwayFromZero(shorter * edgeMarginFraction);
    // A 4000 × 3000 image gives 3000 × 0.005 = 15 pixels; a 300 × 200 image gives 1, which the
    // standard minimum raises to 2.
    return scaled ? std::max(*scaled, edgeMarginMinimum) : edgeMarginMinimum;
}

namespace {

constexpr auto policyFields = json::fields(json::required("maxCoverage", &IsolationPolicy::maxCoverage),
                                           json::required("edgeMarginFraction", &IsolationPolicy::edgeMarginFraction),
                                           json::required("edgeMarginMinimum", &IsolationPolicy::edgeMarginMinimum),
                                           json::required("softEdgeWarning", &IsolationPolicy::softEdgeWarning));

} // namespace

Json IsolationPolicy::toJson() const { return policyFields.write(*this); }

IsolationPolicy IsolationPolicy::fromJson(const Json& value) { return policyFields.read(value, "IsolationPolicy"); }

} // namespace veltrane
