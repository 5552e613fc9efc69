/*
 * Holds an ordered list of encoders and picks one for given encoding settings. Both selection
 * methods scan the list from the front; losslessEncoder hands pinned settings to encoder() and
 * otherwise applies its own preference. A failed selection throws EngineError.
 */
#include "VeltraneEngine/encoding/CodecRegistry.h"

#include "VeltraneEngine/encoding/ImageIOEncoder.h"
#include "VeltraneEngine/encoding/LosslessPNGEncoder.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane {

CodecRegistry::CodecRegistry(std::vector<Encoder> encoders) : encoders_(std::move(encoders)) { }

const CodecRegistry& CodecRegistry::standard()
{
    // A function-local static is initialised on the first call, even when several threads arrive
    // together, and the reference stays valid until program exit.
    static const CodecRegistry registry(
        {ImageIOEncoder::jpeg(), ImageIOEncoder::png(), std::make_shared<const LosslessPNGEncoder>()});
    return registry;
}

std::vector<EncoderDescriptor> CodecRegistry::descriptors() const
{
    std::vector<EncoderDescriptor> result;
    result.reserve(encoders_.size());
    for (const Encoder& encoder : encoders_)
        result.push_back(encoder->descriptor());
    return result;
}

// The result refers to an element of encoders_, so it is valid only as long as the registry; copy
// the shared pointer to keep the encoder longer.
const CodecRegistry::Encoder& CodecRegistry::encoder(const EncodingSettings& settings) const
{
    const std::string format(rawValue(settings.format));
    // A pinned encoder must match both format and ID. Without a match this throws instead of
    // falling back to another encoder of the format.
    if (settings.encoderID) {
        for (const Encoder& encoder : encoders_)
            if (encoder->descriptor().format == settings.format && encoder->descriptor().id == *settings.encoderID)
                return encoder;
        throw EngineError(EngineError::Category::unsupportedFormat,
                          "The requested encoder is not available for this format.",
                          {{"encoder", *settings.encoderID}, {"format", format}});
    }
    for (const Encoder& encoder : encoders_)
        if (encoder->descriptor().format == settings.format)
            return encoder;
    throw EngineError(EngineError::Category::unsupportedFormat, "No encoder is available for this output format.",
                      {{"format", format}});
}

const CodecRegistry::Encoder& CodecRegistry::losslessEncoder(const EncodingSettings& settings) const
{
    if (settings.encoderID)
        return encoder(settings);
    // Remembers the first plain lossless match while the scan goes on, because a later encoder
    // that searches candidates takes precedence: with a plain one first and a searching one
    // second, the second is returned.
    const Encoder* firstLossless = nullptr;
    for (const Encoder& encoder : encoders_) {
        const EncoderDescriptor& descriptor = encoder->descriptor();
        if (descriptor.format != settings.format || !descriptor.supportsLossless)
            continue;
        if (descriptor.searchesLosslessCandidates)
            return encoder;
        if (!firstLossless)
            firstLossless = &encoder;
    }
    if (firstLossless)
        return *firstLossless;
    throw EngineError(EngineError::Category::unsupportedFormat,
                      "No lossless encoder is available for this output format.",
                      {{"format", std::string(rawValue(settings.format))}, {"issue", "losslessUnavailable"}});
}

} // namespace veltrane
