#pragma once
// The outcome of the lossless route: whether the encoded output or the untouched
// source was published, the byte counts and one sentence for the user.

#include <cstdint>
#include <string>
#include <string_view>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/optimisation/PassthroughAssessment.h"

namespace veltrane {

struct LosslessReport {
    enum class Route { encoded, passthrough };
    static constexpr json::EnumNames<Route, 2> routeNames{{{
        {Route::encoded, "encoded"},
        {Route::passthrough, "passthrough"},
    }}};

    Route route = Route::encoded;
    PassthroughAssessment passthrough;
    std::int64_t sourceBytes = 0;
    std::int64_t outputBytes = 0;
    std::int64_t savedBytes = 0; // negative when the output is larger
    bool noSavingsAvailable = false;
    std::string message;

    LosslessReport() = default;
    // smallestLosslessBytes (0 when none was found) and noLosslessEncoder only shape
    // the message of the passthrough route.
    LosslessReport(Route route, PassthroughAssessment passthrough, std::int64_t sourceBytes, std::int64_t outputBytes,
                   std::int64_t smallestLosslessBytes, bool noLosslessEncoder);

    friend bool operator==(const LosslessReport&, const LosslessReport&) = default;

    Json toJson() const;
    static LosslessReport fromJson(const Json& value);
};

std::string_view rawValue(LosslessReport::Route route);

} // namespace veltrane
