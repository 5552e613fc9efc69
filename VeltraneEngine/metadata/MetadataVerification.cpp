/*
 * Turns a verification into JSON and back through one table of fields, which both directions
 * share.
 */
#include "VeltraneEngine/metadata/MetadataVerification.h"

#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

// Each key is tied here to its member once, so a key renamed here changes for writing and reading
// together.
constexpr auto verificationFields =
    json::fields(json::required("policy", &MetadataVerification::policy, metadataPolicyNames),
                 json::required("unexpected", &MetadataVerification::unexpected),
                 json::required("missing", &MetadataVerification::missing),
                 json::required("thumbnailPresent", &MetadataVerification::thumbnailPresent));

} // namespace

Json MetadataVerification::toJson() const { return verificationFields.write(*this); }

MetadataVerification MetadataVerification::fromJson(const Json& value)
{
    return verificationFields.read(value, "MetadataVerification");
}

} // namespace veltrane
