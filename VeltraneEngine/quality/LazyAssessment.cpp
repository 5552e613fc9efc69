#include "VeltraneEngine/quality/LazyAssessment.h"

#include <string_view>
#include <utility>

namespace veltrane::lazyAssessment {

qualityMetrics::MeasureGroup groupOf(std::string_view check)
{
    using Group = qualityMetrics::MeasureGroup;
    if (check == "ssim" || check == "worstTileSSIM" || check == "worstEdgeTileSSIM")
        return Group::structure;
    if (check == "ringing")
        return Group::ringing;
    if (check == "blocking")
        return Group::blocking;
    if (check == "banding")
        return Group::banding;
    if (check == "deltaE2000P99" || check == "deltaE2000WorstTile" || check == "colourCast")
        return Group::colour;
    return Group::remaining;
}

QualityAssessment assessUntilFailure(const platform::PlatformImage& candidate,
                                     const QualityAssessment::Reference& reference, const QualityPolicy& policy)
{
    QualityAssessment assessment;
    auto last = qualityMetrics::MeasureGroup::colour;
    const qualityMetrics::MeasureGate gate = [&](qualityMetrics::MeasureGroup group, const QualityMeasurements& m) {
        for (const QualityCheck& check : QualityCheck::checks(m, policy))
            if (groupOf(check.name) == group && !check.passed()) {
                last = group;
                return false;
            }
        return true;
    };
    assessment.measurements = qualityMetrics::measure(candidate, reference.measurement(), gate);
    assessment.content = reference.content();
    assessment.policy = policy;
    for (QualityCheck& check : QualityCheck::checks(assessment.measurements, policy))
        if (groupOf(check.name) <= last)
            assessment.checks.push_back(std::move(check));
    return assessment;
}

} // namespace veltrane::lazyAssessment
