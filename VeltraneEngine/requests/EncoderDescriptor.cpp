#include "VeltraneEngine/requests/EncoderDescriptor.h"

#include <cmath>

#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane {

std::string_view rawValue(EncoderDescriptor::Implementation implementation)
{
    return EncoderDescriptor::implementationNames.name(implementation);
}

void EncoderDescriptor::validate(const EncodingSettings& settings) const
{
    auto refuse = [](const char* message, EngineError::Context context) {
        throw EngineError(EngineError::Category::invalidRequest, message, std::move(context));
    };
    if (settings.format != format)
        refuse("Encoder does not write the requested format.",
               {{"encoder", id}, {"format", std::string(veltrane::rawValue(settings.format))}});
    const std::optional<double> quality = settings.compression.quality();
    if (!quality) {
        if (!supportsLossless)
            refuse("This encoder has no lossless mode.", {{"encoder", id}, {"issue", "lossless"}});
        return;
    }
    if (!supportsLossy)
        refuse("This encoder has no lossy mode.", {{"encoder", id}});
    // NaN fails both comparisons; −0 passes.
    if (!std::isfinite(*quality) || !(*quality >= 0.0 && *quality <= 1.0))
        refuse("Lossy quality must be between 0 and 1.", {{"encoder", id}});
}

Json EncoderDescriptor::toJson() const
{
    return Json{
        {"id", id},
        {"name", name},
        {"implementation", std::string(rawValue(implementation))},
        {"version", version},
        {"format", veltrane::toJson(format)},
        {"supportsLossless", supportsLossless},
        {"supportsLossy", supportsLossy},
        {"bitDepths", bitDepths},
        {"supportsAlpha", supportsAlpha},
        {"supportsGrayscale", supportsGrayscale},
        {"embedsICCProfile", embedsICCProfile},
        {"writesOrientationTag", writesOrientationTag},
        {"maxPixelDimension", maxPixelDimension},
        {"uncontrolledParameters", uncontrolledParameters},
        {"internalMemoryFactorLossless", internalMemoryFactorLossless},
        {"internalMemoryFactorLossy", internalMemoryFactorLossy},
        {"searchesLosslessCandidates", searchesLosslessCandidates},
        {"internalMemoryFixedBytesLossless", internalMemoryFixedBytesLossless},
    };
}

EncoderDescriptor EncoderDescriptor::fromJson(const Json& value)
{
    json::requireObject(value, "EncoderDescriptor");
    EncoderDescriptor d;
    d.id = json::requireString(value, "id");
    d.name = json::requireString(value, "name");
    d.implementation = implementationNames.read(json::requireMember(value, "implementation"));
    d.version = json::requireString(value, "version");
    d.format = imageFormatFromJson(json::requireMember(value, "format"));
    d.supportsLossless = json::requireBool(value, "supportsLossless");
    d.supportsLossy = json::requireBool(value, "supportsLossy");
    d.bitDepths = json::requireArrayOf<std::int64_t>(value, "bitDepths", json::asInteger);
    d.supportsAlpha = json::requireBool(value, "supportsAlpha");
    d.supportsGrayscale = json::requireBool(value, "supportsGrayscale");
    d.embedsICCProfile = json::requireBool(value, "embedsICCProfile");
    d.writesOrientationTag = json::requireBool(value, "writesOrientationTag");
    d.maxPixelDimension = json::requireInteger(value, "maxPixelDimension");
    d.uncontrolledParameters = json::requireArrayOf<std::string>(value, "uncontrolledParameters", json::asString);
    d.internalMemoryFactorLossless = json::requireDouble(value, "internalMemoryFactorLossless");
    d.internalMemoryFactorLossy = json::requireDouble(value, "internalMemoryFactorLossy");
    d.searchesLosslessCandidates = json::requireBool(value, "searchesLosslessCandidates");
    d.internalMemoryFixedBytesLossless = json::requireInteger(value, "internalMemoryFixedBytesLossless");
    return d;
}

} // namespace veltrane
