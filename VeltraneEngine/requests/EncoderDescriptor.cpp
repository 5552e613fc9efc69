/*
 * Refuses settings an encoder cannot carry out, and turns encoder descriptors into JSON and back.
 * validate compares one EncodingSettings with the descriptor's own format and mode flags and
 * reports a refusal only by throwing, so a plain return means the settings passed. The JSON side
 * runs on one field table that toJson and fromJson share, which keeps the written and the read
 * form in step.
 */
#include "VeltraneEngine/requests/EncoderDescriptor.h"

#include <cmath>

#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

std::string_view rawValue(EncoderDescriptor::Implementation implementation)
{
    return EncoderDescriptor::implementationNames.name(implementation);
}

void EncoderDescriptor::validate(const EncodingSettings& settings) const
{
    // The checks below rely on this throw to leave validate; none of them returns after a refusal.
    // The quality check is therefore reached only with a matching format and an encoder that
    // supports lossy.
    auto refuse = [](const char* message, EngineError::Context context) {
        throw EngineError(EngineError::Category::invalidRequest, message, std::move(context));
    };
    if (settings.format != format)
        refuse("Encoder does not write the requested format.",
               {{"encoder", id}, {"format", std::string(veltrane::rawValue(settings.format))}});
    const std::optional<double> quality = settings.compression.quality();
    // Tests whether a quality is present, not its value: lossy at 0.0 holds a quality and goes on
    // to the lossy checks, while lossless holds none.
    if (!quality) {
        // Only this refusal carries an "issue" entry in its context; the two lossy refusals below
        // differ from each other by message alone.
        if (!supportsLossless)
            refuse("This encoder has no lossless mode.", {{"encoder", id}, {"issue", "lossless"}});
        return;
    }
    if (!supportsLossy)
        refuse("This encoder has no lossy mode.", {{"encoder", id}});
    // NaN fails both comparisons; −0 passes.
    if (!std::isfinite(*quality) || !(*quality >= 0.0 && *quality <= 1.0))
        refuse("Lossy quality must be between 0 and 1.", {{"encoder", id}});
}

namespace {

// A new member needs an entry here as well, or it is dropped on writing and comes back with its
// default, so the copy read back may not equal the original.
constexpr auto descriptorFields = json::fields(
    json::required("id", &EncoderDescriptor::id), json::required("name", &EncoderDescriptor::name),
    json::required("implementation", &EncoderDescriptor::implementation, EncoderDescriptor::implementationNames),
    json::required("version", &EncoderDescriptor::version),
    json::required("format", &EncoderDescriptor::format, imageFormatNames),
    json::required("supportsLossless", &EncoderDescriptor::supportsLossless),
    json::required("supportsLossy", &EncoderDescriptor::supportsLossy),
    json::required("bitDepths", &EncoderDescriptor::bitDepths),
    json::required("supportsAlpha", &EncoderDescriptor::supportsAlpha),
    json::required("supportsGrayscale", &EncoderDescriptor::supportsGrayscale),
    json::required("embedsICCProfile", &EncoderDescriptor::embedsICCProfile),
    json::required("writesOrientationTag", &EncoderDescriptor::writesOrientationTag),
    json::required("maxPixelDimension", &EncoderDescriptor::maxPixelDimension),
    json::required("uncontrolledParameters", &EncoderDescriptor::uncontrolledParameters),
    json::required("internalMemoryFactorLossless", &EncoderDescriptor::internalMemoryFactorLossless),
    json::required("internalMemoryFactorLossy", &EncoderDescriptor::internalMemoryFactorLossy),
    json::required("searchesLosslessCandidates", &EncoderDescriptor::searchesLosslessCandidates),
    json::required("internalMemoryFixedBytesLossless", &EncoderDescriptor::internalMemoryFixedBytesLossless),
    json::optional("internalMemoryFactorLossyOpaque", &EncoderDescriptor::internalMemoryFactorLossyOpaque));

} // namespace

Json EncoderDescriptor::toJson() const { return descriptorFields.write(*this); }

EncoderDescriptor EncoderDescriptor::fromJson(const Json& value)
{
    return descriptorFields.read(value, "EncoderDescriptor");
}

} // namespace veltrane
