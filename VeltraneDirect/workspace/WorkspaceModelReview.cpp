// The workspace model's background-removal review: the status of each source,
// reviews on a worker, and the decisions the user records.

#include <utility>

#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

namespace {

constexpr std::string_view analysisUnavailableMessage = "Subject analysis is not available.";

} // namespace

// A function set in the environment takes the place of the built-in check. Without one, the check
// runs on the calling thread.
SubjectAnalysisAvailability WorkspaceModel::subjectAnalysisAvailability() const
{
    return environment_.subjectAnalysisAvailability ? environment_.subjectAnalysisAvailability()
                                                    : SubjectAnalysisAvailability::current();
}

// Answers at once with what is known. The first call without a known answer starts the check on a
// worker and returns nothing; observers of Field::subjectAnalysis hear when to ask again.
std::optional<SubjectAnalysisAvailability> WorkspaceModel::subjectAnalysisAvailabilityIfKnown() const
{
    if (environment_.subjectAnalysisAvailability)
        return environment_.subjectAnalysisAvailability();
    // The exchange returns the flag's old value: false on the first call, which goes on to submit
    // the check, and true on later ones, which return the still empty answer instead of starting a
    // second check.
    if (knownSubjectAnalysis_ || std::exchange(checkingSubjectAnalysis_, true))
        return knownSubjectAnalysis_;
    // The self-test analyses a drawn picture: a few tenths of a second the
    // window's first paint does not wait for.
    environment_.workers->submit([model = std::weak_ptr<const WorkspaceModel>(weak_from_this()),
                                  queue = environment_.mainQueue] {
        const SubjectAnalysisAvailability availability = SubjectAnalysisAvailability::current();
        // The answer is stored from the main queue rather than the worker, and dropped if the
        // model is gone by then.
        queue->post([model, availability] {
            if (const auto held = model.lock()) {
                held->knownSubjectAnalysis_ = availability;
                held->notify(Field::subjectAnalysis);
            }
        });
    });
    return std::nullopt;
}

const QueuedSource* WorkspaceModel::queuedSource(std::string_view sourceID) const
{
    for (const QueuedSource& source : *sources_)
        if (source.id == sourceID)
            return &source;
    return nullptr;
}

WorkspaceModel::IsolationStatus WorkspaceModel::isolationStatus(std::string_view sourceID) const
{
    if (configuration().backgroundRemoval != true)
        return IsolationStatus::notNeeded;
    const QueuedSource* source = queuedSource(sourceID);
    if (!source)
        return IsolationStatus::needsReview;
    return isolationStatus(*source);
}

// A decision counts only for the contents it was made on. If it holds digest "a1" and the source's
// fingerprint is now "b2", the status is stale, whether the original or a mask was chosen. Without
// a fingerprint there is nothing to compare, so a review is needed even if a decision exists.
WorkspaceModel::IsolationStatus WorkspaceModel::isolationStatus(const QueuedSource& source) const
{
    if (configuration().backgroundRemoval != true)
        return IsolationStatus::notNeeded;
    if (!source.facts || !source.facts->fingerprint)
        return IsolationStatus::needsReview;
    const auto decision = isolationDecisions_->find(source.id);
    if (decision == isolationDecisions_->end())
        return IsolationStatus::needsReview;
    const std::string& fingerprint = *source.facts->fingerprint;
    if (const auto* original = decision->second.originalValue())
        return original->sourceSHA256 == fingerprint ? IsolationStatus::original : IsolationStatus::stale;
    // Relies on a decision that is not for the original holding an approved mask.
    return decision->second.approvedMask()->sourceSHA256 == fingerprint ? IsolationStatus::approved
                                                                        : IsolationStatus::stale;
}

// Throws at once when analysis is unavailable, without calling the completion. Otherwise the
// outcome is posted to the main queue: a review, an error, or an empty review for a source that is
// not queued. In that last case the returned stop source has no state, as there is no work to
// stop.
std::stop_source WorkspaceModel::reviewSubject(const std::string& sourceID,
                                               std::function<void(ReviewResult)> completion)
{
    const SubjectAnalysisAvailability availability = subjectAnalysisAvailability();
    if (!availability.isAvailable)
        throw EngineError(EngineError::Category::invalidRequest,
                          availability.explanation.value_or(std::string(analysisUnavailableMessage)),
                          {{"issue", "subjectAnalysisUnavailable"}});
    const QueuedSource* source = queuedSource(sourceID);
    if (!source) {
        environment_.mainQueue->post([completion = std::move(completion)] { completion(std::optional<SubjectReview>()); });
        return std::stop_source(std::nostopstate);
    }
    // The worker gets its own copy of the path and does not touch the queue, so the source may be
    // removed while the review runs.
    return environment_.workers->submit([model = weak_from_this(), queue = environment_.mainQueue,
                                         reviews = subjectReviews_, path = source->url, sourceID,
                                         completion = std::move(completion)]() mutable {
        // Exceptions become values here, so a failed review still reaches the completion.
        ReviewResult result = std::optional<SubjectReview>();
        try {
            result = std::optional<SubjectReview>(reviews.review(path));
        } catch (const EngineError& error) {
            result = error;
        } catch (const std::exception&) {
            result = EngineError(EngineError::Category::internalFailure, "The subject review failed unexpectedly.");
        }
        queue->post([model, sourceID, completion = std::move(completion), result = std::move(result)]() mutable {
            // A source removed meanwhile still gets its summary; the review is returned all the same.
            if (const auto held = model.lock(); held && std::holds_alternative<std::optional<SubjectReview>>(result)) {
                if (const auto& review = std::get<std::optional<SubjectReview>>(result)) {
                    SubjectSummaries summaries = held->subjectSummaries();
                    summaries.insert_or_assign(sourceID, review->summary);
                    held->setSubjectSummaries(std::move(summaries));
                }
            }
            completion(std::move(result));
        });
    });
}

