#pragma once
// The user-facing verdict of one output: one of thirteen states with a fixed
// title, an explanation and a tone, and the byte counts shown beside it.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "VeltraneApplicationServices/reports/ExportPlanningFacts.h"
#include "VeltraneApplicationServices/reports/OutputState.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/quality/QualityPolicy.h"
#include "VeltraneEngine/verification/OutputVerification.h"

namespace veltrane {

struct ConversionResult;

struct QualitySummary {
    enum class State {
        losslessVerified,
        qualityPassed,
        qualityNotVerified,
        qualityFailed,
        alreadyOptimised,
        outputLarger,
        targetNotMet,
        cancelled,
        unsupported,
        outdated,
        incompatibleTransparency,
        estimated,
        failed,
    };
    enum class Tone { neutral, success, warning, error };

    // The wordings: a state may have more than one (qualityFailed after the
    // search or after verification, outputLarger with or without exact pixels).
    enum class Wording {
        losslessVerified,
        qualityPassed,
        qualityNotVerified,
        qualityFailedSearch,
        qualityFailedVerification,
        alreadyOptimised,
        alreadyOptimisedSearch,
        // Nothing was written: the output would not have been smaller than the source.
        alreadyOptimisedNothingWritten,
        alreadyOptimisedSearchNothingWritten,
        outputLargerExactPixels,
        outputLarger,
        targetNotMet,
        cancelled,
        unsupported,
        outdated,
        incompatibleTransparency,
        // The source is opaque; the canvas around it would be transparent.
        incompatibleLetterbox,
        incompatiblePadding,
        estimated,
        failed,
    };

    // The parts of a conversion result the verdict reads.
    struct ResultFacts {
        struct Search {
            // The search's outcome was a target-size conflict.
            bool targetSizeConflict = false;
            std::optional<std::int64_t> bestPassingBytes;
            QualityPolicy::Status policyStatus = QualityPolicy::Status::provisional;

            friend bool operator==(const Search&, const Search&) = default;
        };
        struct Verification {
            PerceptualVerification perceptual = PerceptualVerification::notAssessed;
            bool exactPixelsConfirmed = false;

            friend bool operator==(const Verification&, const Verification&) = default;
        };

        OutputState state = OutputState::ready;
        // The size the result's source inspection found, when it has one.
        std::optional<std::int64_t> inspectedSourceBytes;
        std::optional<std::int64_t> encodedByteCount;
        // The lossless route kept the source bytes unchanged.
        bool losslessPassthrough = false;
        // An optimisation published the source's image data in place of its best encoding.
        struct Retained {
            std::int64_t candidateBytes = 0;
            bool searched = false;          // the best encoding came from the quality search
            bool metadataRewritten = false; // only the source's metadata was rewritten

            friend bool operator==(const Retained&, const Retained&) = default;
        };
        std::optional<Retained> retainedSource;
        std::optional<Search> perceptualSearch;
        std::optional<Verification> verification;
        std::optional<EngineError> error;
    };

    State state = State::estimated;
    std::string title;
    std::string explanation;
    Tone tone = Tone::neutral;
    std::optional<std::int64_t> sourceBytes;
    std::optional<std::int64_t> outputBytes;
    std::optional<std::int64_t> bestPassingBytes;
    // Size of the best encoding found when the original was retained instead.
    std::optional<std::int64_t> candidateBytes;

    friend bool operator==(const QualitySummary&, const QualitySummary&) = default;

    // The summary in a wording's title, explanation and tone; bytesSaved picks
    // the success tone where the wording has one. Failed takes its explanation
    // from the caller (the error's message).
    static QualitySummary worded(Wording wording, bool bytesSaved = false);

    // The verdict of a conversion: its error decides first; a result that
    // ended already optimised wrote nothing, and its source stands as its
    // output, the candidate kept over beside it; an unverified
    // result, or one without a verification or a byte count, is estimated; then
    // passthrough before exact pixels, exact pixels before size, size before the
    // perceptual outcome. Without a given source size the inspection's is used.
    static QualitySummary ofResult(const ResultFacts& result, std::optional<std::int64_t> sourceBytes);
    static QualitySummary ofResult(const ConversionResult& result, std::optional<std::int64_t> sourceBytes);
    // Only the state, the source inspection's size, the byte count, the lossless
    // route, the retained source, the search's outcome, best passing size and policy status, the
    // verification's perceptual outcome and exact-pixel confirmation, and the error.
    static ResultFacts factsOf(const ConversionResult& result);

    // An output not encoded yet: incompatibleTransparency when any of its
    // issues is an alpha issue, blocking or not, worded for the cause of the
    // first (the source's transparency, or the letterbox or padding around an
    // opaque source), else estimated.
    static QualitySummary estimated(const PlannedOutputFacts& output, std::optional<std::int64_t> sourceBytes);

    // The same byte counts under the out-of-date wording.
    QualitySummary outdated() const;

