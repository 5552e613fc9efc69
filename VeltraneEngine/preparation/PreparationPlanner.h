#pragma once
// The verdict on one conversion before any pixel is decoded: whether a source can
// become one output with one encoder within the limits, and how. The output rules
// (resolveOutput) are shared with the image preparer, which applies them again to
// the pixels that were actually decoded.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/preparation/GeometryPlanner.h"
#include "VeltraneEngine/preparation/WorkingMemoryModel.h"
#include "VeltraneEngine/requests/EncoderDescriptor.h"
#include "VeltraneEngine/requests/EncodingSettings.h"
#include "VeltraneEngine/requests/ResourceLimits.h"
#include "VeltraneEngine/requests/TransformRequest.h"
#include "VeltraneEngine/sources/SourceInspection.h"

namespace veltrane {

struct PreparationPlan {
    GeometryPlan geometry;
    std::string outputColourModel;           // "RGB" or "Gray"
    std::int64_t outputBitsPerComponent = 8; // always one of the encoder's bit depths
    bool outputHasAlpha = false;
    bool expectsFloatingPointPath = false;
    WorkingMemoryEstimate memory;

    friend bool operator==(const PreparationPlan&, const PreparationPlan&) = default;

    Json toJson() const;
    static PreparationPlan fromJson(const Json& value);
};

namespace preparationPlanner {

// Refusals the export planner repeats word for word before any conversion runs.
inline constexpr std::string_view unsupportedColourModelMessage = "The source colour model is not supported.";
inline constexpr std::string_view greyscaleNotStoredMessage =
    "This encoder cannot store greyscale. Request conversion to sRGB to write it as RGB.";

// What the output rules need to know of a source: the planner takes it from the
// inspection, the preparer from the decoded image.
struct SourceDescription {
    bool isRGB = true; // else greyscale
    std::int64_t bits = 8;
    bool floatingPoint = false;
    bool hasAlpha = false;
    bool isSRGB = false;
    bool noEmbeddedProfile = false;
};

struct OutputResolution {
    bool rgbOutput = true;       // else greyscale
    bool convertsColour = false; // the pixels are converted to sRGB
    std::int64_t outputBits = 8;
    bool outputHasAlpha = false;
    bool floatingPointRoute = false;
    bool halfPrecision = false; // 16-bit floats suffice for the working buffers

    friend bool operator==(const OutputResolution&, const OutputResolution&) = default;
};

// What the inspection tells of the source for the output rules; none when its
// colour model is not known to be RGB or greyscale.
std::optional<SourceDescription> describeSource(const SourceInspection& inspection);

// The output colour model, bit depth and alpha, or EngineError (invalidRequest).
OutputResolution resolveOutput(const SourceDescription& source, const TransformRequest& request,
                               const GeometryPlan& geometry, const EncoderDescriptor& encoder);

// The plan, or EngineError at the first refusal. Only maxPixelDimension and
// maxWorkingBytes of the limits are used. A conversion that searches for its
// quality passes what the search keeps of its measurement reference for an
// output canvas of a size, and the estimate counts it.
using KeptMeasurementBytes = std::function<std::int64_t(const PixelSize& canvas)>;
PreparationPlan plan(const SourceInspection& inspection, const TransformRequest& request, OrientationPolicy policy,
                     const EncoderDescriptor& encoder, const EncodingSettings& settings, const ResourceLimits& limits,
                     const KeptMeasurementBytes& keptMeasurementBytes = {});

// The decoder allowance counted for HEIC sources (128 MiB).
inline constexpr std::int64_t heicDecoderAllowanceBytes = 134217728;

} // namespace preparationPlanner

} // namespace veltrane
