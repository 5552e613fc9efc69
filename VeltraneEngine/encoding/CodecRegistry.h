#pragma once
// The encoders a conversion may use, in registry order, and the rules that
// choose one for encoding settings. Registry order decides every tie.

#include <memory>
#include <vector>

#include "VeltraneEngine/encoding/ImageEncoding.h"

namespace veltrane {

class CodecRegistry {
public:
    using Encoder = std::shared_ptr<const ImageEncoding>;

    explicit CodecRegistry(std::vector<Encoder> encoders);

    // The system JPEG and PNG encoders, then the lossless PNG encoder; built once.
    static const CodecRegistry& standard();

    const std::vector<Encoder>& encoders() const noexcept { return encoders_; }
    std::vector<EncoderDescriptor> descriptors() const;

    // The pinned encoder of the settings' format, or the first of that format.
    // Throws EngineError(unsupportedFormat) when there is none.
    const Encoder& encoder(const EncodingSettings& settings) const;
    // The pinned encoder, or the first lossless encoder of the format that
    // searches lossless candidates, else the first lossless one.
    const Encoder& losslessEncoder(const EncodingSettings& settings) const;

private:
    std::vector<Encoder> encoders_;
};

} // namespace veltrane
