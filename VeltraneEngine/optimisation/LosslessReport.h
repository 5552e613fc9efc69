#pragma once
// The outcome of the lossless route: whether the encoded output, the untouched
// source or the source with only its metadata rewritten was published, the byte
// counts and one sentence for the user.

#include <cstdint>
#include <string>
#include <string_view>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/optimisation/PassthroughAssessment.h"

namespace veltrane {

struct LosslessReport {
    // metadataOnly: the source's image data with its metadata rewritten, when no
    // encoding was smaller and the metadata policy keeps the source's own bytes out.
    enum class Route { encoded, passthrough, metadataOnly };
    static constexpr json::EnumNames<Route, 3> routeNames{{{
        {Route::encoded, "encoded"},
        {Route::passthrough, "passthrough"},
        {Route::metadataOnly, "metadataOnly"},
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
    // the messages of the passthrough and metadata-only routes.
    LosslessReport(Route route, PassthroughAssessment passthrough, std::int64_t sourceBytes, std::int64_t outputBytes,
                   std::int64_t smallestLosslessBytes, bool noLosslessEncoder);

    friend bool operator==(const LosslessReport&, const LosslessReport&) = default;

    Json toJson() const;
    static LosslessReport fromJson(const Json& value);
};

std::string_view rawValue(LosslessReport::Route route);

} // namespace veltrane
