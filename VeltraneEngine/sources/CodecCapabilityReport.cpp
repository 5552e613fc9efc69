/*
 * Works out which image formats can be decoded and encoded from two lists of type identifiers, and
 * converts the result to and from JSON. The platform provider fetches both lists and passes them
 * to make(), which looks up each format's identifier in them. One field table per struct serves
 * both writing and reading, so the JSON keys agree in both directions.
 */
#include "VeltraneEngine/sources/CodecCapabilityReport.h"

#include <algorithm>
#include <unordered_set>

#include "Platform/imageio/ImageTypeIdentifiers.h"
#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

constexpr auto capabilityFields = json::fields(
    json::required("format", &CodecCapability::format, imageFormatNames),
    json::required("provider", &CodecCapability::provider), json::required("canDecode", &CodecCapability::canDecode),
    json::required("canEncode", &CodecCapability::canEncode), json::required("traits", &CodecCapability::traits));

constexpr auto reportFields =
    json::fields(json::required("codecs", &CodecCapabilityReport::codecs),
                 json::required("decodableTypeIdentifiers", &CodecCapabilityReport::decodableTypeIdentifiers),
                 json::required("encodableTypeIdentifiers", &CodecCapabilityReport::encodableTypeIdentifiers));

} // namespace

Json CodecCapability::toJson() const { return capabilityFields.write(*this); }

CodecCapability CodecCapability::fromJson(const Json& value) { return capabilityFields.read(value, "CodecCapability"); }

std::optional<CodecCapability> CodecCapabilityReport::capability(ImageFormat format) const
{
    for (const CodecCapability& codec : codecs)
        if (codec.format == format)
            return codec;
    return std::nullopt;
}

CodecCapabilityReport CodecCapabilityReport::make(std::vector<std::string> decodable,
                                                  std::vector<std::string> encodable, std::string_view provider)
{
    // The sets hold their own copies of the strings, so the lists can later be sorted and moved
    // into the report. Duplicates collapse here but stay in the lists.
    const std::unordered_set<std::string> canRead(decodable.begin(), decodable.end());
    const std::unordered_set<std::string> canWrite(encodable.begin(), encodable.end());
    CodecCapabilityReport report;
    for (ImageFormat format : allImageFormats()) {
        const std::string identifier(uniformTypeIdentifier(format));
        report.codecs.push_back(CodecCapability{format, std::string(provider), canRead.contains(identifier),
                                                canWrite.contains(identifier), traits(format)});
    }
    // Sorting lets reports built from the same identifiers in a different order compare equal: b,
    // a, b becomes a, b, b.
    std::sort(decodable.begin(), decodable.end());
    std::sort(encodable.begin(), encodable.end());
    report.decodableTypeIdentifiers = std::move(decodable);
    report.encodableTypeIdentifiers = std::move(encodable);
    return report;
}

Json CodecCapabilityReport::toJson() const { return reportFields.write(*this); }

CodecCapabilityReport CodecCapabilityReport::fromJson(const Json& value)
{
    return reportFields.read(value, "CodecCapabilityReport");
}

CodecCapabilityReport ImageIOCodecCapabilityProvider::capabilityReport() const
{
    return CodecCapabilityReport::make(platform::imageSourceTypeIdentifiers(),
                                       platform::imageDestinationTypeIdentifiers(), providerName);
}

} // namespace veltrane

std::size_t std::hash<veltrane::CodecCapability>::operator()(const veltrane::CodecCapability& c) const noexcept
{
    std::size_t h = 0;
    // The shifted copies of h make the result depend on the order of the calls, so canDecode alone
    // and canEncode alone normally hash differently.
    auto combine = [&h](std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2); };
    combine(std::hash<std::string_view>{}(veltrane::rawValue(c.format)));
    combine(std::hash<std::string>{}(c.provider));
    // Equal capabilities must hash equal. The defaulted operator== compares every member, so
    // hashing any subset of them keeps that rule.
    for (bool flag : {c.canDecode, c.canEncode, c.traits.supportsAlpha, c.traits.supportsLosslessEncoding,
                      c.traits.supportsLossyEncoding})
        combine(flag ? 1 : 0);
    return h;
}
