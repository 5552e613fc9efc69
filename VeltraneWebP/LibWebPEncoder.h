#pragma once
// The WebP encoder over libwebp: repacks the prepared reference into 8-bit
// RGBA, codes it lossily or losslessly in memory under the current task's
// cancellation, and attaches the reference's ICC profile and the planned XMP
// packet as "ICCP" and "XMP " chunks. An immutable value: encodings may run at
// once on several threads, each with its own libwebp objects.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/pixels/PlatformImage.h"
#include "VeltraneEngine/encoding/ImageEncoding.h"

namespace veltrane {

class LibWebPEncoder final : public ImageEncoding {
public:
    static constexpr std::string_view identifier = "libwebp";
    // The linked libwebp's encoder version as major.minor.revision.
    static std::string libraryVersion();
    // The effort policy: the lossless preset level for an image of pixelCount
    // pixels, 6 when the estimated time at that level fits the budget (2 s when
    // absent), 0 otherwise and for a budget that is not a number.
    static std::int32_t effortLevel(std::int64_t pixelCount, std::optional<double> timeBudgetSeconds);

    // How every coding of this encoder is done; the defaults are the application's.
    struct Options {
        // libwebp's effort (0 to 6) for lossy coding.
        std::int32_t method = 4;
        // libwebp's exact: the colour under fully transparent pixels is kept.
        bool preserveTransparentColour = true;
        // The sharper RGB to YUV conversion of lossy coding.
        bool sharpYUV = false;
        // The preset level (0 to 9) of every lossless coding; absent to let the
        // effort policy choose per image. A level outside 0 to 9 is refused when encoding.
        std::optional<std::int32_t> losslessLevel;
    };

    // Builds the descriptor, asking libwebp for its version. The settings are
    // not examined here.
    explicit LibWebPEncoder(Options options);

    const EncoderDescriptor& descriptor() const override { return descriptor_; }
    // Checks the settings against the descriptor, refuses what WebP cannot hold,
    // then codes the reference; the applied encoding records every coding
    // setting chosen. Throws EngineError.
    EncodedImage encode(const PreparedReference& reference, const EncodingSettings& settings) const override;

    const Options& options() const noexcept { return options_; }

private:
    // What one encoding reads of the prepared reference and the settings.
    struct PixelRequest {
        const platform::PlatformImage* image = nullptr;
        std::int64_t orientationTag = 1;
        // The description says the reference carries straight alpha.
        bool straightAlpha = false;
        // Lossy quality from 0 to 1; absent for lossless coding.
        std::optional<double> lossyQuality;
        std::optional<double> timeBudgetSeconds;
        // The planned XMP packet, when the settings carry one.
        std::optional<std::span<const std::uint8_t>> xmp;
    };
    struct PixelResult {
        std::vector<std::uint8_t> data;
        std::map<std::string, std::string> parameters;
        bool iccProfileEmbedded = false;
    };
    // Everything an encoding does after the settings have passed the
    // descriptor's check: the refusals of what WebP cannot hold, then the
    // coding and the chunks. Throws EngineError.
    PixelResult encodePixels(const PixelRequest& request) const;

    EncoderDescriptor descriptor_;
    Options options_;
};

} // namespace veltrane
