#include "VeltraneApplicationServices/conversion/EncodingStage.h"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/JpegQuantisation.h"
#include "Platform/system/PlatformError.h"
#include "Platform/system/ThreadProcessorClock.h"
#include "VeltraneApplicationServices/conversion/MetadataStage.h"
#include "VeltraneApplicationServices/conversion/SourceStage.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/optimisation/LosslessReport.h"
#include "VeltraneEngine/optimisation/PassthroughPlanner.h"
#include "VeltraneEngine/optimisation/PerceptualSearch.h"
#include "VeltraneEngine/sources/ImageDecoder.h"

namespace veltrane::encodingStage {

namespace {

using Category = EngineError::Category;

constexpr std::string_view byteLimitNotMetMessage = "The byte limit cannot be met at passing quality.";
// The code of the warning that an encoder's best candidate was published although it missed its policy.
constexpr std::string_view qualityPolicyMissed = "qualityPolicyMissed";

std::int64_t byteCount(const EncodedImage& image) { return static_cast<std::int64_t>(image.data.size()); }

// The search's selection; none when maximum quality's one candidate grew past
// usefulBelow − 1 bytes and was stopped, unjudged.
std::optional<EncodedImage> searched(const ValidationOutcome& validation, const PreparedReference& reference,
                                     const PerceptualOptimisation& optimisation, ConversionResult& result,
                                     std::optional<QualityAssessment>* selectedAssessment,
                                     std::optional<std::int64_t> usefulBelow)
{
    PerceptualSearchResult found =
        perceptualSearch::search(reference, *validation.encoder, validation.settings.format, optimisation,
                                 validation.settings.encoderID, validation.settings.metadata,
                                 platform::threadProcessorClock::used, perceptualSearch::Judging::lazy, usefulBelow);
    result.perceptualSearch = found.report;
    if (found.stoppedAtBound)
        return std::nullopt;
    if (!found.selected) {
        const PerceptualSearchReport& report = found.report;
        // The stop reason tells a spent budget apart from a policy no quality could meet.
        throw EngineError(
            Category::qualityConflict, report.message,
            {{"outcome", std::string(rawValue(report.outcome))},
             {"bestPassingBytes", report.bestPassingBytes ? numberText::integer(*report.bestPassingBytes) : "none"},
             {"stopReason", std::string(rawValue(report.stopReason))}});
    }
    // Maximum quality's best candidate published although it missed the policy: said with the checks it missed.
    if (perceptualSearch::selectedBelowPolicy(found.report))
        result.warnings.push_back({EngineWarning::Code{std::string(qualityPolicyMissed)}, found.report.message});
    if (selectedAssessment)
        *selectedAssessment = std::move(found.assessment);
    return std::move(*found.selected);
}

} // namespace

EncodedImage passthroughEncoding(std::vector<std::uint8_t> sourceBytes, const SourceInspection& inspection,
                                 ImageFormat format, const std::optional<EncodedImage>& candidate)
{
    EncodedImage output;
    output.data = std::move(sourceBytes);
    output.applied.encoder = passthroughPlanner::encoderDescriptor(format);
    output.applied.compression = Compression::lossless();
    output.applied.parameters = {{"route", "passthrough"}};
    if (candidate) {
        output.applied.parameters.emplace("bestEncodedCandidateBytes", numberText::integer(byteCount(*candidate)));
        output.applied.search = candidate->applied.search;
    }
    if (const auto& orientation = inspection.orientation.knownValue(); orientation && *orientation != 1)
        output.applied.orientationTagWritten = *orientation;
    output.applied.iccProfileEmbedded = inspection.embeddedICCProfile.has_value();
    return output;
}

namespace {

// The source's own bytes, read once however often a retention asks for them,
// and its metadata-only rewrite, made at most once: the image data kept byte
// for byte, the same pixels, or none (and none when the rewrite is refused).
// Where the source was decoded whole before it was prepared, or its caller
// checks it, its pixels are taken to decode (the caller's check); otherwise a
// source whose pixels do not decode is refused with the decoder's damage error
// before its rewrite is judged. Cancellation passes.
class SourceRetention {
public:
    using SourceCheck = metadataStage::SourceCheck;

