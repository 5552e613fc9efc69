#pragma once
// Scaled copies of an image and its subject mask, from which the Background
// Removal review draws its previews: the original, the mask as a tint over the
// removed background, the cut-out over a checkerboard, or on a solid colour.
// Immutable after creation, so previews may be rendered from several threads at once.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "Platform/pixels/PlatformImage.h"
#include "VeltraneEngine/foundation/PixelSize.h"
#include "VeltraneEngine/requests/TransformRequest.h"
#include "VeltraneEngine/subject/SubjectMask.h"

namespace veltrane {

class IsolationPreviewSource {
public:
    static constexpr std::string_view notPreparedMessage = "The review preview could not be prepared.";
    static constexpr std::string_view notDrawnMessage = "The review preview could not be drawn.";
    static constexpr std::string_view notEncodedMessage = "The review preview could not be encoded.";

    class Mode {
    public:
        enum class Case { solid, original, maskOverlay, transparent };

        // The cut-out subject on an opaque sRGB colour.
        static Mode solid(RGBColour colour) { return Mode(Case::solid, colour); }
        static Mode original() { return Mode(Case::original, {}); }
        static Mode maskOverlay() { return Mode(Case::maskOverlay, {}); }
        static Mode transparent() { return Mode(Case::transparent, {}); }

        Case kind() const noexcept { return kind_; }
        // The colour of solid; black otherwise.
        const RGBColour& colour() const noexcept { return colour_; }

        friend bool operator==(const Mode&, const Mode&) = default;

    private:
        Mode(Case kind, RGBColour colour) : kind_(kind), colour_(colour) { }
        Case kind_;
        RGBColour colour_;
    };

    // The image matched into 8-bit sRGB with premultiplied alpha and the mask in
    // device grey, both scaled with the three-lobe Lanczos kernel to the preview
    // size: the image's size times the smaller of maxDimension ÷ its longer side
    // and 1 (never enlarged), halves away from zero, each side at least 1.
    // Throws EngineError: internalFailure with the not-prepared message, cancelled.
    IsolationPreviewSource(const platform::PlatformImage& image, const SubjectMask& mask, std::int64_t maxDimension);

    const platform::PlatformImage& image() const noexcept { return image_; }
    const platform::PlatformImage& mask() const noexcept { return mask_; }
    const PixelSize& previewSize() const noexcept { return previewSize_; }

    // The preview of the mode as an 8-bit RGBA PNG of the preview size, straight
    // alpha. Throws EngineError(internalFailure) with the not-drawn or not-encoded message.
    std::vector<std::uint8_t> renderPreview(const Mode& mode) const;

    // The grey image with every sample replaced by 255 minus itself; nothing
    // when it is not an 8-bit grey image or the new one cannot be made.
    static std::optional<platform::PlatformImage> invertedMask(const platform::PlatformImage& mask);

    // The checkerboard square side of the transparent preview.
    static std::int64_t checkerSquare(std::int64_t previewWidth) noexcept
    {
        return previewWidth < 640 ? 8 : previewWidth / 80;
    }

    struct Prepared; // construction detail
    explicit IsolationPreviewSource(Prepared&& prepared);

private:
    platform::PlatformImage image_;
    platform::PlatformImage mask_;
    PixelSize previewSize_;
};

} // namespace veltrane
