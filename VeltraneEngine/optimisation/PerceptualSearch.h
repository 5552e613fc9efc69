#pragma once
// Finds, for one prepared image, the lossy encoding with the fewest bytes whose
// decoded pixels still meet a quality policy: the encoder quality is bisected
// between 0.2 and 1.0, one candidate is encoded and judged per step, and the search
// stops on convergence or when the candidate count is spent (the time budget,
// scaled, is only a safety stop). When nothing passed with subsampled chroma and the
// encoder offers full chroma, the bisection runs again with it. Maximum quality
// encodes and judges one candidate at the highest setting. Quality is never
// lowered below what passed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "Platform/system/ThreadProcessorClock.h"
#include "VeltraneEngine/encoding/EncodedImage.h"
#include "VeltraneEngine/encoding/ImageEncoding.h"
#include "VeltraneEngine/metadata/OutputMetadata.h"
#include "VeltraneEngine/optimisation/PerceptualOptimisation.h"
#include "VeltraneEngine/optimisation/PerceptualSearchReport.h"
#include "VeltraneEngine/preparation/PreparedReference.h"
#include "VeltraneEngine/quality/QualityAssessment.h"
#include "VeltraneEngine/requests/ImageFormat.h"

namespace veltrane {

// Not persisted. selected and assessment are present exactly when the report's
// outcome is selected.
struct PerceptualSearchResult {
    std::optional<EncodedImage> selected;
    std::optional<QualityAssessment> assessment;
    PerceptualSearchReport report;
    // Maximum quality's one candidate grew past the bound it was encoded
    // against and was stopped: nothing is selected, and nothing was decoded
    // or measured.
    bool stoppedAtBound = false;
};

namespace perceptualSearch {

inline constexpr double lowestQuality = 0.2;

inline constexpr const char* lossyEncoderNeeded = "Perceptual optimisation needs a lossy encoder.";
inline constexpr const char* budgetsNotPositive = "The candidate and time budgets must be positive.";
inline constexpr const char* targetNeeded = "Target size mode needs a positive target in bytes.";
inline constexpr const char* candidateNotDecoded = "A candidate did not decode.";

// A reading of the clock the time budget is spent on: the time since the clock's own start.
using Clock = std::function<std::chrono::nanoseconds()>;

// How the bisection's candidates are judged. Lazily, each candidate's measures
// are taken cheapest first and stop at the first check that fails (the colour
// difference, dearest of all, only for a candidate that passes every other
// check), so a failed candidate's record names the failed checks among those
// run; the verdicts, and with them the qualities tried and the bytes selected,
// are those of every measure taken, which tests compare.
enum class Judging { lazy, everyMeasure };

// Synchronous, in the caller's task. Throws EngineError: invalidRequest for the
// refusals (before the clock is read), cancelled before a new candidate, and
// verificationFailed for a candidate that does not decode; encoder and assessment
// errors pass unchanged. The safety stop is ten times the budget (more for
// references above 12 megapixels), spent on the calling thread's processor time
// (the search encodes and measures on it), so several searches at once reach the
// verdict each reaches alone instead of running out of time while they wait for a
// processor; tests give their own clock. Each candidate's seconds are on the same clock.
//
// Maximum quality measures its one candidate whole. When that candidate, the
// best the encoder makes, misses the policy only on artefact checks (blocking,
// ringing, banding), nothing better exists to choose: it is selected all the
// same (bestPassingBytes stays absent) and the message names the checks it
// missed. A candidate that misses a check of fidelity is no selection.
//
// usefulBelow: maximum quality's candidate is of use to the caller only when
// smaller than this many bytes (something else as faithful is kept otherwise).
// It is then encoded against that bound (ImageEncoding::encodeAtMost) and,
// once it reaches it, stopped and neither decoded nor measured: the report
// lists it at the bound's size with no checks run, nothing is selected, and
// stoppedAtBound says why. The bisection ignores it.
PerceptualSearchResult search(const PreparedReference& reference, const ImageEncoding& encoder, ImageFormat format,
                              const PerceptualOptimisation& request, const std::optional<std::string>& encoderID,
                              const std::optional<OutputMetadata>& metadata,
                              const Clock& clock = platform::threadProcessorClock::used,
                              Judging judging = Judging::lazy, std::optional<std::int64_t> usefulBelow = std::nullopt);

// Maximum quality's report when its one candidate was not even encoded: the
// source was coded more coarsely than the encoder's highest setting codes, so
// no encoding at that setting is smaller than what is kept without
// re-encoding. Nothing is selected (the outcome is qualityConflict, as for a
// stopped candidate) and no candidate is listed.
PerceptualSearchReport untriedAgainstCoarserSource(const PerceptualOptimisation& request,
                                                   const EncoderDescriptor& encoder);

// Whether a report's selection is the encoder's best candidate chosen although it missed the policy.
[[nodiscard]] bool selectedBelowPolicy(const PerceptualSearchReport& report);

} // namespace perceptualSearch

} // namespace veltrane
