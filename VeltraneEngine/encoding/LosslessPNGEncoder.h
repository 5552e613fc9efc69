#pragma once
// The engine's lossless PNG encoder: a search in which the system's PNG encoder
// competes with files of the engine's own PNG writer (several representations,
// row filters, deflate strategies and memory levels, and the forms that keep
// every pixel: a palette, no alpha where all is opaque, 8 bits where 16 carry no
// more, grey where every pixel of an sRGB image is neutral). Each representation
// under each filter is estimated with one quick stream; the slow passes go to a
// fixed number of the best estimates, so what is tried depends on the pixels
// alone, never on load; the time budget, scaled and spent on processor time, is
// only a safety stop. A writer file wins only after it decodes back to exactly
// the prepared pixels and profile.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Platform/pixels/PlatformImage.h"
#include "VeltraneEngine/encoding/ImageEncoding.h"
#include "VeltraneEngine/encoding/ImageIOEncoder.h"

namespace veltrane {

class LosslessPNGEncoder final : public ImageEncoding {
public:
    static constexpr std::string_view identifier = "veltrane.png-lossless";
    static constexpr double defaultTimeBudgetSeconds = 2.0;

    // The default encoder: its descriptor and the system PNG encoder as baseline.
    LosslessPNGEncoder();
    LosslessPNGEncoder(EncoderDescriptor descriptor, std::shared_ptr<const ImageEncoding> baseline);

    const EncoderDescriptor& descriptor() const override { return descriptor_; }
    const std::shared_ptr<const ImageEncoding>& baseline() const noexcept { return baseline_; }
    EncodedImage encode(const PreparedReference& reference, const EncodingSettings& settings) const override;

    // The system's sRGB profile bytes when a PNG with an sRGB chunk decodes back
    // to exactly them; computed once per process.
    static const std::optional<std::vector<std::uint8_t>>& sRGBProfile();
    // True when the PNG bytes decode to the reference's pixels and profile exactly
    // (8-bit samples read for a 16-bit reference count as v × 257; a grey file of
    // an RGB reference counts when its grey space renders the RGB space's neutrals
    // and every pixel reads back as the reference's neutral).
    // Throws only on cancellation.
    static bool isExactCopy(std::span<const std::uint8_t> png, const platform::PlatformImage& reference);

private:
    EncoderDescriptor descriptor_;
    std::shared_ptr<const ImageEncoding> baseline_;
};

} // namespace veltrane
