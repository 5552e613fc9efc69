#pragma once
// Decides, before anything is decoded or written, whether a conversion request
// can be carried out as asked: the encoding settings the rest of the conversion
// uses, the encoder, the preflight against the limits, the preparation plan whose
// memory the budget admits, whether a lossless request may pass the source
// through, and the destination's extension. Reads no file and decodes nothing.

#include <optional>

#include "VeltraneApplicationServices/conversion/ConversionRequest.h"
#include "VeltraneApplicationServices/conversion/MetadataStage.h"
#include "VeltraneApplicationServices/publishing/FileURL.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/optimisation/PassthroughAssessment.h"
#include "VeltraneEngine/optimisation/PassthroughPlanner.h"
#include "VeltraneEngine/preparation/PreparationPlanner.h"
#include "VeltraneEngine/requests/EncodingSettings.h"
#include "VeltraneEngine/sources/SourceInspection.h"

namespace veltrane {

// What validation settles for the later stages, filled in as each step ends.
struct ValidationOutcome {
    EncodingSettings settings;      // the effective settings, set before any check
    CodecRegistry::Encoder encoder; // empty until chosen
    std::optional<PreparationPlan> plan;
    std::optional<PassthroughAssessment> passthrough; // lossless optimisation only
    // How the source's image data may stand in for an encoding that is not smaller;
    // only where the optimisation may keep it (validationStage::mayRetainSource).
    std::optional<passthroughPlanner::Retention> retention;
    // The retention keeps the source unturned, its orientation tag saying how to
    // turn it, where the request asked for it upright: the only change asked.
    bool retainedOrientationTag = false;
};

namespace validationStage {

// The request's encoding with a perceptual optimisation's compression (lossy 1.0:
// the search picks the real quality), a lossless optimisation's time budget where
// the settings have none, and the metadata plan's output as the metadata when the
// request names a policy (absent otherwise, whatever the encoding held).
EncodingSettings effectiveSettings(const ConversionRequest& request, const std::optional<MetadataPlan>& metadataPlan);

// Whether the optimisation may publish the source's own image data when its best
// encoding is not smaller than the source: a lossless or perceptual optimisation
// (not one aiming at a target size) with no byte limit. Whether the source fits
// the output is the retention's to say.
[[nodiscard]] bool mayRetainSource(const ConversionRequest& request);

// Whether a retained source of this format keeps its orientation as a tag: the
// JPEG and PNG rewrites write it in an EXIF block, the WebP rewrite in an EXIF
// chunk, and the source's own bytes carry theirs.
[[nodiscard]] bool keepsOrientationTag(ImageFormat format);

// Runs the checks in order and throws EngineError at the first refusal; the
// encoder's, the preflight's and the planner's own errors pass unchanged. The
// outcome keeps what was settled before a refusal, so a refusal after planning
// still leaves the plan for the result.
void validate(const ConversionRequest& request, const SourceInspection& inspection,
              const std::optional<MetadataPlan>& metadataPlan, const CodecRegistry& registry,
              ValidationOutcome& outcome);

// Refuses a byte limit of 0 or less: invalidRequest, "issue" byteLimit.
void checkByteLimit(const ConversionRequest& request);

// Refuses a destination whose extension, in any letter case, is not the format's
// ("jpg" or "jpeg" for JPEG).
void checkExtension(const FileURL& destination, ImageFormat format);

} // namespace validationStage

} // namespace veltrane
