/*
 * Converts the inspection and its capabilities to and from JSON. Each record has one constexpr
 * table pairing a JSON name with a member pointer, and its toJson and fromJson both go through
 * that table, so the two directions cannot disagree on a name.
 */
#include "VeltraneEngine/sources/SourceInspection.h"

#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

constexpr auto capabilityFields =
    json::fields(json::required("isV1InputFormat", &SourceCapabilities::isV1InputFormat),
                 json::required("canDecodeNatively", &SourceCapabilities::canDecodeNatively),
                 json::required("canEncodeSameFormatNatively", &SourceCapabilities::canEncodeSameFormatNatively),
                 json::required("isDecodableByEngine", &SourceCapabilities::isDecodableByEngine));

// The optional entries are the std::optional members. Determination members are required even when
// the source states nothing, because the missing fact is itself written: an orientation that is
// not present becomes {"status": "notPresent"}. A member added to the struct needs an entry here
// too, or its value is lost on the way through JSON and the defaulted equality can then tell the
// copy from the original.
constexpr auto inspectionFields = json::fields(
    json::required("fileName", &SourceInspection::fileName),
    json::required("fileSizeBytes", &SourceInspection::fileSizeBytes),
    json::required("typeIdentifier", &SourceInspection::typeIdentifier),
    json::optional("format", &SourceInspection::format, imageFormatNames),
    json::required("frameCount", &SourceInspection::frameCount),
    json::required("encodedPixelSize", &SourceInspection::encodedPixelSize),
    json::required("displayPixelSize", &SourceInspection::displayPixelSize),
    json::required("orientation", &SourceInspection::orientation),
    json::required("bitsPerComponent", &SourceInspection::bitsPerComponent),
    json::required("colourModel", &SourceInspection::colourModel),
    json::required("isIndexed", &SourceInspection::isIndexed), json::required("hasAlpha", &SourceInspection::hasAlpha),
    json::required("colourSpaceName", &SourceInspection::colourSpaceName),
    json::required("embeddedProfileName", &SourceInspection::embeddedProfileName),
    json::optional("embeddedICCProfile", &SourceInspection::embeddedICCProfile),
    json::required("isFloatingPoint", &SourceInspection::isFloatingPoint),
    json::required("isHDR", &SourceInspection::isHDR),
    json::required("usesExtendedRange", &SourceInspection::usesExtendedRange),
    json::required("hasGainMap", &SourceInspection::hasGainMap),
    json::required("isWideGamut", &SourceInspection::isWideGamut),
    json::required("hasAncillaryMetadata", &SourceInspection::hasAncillaryMetadata),
    json::required("descriptiveMetadata", &SourceInspection::descriptiveMetadata),
    json::optional("estimatedDecodedBytes", &SourceInspection::estimatedDecodedBytes),
    json::optional("rowDecoderHeldBytes", &SourceInspection::rowDecoderHeldBytes),
    json::required("capabilities", &SourceInspection::capabilities),
    json::required("warnings", &SourceInspection::warnings));

} // namespace

Json SourceCapabilities::toJson() const { return capabilityFields.write(*this); }

// Both name themselves in a refusal as they always did: generically.
SourceCapabilities SourceCapabilities::fromJson(const Json& value) { return capabilityFields.read(value, "value"); }

Json SourceInspection::toJson() const { return inspectionFields.write(*this); }

// Sizes, capabilities and warnings are taken from the JSON and not worked out again from an image.
// A malformed fact keeps its text: bitsPerComponent with status "malformed" and detail "x" comes
// back with that detail and no known value.
SourceInspection SourceInspection::fromJson(const Json& value) { return inspectionFields.read(value, "value"); }

} // namespace veltrane
