// The workspace model's source queue: importing files and folders, pasting,
// reading each new source on a worker and removing sources.

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

namespace fs = std::filesystem;

void WorkspaceModel::importURLs(const std::vector<fs::path>& paths)
{
    if (!paths.empty()) {
        std::vector<fs::path> accessed = *accessedURLs_;
        for (const fs::path& path : paths)
            if (environment_.access->startAccessing(path))
                accessed.push_back(path);
        setAccessedURLs(std::move(accessed));
    }
    const std::uint64_t ticket = ++importOrder_.asked;
    importing_.set(true);
    // Walking a folder and reading file status may take long on a slow disk: a worker does it.
    environment_.workers->submit([model = weak_from_this(), queue = environment_.mainQueue, paths, ticket] {
        std::vector<sourceQueue::Candidate> candidates;
        try {
            candidates = sourceQueue::findCandidates(paths);
        } catch (...) {
            // A walk that cannot go on finds what it found so far: nothing, here.
        }
        queue->post([model, ticket, candidates = std::move(candidates)]() mutable {
            if (const auto held = model.lock())
                held->queueFound(ticket, std::move(candidates));
        });
    });
}

void WorkspaceModel::queueFound(std::uint64_t ticket, std::vector<sourceQueue::Candidate> candidates)
{
    importOrder_.found.emplace(ticket, std::move(candidates));
    // An import whose walk ended early waits for those asked for before it.
    for (auto next = importOrder_.found.find(importOrder_.applied + 1); next != importOrder_.found.end();
         next = importOrder_.found.find(importOrder_.applied + 1)) {
        std::vector<sourceQueue::Candidate>& found = next->second;
        unqueuedCandidates_.insert(unqueuedCandidates_.end(), std::make_move_iterator(found.begin()),
                                   std::make_move_iterator(found.end()));
        importOrder_.found.erase(next);
        ++importOrder_.applied;
        walksEnded_ = true;
        postImportTurn();
    }
}

void WorkspaceModel::startReading(const QueuedSource& source, const std::shared_ptr<const ConversionService>& service)
{
    environment_.workers->submit([model = weak_from_this(), queue = environment_.mainQueue, service, source] {
        sourceQueue::ReadOutcome outcome = sourceQueue::readSource(*service, source);
        queue->post([model, id = source.id, outcome = std::move(outcome)]() mutable {
            if (const auto held = model.lock())
                held->queueReadOutcome(id, std::move(outcome));
        });
    });
}

void WorkspaceModel::queueReadOutcome(const std::string& id, sourceQueue::ReadOutcome outcome)
{
    readOutcomes_.emplace_back(id, std::move(outcome));
    postImportTurn();
}

void WorkspaceModel::postImportTurn()
{
    if (importTurnPosted_)
        return;
    importTurnPosted_ = true;
    environment_.mainQueue->postAfterWaitingEvents([model = weak_from_this()] {
        if (const auto held = model.lock())
            held->takeImportTurn();
    });
}

