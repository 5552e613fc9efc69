#pragma once
// What to encode: the format, lossless or lossy at a quality, and the optional
// encoder pin, time budget, planned metadata and chroma sampling.

#include <optional>
#include <string>
#include <variant>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/metadata/OutputMetadata.h"
#include "VeltraneEngine/requests/ImageFormat.h"

namespace veltrane {

struct Compression {
    struct Lossless {
        friend bool operator==(const Lossless&, const Lossless&) = default;
    };
    // A quality from 0 to 1, 1 the highest; only EncoderDescriptor::validate enforces the range.
    struct Lossy {
        double quality = 0;
        friend bool operator==(const Lossy&, const Lossy&) = default;
    };

    std::variant<Lossless, Lossy> value = Lossless{};

    static Compression lossless() { return Compression{Lossless{}}; }
    static Compression lossy(double quality) { return Compression{Lossy{quality}}; }

    bool isLossless() const noexcept { return std::holds_alternative<Lossless>(value); }
    // The quality of a lossy compression; no value for lossless.
    std::optional<double> quality() const noexcept;

    // Qualities compare as numbers: 0 equals −0, a NaN equals nothing.
    friend bool operator==(const Compression&, const Compression&) = default;

    Json toJson() const;
    static Compression fromJson(const Json& value);
};

// How a lossy encoder that offers the choice samples colour: chroma at half the
// resolution in both directions (4:2:0) or at full resolution (4:4:4).
enum class ChromaSubsampling { yuv420, yuv444 };
inline constexpr json::EnumNames<ChromaSubsampling, 2> chromaSubsamplingNames{{{
    {ChromaSubsampling::yuv420, "yuv420"},
    {ChromaSubsampling::yuv444, "yuv444"},
}}};

struct EncodingSettings {
    ImageFormat format = ImageFormat::png;
    Compression compression = Compression::lossless();
    std::optional<std::string> encoderID;    // pins one encoder by its descriptor id
    std::optional<double> timeBudgetSeconds; // encoders that search use 2 s when absent
    std::optional<OutputMetadata> metadata;  // its XMP packet is embedded when present
    // Only for encoders that offer the choice (ImageEncoding::chromaChoices); the
    // encoder's own default when absent.
    std::optional<ChromaSubsampling> chroma;

    static EncodingSettings jpeg(double quality);
    // Built once on first use.
    static const EncodingSettings& losslessPNG();

    friend bool operator==(const EncodingSettings&, const EncodingSettings&) = default;

    Json toJson() const;
    static EncodingSettings fromJson(const Json& value);
};

} // namespace veltrane
