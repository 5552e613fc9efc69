#pragma once
// The planner's own working records: one destination of the configuration with its
// preset's rules folded into the values drafting checks, and one output on its way
// from drafting through naming to a planned output. Neither is stored or encoded.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/planning/OverrideSet.h"
#include "VeltraneApplicationServices/planning/PresetRegistry.h"
#include "VeltraneEngine/preparation/GeometryPlanner.h"
#include "VeltraneEngine/requests/ImageFormat.h"
#include "VeltraneEngine/requests/TransformRequest.h"

namespace veltrane {

struct ResolvedDestination {
    using Level = PresetConstraint::Level;

    struct Aspect {
        std::int64_t width = 0;
        std::int64_t height = 0;
        Level level = Level::mandatory;
        friend bool operator==(const Aspect&, const Aspect&) = default;
    };
    struct ByteLimit {
        std::int64_t bytes = 0;
        Level level = Level::mandatory;
        friend bool operator==(const ByteLimit&, const ByteLimit&) = default;
    };
    // A lower bound on the output size, from a minimum-dimensions or a
    // minimum-longest-side rule.
    struct Minimum {
        std::optional<std::int64_t> width;
        std::optional<std::int64_t> height;
        std::optional<std::int64_t> longest;
        Level level = Level::mandatory;
        friend bool operator==(const Minimum&, const Minimum&) = default;
    };

    // A custom destination's id, or a preset's id, "@" and its version.
    std::string id;
    std::string name;
    std::optional<std::string> preset;
    CustomDestination::Size size;
    std::optional<Aspect> aspect;
    // Absent: any format.
    std::optional<std::vector<ImageFormat>> allowedFormats;
    Level allowedLevel = Level::mandatory;
    std::optional<ImageFormat> defaultFormat;
    std::optional<FitMode> defaultFit;
    std::optional<ByteLimit> maxBytes;
    std::optional<Level> opaque;
    // In the order of the preset's rules.
    std::vector<Minimum> minimums;

    friend bool operator==(const ResolvedDestination&, const ResolvedDestination&) = default;
};

// One output between drafting and its planned output. It lives only inside one
// planning call, so it refers to its source and destination instead of copying them.
struct Draft {
    SharedText id;
    const SourceFacts* source = nullptr;
    const ResolvedDestination* destination = nullptr;
    std::optional<GeometryPlan> geometry;
    TransformRequest transform;
    std::optional<std::string> upscalingPermittedBy;
    ImageFormat format = ImageFormat::jpeg;
    OptimisationPolicy optimisation;
    std::optional<std::int64_t> byteLimit;
    std::optional<MetadataPolicy> metadata;
    bool metadataOnly = false;
    bool smallerOnly = false;
    std::vector<PlannedIssue> issues;
    bool skipped = false;
    bool analysed = false;
    std::optional<OverrideScope> overrideScope;
    // Shared by the outputs of one destination or source.
    SharedText folder;
    std::string fileName;
    bool collisionSkipped = false;
};

namespace exportPlanner {

// The formats outputs can be written in, in this order.
const std::vector<ImageFormat>& outputFormats();
// The largest width or height of an output.
std::int64_t maxPixelDimension();
// A batch crop that keeps less than 1 / 2.5 of the image is worth a look.
double batchCropLimit();

inline constexpr std::string_view unresolvedPresetMessage =
    "A destination preset in the configuration does not exist in this registry. It was left out.";

// One destination reference, or the non-blocking conflict that leaves it out.
std::variant<ResolvedDestination, PlanConflict> resolveDestinations(const DestinationReference& reference,
                                                                    const PresetRegistry& registry);

} // namespace exportPlanner

} // namespace veltrane
