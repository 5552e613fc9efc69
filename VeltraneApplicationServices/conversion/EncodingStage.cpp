#include "VeltraneApplicationServices/conversion/EncodingStage.h"

#include <algorithm>
#include <iterator>
#include <string>
#include <utility>

#include "Platform/imageio/ImageSource.h"
#include "Platform/system/PlatformError.h"
#include "VeltraneApplicationServices/conversion/MetadataStage.h"
#include "VeltraneApplicationServices/conversion/SourceStage.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/optimisation/LosslessReport.h"
#include "VeltraneEngine/optimisation/PassthroughPlanner.h"
#include "VeltraneEngine/optimisation/PerceptualSearch.h"

namespace veltrane::encodingStage {

namespace {

using Category = EngineError::Category;

constexpr std::string_view byteLimitNotMetMessage = "The byte limit cannot be met at passing quality.";
// The code of the warning that an encoder's best candidate was published although it missed its policy.
constexpr std::string_view qualityPolicyMissed = "qualityPolicyMissed";

std::int64_t byteCount(const EncodedImage& image) { return static_cast<std::int64_t>(image.data.size()); }

EncodedImage searched(const ValidationOutcome& validation, const PreparedReference& reference,
                      const PerceptualOptimisation& optimisation, ConversionResult& result,
                      std::optional<QualityAssessment>* selectedAssessment)
{
    PerceptualSearchResult found =
        perceptualSearch::search(reference, *validation.encoder, validation.settings.format, optimisation,
                                 validation.settings.encoderID, validation.settings.metadata);
    result.perceptualSearch = found.report;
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

// The source's image data with its metadata rewritten as the plan says, when
// the rewrite keeps the image data byte for byte, decodes to the same pixels
// and is no larger than `largest` (its pixels are compared only then); none
// otherwise, and none when the rewrite is refused. Cancellation passes.
std::optional<std::vector<std::uint8_t>> rewrittenSource(const platform::SharedBytes& source,
                                                         const SourceInspection& inspection, const MetadataPlan& plan,
                                                         std::int64_t largest)
{
    try {
        // Opened over the source's bytes as read, not over a copy of them,
        // which a source of megabytes of metadata would hold once more.
        std::shared_ptr<const platform::ImageSource> image;
        try {
            image = platform::ImageSource::create(source);
        } catch (const platform::PlatformError&) {
        }
        if (!image)
            return std::nullopt;
        std::vector<std::uint8_t> data =
            metadataRewriter::rewriteMetadata(*image, plan.output, metadataRewriter::Formats::withWebP);
        if (static_cast<std::int64_t>(data.size()) > largest ||
            metadataRewriter::comparePayload(*source, data, inspection.typeIdentifier) !=
                PayloadComparison::identical ||
            !metadataRewriter::pixelsIdentical(*source, data))
            return std::nullopt;
        return data;
    } catch (const EngineError& error) {
        if (error.category() == Category::cancelled)
            throw;
        return std::nullopt;
    }
}

// The metadata-only rewrite recorded as an output, as the metadata-only route records it.
EncodedImage rewrittenEncoding(std::vector<std::uint8_t> data, const SourceInspection& inspection, ImageFormat format,
                               const EncodedImage& candidate)
{
    EncodedImage output;
    output.data = std::move(data);
    output.applied.encoder = metadataStage::metadataOnlyEncoding(format);
    output.applied.compression = Compression::lossless();
    output.applied.parameters = {{"route", "metadataOnly"},
                                 {"bestEncodedCandidateBytes", numberText::integer(byteCount(candidate))}};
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

// The smallest faithful file among what the request allows: the candidate;
// the source's own bytes, where sourceAllowed (the policy removes nothing, or
// the lossless passthrough is eligible); and, where the validation allows the
// source's image data to be kept, its metadata-only rewrite (JPEG, PNG, still
// WebP), tried whatever the candidate's size (but not against the source's
// own bytes under preserve). A tie goes to the source's own pixels, its bytes
// before its rewrite. Where the request asks only for a
// smaller file, the rewrite must be no larger than the source. None when the
// candidate stands.
std::optional<Retained> smallestFaithful(const ConversionRequest& request, const ValidationOutcome& validation,
                                         const SourceInspection& inspection, std::string_view sourceSHA256,
                                         const MetadataPlan* metadataPlan, const EncodedImage& candidate,
                                         bool sourceAllowed)
{
    using Retention = passthroughPlanner::Retention;
    const ImageFormat format = validation.settings.format;
    const std::int64_t candidateBytes = byteCount(candidate);
    const bool keepsImageData = validation.retention && *validation.retention != Retention::none;
    const bool trySource = sourceAllowed && candidateBytes >= inspection.fileSizeBytes;
    // Under preserve the source's own bytes, where they may stand, are kept over a
    // rewrite, which would leave out what it cannot carry (comments, unknown chunks).
    const bool tryRewrite = keepsImageData && metadataPlan &&
                            !(trySource && metadataPlan->output.policy == MetadataPolicy::preserve) &&
                            (format == ImageFormat::jpeg || format == ImageFormat::png || format == ImageFormat::webp);
    if (!trySource && !tryRewrite)
        return std::nullopt;

    const platform::SharedBytes source = sourceStage::readUnchanged(request.source, sourceSHA256);
    const std::int64_t sourceBytes = static_cast<std::int64_t>(source->size());
    // The rewrite must be smaller than the source's own bytes to displace them, and no larger than the candidate.
    std::int64_t largest = trySource ? sourceBytes - 1 : candidateBytes;
    if (request.smallerOnly)
        largest = std::min(largest, sourceBytes);
    if (tryRewrite)
        if (auto rewrite = rewrittenSource(source, inspection, *metadataPlan, largest))
            return Retained{MetadataReport::Route::metadataOnly,
                            rewrittenEncoding(std::move(*rewrite), inspection, format, candidate)};
    if (trySource)
        return Retained{MetadataReport::Route::passthrough,
                        passthroughEncoding(std::vector<std::uint8_t>(source->begin(), source->end()), inspection,
                                            format, candidate)};
    return std::nullopt;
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
        EncodedImage selected = searched(validation, reference, *optimisation, result, selectedAssessment);
        if (auto retained = smallestFaithful(request, validation, inspection, sourceSHA256, metadataPlan, selected,
                                             policyRemovesNothing)) {
            result.retainedSource = RetainedSource{retained->route, inspection.fileSizeBytes, byteCount(selected)};
            // The search's measurement was of the candidate, not of what is published.
            if (selectedAssessment)
                selectedAssessment->reset();
            return std::move(retained->output);
        }
        return selected;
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
        if (auto retained = smallestFaithful(request, validation, inspection, sourceSHA256, metadataPlan, *candidate,
                                             assessment.eligible || policyRemovesNothing)) {
            const auto route = retained->route == MetadataReport::Route::metadataOnly
                                   ? LosslessReport::Route::metadataOnly
                                   : LosslessReport::Route::passthrough;
            result.lossless = LosslessReport(route, assessment, inspection.fileSizeBytes, byteCount(retained->output),
                                             bytes, false);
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
