#pragma once
// Which of the engine's image formats this machine's image I/O can read and
// write, and every type identifier it decodes and encodes.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/requests/ImageFormat.h"

namespace veltrane {

struct CodecCapability {
    ImageFormat format = ImageFormat::jpeg;
    std::string provider;
    bool canDecode = false;
    bool canEncode = false;
    FormatTraits traits;

    friend bool operator==(const CodecCapability&, const CodecCapability&) = default;

    Json toJson() const;
    static CodecCapability fromJson(const Json& value);
};

struct CodecCapabilityReport {
    // One entry per format: jpeg, png, webp, heic, tiff.
    std::vector<CodecCapability> codecs;
    // Sorted ascending.
    std::vector<std::string> decodableTypeIdentifiers;
    std::vector<std::string> encodableTypeIdentifiers;

    // The first entry of codecs for the format, if any.
    std::optional<CodecCapability> capability(ImageFormat format) const;

    // The report for the identifier lists a system gives (in any order,
    // duplicates kept), each format's entry credited to provider.
    static CodecCapabilityReport make(std::vector<std::string> decodable, std::vector<std::string> encodable,
                                      std::string_view provider);

    friend bool operator==(const CodecCapabilityReport&, const CodecCapabilityReport&) = default;

    Json toJson() const;
    static CodecCapabilityReport fromJson(const Json& value);
};

class CodecCapabilityProviding {
public:
    virtual ~CodecCapabilityProviding() = default;
    // Never fails; asks the system afresh on every call.
    virtual CodecCapabilityReport capabilityReport() const = 0;
};

// The provider over the platform image source and destination.
class ImageIOCodecCapabilityProvider final : public CodecCapabilityProviding {
public:
    static constexpr std::string_view providerName = "ImageIO";
    CodecCapabilityReport capabilityReport() const override;
};

} // namespace veltrane

template <> struct std::hash<veltrane::CodecCapability> {
    std::size_t operator()(const veltrane::CodecCapability& capability) const noexcept;
};
