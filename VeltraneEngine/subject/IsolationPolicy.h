#pragma once
// The thresholds of Background Removal: how much of the frame a subject may
// cover, how near the frame edge it may come before a warning, and how much
// soft edge is worth a warning.

#include <cstdint>

#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

struct IsolationPolicy {
    // Fractions of the image, compared with the mask's coverage and soft fraction.
    double maxCoverage = 0.85;
    // A fraction of the shorter side, and a floor in pixels.
    double edgeMarginFraction = 0.005;
    std::int64_t edgeMarginMinimum = 2;
    double softEdgeWarning = 0.02;

    static const IsolationPolicy standard;

    // The larger of the shorter side × edgeMarginFraction (halves away from zero)
    // and edgeMarginMinimum. A fraction that is not finite, or a margin that no
    // whole number holds, gives edgeMarginMinimum.
    std::int64_t edgeMargin(std::int64_t width, std::int64_t height) const;

    friend bool operator==(const IsolationPolicy&, const IsolationPolicy&) = default;

    Json toJson() const;
    static IsolationPolicy fromJson(const Json& value);
};

} // namespace veltrane
