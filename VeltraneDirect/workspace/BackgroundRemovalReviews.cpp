/*
 * Runs subject reviews on workers and keeps, by source id, what the user decided and the summaries
 * the reviews gave. A worker touches only what its task captured; results are posted to the main
 * queue, where a weak reference decides whether there is still an object to update. Decisions pass
 * through decide, which writes the map before calling decided_, while forget changes the maps
 * without that call. Masks live in the mask store, so approve, keepOriginal and forget discard the
 * ones their changes leave unused.
 */
#include "VeltraneDirect/workspace/BackgroundRemovalReviews.h"

#include <exception>
#include <string_view>
#include <utility>

namespace veltrane::direct {

namespace {

constexpr std::string_view analysisUnavailableMessage = "Subject analysis is not available.";

} // namespace

BackgroundRemovalReviews::BackgroundRemovalReviews(Environment environment, std::function<void()> decided)
    : environment_(std::move(environment)), decided_(std::move(decided))
{
}

// Shared ownership is required: check and review capture weak_from_this, which would be empty for
// an object no shared_ptr owns. The constructor is private, so make_shared could not call it.
std::shared_ptr<BackgroundRemovalReviews> BackgroundRemovalReviews::make(Environment environment,
                                                                         std::function<void()> decided)
{
    return std::shared_ptr<BackgroundRemovalReviews>(
        new BackgroundRemovalReviews(std::move(environment), std::move(decided)));
}

BackgroundRemovalReviews::Status BackgroundRemovalReviews::status(const QueuedSource* source,
                                                                  bool backgroundRemoval) const
{
    if (!backgroundRemoval)
        return Status::notNeeded;
    // Without a fingerprint there is nothing to judge a decision against, so even a recorded one
    // counts as needing review.
    if (!source || !source->facts || !source->facts->fingerprint)
        return Status::needsReview;
    const auto decision = decisions_->find(source->id);
    if (decision == decisions_->end())
        return Status::needsReview;
    const std::string& fingerprint = *source->facts->fingerprint;
    // Either kind of decision holds only for the bytes it was made on: one recorded for
    // fingerprint A turns stale once the source's fingerprint is B.
    if (const auto* original = decision->second.originalValue())
        return original->sourceSHA256 == fingerprint ? Status::original : Status::stale;
    return decision->second.approvedMask()->sourceSHA256 == fingerprint ? Status::approved : Status::stale;
}

SubjectAnalysisAvailability BackgroundRemovalReviews::availability() const
{
    return environment_.availability ? environment_.availability() : SubjectAnalysisAvailability::current();
}

std::optional<SubjectAnalysisAvailability> BackgroundRemovalReviews::availabilityIfKnown()
{
    if (environment_.availability)
        return environment_.availability();
    if (!environment_.checkedOnRequest)
        check();
    // Still none straight after check() starts, since the answer is written by a later main-queue
    // task.
    return *known_;
}

void BackgroundRemovalReviews::check()
{
    // The exchange comes last, so checking_ is set only when a self-test really starts. It is
    // never reset, which limits the object to one submission.
    if (environment_.availability || *known_ || std::exchange(checking_, true))
        return;
    // The self-test loads OpenCV and analyses a drawn picture: a few tenths of a
    // second the window's first paint does not wait for.
    environment_.workers->submit([reviews = weak_from_this(), queue = environment_.mainQueue] {
        const SubjectAnalysisAvailability availability = SubjectAnalysisAvailability::current();
        // known_ is written on the main thread only; if the reviews are gone by then, the answer
        // is dropped.
        queue->post([reviews, availability] {
            if (const auto held = reviews.lock())
                held->known_.set(availability);
        });
    });
}

std::stop_source BackgroundRemovalReviews::review(const QueuedSource* source,
                                                  std::function<void(ReviewResult)> completion)
{
    const SubjectAnalysisAvailability available = availability();
    if (!available.isAvailable)
        throw EngineError(EngineError::Category::invalidRequest,
                          available.explanation.value_or(std::string(analysisUnavailableMessage)),
                          {{"issue", "subjectAnalysisUnavailable"}});
    if (!source) {
        // Posted rather than called, so the caller has its stop source before completion runs, as
        // with a real review. That stop source has no state, and stopping it does nothing.
        environment_.mainQueue->post([completion = std::move(completion)] { completion(std::optional<SubjectReview>()); });
        return std::stop_source(std::nostopstate);
    }
    // The path, id and service are copied into the task because the source may leave the queue
    // while the worker runs.
    return environment_.workers->submit([reviews = weak_from_this(), queue = environment_.mainQueue,
                                         service = environment_.service, path = source->url, sourceID = source->id,
                                         completion = std::move(completion)]() mutable {
        ReviewResult result = std::optional<SubjectReview>();
        // Exceptions end here as a result value, so completion also hears of a failure.
        try {
            result = std::optional<SubjectReview>(service.review(path));
        } catch (const EngineError& error) {
            result = error;
        } catch (const std::exception&) {
            result = EngineError(EngineError::Category::internalFailure, "The subject review failed unexpectedly.");
        }
        queue->post([reviews, sourceID, completion = std::move(completion), result = std::move(result)]() mutable {
            // The summary is stored before completion runs, so completion can already find it.
            // With the reviews destroyed nothing is stored, yet completion is still called.
            if (const auto held = reviews.lock(); held && std::holds_alternative<std::optional<SubjectReview>>(result)) {
                if (const auto& review = std::get<std::optional<SubjectReview>>(result)) {
                    Summaries summaries = *held->summaries_;
                    summaries.insert_or_assign(sourceID, review->summary);
                    held->setSummaries(std::move(summaries));
                }
            }
            completion(std::move(result));
        });
    });
}

void BackgroundRemovalReviews::decide(const std::string& sourceID, IsolationDecision decision)
{
    // A changed copy is set whole, so observers see the finished map. decided_ follows the write
    // because what it reaches may read the new decision.
    Decisions decisions = *decisions_;
    decisions.insert_or_assign(sourceID, std::move(decision));
    decisions_.set(std::move(decisions));
    decided_();
}

void BackgroundRemovalReviews::approve(const SubjectReview& review, const std::string& sourceID)
{
    if (!review.assessment.mask)
        return;
    // Copied by value: decide replaces the map that approvedMask points into, and the reference is
    // needed afterwards for the discard.
    std::optional<SubjectMaskReference> previous;
    if (const auto decision = decisions_->find(sourceID); decision != decisions_->end())
        if (const SubjectMaskReference* approved = decision->second.approvedMask())
            previous = *approved;
    // Store first: a store that fails leaves the old decision with its mask intact.
    SubjectMaskReference reference = environment_.maskStore->store(*review.assessment.mask, review.sourceSHA256);
    decide(sourceID, IsolationDecision::approved(reference));
    // Approving the same mask again gives an equal hash; discarding the previous reference would
    // then remove the mask the new decision relies on.
    if (previous && previous->maskSHA256 != reference.maskSHA256)
        environment_.maskStore->discard(*previous);
}

void BackgroundRemovalReviews::keepOriginal(const std::string& sourceID, std::string digest)
{
    std::optional<SubjectMaskReference> previous;
    if (const auto decision = decisions_->find(sourceID); decision != decisions_->end())
        if (const SubjectMaskReference* approved = decision->second.approvedMask())
            previous = *approved;
    // The new decision is recorded before the discard, so no recorded decision names a mask
    // already removed.
    decide(sourceID, IsolationDecision::original(std::move(digest)));
    if (previous)
        environment_.maskStore->discard(*previous);
}

std::stop_source BackgroundRemovalReviews::summary(const QueuedSource* source, const std::string& sourceID,
                                                   std::function<void(std::optional<SubjectSummary>)> completion)
{
    // Shared because two paths may need the completion: the review's callback, and the answer
    // given when review throws. Moving it into the callback would leave nothing to call in the
    // catch.
    auto shared = std::make_shared<std::function<void(std::optional<SubjectSummary>)>>(std::move(completion));
    const auto answer = [queue = environment_.mainQueue, shared](std::optional<SubjectSummary> summary) {
        queue->post([shared, summary = std::move(summary)] { (*shared)(summary); });
        return std::stop_source(std::nostopstate);
    };
    if (!availability().isAvailable)
        return answer(std::nullopt);
    if (const auto cached = summaries_->find(sourceID); cached != summaries_->end())
        return answer(cached->second);
    try {
        // Completion is not posted again here, since review already calls back on the main queue.
        return review(source, [shared](ReviewResult result) {
            // A failed review gives no summary; its error is the review sheet's to show.
            const auto* reviewed = std::get_if<std::optional<SubjectReview>>(&result);
            (*shared)(reviewed && *reviewed ? std::optional<SubjectSummary>((*reviewed)->summary) : std::nullopt);
        });
    } catch (const EngineError&) {
        return answer(std::nullopt);
    }
}

// Ids without a decision or summary are passed over. Both maps are edited as copies and each is
// written once after the loop, however many sources go.
void BackgroundRemovalReviews::forget(const std::set<std::string, std::less<>>& sourceIDs)
{
    Decisions decisions = *decisions_;
    Summaries summaries = *summaries_;
    for (const std::string& id : sourceIDs) {
        if (const auto decision = decisions.find(id); decision != decisions.end()) {
            if (const SubjectMaskReference* approved = decision->second.approvedMask())
                environment_.maskStore->discard(*approved);
            decisions.erase(decision);
        }
        summaries.erase(id);
    }
    decisions_.set(std::move(decisions));
    summaries_.set(std::move(summaries));
}

} // namespace veltrane::direct
