#pragma once
// The engine's complete account of one encoded image. Facts a source can fail to
// state, or state wrongly, are Determination values, so that a missing
// statement, an invalid one and a value that cannot be worked out stay distinct
// from a known value.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "VeltraneEngine/colour/ICCProfileSummary.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/foundation/PixelSize.h"
#include "VeltraneEngine/requests/ImageFormat.h"

namespace veltrane {

template <typename T> class Determination {
public:
    enum class Case { known, malformed, notPresent, undetermined };

    static Determination known(T value) { return Determination(Case::known, std::move(value), {}); }
    static Determination malformed(std::string detail)
    {
        return Determination(Case::malformed, std::nullopt, std::move(detail));
    }
    static Determination notPresent() { return Determination(Case::notPresent, std::nullopt, {}); }
    static Determination undetermined() { return Determination(Case::undetermined, std::nullopt, {}); }

    Case kind() const noexcept { return case_; }
    const std::optional<T>& knownValue() const noexcept { return value_; }
    // The stated text of a malformed value; empty for the other cases.
    const std::string& detail() const noexcept { return detail_; }

    friend bool operator==(const Determination&, const Determination&) = default;

    Json toJson() const
    {
        switch (case_) {
        case Case::known:
            return Json{{"status", "known"}, {"value", *value_}};
        case Case::malformed:
            return Json{{"status", "malformed"}, {"detail", detail_}};
        case Case::notPresent:
            return Json{{"status", "notPresent"}};
        case Case::undetermined:
            break;
        }
        return Json{{"status", "undetermined"}};
    }

    // Any status other than the three named ones, "undetermined" included,
    // reads as undetermined.
    static Determination fromJson(const Json& value)
    {
        const std::string status = json::requireString(json::requireObject(value), "status");
        if (status == "known")
            return known(readValue(json::requireMember(value, "value")));
        if (status == "notPresent")
            return notPresent();
        if (status == "malformed")
            return malformed(json::requireString(value, "detail"));
        return undetermined();
    }

private:
    Determination(Case c, std::optional<T> value, std::string detail)
        : case_(c), value_(std::move(value)), detail_(std::move(detail))
    {
    }

    static T readValue(const Json& value)
    {
        if constexpr (std::is_same_v<T, bool>)
            return json::asBool(value);
        else if constexpr (std::is_same_v<T, std::string>)
            return json::asString(value);
        else
            return static_cast<T>(json::asInteger(value));
    }

    Case case_;
    std::optional<T> value_;
    std::string detail_;
};

struct SourceCapabilities {
    bool isV1InputFormat = false;
    bool canDecodeNatively = false;
    bool canEncodeSameFormatNatively = false;
    bool isDecodableByEngine = false;

    friend bool operator==(const SourceCapabilities&, const SourceCapabilities&) = default;

    Json toJson() const;
    static SourceCapabilities fromJson(const Json& value);
};

struct SourceInspection {
    std::string fileName;
    std::int64_t fileSizeBytes = 0;
    std::string typeIdentifier;
    std::optional<ImageFormat> format;
    std::int64_t frameCount = 1;
    PixelSize encodedPixelSize;
    PixelSize displayPixelSize;
    Determination<std::int64_t> orientation = Determination<std::int64_t>::notPresent();
    Determination<std::int64_t> bitsPerComponent = Determination<std::int64_t>::undetermined();
    Determination<std::string> colourModel = Determination<std::string>::undetermined();
    bool isIndexed = false;
    Determination<bool> hasAlpha = Determination<bool>::undetermined();
    Determination<std::string> colourSpaceName = Determination<std::string>::undetermined();
    Determination<std::string> embeddedProfileName = Determination<std::string>::notPresent();
    std::optional<ICCProfileSummary> embeddedICCProfile;
    bool isFloatingPoint = false;
    bool isHDR = false;
    bool usesExtendedRange = false;
    bool hasGainMap = false;
    Determination<bool> isWideGamut = Determination<bool>::undetermined();
    bool hasAncillaryMetadata = false;
    std::vector<std::string> descriptiveMetadata;
    std::optional<std::int64_t> estimatedDecodedBytes;
    // What the format's row decoder holds at once where that is more than a
    // band of rows (a multi-scan JPEG's coefficients, an interlaced PNG's even
    // rows, a tall TIFF strip); absent where it holds only a band.
    std::optional<std::int64_t> rowDecoderHeldBytes;
    SourceCapabilities capabilities;
    std::vector<EngineWarning> warnings;

    friend bool operator==(const SourceInspection&, const SourceInspection&) = default;

    Json toJson() const;
    static SourceInspection fromJson(const Json& value);
};

} // namespace veltrane
