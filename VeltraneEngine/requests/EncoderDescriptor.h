#pragma once
// The static description of one encoder: what it writes, what it can store, its
// limits and memory allowance, and the check every encoder runs before pixel work.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/requests/EncodingSettings.h"
#include "VeltraneEngine/requests/ImageFormat.h"

namespace veltrane {

struct EncoderDescriptor {
    enum class Implementation {
        operatingSystem, // the system's image I/O encoders
        bundled,         // built on a bundled codec library
        engine,          // the engine's own code
    };
    static constexpr json::EnumNames<Implementation, 3> implementationNames{{{
        {Implementation::operatingSystem, "operatingSystem"},
        {Implementation::bundled, "bundled"},
        {Implementation::engine, "engine"},
    }}};

    std::string id; // lower case; the "encoder" context value of its errors
    std::string name;
    Implementation implementation = Implementation::engine;
    std::string version;
    ImageFormat format = ImageFormat::png;
    bool supportsLossless = false;
    bool supportsLossy = false;
    std::vector<std::int64_t> bitDepths;
    bool supportsAlpha = false;
    bool supportsGrayscale = false;
    bool embedsICCProfile = false;
    bool writesOrientationTag = false;
    std::int64_t maxPixelDimension = 0;
    std::vector<std::string> uncontrolledParameters;
    double internalMemoryFactorLossless = 0;
    double internalMemoryFactorLossy = 0;
    bool searchesLosslessCandidates = false;
    std::int64_t internalMemoryFixedBytesLossless = 0;
    // The lossy factor for an output without alpha, where the encoder needs less
    // than for one with it; absent when both need the same.
    std::optional<double> internalMemoryFactorLossyOpaque;

    // Throws EngineError (invalidRequest) when the settings cannot be honoured:
    // format first, then the mode, then the lossy quality. The encoder pin, time
    // budget and metadata are not examined.
    void validate(const EncodingSettings& settings) const;

    friend bool operator==(const EncoderDescriptor&, const EncoderDescriptor&) = default;

    Json toJson() const;
    static EncoderDescriptor fromJson(const Json& value);
};

std::string_view rawValue(EncoderDescriptor::Implementation implementation);

} // namespace veltrane
