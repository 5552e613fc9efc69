#pragma once
// Everything one conversion needs to turn one source file into one output file.
// A plain value: the service reads it and never changes it, and a preview
// converts a changed copy. Its JSON form is for tools and tests; nothing stores it.

#include <cstdint>
#include <optional>
#include <string>

#include "VeltraneApplicationServices/publishing/FileURL.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/metadata/MetadataPolicy.h"
#include "VeltraneEngine/optimisation/OptimisationRequest.h"
#include "VeltraneEngine/requests/EncodingSettings.h"
#include "VeltraneEngine/requests/ResourceLimits.h"
#include "VeltraneEngine/requests/TransformRequest.h"
#include "VeltraneEngine/verification/PerceptualAssessmentRequest.h"

namespace veltrane {

struct ConversionRequest {
    FileURL source;      // read, never written
    FileURL destination; // the folder and the output's file name
    TransformRequest transform;
    EncodingSettings encoding;
    OrientationPolicy orientation = OrientationPolicy::normalize;
    ResourceLimits limits = ResourceLimits::defaults();
    bool createDestinationDirectory = false;
    OptimisationRequest optimisation;
    // What verification does about perceptual quality unless the optimisation is perceptual.
    PerceptualAssessmentRequest perceptual;
    std::optional<MetadataPolicy> metadata; // no metadata is inspected or planned without one
    bool metadataOnly = false;
    // Compared as text with the source's digest before anything is processed.
    std::optional<std::string> expectedSourceSHA256;
    // The largest output the destination takes, in bytes: an output of any route
    // that is larger is refused before it is staged. Set after construction.
    std::optional<std::int64_t> byteLimit;
    // Publishes nothing rather than an output not smaller than the source, when
    // the optimisation may keep the source and cannot keep it here (the image
    // must be cropped, converted or re-encoded in another format): the result
    // then ends alreadyOptimised. Set after construction.
    bool smallerOnly = false;

    // The fields in order; nothing is checked here, the conversion refuses what
    // does not fit together.
    ConversionRequest(FileURL source, FileURL destination, TransformRequest transform, EncodingSettings encoding,
                      OrientationPolicy orientation, ResourceLimits limits, bool createDestinationDirectory,
                      OptimisationRequest optimisation, PerceptualAssessmentRequest perceptual,
                      std::optional<MetadataPolicy> metadata, bool metadataOnly,
                      std::optional<std::string> expectedSourceSHA256);
    // The same without a metadata policy.
    ConversionRequest(FileURL source, FileURL destination, TransformRequest transform, EncodingSettings encoding,
                      OrientationPolicy orientation, ResourceLimits limits, bool createDestinationDirectory,
                      OptimisationRequest optimisation, PerceptualAssessmentRequest perceptual, bool metadataOnly,
                      std::optional<std::string> expectedSourceSHA256);

    // Field by field in order; URLs by their text.
    friend bool operator==(const ConversionRequest&, const ConversionRequest&) = default;

    // "metadata", "expectedSourceSHA256" and "byteLimit" only when present, "smallerOnly" only when
    // true; every other key always.
    Json toJson() const;
    // Keys in field order, stopping at the first failure: the first seven are
    // required (missing or null fails); the others read as their defaults when
    // missing or null. Unknown keys are ignored; the digest is taken verbatim.
    static ConversionRequest fromJson(const Json& value);
};

} // namespace veltrane
