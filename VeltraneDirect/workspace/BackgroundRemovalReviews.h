#pragma once
// The window's record of background-removal reviews: the decision the user
// recorded for each source (an approved mask, or the photograph kept
// unchanged), the subject summaries reviews left behind, the masks approved,
// and whether subject analysis works here. Reviews run on workers and come
// back through the main queue. Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <variant>

#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/subject/SubjectAnalysisAvailability.h"
#include "VeltraneApplicationServices/subject/SubjectMaskStore.h"
#include "VeltraneApplicationServices/subject/SubjectReviewService.h"
#include "VeltraneDirect/workspace/MainQueue.h"
#include "VeltraneDirect/workspace/Observed.h"
#include "VeltraneDirect/workspace/QueuedSource.h"
#include "VeltraneDirect/workspace/WorkerPool.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane::direct {

class BackgroundRemovalReviews : public std::enable_shared_from_this<BackgroundRemovalReviews> {
public:
    using Decisions = std::map<std::string, IsolationDecision, std::less<>>;
    using Summaries = std::map<std::string, SubjectSummary, std::less<>>;

    // The review status of one source, in this order.
    enum class Status { notNeeded, needsReview, approved, original, stale };

    // What a review ended with: the review, none when there was no source to
    // review, or the error that ended it (cancellation among them).
    using ReviewResult = std::variant<std::optional<SubjectReview>, EngineError>;

    struct Environment {
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<WorkerPool> workers;
        std::shared_ptr<SubjectMaskStore> maskStore;
        SubjectReviewService service;
        // Whether subject analysis works here; none: the process's answer.
        std::function<SubjectAnalysisAvailability()> availability;
        // The process's answer is asked for only through check(); otherwise the
        // first availabilityIfKnown() starts it.
        bool checkedOnRequest = false;
    };

    // decided is called after each decision the user records (approve,
    // keepOriginal); the reviews are destroyed before whatever it reaches.
    static std::shared_ptr<BackgroundRemovalReviews> make(Environment environment, std::function<void()> decided);

    const Observed<Decisions>& decisions() const noexcept { return decisions_; }
    // Tells nobody but the field's observers: the caller replans.
    void setDecisions(Decisions decisions) { decisions_.set(std::move(decisions)); }
    const Observed<Summaries>& summaries() const noexcept { return summaries_; }
    void setSummaries(Summaries summaries) { summaries_.set(std::move(summaries)); }
    // The process's answer once a worker has it; told when it arrives.
    const Observed<std::optional<SubjectAnalysisAvailability>, Notify::onEveryWrite>& knownAvailability() const noexcept
    {
        return known_;
    }

    const std::shared_ptr<SubjectMaskStore>& maskStore() const noexcept { return environment_.maskStore; }
    const SubjectReviewService& service() const noexcept { return environment_.service; }

    // The status of a source (none: no queued source has its id) when
    // Background Removal is on (backgroundRemoval), judged against the
    // fingerprint read at import.
    [[nodiscard]] Status status(const QueuedSource* source, bool backgroundRemoval) const;

    // The environment's answer, else the process's, which waits for the
    // engine's self-test when it has not run.
    SubjectAnalysisAvailability availability() const;
    // The same without waiting: none while the self-test runs on a worker.
    std::optional<SubjectAnalysisAvailability> availabilityIfKnown();
    // Starts the self-test on a worker unless it has started or answered.
    void check();

    // Reviews the source on a worker and hands the result to completion on
    // the main thread, after storing its subject summary (also when the source
    // was removed meanwhile). Throws EngineError (invalidRequest,
    // issue=subjectAnalysisUnavailable) at once when analysis is not available;
    // without a source, completion gets none. The returned source stops the review.
    std::stop_source review(const QueuedSource* source, std::function<void(ReviewResult)> completion);
    // Stores the reviewed mask and records it as approved, and only then
    // discards the mask approved before when it is another one. A review
    // without a mask changes nothing; a failed store throws and changes nothing.
    void approve(const SubjectReview& review, const std::string& sourceID);
    // Records that the source is exported unchanged, judged against digest,
    // then discards a mask approved before.
    void keepOriginal(const std::string& sourceID, std::string digest);
    // The source's kept subject summary, else a new review's; none when
    // analysis is unavailable or the review gives none.
    std::stop_source summary(const QueuedSource* source, const std::string& sourceID,
                             std::function<void(std::optional<SubjectSummary>)> completion);
    // Forgets the sources' decisions (discarding their approved masks) and
    // summaries; the caller replans.
    void forget(const std::set<std::string, std::less<>>& sourceIDs);

private:
    BackgroundRemovalReviews(Environment environment, std::function<void()> decided);
    void decide(const std::string& sourceID, IsolationDecision decision);

    Environment environment_;
    std::function<void()> decided_;
    Observed<Decisions> decisions_;
    Observed<Summaries> summaries_;
    Observed<std::optional<SubjectAnalysisAvailability>, Notify::onEveryWrite> known_;
    bool checking_ = false;
};

} // namespace veltrane::direct
