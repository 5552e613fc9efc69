#pragma once
// The verdict on one candidate: its measurements against the reference, the
// reference's kind of content and, with a policy, the twelve threshold checks.

#include <memory>
#include <optional>
#include <vector>

#include "Platform/pixels/PlatformImage.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/quality/ContentClassification.h"
#include "VeltraneEngine/quality/QualityCheck.h"
#include "VeltraneEngine/quality/QualityMeasurements.h"
#include "VeltraneEngine/quality/QualityMetrics.h"
#include "VeltraneEngine/quality/QualityPolicy.h"

namespace veltrane {

struct QualityAssessment {
    QualityMeasurements measurements;
    ContentClassification content;
    std::optional<QualityPolicy> policy;
    // The twelve checks in order, or none without a policy.
    std::vector<QualityCheck> checks;

    // Absent without a policy; otherwise whether every check holds.
    [[nodiscard]] std::optional<bool> passed() const;
    std::vector<QualityCheck> failedChecks() const;

    friend bool operator==(const QualityAssessment&, const QualityAssessment&) = default;

    Json toJson() const;
    static QualityAssessment fromJson(const Json& value);

    // The reference side made once for any number of candidates: the measurement's
    // prepared reference (its sample points' CIELAB kept) and the content
    // classification.
    class Reference {
    public:
        // Throws EngineError(internalFailure) when the image cannot be rendered.
        static std::shared_ptr<const Reference> prepare(const platform::PlatformImage& reference);
        const qualityMetrics::Reference& measurement() const noexcept { return *measurement_; }
        const ContentClassification& content() const noexcept { return content_; }

    private:
        friend struct QualityAssessment;
        Reference() = default;
        std::shared_ptr<const qualityMetrics::Reference> measurement_;
        ContentClassification content_;
    };

    // Throws the measurement's errors unchanged.
    static QualityAssessment assess(const platform::PlatformImage& candidate, const platform::PlatformImage& reference,
                                    const std::optional<QualityPolicy>& policy);
    static QualityAssessment assess(const platform::PlatformImage& candidate, const Reference& reference,
                                    const std::optional<QualityPolicy>& policy);

    static constexpr const char* classificationMessage = "The reference could not be classified.";
};

} // namespace veltrane
