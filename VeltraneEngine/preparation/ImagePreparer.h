#pragma once
// Turns a decoded source into the prepared reference every encoder encodes and
// verification compares against: carries out the planned geometry, applies the
// colour, bit-depth, background and transparency rules to the decoded pixels and
// records every step, interpretation and loss.
//
// Three routes: exact (the decoded image itself), integer (the region converted
// straight into an integer raster), floating point (a premultiplied working
// buffer in an extended-range space, where colour conversion, the gamut
// measurement and resampling happen).

#include <optional>
#include <string>
#include <vector>

#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/preparation/GeometryPlanner.h"
#include "VeltraneEngine/preparation/PreparedReference.h"
#include "VeltraneEngine/requests/EncoderDescriptor.h"
#include "VeltraneEngine/requests/TransformRequest.h"
#include "VeltraneEngine/sources/ImageDecoder.h"

namespace veltrane {

struct ImagePreparer {
    // Returns the reference or throws EngineError; keeps no state between calls.
    static PreparedReference prepare(const DecodedImage& decoded, const TransformRequest& transform,
                                     const GeometryPlan& geometry, const EncoderDescriptor& encoder);

    // The description of a finished reference image made from a decoded image:
    // the source summary from its inspection, the facts of the image, and the
    // route, steps, assumptions and losses as handed in. Cannot fail.
    static PreparedReferenceDescription describe(
        const DecodedImage& decoded, const platform::PlatformImage& image, std::string outputColourModel,
        PreparationPath path, std::optional<std::string> workingPrecision, std::optional<std::string> workingSpace,
        std::optional<ResamplingMethod> resampling, const GeometryPlan& geometry,
        std::vector<AppliedTransformation> transformations, std::vector<std::string> renderingAssumptions,
        std::optional<GamutReport> gamut, std::vector<EngineWarning> warnings, AlphaRepresentation alpha,
        HiddenColourValues hiddenColourValues);
};

} // namespace veltrane
