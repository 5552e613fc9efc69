#include "VeltraneEngine/sources/SourceInspection.h"

namespace veltrane {

Json SourceCapabilities::toJson() const
{
    return Json{{"isV1InputFormat", isV1InputFormat},
                {"canDecodeNatively", canDecodeNatively},
                {"canEncodeSameFormatNatively", canEncodeSameFormatNatively},
                {"isDecodableByEngine", isDecodableByEngine}};
}

SourceCapabilities SourceCapabilities::fromJson(const Json& value)
{
    json::requireObject(value);
    return SourceCapabilities{
        json::requireBool(value, "isV1InputFormat"), json::requireBool(value, "canDecodeNatively"),
        json::requireBool(value, "canEncodeSameFormatNatively"), json::requireBool(value, "isDecodableByEngine")};
}

Json SourceInspection::toJson() const
{
    Json warningsJson = Json::array();
    for (const EngineWarning& warning : warnings)
        warningsJson.push_back(warning.toJson());
    Json result{
        {"fileName", fileName},
        {"fileSizeBytes", fileSizeBytes},
        {"typeIdentifier", typeIdentifier},
        {"frameCount", frameCount},
        {"encodedPixelSize", encodedPixelSize.toJson()},
        {"displayPixelSize", displayPixelSize.toJson()},
        {"orientation", orientation.toJson()},
        {"bitsPerComponent", bitsPerComponent.toJson()},
        {"colourModel", colourModel.toJson()},
        {"isIndexed", isIndexed},
        {"hasAlpha", hasAlpha.toJson()},
        {"colourSpaceName", colourSpaceName.toJson()},
        {"embeddedProfileName", embeddedProfileName.toJson()},
        {"isFloatingPoint", isFloatingPoint},
        {"isHDR", isHDR},
        {"usesExtendedRange", usesExtendedRange},
        {"hasGainMap", hasGainMap},
        {"isWideGamut", isWideGamut.toJson()},
        {"hasAncillaryMetadata", hasAncillaryMetadata},
        {"descriptiveMetadata", descriptiveMetadata},
        {"capabilities", capabilities.toJson()},
        {"warnings", std::move(warningsJson)},
    };
    if (format)
        result["format"] = veltrane::toJson(*format);
    if (embeddedICCProfile)
        result["embeddedICCProfile"] = embeddedICCProfile->toJson();
    json::putOptional(result, "estimatedDecodedBytes", estimatedDecodedBytes);
    return result;
}

SourceInspection SourceInspection::fromJson(const Json& value)
{
    json::requireObject(value);
    SourceInspection s;
    s.fileName = json::requireString(value, "fileName");
    s.fileSizeBytes = json::requireInteger(value, "fileSizeBytes");
    s.typeIdentifier = json::requireString(value, "typeIdentifier");
    if (const Json* format = json::optionalMember(value, "format"))
        s.format = imageFormatFromJson(*format);
    s.frameCount = json::requireInteger(value, "frameCount");
    s.encodedPixelSize = PixelSize::fromJson(json::requireMember(value, "encodedPixelSize"));
    s.displayPixelSize = PixelSize::fromJson(json::requireMember(value, "displayPixelSize"));
    s.orientation = Determination<std::int64_t>::fromJson(json::requireMember(value, "orientation"));
    s.bitsPerComponent = Determination<std::int64_t>::fromJson(json::requireMember(value, "bitsPerComponent"));
    s.colourModel = Determination<std::string>::fromJson(json::requireMember(value, "colourModel"));
    s.isIndexed = json::requireBool(value, "isIndexed");
    s.hasAlpha = Determination<bool>::fromJson(json::requireMember(value, "hasAlpha"));
    s.colourSpaceName = Determination<std::string>::fromJson(json::requireMember(value, "colourSpaceName"));
    s.embeddedProfileName = Determination<std::string>::fromJson(json::requireMember(value, "embeddedProfileName"));
    if (const Json* profile = json::optionalMember(value, "embeddedICCProfile"))
        s.embeddedICCProfile = ICCProfileSummary::fromJson(*profile);
    s.isFloatingPoint = json::requireBool(value, "isFloatingPoint");
    s.isHDR = json::requireBool(value, "isHDR");
    s.usesExtendedRange = json::requireBool(value, "usesExtendedRange");
    s.hasGainMap = json::requireBool(value, "hasGainMap");
    s.isWideGamut = Determination<bool>::fromJson(json::requireMember(value, "isWideGamut"));
    s.hasAncillaryMetadata = json::requireBool(value, "hasAncillaryMetadata");
    s.descriptiveMetadata = json::requireArrayOf<std::string>(value, "descriptiveMetadata", json::asString);
    s.estimatedDecodedBytes = json::optionalInteger(value, "estimatedDecodedBytes");
    s.capabilities = SourceCapabilities::fromJson(json::requireMember(value, "capabilities"));
    s.warnings = json::requireArrayOf<EngineWarning>(value, "warnings", EngineWarning::fromJson);
    return s;
}

} // namespace veltrane
