/*
 * Turns a conversion request into a set of settled decisions, or refuses it by throwing. validate
 * works as a chain: the effective settings choose the encoder, the encoder's descriptor shapes the
 * preparation plan, and the plan is what the retention and passthrough questions are judged
 * against. The answers gather in the caller's outcome, where later steps read them back, so the
 * steps cannot be freely reordered. The other functions keep no state and work from their
 * arguments alone.
 */
#include "VeltraneApplicationServices/conversion/ValidationStage.h"

#include <cstdint>
#include <string>

#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/foundation/TextJoining.h"
#include "VeltraneEngine/optimisation/PassthroughPlanner.h"
#include "VeltraneEngine/quality/QualityMetrics.h"
#include "VeltraneEngine/sources/ImageDecoder.h"

namespace veltrane::validationStage {

namespace {

using Category = EngineError::Category;

constexpr std::string_view perceptualNeedsLossy = "Perceptual optimisation needs a lossy output format (JPEG or WebP).";
constexpr std::string_view losslessNeedsLossless = "Lossless mode needs lossless compression settings.";
constexpr std::string_view losslessJPEGNeedsPassthrough =
    "JPEG output is lossless only when the source passes through unchanged, and this source cannot.";
constexpr std::string_view byteLimitNotPositive = "The byte limit must be positive.";
constexpr std::string_view extensionMismatch = "Destination file extension does not match the output format.";

// No encoder writes lossless JPEG: the JPEG encoder at its highest quality stands
// in for choosing and planning, and only a passthrough can carry such an output.
EncodingSettings losslessJPEGStandIn(std::optional<std::string> encoderID)
{
    EncodingSettings settings = EncodingSettings::jpeg(1.0);
    settings.encoderID = std::move(encoderID);
    return settings;
}

// What the quality search keeps of its measurement reference for its candidates.
std::int64_t keptSearchReferenceBytes(const PixelSize& canvas)
{
    return qualityMetrics::Reference::keptSampleLabBytes(canvas.width, canvas.height);
}

// Changes ASCII letters only, whatever the locale: "JPG" becomes "jpg", and the bytes of a UTF-8
// letter stay as they are.
std::string lowercased(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace

EncodingSettings effectiveSettings(const ConversionRequest& request, const std::optional<MetadataPlan>& metadataPlan)
{
    EncodingSettings settings = request.encoding;
    // Replaces whatever compression the request held, which is why validate checks a perceptual
    // request's format but not its compression.
    if (request.optimisation.perceptualOptimisation())
        settings.compression = Compression::lossy(1.0);
    // The settings' own time budget wins: 30 seconds there and 60 in the optimisation gives 30.
    if (const auto* lossless = std::get_if<OptimisationRequest::Lossless>(&request.optimisation.value);
        lossless && !settings.timeBudgetSeconds)
        settings.timeBudgetSeconds = lossless->timeBudgetSeconds;
    // Cleared first, so a policy without a metadata plan also leaves the metadata absent instead
    // of keeping the request's.
    settings.metadata.reset();
    if (request.metadata && metadataPlan)
        settings.metadata = metadataPlan->output;
    return settings;
}

void validate(const ConversionRequest& request, const SourceInspection& inspection,
              const std::optional<MetadataPlan>& metadataPlan, const CodecRegistry& registry,
              ValidationOutcome& outcome)
{
    outcome.settings = effectiveSettings(request, metadataPlan);
    const EncodingSettings& settings = outcome.settings;
    const bool perceptual = request.optimisation.perceptualOptimisation().has_value();
    const bool lossless = request.optimisation.isLossless();
    const bool losslessJPEG = lossless && settings.format == ImageFormat::jpeg;

    checkByteLimit(request);
    if (perceptual && settings.format != ImageFormat::jpeg && settings.format != ImageFormat::webp)
        throw EngineError(Category::invalidRequest, std::string(perceptualNeedsLossy),
                          {{"issue", "lossy"}, {"format", std::string(rawValue(settings.format))}});
    if (lossless && !settings.compression.isLossless())
        throw EngineError(Category::invalidRequest, std::string(losslessNeedsLossless), {{"issue", "lossless"}});

    // Must be tested before the plain lossless case, which would ask the registry for a lossless
    // JPEG encoder.
    if (losslessJPEG)
        outcome.encoder = registry.encoder(losslessJPEGStandIn(settings.encoderID));
    else if (lossless)
        outcome.encoder = registry.losslessEncoder(settings);
    else
        outcome.encoder = registry.encoder(settings);

    ImageDecoder::preflight(inspection, request.limits, request.orientation);

    // Needs the encoder chosen above, and must come before the steps below, which dereference the
    // plan. Only a perceptual run passes the callback for the search's reference memory; otherwise
    // an empty one is given.
    outcome.plan =
        preparationPlanner::plan(inspection, request.transform, request.orientation, outcome.encoder->descriptor(),
                                 losslessJPEG ? losslessJPEGStandIn(std::nullopt) : settings, request.limits,
                                 perceptual ? preparationPlanner::KeptMeasurementBytes(keptSearchReferenceBytes)
                                            : preparationPlanner::KeptMeasurementBytes());

    const bool metadataPlanRemoves = metadataPlan && !metadataPlan->output.removed.empty();
    passthroughPlanner::NeverCarried neverCarried;
    if (metadataPlan) {
        neverCarried.provenance = !metadataPlan->inspection.provenance.empty();
        neverCarried.thumbnail = metadataPlan->inspection.hasThumbnail;
    }
    // An unset retention means the question was not asked; Retention::none means it was asked and
    // the source cannot stand in.
    if (mayRetainSource(request)) {
        const auto retention = [&](OrientationPolicy orientation) {
            return passthroughPlanner::retention(inspection, request.transform, *outcome.plan, orientation,
                                                 settings.format, request.metadata, metadataPlanRemoves, neverCarried);
        };
        outcome.retention = retention(request.orientation);
        // A source that only needs turning is kept with its orientation as a tag,
        // which viewers turn by; every retained format keeps it under every policy.
        const auto orientation = inspection.orientation.knownValue();
        // Example: a JPEG with orientation 6 under normalize first gives none, then is asked again
        // as if its tag were to be preserved. If that succeeds, the new retention is stored and
        // the flag set; if not, both stay as they were. Orientation 1 is already upright, so it
        // gets no second try.
        if (*outcome.retention == passthroughPlanner::Retention::none &&
            request.orientation == OrientationPolicy::normalize && orientation && *orientation >= 2 &&
            *orientation <= 8 && keepsOrientationTag(settings.format)) {
            outcome.retention = retention(OrientationPolicy::preserveTag);
            outcome.retainedOrientationTag = *outcome.retention != passthroughPlanner::Retention::none;
        }
    }
    // Assessed even when a byte limit has ruled out retention, and under the requested orientation
    // policy only, without the second try above.
    if (lossless) {
        outcome.passthrough =
            passthroughPlanner::assess(inspection, request.transform, *outcome.plan, request.orientation,
                                       settings.format, request.metadata, metadataPlanRemoves, neverCarried);
        // The other lossless formats go on to their encoder when the source cannot pass through;
        // JPEG has none to fall back on. The assessment is already stored, so its reasons outlive
        // the refusal.
        if (losslessJPEG && !outcome.passthrough->eligible)
            throw EngineError(Category::invalidRequest, std::string(losslessJPEGNeedsPassthrough),
                              {{"issue", "losslessUnavailable"},
                               {"reasons", textJoining::joined(outcome.passthrough->reasons, " ")}});
    }

    checkExtension(request.destination, request.encoding.format);
}

bool keepsOrientationTag(ImageFormat format)
{
    return format == ImageFormat::jpeg || format == ImageFormat::png || format == ImageFormat::webp;
}

bool mayRetainSource(const ConversionRequest& request)
{
    if (request.byteLimit)
        return false;
    if (request.optimisation.isLossless())
        return true;
    const auto perceptual = request.optimisation.perceptualOptimisation();
    return perceptual && perceptual->mode != PerceptualOptimisation::Mode::targetSize;
}

void checkByteLimit(const ConversionRequest& request)
{
    if (request.byteLimit && *request.byteLimit <= 0)
        throw EngineError(Category::invalidRequest, std::string(byteLimitNotPositive),
                          {{"issue", "byteLimit"}, {"limit", numberText::integer(*request.byteLimit)}});
}

void checkExtension(const FileURL& destination, ImageFormat format)
{
    const std::string extension = lowercased(destination.pathExtension());
    const std::string_view expected = preferredExtension(format);
    // "photo.JPEG" arrives here as "jpeg", which is not the preferred "jpg", and is accepted by
    // the second test; no other format has a second spelling.
    if (extension == expected || (format == ImageFormat::jpeg && extension == "jpeg"))
        return;
    throw EngineError(Category::invalidRequest, std::string(extensionMismatch),
                      {{"format", std::string(rawValue(format))}, {"expectedExtension", std::string(expected)}});
}

} // namespace veltrane::validationStage
