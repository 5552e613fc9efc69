#include "VeltraneApplicationServices/conversion/EncodingStage.h"

#include <algorithm>
#include <string>
#include <utility>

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

EncodedImage encode(const ConversionRequest& request, const ValidationOutcome& validation,
                    const PreparedReference& reference, const SourceInspection& inspection,
                    std::string_view sourceSHA256, ConversionResult& result,
                    std::optional<QualityAssessment>* selectedAssessment)
{
    if (const auto optimisation = request.optimisation.perceptualOptimisation())
        return searched(validation, reference, *optimisation, result, selectedAssessment);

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
    const bool passesThrough = !candidate || (assessment.eligible && byteCount(*candidate) >= inspection.fileSizeBytes);
    if (!passesThrough) {
        const std::int64_t bytes = byteCount(*candidate);
        result.lossless =
            LosslessReport(LosslessReport::Route::encoded, assessment, inspection.fileSizeBytes, bytes, bytes, false);
        return std::move(*candidate);
    }

    const platform::SharedBytes source = sourceStage::readUnchanged(request.source, sourceSHA256);
    EncodedImage output = passthroughEncoding(std::vector<std::uint8_t>(source->begin(), source->end()), inspection,
                                              validation.settings.format, candidate);
    result.lossless = LosslessReport(LosslessReport::Route::passthrough, assessment, inspection.fileSizeBytes,
                                     byteCount(output), candidate ? byteCount(*candidate) : 0, !candidate);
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
    return result.lossless && result.lossless->route == LosslessReport::Route::passthrough;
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
        report.route = passthrough ? MetadataReport::Route::passthrough : MetadataReport::Route::encoded;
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
        }
        result.metadata = std::move(report);
    }
    result.warnings.insert(result.warnings.end(), output.warnings.begin(), output.warnings.end());
}

} // namespace veltrane::encodingStage
