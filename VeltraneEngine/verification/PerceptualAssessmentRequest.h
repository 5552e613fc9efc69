#pragma once
// What output verification does about perceptual quality: nothing, measure
// only, or enforce a quality policy.

#include <optional>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/quality/QualityPolicy.h"

namespace veltrane {

struct PerceptualAssessmentRequest {
    enum class Case { none, measure, enforce };

    Case kind = Case::none;
    // Only with enforce.
    std::optional<QualityPolicy> policy;

    static PerceptualAssessmentRequest none() { return {Case::none, std::nullopt}; }
    static PerceptualAssessmentRequest measure() { return {Case::measure, std::nullopt}; }
    static PerceptualAssessmentRequest enforce(QualityPolicy policy) { return {Case::enforce, std::move(policy)}; }

    friend bool operator==(const PerceptualAssessmentRequest&, const PerceptualAssessmentRequest&) = default;

    // {"none":{}}, {"measure":{}}, {"enforce":{"_0": policy}}.
    Json toJson() const;
    static PerceptualAssessmentRequest fromJson(const Json& value);
};

} // namespace veltrane
