/*
 * Turns what is known about a conversion, finished, failed or only planned, into one verdict with
 * its text, tone and byte counts. A full result is first reduced to its facts, then walked through
 * an ordered chain of cases in which the first match decides the wording. That wording picks a row
 * of a fixed table, which supplies state, title, explanation and tone. A row holds no sizes, so
 * byte counts are always filled in after the wording is chosen. Savings and relative change are
 * not stored but worked out on request from those counts.
 */
#include "VeltraneApplicationServices/conversion/QualitySummary.h"

#include <algorithm>

#include "VeltraneApplicationServices/conversion/ConversionResult.h"
#include "VeltraneEngine/foundation/CheckedArithmetic.h"

namespace veltrane {

std::string_view rawValue(QualitySummary::State state) { return qualitySummaryStateNames.name(state); }
std::string_view rawValue(QualitySummary::Tone tone) { return qualitySummaryToneNames.name(tone); }

namespace qualitySummaryText {

namespace {
// Checked at compile time, because the lookup below uses the enumerator's value as an index and a
// row out of place would silently show another verdict's text. A new wording needs its row at the
// same position in the table.
constexpr bool inWordingOrder()
{
    for (std::size_t i = 0; i < wordings.size(); ++i)
        if (static_cast<std::size_t>(wordings[i].wording) != i)
            return false;
    return true;
}
static_assert(inWordingOrder(), "the wording table is indexed by wording");
} // namespace

// The index is not range-checked, so the argument must be a named enumerator. The reference points
// into a constant table and stays valid for the whole run.
const WordingEntry& entry(QualitySummary::Wording wording)
{
    // The table is in wording order.
    return wordings[static_cast<std::size_t>(wording)];
}

} // namespace qualitySummaryText

// Leaves every byte count empty. Assigning the returned summary to an existing one therefore wipes
// its counts, so callers set them afterwards.
QualitySummary QualitySummary::worded(Wording wording, bool bytesSaved)
{
    const qualitySummaryText::WordingEntry& entry = qualitySummaryText::entry(wording);
    QualitySummary summary;
    summary.state = entry.state;
    summary.title = std::string(entry.title);
    summary.explanation = std::string(entry.explanation);
    // For example, losslessVerified is neutral in the table but turns to success when bytes were
    // saved, while outputLarger stays neutral whatever is passed.
    summary.tone = entry.successWhenBytesSaved && bytesSaved ? Tone::success : entry.tone;
    return summary;
}

QualitySummary QualitySummary::ofResult(const ResultFacts& result, std::optional<std::int64_t> sourceBytes)
{
    // A size given by the caller wins over the inspected one. Both may be missing, and the summary
    // then carries no source size.
    if (!sourceBytes)
        sourceBytes = result.inspectedSourceBytes;

    // The error is tested before state and counts, so a failed result never shows a measured
    // output. The output size stays empty here, and savedBytes() then gives none.
    if (result.error) {
        QualitySummary summary;
        switch (result.error->category()) {
        case EngineError::Category::unsupportedFormat:
            summary = worded(Wording::unsupported);
            break;
        case EngineError::Category::qualityConflict:
            // Two different conflicts share this category: a candidate passed but exceeded the
            // size limit, or there is no such conflict recorded. Only the first has a best passing
            // size to show.
            if (result.perceptualSearch && result.perceptualSearch->targetSizeConflict) {
                summary = worded(Wording::targetNotMet);
                summary.bestPassingBytes = result.perceptualSearch->bestPassingBytes;
            } else {
                summary = worded(Wording::qualityFailedSearch);
            }
            break;
        case EngineError::Category::verificationFailed:
            // Verification can fail for other reasons than perceptual quality. Those take the
            // general failure wording with the error's own message, since that table row has an
            // empty explanation.
            if (result.verification && result.verification->perceptual == PerceptualVerification::failed) {
                summary = worded(Wording::qualityFailedVerification);
            } else {
                summary = worded(Wording::failed);
                summary.explanation = result.error->message();
            }
            break;
        case EngineError::Category::cancelled:
            summary = worded(Wording::cancelled);
            break;
        default:
            summary = worded(Wording::failed);
            summary.explanation = result.error->message();
            break;
        }
        summary.sourceBytes = sourceBytes;
        return summary;
    }

    // Without a byte count there is no candidate size to show, and the result falls through to the
    // estimated case below.
    if (result.state == OutputState::alreadyOptimised && result.encodedByteCount) {
        QualitySummary summary = worded(result.perceptualSearch ? Wording::alreadyOptimisedSearchNothingWritten
                                                                : Wording::alreadyOptimisedNothingWritten);
        summary.sourceBytes = sourceBytes;
        // The source counts as the output: with a source of 1000 bytes and a candidate of 1200,
        // the output is 1000, so the saving is 0 and the candidate is shown separately.
        summary.outputBytes = sourceBytes;
        summary.candidateBytes = result.encodedByteCount;
        return summary;
    }

    if (!outputState::isVerified(result.state) || !result.verification || !result.encodedByteCount) {
        QualitySummary summary = worded(Wording::estimated);
        summary.sourceBytes = sourceBytes;
        return summary;
    }

    // The check above has already returned when the count or the verification is missing, so both
    // can be dereferenced from here on.
    const std::int64_t outputBytes = *result.encodedByteCount;
    // Unknown source size counts as no saving; an overflow cannot be a saving either.
    const std::int64_t saving = sourceBytes ? checked::subtract(*sourceBytes, outputBytes).value_or(0) : 0;
    // Equal sizes are no saving: 1000 bytes against 1000 keeps the neutral tone.
    const bool bytesSaved = saving > 0;
    QualitySummary summary;
    // A retained source and a passthrough are decided before sizes are compared. An original whose
    // rewritten metadata made it slightly larger is thus still reported as already optimised, not
    // as a larger output.
    if (const auto& retained = result.retainedSource) {
        summary = worded(retained->searched ? Wording::alreadyOptimisedSearch : Wording::alreadyOptimised);
        if (retained->metadataRewritten)
            summary.explanation += qualitySummaryText::metadataRewritten;
        summary.candidateBytes = retained->candidateBytes;
    } else if (result.losslessPassthrough) {
        summary = worded(Wording::alreadyOptimised);
    } else if (result.verification->exactPixelsConfirmed) {
        // With a source of 1000 bytes, an output of 1200 gives a saving of −200 and the
        // larger-output wording; 800 gives 200 and the success tone; 1000 gives the lossless
        // wording in neutral.
        summary = saving < 0 ? worded(Wording::outputLargerExactPixels) : worded(Wording::losslessVerified, bytesSaved);
    } else if (saving < 0) {
        // Growth outranks a passed perceptual check, so a larger output is never presented as a
        // quality success.
        summary = worded(Wording::outputLarger);
    } else if (result.verification->perceptual == PerceptualVerification::passed) {
        summary = worded(Wording::qualityPassed, bytesSaved);
        if (result.perceptualSearch && result.perceptualSearch->policyStatus == QualityPolicy::Status::provisional)
            summary.explanation += qualitySummaryText::provisionalThresholds;
    } else {
        summary = worded(Wording::qualityNotVerified);
    }
    // Set last, because each branch above replaced the whole summary.
    summary.sourceBytes = sourceBytes;
    summary.outputBytes = outputBytes;
    return summary;
}

// Copies only what the verdict needs, so the rules can run on plain facts without a full result.
// Reports that are absent stay absent, which the verdict reads as not done.
QualitySummary::ResultFacts QualitySummary::factsOf(const ConversionResult& result)
{
    ResultFacts facts;
    facts.state = result.state;
    if (result.source)
        facts.inspectedSourceBytes = result.source->fileSizeBytes;
    facts.encodedByteCount = result.encodedByteCount;
    facts.losslessPassthrough = result.lossless && result.lossless->route == LosslessReport::Route::passthrough;
    // Whether the retained source followed a quality search is taken from the presence of a search
    // report, not from the retained record itself.
    if (const auto& retained = result.retainedSource)
        facts.retainedSource =
            ResultFacts::Retained{retained->candidateBytes, result.perceptualSearch.has_value(),
                                  retained->route == MetadataReport::Route::metadataOnly};
    if (const auto& search = result.perceptualSearch)
        facts.perceptualSearch =
            ResultFacts::Search{search->outcome == PerceptualSearchReport::Outcome::targetSizeConflict,
                                search->bestPassingBytes, search->policyStatus};
    if (const auto& verification = result.verification)
        facts.verification = ResultFacts::Verification{verification->perceptual, verification->exactPixelsConfirmed()};
    facts.error = result.error;
    return facts;
}

QualitySummary QualitySummary::ofResult(const ConversionResult& result, std::optional<std::int64_t> sourceBytes)
{
    return ofResult(factsOf(result), sourceBytes);
}

QualitySummary QualitySummary::estimated(const PlannedOutputFacts& output, std::optional<std::int64_t> sourceBytes)
{
    const bool hasAlphaIssue = std::find(output.issueCodes.begin(), output.issueCodes.end(), ExportIssueCode::alpha) !=
                               output.issueCodes.end();
    // Chosen up front but used only if an alpha issue was found. Any cause other than letterbox or
    // padding counts as the source's own transparency.
    const Wording alpha = output.alphaCause == exportIssueCause::letterbox ? Wording::incompatibleLetterbox
                          : output.alphaCause == exportIssueCause::padding ? Wording::incompatiblePadding
                                                                          : Wording::incompatibleTransparency;
    QualitySummary summary = worded(hasAlphaIssue ? alpha : Wording::estimated);
    summary.sourceBytes = sourceBytes;
    return summary;
}

QualitySummary QualitySummary::outdated() const
{
    // The wording call returns empty counts, so all four are copied across to keep the last known
    // figures on display while the text changes.
    QualitySummary summary = worded(Wording::outdated);
    summary.sourceBytes = sourceBytes;
    summary.outputBytes = outputBytes;
    summary.bestPassingBytes = bestPassingBytes;
    summary.candidateBytes = candidateBytes;
    return summary;
}

std::optional<std::int64_t> QualitySummary::savedBytes() const noexcept
{
    if (!sourceBytes || !outputBytes)
        return std::nullopt;
    // Negative when the output grew: 1000 − 1200 gives −200. A difference that overflows yields no
    // value.
    return checked::subtract(*sourceBytes, *outputBytes);
}

std::optional<double> QualitySummary::sizeChange() const noexcept
{
    if (!sourceBytes || *sourceBytes <= 0 || !outputBytes)
        return std::nullopt;
    // Both sizes become doubles before the subtraction, so it cannot overflow as integers could.
    // From 1000 to 750 bytes gives −0.25.
    return (static_cast<double>(*outputBytes) - static_cast<double>(*sourceBytes)) / static_cast<double>(*sourceBytes);
}

} // namespace veltrane