void WorkspaceModel::takeImportTurn()
{
    importTurnPosted_ = false;
    // Each turn changes the queue once and replans once, whatever came in since
    // the last: applied one file at a time, a thousand small files held the
    // main thread for a second, and all found files queued in one turn held it
    // for tens of milliseconds.
    const auto end = unqueuedCandidates_.begin() +
                     static_cast<std::ptrdiff_t>(std::min(unqueuedCandidates_.size(), candidatesQueuedPerTurn));
    const std::vector<sourceQueue::Candidate> candidates(std::make_move_iterator(unqueuedCandidates_.begin()),
                                                         std::make_move_iterator(end));
    unqueuedCandidates_.erase(unqueuedCandidates_.begin(), end);
    const bool walksEnded = std::exchange(walksEnded_, false);
    // Cleared before the last candidates are queued, so their plan is the one told.
    if (!importsPending())
        importing_.set(false);

    std::vector<std::pair<std::string, sourceQueue::ReadOutcome>> outcomes = std::move(readOutcomes_);
    readOutcomes_.clear();
    std::unordered_map<std::string_view, sourceQueue::ReadOutcome*> byID;
    for (auto& [id, outcome] : outcomes)
        byID.emplace(id, &outcome);

    // Changed in place and told once: a copy of a queue of tens of thousands of
    // images for every turn held the main thread for tens of milliseconds.
    std::vector<QueuedSource>& queued = sources_.edit();
    bool applied = false;
    if (!byID.empty()) {
        for (QueuedSource& source : queued) {
            const auto found = byID.find(source.id);
            if (found == byID.end())
                continue; // not read yet, or removed while it was read
            sourceQueue::ReadOutcome& outcome = *found->second;
            if (const auto* error = std::get_if<EngineError>(&outcome.result)) {
                source.status = QueuedSource::Status::failed(error->message());
            } else {
                SourceFacts& facts = std::get<SourceFacts>(outcome.result);
                source.fileSize = outcome.fileSize;
                source.status = facts.unsupportedReason ? QueuedSource::Status::unsupported(*facts.unsupportedReason)
                                                        : QueuedSource::Status::ready();
                source.facts = std::move(facts);
            }
            applied = true;
        }
    }

    const std::size_t firstAdded = queued.size();
    if (!candidates.empty()) {
        std::set<std::pair<std::int64_t, std::uint64_t>> known;
        for (const QueuedSource& source : queued)
            known.emplace(source.identity.device, source.identity.inode);
        std::int64_t duplicates = 0;
        std::int64_t sequence = *nextSequence_;
        for (const sourceQueue::Candidate& candidate : candidates) {
            if (!known.emplace(candidate.identity.device, candidate.identity.inode).second) {
                ++duplicates;
                continue;
            }
            QueuedSource source;
            source.id = "s" + std::to_string(sequence);
            source.sequence = sequence;
            source.url = candidate.path;
            source.identity = candidate.identity;
            source.status = QueuedSource::Status::importing();
            queued.push_back(std::move(source));
            ++sequence;
        }
        if (duplicates > 0)
            setDuplicatesSkipped(*duplicatesSkipped_ + duplicates);
        setNextSequence(sequence);
        if (queued.size() > firstAdded) {
            // The reads' outcomes come back through the main queue, after the
            // sources are queued. They share one copy of the service.
            const auto service = std::make_shared<const ConversionService>(service_);
            for (std::size_t index = firstAdded; index < queued.size(); ++index)
                startReading(queued[index], service);
        }
    }
    const bool added = queued.size() > firstAdded;
    if (added || applied) {
        const std::string firstAddedID = added ? queued[firstAdded].id : std::string();
        sources_.tell();
        if (added && selection_->empty())
            setSelection(SourceIDs{firstAddedID});
    }
    if (added || applied || walksEnded || !candidates.empty())
        refreshPlan();
    if (applied && selection_->size() == 1 && byID.contains(*selection_->begin()))
        refreshMetadataSummary();
    if (!unqueuedCandidates_.empty())
        postImportTurn();
}

void WorkspaceModel::paste(const Pasteboard& pasteboard)
{
    if (std::vector<fs::path> files = pasteboard.fileURLs(); !files.empty()) {
        importURLs(files);
        return;
    }
    auto type = sourceQueue::PastedImageType::png;
    std::optional<std::vector<std::uint8_t>> data = pasteboard.imageData(type);
    if (!data) {
        type = sourceQueue::PastedImageType::tiff;
        data = pasteboard.imageData(type);
    }
    if (!data)
        return;
    const fs::path folder = environment_.pastedImagesFolder.empty() ? sourceQueue::defaultPastedFolder()
                                                                    : environment_.pastedImagesFolder;
    // Writing is file work: a worker does it, then the new file is imported as any other.
    environment_.workers->submit([model = weak_from_this(), queue = environment_.mainQueue, folder,
                                  first = *nextSequence_, type, data = std::move(*data)] {
        const std::optional<fs::path> written = sourceQueue::writePastedImage(folder, first, type, data);
        if (!written)
            return;
        queue->post([model, path = *written] {
            if (const auto held = model.lock())
                held->importURLs({path});
        });
    });
}

bool WorkspaceModel::canPasteImages(const Pasteboard& pasteboard)
{
    return !pasteboard.fileURLs().empty() || pasteboard.imageData(sourceQueue::PastedImageType::png) ||
           pasteboard.imageData(sourceQueue::PastedImageType::tiff);
}

void WorkspaceModel::removeSources(const SourceIDs& ids)
{
    std::vector<QueuedSource> kept;
    for (const QueuedSource& source : *sources_)
        if (!ids.contains(source.id))
            kept.push_back(source);
    setSources(std::move(kept));

    SourceIDs selection;
    for (const std::string& id : *selection_)
        if (!ids.contains(id))
            selection.insert(id);
    setSelection(std::move(selection));

    modifyOverrides([&](OverrideSet& overrides) {
        overrides.removePatches(std::unordered_set<std::string>(ids.begin(), ids.end()));
    });

    for (const std::string& id : ids) {
        if (const auto decision = isolationDecisions_->find(id); decision != isolationDecisions_->end()) {
            if (const auto* approved = std::get_if<SubjectMaskReference>(&decision->second.value))
                maskStore_->discard(*approved);
            IsolationDecisions decisions = *isolationDecisions_;
            decisions.erase(id);
            setIsolationDecisions(std::move(decisions));
        }
        if (subjectSummaries_->contains(id)) {
            SubjectSummaries summaries = *subjectSummaries_;
            summaries.erase(id);
            setSubjectSummaries(std::move(summaries));
        }
    }
    refreshPlan();
}

std::map<std::string, std::string> WorkspaceModel::sourcePathsByID() const
{
    std::map<std::string, std::string> paths;
    for (const QueuedSource& source : *sources_)
        paths.emplace(source.id, source.url.string());
    return paths;
}

} // namespace veltrane::direct
