#pragma once
// One measurement held against one threshold of a quality policy.

#include <string>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/quality/QualityMeasurements.h"
#include "VeltraneEngine/quality/QualityPolicy.h"

namespace veltrane {

struct QualityCheck {
    enum class Direction { atLeast, atMost };
    static constexpr json::EnumNames<Direction, 2> directionNames{{{
        {Direction::atLeast, "atLeast"},
        {Direction::atMost, "atMost"},
    }}};

    // The measurement's field name.
    std::string name;
    double value = 0;
    double limit = 0;
    Direction direction = Direction::atLeast;

    // A value equal to its limit holds either way; NaN holds neither way.
    [[nodiscard]] bool passed() const noexcept
    {
        return direction == Direction::atLeast ? value >= limit : value <= limit;
    }

    friend bool operator==(const QualityCheck&, const QualityCheck&) = default;

    Json toJson() const;
    static QualityCheck fromJson(const Json& value);

    // All twelve, always in the same order.
    static std::vector<QualityCheck> checks(const QualityMeasurements& measurements, const QualityPolicy& policy);
};

} // namespace veltrane
