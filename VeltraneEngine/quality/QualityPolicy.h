#pragma once
// The thresholds a candidate's measurements must meet, and the two built-in
// policies the planner chooses between.

#include <string>

#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

struct QualityPolicy {
    enum class Status { provisional, visuallyCalibrated };
    static constexpr json::EnumNames<Status, 2> statusNames{{{
        {Status::provisional, "provisional"},
        {Status::visuallyCalibrated, "visuallyCalibrated"},
    }}};

    std::string name;
    Status status = Status::provisional;
    double minimumSSIM = 0;
    double minimumChromaSSIM = 0;
    double minimumWorstTileSSIM = 0;
    double minimumWorstEdgeTileSSIM = 0;
    double maximumDeltaE2000P99 = 0;
    double maximumDeltaE2000WorstTile = 0;
    double maximumColourCast = 0;
    double maximumAlphaError = 0;
    double maximumBlocking = 0;
    double maximumRinging = 0;
    double maximumBanding = 0;
    double minimumWorstTileDetailRetention = 0;

    friend bool operator==(const QualityPolicy&, const QualityPolicy&) = default;

    // Every one of the fourteen keys is required.
    Json toJson() const;
    static QualityPolicy fromJson(const Json& value);

    // "provisional-high" and "provisional-standard": made once, read-only after.
    static const QualityPolicy& provisionalHigh();
    static const QualityPolicy& provisionalStandard();
};

} // namespace veltrane