    bool isSuccess() const noexcept { return tone == Tone::success; }
    // Source minus output; none when either is unknown.
    std::optional<std::int64_t> savedBytes() const noexcept;
    // (output − source) ÷ source, negative when smaller; none without a
    // positive source size or without an output size.
    std::optional<double> sizeChange() const noexcept;
};

inline constexpr json::EnumNames<QualitySummary::State, 13> qualitySummaryStateNames{{{
    {QualitySummary::State::losslessVerified, "losslessVerified"},
    {QualitySummary::State::qualityPassed, "qualityPassed"},
    {QualitySummary::State::qualityNotVerified, "qualityNotVerified"},
    {QualitySummary::State::qualityFailed, "qualityFailed"},
    {QualitySummary::State::alreadyOptimised, "alreadyOptimised"},
    {QualitySummary::State::outputLarger, "outputLarger"},
    {QualitySummary::State::targetNotMet, "targetNotMet"},
    {QualitySummary::State::cancelled, "cancelled"},
    {QualitySummary::State::unsupported, "unsupported"},
    {QualitySummary::State::outdated, "outdated"},
    {QualitySummary::State::incompatibleTransparency, "incompatibleTransparency"},
    {QualitySummary::State::estimated, "estimated"},
    {QualitySummary::State::failed, "failed"},
}}};

inline constexpr json::EnumNames<QualitySummary::Tone, 4> qualitySummaryToneNames{{{
    {QualitySummary::Tone::neutral, "neutral"},
    {QualitySummary::Tone::success, "success"},
    {QualitySummary::Tone::warning, "warning"},
    {QualitySummary::Tone::error, "error"},
}}};

std::string_view rawValue(QualitySummary::State state);
std::string_view rawValue(QualitySummary::Tone tone);

namespace qualitySummaryText {

struct WordingEntry {
    QualitySummary::Wording wording;
    QualitySummary::State state;
    std::string_view title;
    // Empty for failed: the error's message stands there.
    std::string_view explanation;
    QualitySummary::Tone tone;
    // Success instead of the tone above when bytes were saved.
    bool successWhenBytesSaved;
};

using State = QualitySummary::State;
using Tone = QualitySummary::Tone;
using Wording = QualitySummary::Wording;

inline constexpr std::array<WordingEntry, 20> wordings{{
    {Wording::losslessVerified, State::losslessVerified, "Lossless verified",
     "The decoded output is pixel-equal to the prepared reference.", Tone::neutral, true},
    {Wording::qualityPassed, State::qualityPassed, "Quality check passed",
     "Every perceptual check passed. Not a lossless guarantee.", Tone::neutral, true},
    {Wording::qualityNotVerified, State::qualityNotVerified, "Quality not verified",
     "Sizes are measured; perceptual quality was not checked.", Tone::neutral, false},
    {Wording::qualityFailedSearch, State::qualityFailed, "Quality check failed",
     "No candidate passes the quality checks; nothing is exported for this output.", Tone::error, false},
    {Wording::qualityFailedVerification, State::qualityFailed, "Quality check failed",
     "The output did not pass the quality checks; nothing is exported for this output.", Tone::error, false},
    {Wording::alreadyOptimised, State::alreadyOptimised, "Already optimised",
     "No smaller lossless result was found; the original is retained.", Tone::neutral, false},
    {Wording::alreadyOptimisedSearch, State::alreadyOptimised, "Already optimised",
     "No smaller result passed the quality checks; the original is retained.", Tone::neutral, false},
    {Wording::alreadyOptimisedNothingWritten, State::alreadyOptimised, "Already optimised",
     "No smaller lossless result was found; nothing was written for this output.", Tone::neutral, false},
    {Wording::alreadyOptimisedSearchNothingWritten, State::alreadyOptimised, "Already optimised",
     "No smaller result passed the quality checks; nothing was written for this output.", Tone::neutral, false},
    {Wording::outputLargerExactPixels, State::outputLarger, "Output larger than original",
     "Lossless verified, but the required conversion makes the file larger.", Tone::neutral, false},
    {Wording::outputLarger, State::outputLarger, "Output larger than original",
     "The required conversion makes the file larger.", Tone::neutral, false},
    {Wording::targetNotMet, State::targetNotMet, "Target size not met",
     "No candidate within the size limit passes the quality checks; the smallest passing result is larger.",
     Tone::warning, false},
    {Wording::cancelled, State::cancelled, "Processing cancelled", "Nothing was written for this output.",
     Tone::neutral, false},
    {Wording::unsupported, State::unsupported, "Unsupported format",
     "Animated, multi-frame or unsupported images cannot be processed.", Tone::error, false},
    {Wording::outdated, State::outdated, "Preview out of date",
     "Settings changed; the preview is being rendered again.", Tone::neutral, false},
    {Wording::incompatibleTransparency, State::incompatibleTransparency, "Incompatible transparency",
     "The source has transparency and the output format has none. Choose PNG or WebP, or flatten onto a colour.",
     Tone::warning, false},
    {Wording::incompatibleLetterbox, State::incompatibleTransparency, "Incompatible transparency",
     "The letterbox padding would be transparent and JPEG has none. Choose Fill, flatten onto a colour, or PNG or "
     "WebP.",
     Tone::warning, false},
    {Wording::incompatiblePadding, State::incompatibleTransparency, "Incompatible transparency",
     "The padding would be transparent and JPEG has none. Flatten onto a colour, or choose PNG or WebP.",
     Tone::warning, false},
    {Wording::estimated, State::estimated, "Estimated", "Not yet encoded and measured.", Tone::neutral, false},
    {Wording::failed, State::failed, "Processing failed", "", Tone::error, false},
}};

// Appended to the passed explanation when the search used a provisional policy.
inline constexpr std::string_view provisionalThresholds = " Thresholds are provisional.";
// Appended to the already-optimised explanation when the original's metadata was rewritten.
inline constexpr std::string_view metadataRewritten = " Only its metadata was rewritten, as the metadata policy requires.";

const WordingEntry& entry(QualitySummary::Wording wording);

} // namespace qualitySummaryText

} // namespace veltrane
