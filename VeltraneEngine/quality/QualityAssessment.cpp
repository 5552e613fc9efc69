/*
 * Joins measuring, classifying and judging into one verdict. The reference side is prepared first,
 * its planes and edge fractions feeding the content classification; then the candidate is measured
 * against it, and the policy, if given, turns the measurements into checks. The one-shot assess
 * builds a reference and hands over to the prepared form, so both share one path to the verdict.
 * The pass and failure queries read only what is stored, which lets them work on an assessment
 * read back from JSON too.
 */
#include "VeltraneEngine/quality/QualityAssessment.h"

#include <algorithm>

#include "Platform/system/MonotonicClock.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

std::optional<bool> QualityAssessment::passed() const
{
    if (!policy)
        return std::nullopt;
    // Each check carries its own value and limit, so the policy's thresholds are not consulted
    // again here. With a policy but an empty list the answer is true.
    return std::all_of(checks.begin(), checks.end(), [](const QualityCheck& check) { return check.passed(); });
}

// Without a policy assess leaves the list empty, so an empty result can also mean that nothing was
// judged; passed tells the two apart.
std::vector<QualityCheck> QualityAssessment::failedChecks() const
{
    std::vector<QualityCheck> failed;
    std::copy_if(checks.begin(), checks.end(), std::back_inserter(failed),
                 [](const QualityCheck& check) { return !check.passed(); });
    return failed;
}

namespace {

constexpr auto assessmentFields = json::fields(json::required("measurements", &QualityAssessment::measurements),
                                               json::required("content", &QualityAssessment::content),
                                               json::optional("policy", &QualityAssessment::policy),
                                               json::required("checks", &QualityAssessment::checks));

} // namespace

Json QualityAssessment::toJson() const { return assessmentFields.write(*this); }

QualityAssessment QualityAssessment::fromJson(const Json& value)
{
    return assessmentFields.read(value, "QualityAssessment");
}

std::shared_ptr<const QualityAssessment::Reference> QualityAssessment::Reference::prepare(
    const platform::PlatformImage& reference)
{
    // The constructor is private, which std::make_shared could not reach.
    auto prepared = std::shared_ptr<Reference>(new Reference());
    prepared->measurement_ =
        qualityMetrics::Reference::prepare(reference, qualityMetrics::Reference::Use::manyCandidates);
    Cancellation::check();
    const qualityMetrics::Reference& m = *prepared->measurement_;
    prepared->content_ = ContentClassification::classify(m.planes(), m.edgeTileFractions());
    return prepared;
}

QualityAssessment QualityAssessment::assess(const platform::PlatformImage& candidate,
                                            const platform::PlatformImage& reference,
                                            const std::optional<QualityPolicy>& policy)
{
    // The reference's planes and edge analysis are made once and serve both the
    // measurement and the classification. The size check comes first, as in the
    // one-shot measurement.
    if (candidate.width() != reference.width() || candidate.height() != reference.height())
        throw EngineError(EngineError::Category::invalidRequest, qualityMetrics::dimensionsMessage,
                          {{"issue", "dimensions"}});
    auto prepared = std::shared_ptr<Reference>(new Reference());
    const auto start = platform::MonotonicClock::now();
    prepared->measurement_ = qualityMetrics::Reference::prepare(reference);
    // The measurement's time includes making its reference, as a one-shot measure does.
    const double preparing = platform::MonotonicClock::secondsSince(start);
    const qualityMetrics::Reference& m = *prepared->measurement_;
    prepared->content_ = ContentClassification::classify(m.planes(), m.edgeTileFractions());
    QualityAssessment assessment = assess(candidate, *prepared, policy);
    // The inner call starts its clock anew, so the preparation is added: 0.2 s and 0.5 s give 0.7
    // s. The classification falls between the two timings and counts in neither.
    assessment.measurements.seconds += preparing;
    return assessment;
}

QualityAssessment QualityAssessment::assess(const platform::PlatformImage& candidate, const Reference& reference,
                                            const std::optional<QualityPolicy>& policy)
{
    QualityAssessment assessment;
    // Measured without a gate, so no group of measurements is skipped and the checks below compare
    // measured values, not defaults.
    assessment.measurements = qualityMetrics::measure(candidate, reference.measurement());
    assessment.content = reference.content();
    assessment.policy = policy;
    if (policy)
        assessment.checks = QualityCheck::checks(assessment.measurements, *policy);
    return assessment;
}

} // namespace veltrane
