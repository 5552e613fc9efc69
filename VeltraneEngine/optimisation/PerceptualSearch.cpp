#include "VeltraneEngine/optimisation/PerceptualSearch.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <malloc.h>
#include <map>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/quality/LazyAssessment.h"
#include "VeltraneEngine/quality/PlaneAllocator.h"

namespace veltrane::perceptualSearch {

namespace {

using TimePoint = std::chrono::nanoseconds;
using Candidate = PerceptualSearchReport::Candidate;
using Outcome = PerceptualSearchReport::Outcome;
using StopReason = PerceptualSearchReport::StopReason;

constexpr double highestQuality = 1.0;
// Bounds closer than this have converged: two-decimal qualities cannot split them.
constexpr double convergenceWidth = 0.02;
// With nothing passed and the lower bound this high, only 1.0 is left to try.
constexpr double lastTryLowerBound = 0.97;
constexpr double firstQuality = 0.8;
// From this size of reference up, the memory the candidates freed is handed back
// to the system when the search ends; smaller blocks are simply reused.
constexpr std::int64_t trimFromReferenceBytes = std::int64_t{8} << 20;

EngineError invalid(const char* message, EngineError::Context context)
{
    return EngineError(EngineError::Category::invalidRequest, message, std::move(context));
}

// The whole milliseconds of the budget, or none when the budget is not positive
// (NaN included) or its milliseconds do not fit 64 bits.
std::optional<std::int64_t> budgetMilliseconds(double seconds)
{
    if (!(seconds > 0))
        return std::nullopt;
    const double milliseconds = std::trunc(seconds * 1000.0);
    // 2^63 is exactly representable; every double below it fits.
    if (!(milliseconds < 9223372036854775808.0))
        return std::nullopt;
    return static_cast<std::int64_t>(milliseconds);
}

TimePoint deadlineAfter(TimePoint start, std::int64_t milliseconds)
{
    // A deadline past the clock's range is never reached.
    const std::int64_t room = (TimePoint::max() - start) / std::chrono::milliseconds(1);
    if (milliseconds >= room)
        return TimePoint::max();
    return start + std::chrono::milliseconds(milliseconds);
}

// The budget is a safety stop, not what bounds the work: the candidate count
// does that, so the same request gives the same bytes however busy the machine
// is. Ten times the budget, and proportionally more for references above 12
// megapixels, is far beyond what the candidates take here even when every
// processor is shared twice over.
std::int64_t safetyStopMilliseconds(std::int64_t budgetMilliseconds, const PreparedReference& reference)
{
    constexpr double factor = 10.0;
    constexpr double pixelsPerBudget = 12'000'000.0;
    const double pixels = static_cast<double>(reference.image.width()) * static_cast<double>(reference.image.height());
    const double milliseconds =
        static_cast<double>(budgetMilliseconds) * factor * std::max(1.0, pixels / pixelsPerBudget);
    if (!(milliseconds < 9223372036854775807.0))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(milliseconds);
}

// Two decimals, halves away from zero: 0.275 gives 0.28.
double roundedQuality(double next) { return std::round(next * 100.0) / 100.0; }

double secondsBetween(TimePoint from, TimePoint to) { return std::chrono::duration<double>(to - from).count(); }

// The image at index 0 of an image source over the bytes; none when the bytes
// are not a recognised image or do not decode completely.
std::optional<platform::PlatformImage> decodeCandidate(std::span<const std::uint8_t> bytes)
{
    const auto type = platform::ImageSource::typeIdentifierOf(
        bytes.first(std::min(bytes.size(), platform::ImageSource::sniffLength)));
    if (!type)
        return std::nullopt;
    try {
        // A candidate in progress runs to its end: cancellation is not polled here.
        return platform::platformDecoder::decodeFrame0(*type, bytes, [] {});
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whether a candidate failed only checks of artefacts (the shape of small
// differences: block edges, ringing, contours in smooth areas), which at the
// encoder's highest setting are its own rounding, no fault of the search to
// mend; a failure of fidelity (structure, colour, alpha, detail) is not that.
bool missesOnlyArtefacts(const PerceptualSearchReport::Candidate& candidate)
{
    return !candidate.failedChecks.empty() &&
           std::all_of(candidate.failedChecks.begin(), candidate.failedChecks.end(), [](const std::string& check) {
               return check == "blocking" || check == "ringing" || check == "banding";
           });
}

class Search {
public:
    Search(const PreparedReference& reference, const ImageEncoding& encoder, ImageFormat format,
           const PerceptualOptimisation& request, const std::optional<std::string>& encoderID,
           const std::optional<OutputMetadata>& metadata, const Clock& clock, Judging judging)
        : reference_(reference), encoder_(encoder), format_(format), request_(request), encoderID_(encoderID),
          metadata_(metadata), clock_(clock), judging_(judging)
    {
    }

    // The bisection at one chroma sampling, with its own cache and its own count of
    // candidates; the candidates of an earlier sampling stay in the report.
    StopReason bisect(TimePoint deadline, std::optional<ChromaSubsampling> chroma)
    {
        chroma_ = chroma;
        passedByQuality_.clear();
        phaseStart_ = candidates_.size();
        double lower = lowestQuality;
        double upper = highestQuality;
        double next = firstQuality;
        bool lastTry = false;
        StopReason stop = StopReason::candidateBudget;
        for (;;) {
            if (clock_() >= deadline) {
                stop = StopReason::timeBudget;
                break;
            }
            const double quality = roundedQuality(next);
            const auto cached = passedByQuality_.find(quality);
            const bool passed = cached != passedByQuality_.end() ? cached->second : evaluate(quality);
            // The bound moves to the unrounded value, so the bisection stays exact.
            (passed ? upper : lower) = next;
            if (upper - lower < convergenceWidth) {
                stop = StopReason::converged;
                break;
            }
            if (!best_ && upper == highestQuality && lower >= lastTryLowerBound) {
                lastTry = true;
                break;
            }
            next = (lower + upper) * 0.5;
            if (phaseCandidates() >= request_.maximumCandidates) {
                stop = StopReason::candidateBudget;
                break;
            }
        }
        if (!lastTry)
            return stop;
        if (phaseCandidates() >= request_.maximumCandidates)
            return StopReason::candidateBudget;
        if (clock_() >= deadline)
            return StopReason::timeBudget;
        if (!passedByQuality_.contains(highestQuality))
            (void)evaluate(highestQuality);
        return StopReason::converged;
    }

    // One candidate at the encoder's highest quality: nothing below it is tried.
    // Against a bound, it is stopped unjudged once it reaches it.
    StopReason highestOnly(TimePoint deadline, std::optional<ChromaSubsampling> chroma,
                           std::optional<std::int64_t> usefulBelow)
    {
        chroma_ = chroma;
        if (clock_() >= deadline)
            return StopReason::timeBudget;
        if (usefulBelow) {
            Cancellation::check();
            const TimePoint candidateStart = clock_();
            std::optional<EncodedImage> encoded =
                encoder_.encodeAtMost(reference_, settingsAt(highestQuality), *usefulBelow - 1);
            if (!encoded) {
                Candidate candidate;
                candidate.encoderQuality = highestQuality;
                candidate.bytes = *usefulBelow;
                candidate.seconds = secondsBetween(candidateStart, clock_());
                candidate.chroma = chroma_;
                candidates_.push_back(candidate);
                stoppedAt_ = usefulBelow;
                return StopReason::converged;
            }
            (void)judge(highestQuality, std::move(*encoded), candidateStart, Judging::everyMeasure, true);
            return StopReason::converged;
        }
        // Measured whole and kept even when it fails: nothing better can be encoded.
        (void)evaluate(highestQuality, Judging::everyMeasure, true);
        return StopReason::converged;
    }

    bool anyPassed() const noexcept { return best_.has_value(); }

    // Each candidate needs blocks of the sizes the one before freed, so they stay
    // with the allocator from one candidate to the next: handing them back after
    // each candidate and faulting them in again took twice the page faults and
    // system time. Once the search is over they go back to the
    // system, with the measurement's kept plane blocks, before verification needs
    // memory of its own.
    void returnFreedMemory() const
    {
        if (!isLarge())
            return;
        PlaneBlockCache::release();
        ::malloc_trim(0);
    }

    PerceptualSearchResult finish(StopReason stop)
    {
        PerceptualSearchResult result;
        PerceptualSearchReport& report = result.report;
        report.mode = request_.mode;
        report.policyName = request_.policy.name;
        report.policyStatus = request_.policy.status;
        report.encoder = encoder_.descriptor().id;
        report.stopReason = stop;
        report.targetBytes = request_.targetBytes;

        const std::string tried = numberText::integer(static_cast<std::int64_t>(candidates_.size()));
        if (stoppedAt_) {
            report.outcome = Outcome::qualityConflict;
            report.message = "Encoder quality " + numberText::decimal(highestQuality) + " was stopped at " +
                             numberText::integer(*stoppedAt_) +
                             " bytes, as large as what is kept without re-encoding; it was not measured.";
            result.stoppedAtBound = true;
        } else if (!best_ && highest_ && missesOnlyArtefacts(highest_->candidate)) {
            std::string missed;
            for (const std::string& check : highest_->candidate.failedChecks)
                missed += (missed.empty() ? "" : ", ") + check;
            report.outcome = Outcome::selected;
            report.message = "Selected encoder quality " + numberText::decimal(highest_->candidate.encoderQuality) +
                             ": " + numberText::integer(highest_->candidate.bytes) +
                             " bytes, the encoder's highest setting, although it misses the " + request_.policy.name +
                             " policy on " + missed + ".";
            result.selected = std::move(highest_->encoded);
            result.assessment = std::move(highest_->assessment);
        } else if (!best_) {
            double highest = 0.0;
            for (const Candidate& candidate : candidates_)
                highest = std::max(highest, candidate.encoderQuality);
            report.outcome = Outcome::qualityConflict;
            report.message = "No candidate passed the " + request_.policy.name + " policy (" + tried +
                             " tried, up to encoder quality " + numberText::decimal(highest) +
                             "). Quality was not lowered; choose a lossless format or a different policy.";
        } else if (request_.mode == PerceptualOptimisation::Mode::targetSize && request_.targetBytes &&
                   *request_.targetBytes < best_->candidate.bytes) {
            report.outcome = Outcome::targetSizeConflict;
            report.bestPassingBytes = best_->candidate.bytes;
            report.message = "The smallest passing candidate is " + numberText::integer(best_->candidate.bytes) +
                             " bytes, above the " + numberText::integer(*request_.targetBytes) +
                             "-byte target. Quality was not lowered; raise the target or relax the policy.";
        } else {
            const auto passing = std::count_if(candidates_.begin(), candidates_.end(),
                                               [](const Candidate& candidate) { return candidate.passed; });
            report.outcome = Outcome::selected;
            report.bestPassingBytes = best_->candidate.bytes;
            report.message = "Selected encoder quality " + numberText::decimal(best_->candidate.encoderQuality) + ": " +
                             numberText::integer(best_->candidate.bytes) + " bytes, the smallest of " +
                             numberText::integer(passing) + " passing candidates (" + tried + " tried).";
            result.selected = std::move(best_->encoded);
            result.assessment = std::move(best_->assessment);
        }
        report.candidates = std::move(candidates_);
        return result;
    }

private:
    // Only the smallest passing candidate keeps its bytes and assessment; the
    // others leave their record and verdict.
    struct Best {
        EncodedImage encoded;
        QualityAssessment assessment;
        Candidate candidate;
    };

    EncodingSettings settingsAt(double quality) const
    {
        EncodingSettings settings;
        settings.format = format_;
        settings.compression = Compression::lossy(quality);
        settings.encoderID = encoderID_;
        settings.metadata = metadata_;
        settings.chroma = chroma_;
        return settings;
    }

    // keepFailed: a failing candidate is kept as the highest, to be selected when nothing passes.
    bool evaluate(double quality, std::optional<Judging> judging = std::nullopt, bool keepFailed = false)
    {
        Cancellation::check();
        if (!measurementReference_)
            measurementReference_ = QualityAssessment::Reference::prepare(reference_.image);
        const TimePoint candidateStart = clock_();
        EncodedImage encoded = encoder_.encode(reference_, settingsAt(quality));
        return judge(quality, std::move(encoded), candidateStart, judging, keepFailed);
    }

    // Decodes and measures one encoded candidate and records it.
    bool judge(double quality, EncodedImage encoded, TimePoint candidateStart, std::optional<Judging> judging,
               bool keepFailed)
    {
        if (!measurementReference_)
            measurementReference_ = QualityAssessment::Reference::prepare(reference_.image);

        QualityAssessment assessment;
        {
            // The decoded candidate lives only for its assessment.
            const std::optional<platform::PlatformImage> decoded = decodeCandidate(encoded.data);
            if (!decoded)
                throw EngineError(EngineError::Category::verificationFailed, candidateNotDecoded,
                                  {{"encoderQuality", numberText::decimal(quality)}});
            assessment = judging.value_or(judging_) == Judging::lazy
                             ? lazyAssessment::assessUntilFailure(*decoded, *measurementReference_, request_.policy)
                             : QualityAssessment::assess(*decoded, *measurementReference_, request_.policy);
        }

        Candidate candidate;
        candidate.encoderQuality = quality;
        candidate.bytes = static_cast<std::int64_t>(encoded.data.size());
        candidate.passed = assessment.passed().value_or(false);
        for (const QualityCheck& check : assessment.failedChecks())
            candidate.failedChecks.push_back(check.name);
        candidate.seconds = secondsBetween(candidateStart, clock_());
        candidate.chroma = chroma_;

        passedByQuality_.emplace(quality, candidate.passed);
        candidates_.push_back(candidate);
        const bool passed = candidate.passed;
        if (passed && (!best_ || candidate.bytes < best_->candidate.bytes))
            best_.emplace(Best{std::move(encoded), std::move(assessment), std::move(candidate)});
        else if (!passed && keepFailed)
            highest_.emplace(Best{std::move(encoded), std::move(assessment), std::move(candidate)});
        else
            encoded = EncodedImage{};
        return passed;
    }

    std::int64_t phaseCandidates() const noexcept
    {
        return static_cast<std::int64_t>(candidates_.size() - phaseStart_);
    }

    // Large enough that returning freed memory to the system is worth its cost.
    bool isLarge() const
    {
        return reference_.image.bytesPerRow() * reference_.image.height() >= trimFromReferenceBytes;
    }

    const PreparedReference& reference_;
    const ImageEncoding& encoder_;
    ImageFormat format_;
    const PerceptualOptimisation& request_;
    const std::optional<std::string>& encoderID_;
    const std::optional<OutputMetadata>& metadata_;
    const Clock& clock_;
    Judging judging_;

    std::shared_ptr<const QualityAssessment::Reference> measurementReference_;
    std::optional<ChromaSubsampling> chroma_;
    std::map<double, bool> passedByQuality_; // of the current chroma sampling
    std::size_t phaseStart_ = 0;             // where the current sampling's candidates begin
    std::vector<Candidate> candidates_;
    std::optional<Best> best_;
    // Maximum quality's candidate when it failed.
    std::optional<Best> highest_;
    // The bound maximum quality's candidate was stopped at.
    std::optional<std::int64_t> stoppedAt_;
};

} // namespace

PerceptualSearchResult search(const PreparedReference& reference, const ImageEncoding& encoder, ImageFormat format,
                              const PerceptualOptimisation& request, const std::optional<std::string>& encoderID,
                              const std::optional<OutputMetadata>& metadata, const Clock& clock, Judging judging,
                              std::optional<std::int64_t> usefulBelow)
{
    const EncoderDescriptor& descriptor = encoder.descriptor();
    if (!descriptor.supportsLossy)
        throw invalid(lossyEncoderNeeded, {{"encoder", descriptor.id}, {"issue", "lossy"}});
    const std::optional<std::int64_t> milliseconds = budgetMilliseconds(request.timeBudgetSeconds);
    if (request.maximumCandidates < 1 || !milliseconds)
        throw invalid(budgetsNotPositive, {{"issue", "budget"}});
    if (request.mode == PerceptualOptimisation::Mode::targetSize && !(request.targetBytes && *request.targetBytes > 0))
        throw invalid(targetNeeded, {{"issue", "targetBytes"}});

    const TimePoint start = clock();
    Search bisection(reference, encoder, format, request, encoderID, metadata, clock, judging);
    const TimePoint deadline = deadlineAfter(start, safetyStopMilliseconds(*milliseconds, reference));
    const std::span<const ChromaSubsampling> chromaChoices = encoder.chromaChoices();
    const bool offersFullChroma =
        std::find(chromaChoices.begin(), chromaChoices.end(), ChromaSubsampling::yuv444) != chromaChoices.end();
    StopReason stop = StopReason::converged;
    if (request.mode == PerceptualOptimisation::Mode::maximumQuality) {
        // The encoder's highest setting: quality 1.0 with chroma kept whole where it
        // can be; the candidate is still judged against the policy.
        stop = bisection.highestOnly(
            deadline, offersFullChroma ? std::optional(ChromaSubsampling::yuv444) : std::nullopt, usefulBelow);
    } else {
        const std::optional<ChromaSubsampling> firstChroma =
            chromaChoices.empty() ? std::nullopt : std::optional(chromaChoices.front());
        stop = bisection.bisect(deadline, firstChroma);
        // Subsampled chroma moves luma at saturated colour edges (flat illustrations
        // fail on ringing at every quality): when nothing passed, full chroma is searched.
        if (!bisection.anyPassed() && stop != StopReason::timeBudget && offersFullChroma &&
            firstChroma != ChromaSubsampling::yuv444)
            stop = bisection.bisect(deadline, ChromaSubsampling::yuv444);
    }
    bisection.returnFreedMemory();
    return bisection.finish(stop);
}

PerceptualSearchReport untriedAgainstCoarserSource(const PerceptualOptimisation& request,
                                                   const EncoderDescriptor& encoder)
{
    PerceptualSearchReport report;
    report.mode = request.mode;
    report.policyName = request.policy.name;
    report.policyStatus = request.policy.status;
    report.encoder = encoder.id;
    report.stopReason = StopReason::converged;
    report.targetBytes = request.targetBytes;
    report.outcome = Outcome::qualityConflict;
    report.message = "Encoder quality " + numberText::decimal(highestQuality) +
                     " was not tried: the source's own compression is coarser, so no re-encoding at maximum quality "
                     "is smaller than what is kept without re-encoding.";
    return report;
}

bool selectedBelowPolicy(const PerceptualSearchReport& report)
{
    return report.outcome == Outcome::selected && !report.bestPassingBytes;
}

} // namespace veltrane::perceptualSearch