    SourceRetention(const ConversionRequest& request, const SourceInspection& inspection, std::string_view sourceSHA256,
                    const MetadataPlan* metadataPlan, SourceCheck check = SourceCheck::byCaller,
                    platform::SharedBytes source = nullptr)
        : request_(request), inspection_(inspection), sourceSHA256_(sourceSHA256), metadataPlan_(metadataPlan),
          check_(check), source_(std::move(source))
    {
    }

    const platform::SharedBytes& source()
    {
        if (!source_)
            source_ = sourceStage::readUnchanged(request_.source, sourceSHA256_);
        return source_;
    }

    // The rewrite when it is no larger than `largest`; its comparisons are
    // made only for a rewrite of a size that could be used.
    const std::vector<std::uint8_t>* rewrite(std::int64_t largest)
    {
        if (!rewritten_ && !refused_) {
            // Opened over the source's bytes as read, not over a copy of
            // them, which a source of megabytes of metadata would hold once more.
            std::shared_ptr<const platform::ImageSource> image;
            try {
                image = platform::ImageSource::create(source());
            } catch (const platform::PlatformError&) {
            }
            if (image && check_ == SourceCheck::first) {
                const std::string& type = image->typeIdentifier();
                if (type == platform::typeIdentifier::jpeg || type == platform::typeIdentifier::png)
                    ImageDecoder::checkFrame0(type, image->data());
            }
            if (image)
                rewritten_ = rewriteKeeping(*image, Pictures::asListed);
            // A JPEG whose multi-picture index cannot be followed, or with data
            // between the pictures it lists, is rewritten as its first picture
            // alone: no encoding of its pixels keeps more of it either.
            if (image && !rewritten_ && structureRefused_ && image->typeIdentifier() == platform::typeIdentifier::jpeg) {
                pictures_ = Pictures::firstAlone;
                rewritten_ = rewriteKeeping(*image, pictures_);
            }
            refused_ = !rewritten_;
        }
        if (!rewritten_ || static_cast<std::int64_t>(rewritten_->size()) > largest)
            return nullptr;
        // Frame 0 of the source is known to decode by now, or its caller's check will say it does not.
        if (!faithful_)
            faithful_ =
                metadataRewriter::comparePayload(*source(), *rewritten_, inspection_.typeIdentifier, pictures_) ==
                    PayloadComparison::identical &&
                metadataRewriter::pixelsIdentical(*source(), *rewritten_, metadataRewriter::FirstDecodes::checked);
        return *faithful_ ? &*rewritten_ : nullptr;
    }

    std::vector<std::uint8_t> takeRewrite() { return std::move(*rewritten_); }

private:
    using Pictures = metadataRewriter::Pictures;

    // The rewrite, or none where it is refused; a refusal of the file's
    // structure is noted. Cancellation passes.
    std::optional<std::vector<std::uint8_t>> rewriteKeeping(const platform::ImageSource& image, Pictures pictures)
    {
        try {
            return metadataRewriter::rewriteMetadata(image, metadataPlan_->output, metadataRewriter::Formats::withWebP,
                                                     nullptr, pictures);
        } catch (const EngineError& error) {
            if (error.category() == Category::cancelled)
                throw;
            structureRefused_ = metadataRewriter::refusesTheFile(error);
            return std::nullopt;
        }
    }

