#include "VeltraneEngine/requests/EncodingSettings.h"

namespace veltrane {

std::optional<double> Compression::quality() const noexcept
{
    if (const auto* lossy = std::get_if<Lossy>(&value))
        return lossy->quality;
    return std::nullopt;
}

Json Compression::toJson() const
{
    if (const auto* lossy = std::get_if<Lossy>(&value))
        return json::writeCase("lossy", Json{{"quality", lossy->quality}});
    return json::writeCase("lossless");
}

Compression Compression::fromJson(const Json& value)
{
    const json::CaseObject c = json::readCase(value, {"lossless", "lossy"});
    if (c.name == "lossy")
        return Compression::lossy(json::requireDouble(c.values, "quality"));
    return Compression::lossless();
}

EncodingSettings EncodingSettings::jpeg(double quality)
{
    return EncodingSettings{ImageFormat::jpeg, Compression::lossy(quality), std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt};
}

const EncodingSettings& EncodingSettings::losslessPNG()
{
    static const EncodingSettings settings{
        ImageFormat::png, Compression::lossless(), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    return settings;
}

Json EncodingSettings::toJson() const
{
    Json object{{"format", veltrane::toJson(format)}, {"compression", compression.toJson()}};
    json::putOptional(object, "encoderID", encoderID);
    json::putOptional(object, "timeBudgetSeconds", timeBudgetSeconds);
    if (metadata)
        object["metadata"] = metadata->toJson();
    if (chroma)
        object["chroma"] = std::string(chromaSubsamplingNames.name(*chroma));
    return object;
}

EncodingSettings EncodingSettings::fromJson(const Json& value)
{
    json::requireObject(value, "EncodingSettings");
    EncodingSettings settings;
    settings.format = imageFormatFromJson(json::requireMember(value, "format"));
    settings.compression = Compression::fromJson(json::requireMember(value, "compression"));
    settings.encoderID = json::optionalString(value, "encoderID");
    settings.timeBudgetSeconds = json::optionalDouble(value, "timeBudgetSeconds");
    if (const Json* metadata = json::optionalMember(value, "metadata"))
        settings.metadata = OutputMetadata::fromJson(*metadata);
    if (const Json* chroma = json::optionalMember(value, "chroma"))
        settings.chroma = chromaSubsamplingNames.read(*chroma);
    return settings;
}

} // namespace veltrane