// A review without a mask changes nothing. Otherwise the new mask is stored, the decision
// replaced, and the former mask discarded last, so no recorded decision names a mask already given
// up.
void WorkspaceModel::approveIsolation(const SubjectReview& review, const std::string& sourceID)
{
    if (!review.assessment.mask)
        return;
    // Kept by value, because replacing the decisions below would leave a pointer into the old map
    // dangling.
    std::optional<SubjectMaskReference> previous;
    if (const auto decision = isolationDecisions_->find(sourceID); decision != isolationDecisions_->end())
        if (const SubjectMaskReference* approved = decision->second.approvedMask())
            previous = *approved;
    // Store first: a store that fails leaves the old decision with its mask intact.
    SubjectMaskReference reference = maskStore_->store(*review.assessment.mask, review.sourceSHA256);
    IsolationDecisions decisions = *isolationDecisions_;
    decisions.insert_or_assign(sourceID, IsolationDecision::approved(reference));
    setIsolationDecisions(std::move(decisions));
    // Approving the same mask again gives an equal maskSHA256; discarding the previous reference
    // would then drop the mask the new decision uses.
    if (previous && previous->maskSHA256 != reference.maskSHA256)
        maskStore_->discard(*previous);
}

void WorkspaceModel::keepOriginal(const std::string& sourceID, const std::optional<std::string>& sourceDigest)
{
    std::optional<std::string> digest = sourceDigest;
    if (!digest) {
        const QueuedSource* source = queuedSource(sourceID);
        if (!source || !source->facts || !source->facts->fingerprint)
            return;
        digest = *source->facts->fingerprint;
    }
    std::optional<SubjectMaskReference> previous;
    if (const auto decision = isolationDecisions_->find(sourceID); decision != isolationDecisions_->end())
        if (const SubjectMaskReference* approved = decision->second.approvedMask())
            previous = *approved;
    IsolationDecisions decisions = *isolationDecisions_;
    decisions.insert_or_assign(sourceID, IsolationDecision::original(std::move(*digest)));
    setIsolationDecisions(std::move(decisions));
    // No hash is compared here, unlike in approveIsolation: the new decision uses no mask, so the
    // old one can go.
    if (previous)
        maskStore_->discard(*previous);
}

// Availability is asked before the cache, so a cached summary is not given while analysis is
// unavailable. A review started here fills the cache through reviewSubject, and a later call for
// the same source is answered from it.
std::stop_source WorkspaceModel::subjectSummary(const std::string& sourceID,
                                                std::function<void(std::optional<SubjectSummary>)> completion)
{
    // Shared because the completion may be needed in two places: the review's callback, or the
    // answer given when reviewSubject throws.
    auto shared = std::make_shared<std::function<void(std::optional<SubjectSummary>)>>(std::move(completion));
    const auto answer = [queue = environment_.mainQueue, shared](std::optional<SubjectSummary> summary) {
        queue->post([shared, summary = std::move(summary)] { (*shared)(summary); });
        return std::stop_source(std::nostopstate);
    };
    if (!subjectAnalysisAvailability().isAvailable)
        return answer(std::nullopt);
    if (const auto cached = subjectSummaries_->find(sourceID); cached != subjectSummaries_->end())
        return answer(cached->second);
    try {
        return reviewSubject(sourceID, [shared](ReviewResult result) {
            // A failed review gives no summary; its error is the review sheet's to show.
            const auto* review = std::get_if<std::optional<SubjectReview>>(&result);
            (*shared)(review && *review ? std::optional<SubjectSummary>((*review)->summary) : std::nullopt);
        });
    } catch (const EngineError&) {
        // Availability is asked again inside reviewSubject and may have changed, so its throw ends
        // as a missing summary too.
        return answer(std::nullopt);
    }
}

} // namespace veltrane::direct
