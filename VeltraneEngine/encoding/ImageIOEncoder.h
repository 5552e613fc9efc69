#pragma once
// The system's JPEG and PNG encoders ("imageio.jpeg", "imageio.png"): one image
// written through the platform image destination with the lossy quality, the
// orientation tag, the colour profile and the planned XMP packet.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "VeltraneEngine/encoding/ImageEncoding.h"

namespace veltrane {

class ImageIOEncoder final : public ImageEncoding {
public:
    static constexpr std::string_view jpegIdentifier = "imageio.jpeg";
    static constexpr std::string_view pngIdentifier = "imageio.png";

    // Called on the encoding thread with each row's index just before the row is
    // written: for tests that act at a chosen moment inside a write (request a
    // stop, hold the encoder there). The built-in encoders have none.
    using RowObserver = std::function<void(std::int64_t row)>;

    explicit ImageIOEncoder(EncoderDescriptor descriptor, RowObserver rowObserver = {});

    // The built-in encoders, each built once.
    static const std::shared_ptr<const ImageIOEncoder>& jpeg();
    static const std::shared_ptr<const ImageIOEncoder>& png();
    // jpeg() then png().
    static const std::vector<std::shared_ptr<const ImageEncoding>>& builtIn();

    const EncoderDescriptor& descriptor() const override { return descriptor_; }
    EncodedImage encode(const PreparedReference& reference, const EncodingSettings& settings) const override;
    // A JPEG stream stops as soon as it grows past the bound; PNG is encoded whole.
    std::optional<EncodedImage> encodeAtMost(const PreparedReference& reference, const EncodingSettings& settings,
                                             std::int64_t largestBytes) const override;
    // JPEG: 4:2:0 (the default) or 4:4:4; PNG: none.
    std::span<const ChromaSubsampling> chromaChoices() const override;

private:
    std::optional<EncodedImage> encodeWithin(const PreparedReference& reference, const EncodingSettings& settings,
                                             std::optional<std::int64_t> largestBytes) const;

    EncoderDescriptor descriptor_;
    RowObserver rowObserver_;
};

} // namespace veltrane
