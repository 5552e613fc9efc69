#pragma once
// One source reviewed for Background Removal: hashed, decoded upright within
// the limits, analysed on the vision worker, assessed, and, when a mask is
// offered, prepared for the review's previews. The summary remembers what crop
// suggestions need of the subject, so that they need no second analysis.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "VeltraneEngine/foundation/PixelSize.h"
#include "VeltraneEngine/preparation/GeometryPlanner.h"
#include "VeltraneEngine/requests/ResourceLimits.h"
#include "VeltraneEngine/subject/IsolationAssessment.h"
#include "VeltraneEngine/subject/IsolationPolicy.h"
#include "VeltraneEngine/subject/IsolationPreviewSource.h"
#include "VeltraneEngine/subject/SubjectAnalyser.h"
#include "VeltraneEngine/subject/SubjectCrop.h"

namespace veltrane {

struct SubjectSummary {
    PixelSize imageSize;
    std::optional<PixelRect> subjectRegion;
    SubjectCrop::Basis basis = SubjectCrop::Basis::centre;

    friend bool operator==(const SubjectSummary&, const SubjectSummary&) = default;
};

struct SubjectReview {
    struct Seconds {
        double decode = 0;
        double vision = 0;
        double preview = 0;
    };

    std::string sourceSHA256;
    IsolationAssessment assessment;
    // Present exactly when the assessment has a mask.
    std::shared_ptr<const IsolationPreviewSource> preview;
    SubjectSummary summary;
    Seconds seconds;
};

class SubjectReviewService {
public:
    // The longest side of a review's previews.
    static constexpr std::int64_t previewDimension = 1600;

    // Started analyses; shared by copies of the service.
    class RunCounter {
    public:
        void increment();
        std::int64_t value() const;

    private:
        mutable std::mutex lock_;
        std::int64_t value_ = 0;
    };

    // The process's analyser.
    SubjectReviewService(ResourceLimits limits, IsolationPolicy policy);
    SubjectReviewService(ResourceLimits limits, IsolationPolicy policy, SubjectAnalyser analyser);

    const ResourceLimits& limits() const noexcept { return limits_; }
    const IsolationPolicy& policy() const noexcept { return policy_; }

    // Throws EngineError: the digest's error, the decoder's errors except a
    // resource limit (which gives a review refused with resourceLimit, a 0 × 0
    // summary and zero seconds), cancelled after decoding, the analyser's
    // errors, and the preview's.
    SubjectReview review(const std::filesystem::path& source) const;

    std::int64_t runCount() const { return runs_->value(); }

private:
    ResourceLimits limits_;
    IsolationPolicy policy_;
    SubjectAnalyser analyser_;
    std::shared_ptr<RunCounter> runs_;
};

} // namespace veltrane
