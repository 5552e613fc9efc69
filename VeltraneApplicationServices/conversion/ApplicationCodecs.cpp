/*
 * Builds the application's encoder list on the first call and returns that same object afterwards.
 */
#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"

#include "VeltraneWebP/LibWebPEncoder.h"

namespace veltrane {

const CodecRegistry& applicationCodecs::registry()
{
    static const CodecRegistry registry = [] {
        // Appending to this separate vector leaves the standard registry's own list unchanged.
        std::vector<CodecRegistry::Encoder> encoders = CodecRegistry::standard().encoders();
        encoders.push_back(std::make_shared<const LibWebPEncoder>(LibWebPEncoder::Options{}));
        return CodecRegistry(std::move(encoders));
    }();
    return registry;
}

} // namespace veltrane
