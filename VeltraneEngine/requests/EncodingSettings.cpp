/*
 * Builds encoding settings and converts them, and the compression inside them, to and from JSON.
 * Compression holds one of two alternatives, so it is written by hand as a named case; the flat
 * settings record uses a field table shared by its reader and writer.
 */
#include "VeltraneEngine/requests/EncodingSettings.h"

#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

// Callers read an empty result as lossless. A lossy quality of 0 still comes back as a present
// value, so the two must be told apart by presence, never by comparing with 0.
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
    // Aggregate initialisation is positional: the values must follow the member order in the
    // struct, here format, compression, encoderID, timeBudgetSeconds, metadata, chroma. The
    // quality is stored unchecked.
    return EncodingSettings{ImageFormat::jpeg, Compression::lossy(quality), std::nullopt, std::nullopt, std::nullopt,
                            std::nullopt};
}

const EncodingSettings& EncodingSettings::losslessPNG()
{
    static const EncodingSettings settings{
        ImageFormat::png, Compression::lossless(), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    return settings;
}

namespace {

constexpr auto settingsFields =
    json::fields(json::required("format", &EncodingSettings::format, imageFormatNames),
                 json::required("compression", &EncodingSettings::compression),
                 json::optional("encoderID", &EncodingSettings::encoderID),
                 json::optional("timeBudgetSeconds", &EncodingSettings::timeBudgetSeconds),
                 json::optional("metadata", &EncodingSettings::metadata),
                 json::optional("chroma", &EncodingSettings::chroma, chromaSubsamplingNames));

} // namespace

Json EncodingSettings::toJson() const { return settingsFields.write(*this); }

EncodingSettings EncodingSettings::fromJson(const Json& value) { return settingsFields.read(value, "EncodingSettings"); }

} // namespace veltrane
