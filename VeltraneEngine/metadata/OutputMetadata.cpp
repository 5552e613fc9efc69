/*
 * Turns an output's metadata plan into JSON and back through one table of fields shared by both
 * directions.
 */
#include "VeltraneEngine/metadata/OutputMetadata.h"

#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

// Only the packet is optional; the three lists must be present on reading, even when they hold
// nothing.
constexpr auto metadataFields = json::fields(
    json::required("policy", &OutputMetadata::policy, metadataPolicyNames),
    json::optional("xmp", &OutputMetadata::xmp, json::base64), json::required("kept", &OutputMetadata::kept),
    json::required("removed", &OutputMetadata::removed), json::required("notCarried", &OutputMetadata::notCarried));

} // namespace

Json OutputMetadata::toJson() const { return metadataFields.write(*this); }

OutputMetadata OutputMetadata::fromJson(const Json& value) { return metadataFields.read(value, "OutputMetadata"); }

} // namespace veltrane
