#include "VeltraneEngine/encoding/EncodedImage.h"

namespace veltrane {

Json AppliedEncoding::toJson() const
{
    Json object{
        {"encoder", encoder.toJson()},
        {"compression", compression.toJson()},
        {"parameters", parameters},
        {"iccProfileEmbedded", iccProfileEmbedded},
    };
    json::putOptional(object, "orientationTagWritten", orientationTagWritten);
    if (search)
        object["search"] = search->toJson();
    return object;
}

AppliedEncoding AppliedEncoding::fromJson(const Json& value)
{
    json::requireObject(value, "AppliedEncoding");
    AppliedEncoding applied;
    applied.encoder = EncoderDescriptor::fromJson(json::requireMember(value, "encoder"));
    applied.compression = Compression::fromJson(json::requireMember(value, "compression"));
    const Json& parameters = json::requireObject(json::requireMember(value, "parameters"), "parameters");
    for (const auto& [key, text] : parameters.items())
        applied.parameters.emplace(key, json::asString(text));
    applied.orientationTagWritten = json::optionalInteger(value, "orientationTagWritten");
    applied.iccProfileEmbedded = json::requireBool(value, "iccProfileEmbedded");
    if (const Json* search = json::optionalMember(value, "search"))
        applied.search = CandidateSearchReport::fromJson(*search);
    return applied;
}

} // namespace veltrane
