#pragma once
// Decides whether a source file can itself become the output, and names the
// encoder recorded for an output that is the source passed through.

#include <optional>

#include "VeltraneEngine/metadata/MetadataPolicy.h"
#include "VeltraneEngine/optimisation/PassthroughAssessment.h"
#include "VeltraneEngine/preparation/PreparationPlanner.h"
#include "VeltraneEngine/requests/EncoderDescriptor.h"
#include "VeltraneEngine/requests/ImageFormat.h"
#include "VeltraneEngine/requests/ResourceLimits.h"
#include "VeltraneEngine/requests/TransformRequest.h"
#include "VeltraneEngine/sources/SourceInspection.h"

namespace veltrane::passthroughPlanner {

// What the source's metadata inspection found that no output carries under any
// policy; the source's own bytes would publish it all the same.
struct NeverCarried {
    bool provenance = false; // Content Credentials
    bool thumbnail = false;  // an embedded EXIF thumbnail
};

inline constexpr const char* provenanceReason =
    "The source carries Content Credentials (C2PA), which outputs never carry.";
inline constexpr const char* thumbnailReason = "The source carries an embedded thumbnail, which outputs never carry.";

// Every check runs; each failing one adds its sentence in a fixed order. An absent
// metadata policy counts as one that is not preserve. metadataPlanRemoves: a
// metadata plan exists and its removed list is not empty. Never fails.
PassthroughAssessment assess(const SourceInspection& inspection, const TransformRequest& request,
                             const PreparationPlan& plan, OrientationPolicy orientation, ImageFormat outputFormat,
                             std::optional<MetadataPolicy> metadataPolicy, bool metadataPlanRemoves,
                             NeverCarried neverCarried = {});

// How the source's own image data can stand for the output the request asks
// for, when no encoding is smaller: not at all (the image checks of assess
// refuse it); as the source's bytes (no check refuses it, the embedded profile
// aside); or with its metadata rewritten (only the metadata checks refuse it:
// descriptive metadata, the plan's removals, Content Credentials, the
// thumbnail). An untagged source counts as fitting unless the request refuses
// untagged sources: kept as it is, it is read as it always was. Never fails.
enum class Retention { none, sourceBytes, metadataRewrite };
[[nodiscard]] Retention retention(const SourceInspection& inspection, const TransformRequest& request,
                                  const PreparationPlan& plan, OrientationPolicy orientation, ImageFormat outputFormat,
                                  std::optional<MetadataPolicy> metadataPolicy, bool metadataPlanRemoves,
                                  NeverCarried neverCarried = {});

EncoderDescriptor encoderDescriptor(ImageFormat format);

inline constexpr const char* passthroughEncoderID = "veltrane.passthrough";

} // namespace veltrane::passthroughPlanner
