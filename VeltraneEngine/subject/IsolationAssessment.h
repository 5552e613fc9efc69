#pragma once
// The decision that turns a subject analysis into an offer of Background
// Removal or a refusal, with the reasons in the user's words.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/subject/IsolationPolicy.h"
#include "VeltraneEngine/subject/SubjectAnalysis.h"
#include "VeltraneEngine/subject/SubjectMask.h"

namespace veltrane {

// Why Background Removal is not offered; JSON is the case name.
enum class IsolationRefusal {
    noSubject,
    visionFailed,
    emptyMask,
    invalidMask,
    coverageExceeded,
    resourceLimit,
    unavailable,
    cancelled,
};
inline constexpr json::EnumNames<IsolationRefusal, 8> isolationRefusalNames{{{
    {IsolationRefusal::noSubject, "noSubject"},
    {IsolationRefusal::visionFailed, "visionFailed"},
    {IsolationRefusal::emptyMask, "emptyMask"},
    {IsolationRefusal::invalidMask, "invalidMask"},
    {IsolationRefusal::coverageExceeded, "coverageExceeded"},
    {IsolationRefusal::resourceLimit, "resourceLimit"},
    {IsolationRefusal::unavailable, "unavailable"},
    {IsolationRefusal::cancelled, "cancelled"},
}}};
// The refusal's fixed sentence.
std::string_view message(IsolationRefusal refusal);
// The unavailable refusal's sentence, which names the machine.
inline constexpr std::string_view unavailableRefusalMessage =
    "Background Removal is not available on this computer. Crop and fit still work.";

// What the user should check before approving an offered mask; listed in this order.
// subjectLeftOut asks for a closer look than the others: the mask may cut
// away what the picture itself shows as its subject.
enum class IsolationWarning { touchesFrameEdge, softEdges, highCoverage, multipleSubjects, subjectLeftOut };
inline constexpr json::EnumNames<IsolationWarning, 5> isolationWarningNames{{{
    {IsolationWarning::touchesFrameEdge, "touchesFrameEdge"},
    {IsolationWarning::softEdges, "softEdges"},
    {IsolationWarning::highCoverage, "highCoverage"},
    {IsolationWarning::multipleSubjects, "multipleSubjects"},
    {IsolationWarning::subjectLeftOut, "subjectLeftOut"},
}}};
std::string_view message(IsolationWarning warning);

struct IsolationAssessment {
    // Offered, or refused with its reason.
    class Outcome {
    public:
        static Outcome offered() { return Outcome(std::nullopt); }
        static Outcome refused(IsolationRefusal refusal) { return Outcome(refusal); }

        bool isOffered() const noexcept { return !refusal_; }
        const std::optional<IsolationRefusal>& refusal() const noexcept { return refusal_; }

        friend bool operator==(const Outcome&, const Outcome&) = default;

        // "offered", or {"refused": "case"}.
        Json toJson() const;

    private:
        explicit Outcome(std::optional<IsolationRefusal> refusal) : refusal_(refusal) { }
        std::optional<IsolationRefusal> refusal_;
    };

    Outcome outcome = Outcome::offered();
    // Present exactly when offered.
    std::optional<SubjectMask> mask;
    // The analysis's statistics, unchanged, also for refusals.
    std::optional<SubjectAnalysis::MaskStatistics> statistics;
    // Empty unless offered.
    std::vector<IsolationWarning> warnings;
    // The analysis's instance count when offered; 0 for every refusal.
    std::int64_t instances = 0;
    IsolationPolicy policy;

    // Offered with a warning that the mask may cut away the subject: the
    // user should compare before accepting, not accept by default.
    [[nodiscard]] bool needsComparison() const noexcept;

    // A refusal with nothing else but the policy.
    static IsolationAssessment refused(IsolationRefusal refusal, const IsolationPolicy& policy);

    // "outcome", "statistics" (when present), "warnings", "instances" and
    // "policy"; the mask itself is not written.
    Json toJson() const;
};

} // namespace veltrane
