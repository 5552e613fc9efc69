#include "VeltraneEngine/metadata/MetadataVerification.h"

namespace veltrane {

Json MetadataVerification::toJson() const
{
    return Json{{"policy", std::string(rawValue(policy))},
                {"unexpected", veltrane::toJson(unexpected)},
                {"missing", veltrane::toJson(missing)},
                {"thumbnailPresent", thumbnailPresent}};
}

MetadataVerification MetadataVerification::fromJson(const Json& value)
{
    json::requireObject(value, "MetadataVerification");
    MetadataVerification verification;
    verification.policy = metadataPolicyNames.read(json::requireMember(value, "policy"));
    verification.unexpected = json::requireArrayOf<MetadataItem>(value, "unexpected", MetadataItem::fromJson);
    verification.missing = json::requireArrayOf<MetadataItem>(value, "missing", MetadataItem::fromJson);
    verification.thumbnailPresent = json::requireBool(value, "thumbnailPresent");
    return verification;
}

} // namespace veltrane