    const ConversionRequest& request_;
    const SourceInspection& inspection_;
    std::string_view sourceSHA256_;
    const MetadataPlan* metadataPlan_;
    SourceCheck check_;
    platform::SharedBytes source_;
    std::optional<std::vector<std::uint8_t>> rewritten_;
    bool refused_ = false;
    bool structureRefused_ = false;
    Pictures pictures_ = Pictures::asListed;
    std::optional<bool> faithful_;
};

// The metadata-only rewrite recorded as an output, as the metadata-only route records it.
EncodedImage rewrittenEncoding(std::vector<std::uint8_t> data, const SourceInspection& inspection, ImageFormat format,
                               const EncodedImage& candidate, std::int64_t candidateBytes)
{
    EncodedImage output;
    output.data = std::move(data);
    output.applied.encoder = metadataStage::metadataOnlyEncoding(format);
    output.applied.compression = Compression::lossless();
    output.applied.parameters = {{"route", "metadataOnly"},
                                 {"bestEncodedCandidateBytes", numberText::integer(candidateBytes)}};
    output.applied.search = candidate.applied.search;
    if (const auto& orientation = inspection.orientation.knownValue(); orientation && *orientation != 1)
        output.applied.orientationTagWritten = *orientation;
    // A profile inspection judged damaged is not carried: the output reads as sRGB.
    output.applied.iccProfileEmbedded = inspection.embeddedICCProfile.has_value();
    return output;
}

// What an optimisation publishes in place of its candidate: the source's own
// bytes or its metadata-only rewrite.
struct Retained {
    MetadataReport::Route route = MetadataReport::Route::passthrough;
    EncodedImage output;
};

// Whether the source's metadata-only rewrite is among what the request allows:
// the validation lets the source's image data be kept, there is a plan, and
// the format is one the rewrite rebuilds (JPEG, PNG, still WebP).
bool mayRewrite(const ValidationOutcome& validation, const MetadataPlan* metadataPlan)
{
    using Retention = passthroughPlanner::Retention;
    const ImageFormat format = validation.settings.format;
    return validation.retention && *validation.retention != Retention::none && metadataPlan &&
           (format == ImageFormat::jpeg || format == ImageFormat::png || format == ImageFormat::webp);
}

// The smallest faithful file among what the request allows: the candidate;
// the source's own bytes, where sourceAllowed (the policy removes nothing, or
// the lossless passthrough is eligible); and, where mayRewrite, its
// metadata-only rewrite, tried whatever the candidate's size (but not against
// the source's own bytes under preserve). A tie goes to the source's own
// pixels, its bytes before its rewrite. Where the request asks only for a
// smaller file, the rewrite must be no larger than the source. None when the
// candidate stands. candidateBytes is the candidate's size, or any size no
// larger that is at least the bound a stopped candidate grew past: the
// choice is then the same.
std::optional<Retained> smallestFaithful(const ConversionRequest& request, const ValidationOutcome& validation,
                                         const SourceInspection& inspection, const MetadataPlan* metadataPlan,
                                         SourceRetention& retention, const EncodedImage& candidate,
                                         std::int64_t candidateBytes, bool sourceAllowed)
{
    const ImageFormat format = validation.settings.format;
    const bool trySource = sourceAllowed && candidateBytes >= inspection.fileSizeBytes;
    // Under preserve the source's own bytes, where they may stand, are kept over a
    // rewrite, which would leave out what it cannot carry (comments, unknown chunks).
    const bool tryRewrite =
        mayRewrite(validation, metadataPlan) && !(trySource && metadataPlan->output.policy == MetadataPolicy::preserve);
    if (!trySource && !tryRewrite)
        return std::nullopt;

    const std::int64_t sourceBytes = static_cast<std::int64_t>(retention.source()->size());
    // The rewrite must be smaller than the source's own bytes to displace them, and no larger than the candidate.
    std::int64_t largest = trySource ? sourceBytes - 1 : candidateBytes;
    if (request.smallerOnly)
        largest = std::min(largest, sourceBytes);
    if (tryRewrite && retention.rewrite(largest))
        return Retained{MetadataReport::Route::metadataOnly,
                        rewrittenEncoding(retention.takeRewrite(), inspection, format, candidate, candidateBytes)};
    if (trySource) {
        const platform::SharedBytes& source = retention.source();
        EncodedImage output = passthroughEncoding(std::vector<std::uint8_t>(source->begin(), source->end()), inspection,
                                                  format, candidate);
        output.applied.parameters.insert_or_assign("bestEncodedCandidateBytes", numberText::integer(candidateBytes));
        return Retained{MetadataReport::Route::passthrough, std::move(output)};
    }
    return std::nullopt;
}

// The size below which maximum quality's candidate could still be published
// (smallestFaithful publishes no candidate at least this large): the size of
// the rewrite, which wins a tie, and, where the source's own bytes may stand,
// the source's, since a candidate at least as large gives way to them. Under
// preserve, the source's alone: there a candidate as large as the rewrite but
// smaller than the source would give way to the rewrite, and one at least as
// large as the source to the source, so the candidate must be made up to the
// source's size to know which. None when nothing bounds it: it is made whole.
std::optional<std::int64_t> usefulCandidateBelow(const ConversionRequest& request, const ValidationOutcome& validation,
                                                 const SourceInspection& inspection, const MetadataPlan* metadataPlan,
                                                 SourceRetention& retention, bool sourceAllowed)
{
    std::optional<std::int64_t> bound;
    if (sourceAllowed)
        bound = inspection.fileSizeBytes;
    if (!mayRewrite(validation, metadataPlan) ||
        (sourceAllowed && metadataPlan->output.policy == MetadataPolicy::preserve))
        return bound;
    const std::int64_t sourceBytes = static_cast<std::int64_t>(retention.source()->size());
    if (const std::vector<std::uint8_t>* rewrite =
            retention.rewrite(request.smallerOnly ? sourceBytes : std::numeric_limits<std::int64_t>::max())) {
        const auto rewriteBytes = static_cast<std::int64_t>(rewrite->size());
        bound = bound ? std::min(*bound, rewriteBytes) : rewriteBytes;
    }
    return bound;
}

// An encoded output is one picture: what preserve keeps of a source's other
// pictures (a multi-picture JPEG's) is not carried into it.
void encodedPictureOnly(MetadataReport& report)
{
    const auto otherPicture = [](const MetadataItem& item) { return item.picture.has_value(); };
    std::copy_if(report.kept.begin(), report.kept.end(), std::back_inserter(report.notCarried), otherPicture);
    std::erase_if(report.kept, otherPicture);
}

} // namespace

EncodedImage encode(const ConversionRequest& request, const ValidationOutcome& validation,
                    const PreparedReference& reference, const SourceInspection& inspection,
                    std::string_view sourceSHA256, ConversionResult& result,
                    std::optional<QualityAssessment>* selectedAssessment, const MetadataPlan* metadataPlan)
{
    using Retention = passthroughPlanner::Retention;
    const bool policyRemovesNothing = validation.retention == Retention::sourceBytes;
    if (const auto optimisation = request.optimisation.perceptualOptimisation()) {
        SourceRetention retention(request, inspection, sourceSHA256, metadataPlan);
        // Maximum quality's one candidate is the largest encoding there is and
        // mostly gives way to the source's rewrite: the rewrite is made first,
        // and the candidate is stopped, unjudged, once it could not be published.
        std::optional<std::int64_t> usefulBelow;
        if (optimisation->mode == PerceptualOptimisation::Mode::maximumQuality)
            usefulBelow =
                usefulCandidateBelow(request, validation, inspection, metadataPlan, retention, policyRemovesNothing);
        std::optional<EncodedImage> selected =
            searched(validation, reference, *optimisation, result, selectedAssessment, usefulBelow);
        const EncodedImage unfinished;
        const EncodedImage& candidate = selected ? *selected : unfinished;
        // A stopped candidate is at least the bound, which chooses as its own size would.
        const std::int64_t candidateBytes = selected ? byteCount(*selected) : *usefulBelow;
        if (auto retained = smallestFaithful(request, validation, inspection, metadataPlan, retention, candidate,
                                             candidateBytes, policyRemovesNothing)) {
            result.retainedSource = RetainedSource{retained->route, inspection.fileSizeBytes, candidateBytes};
            // The search's measurement was of the candidate, not of what is published.
            if (selectedAssessment)
                selectedAssessment->reset();
            return std::move(retained->output);
        }
        if (!selected)
            throw EngineError(Category::internalFailure, "A stopped candidate left nothing to publish.");
        return std::move(*selected);
    }

    const bool lossless = request.optimisation.isLossless();
    const bool losslessJPEG = lossless && validation.settings.format == ImageFormat::jpeg;
    std::optional<EncodedImage> candidate;
    if (!losslessJPEG)
        candidate = validation.encoder->encode(reference, validation.settings);
    if (!lossless)
        return std::move(*candidate);

    if (!validation.passthrough)
        throw EngineError(Category::internalFailure, "A lossless conversion has no passthrough assessment.");
    const PassthroughAssessment& assessment = *validation.passthrough;
    if (candidate) {
        const std::int64_t bytes = byteCount(*candidate);
        SourceRetention retention(request, inspection, sourceSHA256, metadataPlan);
        if (auto retained = smallestFaithful(request, validation, inspection, metadataPlan, retention, *candidate,
                                             bytes, assessment.eligible || policyRemovesNothing)) {
            const auto route = retained->route == MetadataReport::Route::metadataOnly
                                   ? LosslessReport::Route::metadataOnly
                                   : LosslessReport::Route::passthrough;
            result.lossless =
                LosslessReport(route, assessment, inspection.fileSizeBytes, byteCount(retained->output), bytes, false);
            result.retainedSource = RetainedSource{retained->route, inspection.fileSizeBytes, bytes};
            return std::move(retained->output);
        }
        result.lossless =
            LosslessReport(LosslessReport::Route::encoded, assessment, inspection.fileSizeBytes, bytes, bytes, false);
        return std::move(*candidate);
    }

    // Lossless JPEG: the source's own bytes, which nothing was encoded against.
    const platform::SharedBytes source = sourceStage::readUnchanged(request.source, sourceSHA256);
    EncodedImage output = passthroughEncoding(std::vector<std::uint8_t>(source->begin(), source->end()), inspection,
                                              validation.settings.format, candidate);
    result.lossless = LosslessReport(LosslessReport::Route::passthrough, assessment, inspection.fileSizeBytes,
                                     byteCount(output), 0, true);
    return output;
}

bool rewriteOutrunsMaximumQuality(const ConversionRequest& request, const ValidationOutcome& validation,
                                  const SourceInspection& inspection, const MetadataPlan* metadataPlan,
                                  std::span<const std::uint8_t> sourceHeaders)
{
    const auto optimisation = request.optimisation.perceptualOptimisation();
    if (!optimisation || optimisation->mode != PerceptualOptimisation::Mode::maximumQuality ||
        validation.settings.format != ImageFormat::jpeg || inspection.format != ImageFormat::jpeg ||
        inspection.frameCount != 1 || !validation.encoder || !mayRewrite(validation, metadataPlan))
        return false;
    // Under preserve the source's own bytes, where they may stand, are kept over the rewrite.
    if (validation.retention == passthroughPlanner::Retention::sourceBytes &&
        metadataPlan->output.policy == MetadataPolicy::preserve)
        return false;
    const std::optional<platform::JpegQuantisation> source = platform::JpegQuantisation::read(sourceHeaders);
    if (!source)
        return false;
    // The search asks for whole chroma at its highest quality wherever the encoder offers it.
    const std::span<const ChromaSubsampling> choices = validation.encoder->chromaChoices();
    const bool candidateKeepsChroma =
        std::find(choices.begin(), choices.end(), ChromaSubsampling::yuv444) != choices.end();
    // A candidate with chroma halved both ways would throw away what a source
    // with finer chroma keeps, and might then be the smaller.
    if (!candidateKeepsChroma && source->components > 1 && !source->chromaHalvedBothWays)
        return false;
    // The highest quality quantises every coefficient by one: it keeps all the
    // source's coded detail and codes the decoder's rounding besides, so it is
    // larger than a source that quantised more coarsely or sampled less chroma.
    return source->stepsAboveOne || (source->subsampledChroma && candidateKeepsChroma);
}

std::optional<EncodedImage> rewriteInsteadOfMaximumQuality(const ConversionRequest& request,
                                                           const ValidationOutcome& validation,
                                                           const SourceInspection& inspection,
                                                           std::string_view sourceSHA256,
                                                           platform::SharedBytes wholeSource, ConversionResult& result,
                                                           const MetadataPlan& metadataPlan,
                                                           metadataStage::SourceCheck check)
{
    const auto optimisation = request.optimisation.perceptualOptimisation();
    if (!optimisation || !validation.encoder)
        throw EngineError(Category::internalFailure, "Only a maximum-quality search keeps the source untried.");
    SourceRetention retention(request, inspection, sourceSHA256, &metadataPlan, check, std::move(wholeSource));
    // As smallestFaithful chooses against a candidate larger than anything kept.
    const auto sourceBytes = static_cast<std::int64_t>(retention.source()->size());
    const bool sourceAllowed = validation.retention == passthroughPlanner::Retention::sourceBytes;
    std::int64_t largest = sourceAllowed ? sourceBytes - 1 : std::numeric_limits<std::int64_t>::max();
    if (request.smallerOnly)
        largest = std::min(largest, sourceBytes);
    const std::vector<std::uint8_t>* rewrite = retention.rewrite(largest);
    if (!rewrite)
        return std::nullopt;
    const auto rewriteBytes = static_cast<std::int64_t>(rewrite->size());
    EncodedImage output = rewrittenEncoding(retention.takeRewrite(), inspection, validation.settings.format,
                                            EncodedImage{}, rewriteBytes);
    result.perceptualSearch =
        perceptualSearch::untriedAgainstCoarserSource(*optimisation, validation.encoder->descriptor());
    result.retainedSource = RetainedSource{MetadataReport::Route::metadataOnly, inspection.fileSizeBytes, rewriteBytes};
    return output;
}

void checkByteLimit(const ConversionRequest& request, std::int64_t outputBytes)
{
    if (request.byteLimit && outputBytes > *request.byteLimit)
        throw EngineError(Category::qualityConflict, std::string(byteLimitNotMetMessage),
                          {{"issue", "byteLimit"},
                           {"outputBytes", numberText::integer(outputBytes)},
                           {"limit", numberText::integer(*request.byteLimit)}});
}

bool tookPassthrough(const ConversionResult& result)
{
    return (result.lossless && result.lossless->route == LosslessReport::Route::passthrough) ||
           (result.retainedSource && result.retainedSource->route == MetadataReport::Route::passthrough);
}

bool rewroteSource(const ConversionResult& result)
{
    return result.retainedSource && result.retainedSource->route == MetadataReport::Route::metadataOnly;
}

bool writesNothing(const ConversionRequest& request, const ConversionResult& result)
{
    if (!request.smallerOnly || !validationStage::mayRetainSource(request) || !result.source ||
        !result.encodedByteCount || result.retainedSource || tookPassthrough(result))
        return false;
    return *result.encodedByteCount >= result.source->fileSizeBytes;
}

void recordOutcome(const EncodedImage& output, const std::optional<MetadataPlan>& metadataPlan,
                   ConversionResult& result)
{
    result.encoding = output.applied;
    result.encodedByteCount = byteCount(output);
    const bool passthrough = tookPassthrough(result);
    if (metadataPlan) {
        const OutputMetadata& planned = metadataPlan->output;
        MetadataReport report;
        report.policy = planned.policy;
        report.route = passthrough            ? MetadataReport::Route::passthrough
                       : rewroteSource(result) ? MetadataReport::Route::metadataOnly
                                               : MetadataReport::Route::encoded;
        if (rewroteSource(result)) {
            // Only a rewrite that kept the image data and its pixels is retained.
            report.payload = PayloadComparison::identical;
            report.pixelsIdentical = true;
        }
        report.kept = planned.kept;
        report.provenance = metadataPlan->inspection.provenance;
        if (passthrough) {
            report.kept.insert(report.kept.end(), planned.removed.begin(), planned.removed.end());
            report.kept.insert(report.kept.end(), planned.notCarried.begin(), planned.notCarried.end());
            std::erase_if(result.warnings, [](const EngineWarning& warning) {
                return warning.code == EngineWarning::Code::provenanceNotCarried ||
                       warning.code == EngineWarning::Code::metadataNotCarried;
            });
        } else {
            report.removed = planned.removed;
            report.notCarried = planned.notCarried;
            if (!rewroteSource(result))
                encodedPictureOnly(report);
        }
        result.metadata = std::move(report);
    }
    result.warnings.insert(result.warnings.end(), output.warnings.begin(), output.warnings.end());
}

} // namespace veltrane::encodingStage
