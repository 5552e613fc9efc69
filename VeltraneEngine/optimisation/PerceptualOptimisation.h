#pragma once
// What a perceptual quality search is asked to do: the lowest lossy quality whose
// decoded pixels still meet a quality policy, within a candidate count (and a
// time budget that serves only as a safety stop).

#include <cstdint>
#include <optional>
#include <string_view>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/quality/QualityPolicy.h"

namespace veltrane {

struct PerceptualOptimisation {
    // maximumQuality encodes once, at the encoder's highest setting, and judges that
    // candidate; intelligent and targetSize bisect (targetSize changes only the outcome rule).
    enum class Mode { maximumQuality, intelligent, targetSize };
    static constexpr json::EnumNames<Mode, 3> modeNames{{{
        {Mode::maximumQuality, "maximumQuality"},
        {Mode::intelligent, "intelligent"},
        {Mode::targetSize, "targetSize"},
    }}};

    Mode mode = Mode::intelligent;
    QualityPolicy policy;
    std::optional<std::int64_t> targetBytes; // required and positive in targetSize mode
    std::int64_t maximumCandidates = 8;
    // Scaled into a safety stop (see perceptualSearch::search); the candidate count bounds the work.
    double timeBudgetSeconds = 6.0;

    friend bool operator==(const PerceptualOptimisation&, const PerceptualOptimisation&) = default;

    Json toJson() const;
    static PerceptualOptimisation fromJson(const Json& value);
};

std::string_view rawValue(PerceptualOptimisation::Mode mode);

} // namespace veltrane
