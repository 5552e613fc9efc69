#pragma once
// The encoder interface. An encoder is immutable and serves any number of
// conversions at once; encode runs synchronously in the caller's task.

#include <cstdint>
#include <optional>
#include <span>

#include "VeltraneEngine/encoding/EncodedImage.h"
#include "VeltraneEngine/requests/EncoderDescriptor.h"
#include "VeltraneEngine/requests/EncodingSettings.h"

namespace veltrane {

struct PreparedReference;

class ImageEncoding {
public:
    virtual ~ImageEncoding() = default;

    // Never changes during the encoder's life.
    virtual const EncoderDescriptor& descriptor() const = 0;

    // First runs descriptor().validate(settings) and lets its error pass unchanged;
    // observes cancellation; on success the applied encoding names this descriptor
    // and the settings' compression, and search is present only for a searching encoder.
    virtual EncodedImage encode(const PreparedReference& reference, const EncodingSettings& settings) const = 0;

    // The same encoding when it takes at most largestBytes bytes; none when it
    // would take more, for a caller that can only use a smaller one. An encoder
    // that can stop its stream early does, as soon as it grows past the bound;
    // this one encodes whole and compares.
    virtual std::optional<EncodedImage> encodeAtMost(const PreparedReference& reference,
                                                     const EncodingSettings& settings, std::int64_t largestBytes) const
    {
        EncodedImage encoded = encode(reference, settings);
        if (static_cast<std::int64_t>(encoded.data.size()) > largestBytes)
            return std::nullopt;
        return encoded;
    }

    // The chroma samplings a caller may ask for in the settings, the encoder's
    // default first; empty when the encoder offers no choice (and ignores one).
    virtual std::span<const ChromaSubsampling> chromaChoices() const { return {}; }
};

} // namespace veltrane
