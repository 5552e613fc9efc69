#include "VeltraneDirect/workspace/SourceImports.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <string_view>
#include <unordered_map>

namespace veltrane::direct {

namespace fs = std::filesystem;

SourceImports::SourceImports(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<WorkerPool> workers,
                             std::function<void(Turn)> take)
    : mainQueue_(std::move(mainQueue)), workers_(std::move(workers)), take_(std::move(take))
{
}

std::shared_ptr<SourceImports> SourceImports::make(std::shared_ptr<MainQueue> mainQueue,
                                                   std::shared_ptr<WorkerPool> workers,
                                                   std::function<void(Turn)> take)
{
    return std::shared_ptr<SourceImports>(new SourceImports(std::move(mainQueue), std::move(workers), std::move(take)));
}

void SourceImports::walk(std::vector<fs::path> paths)
{
    const std::uint64_t ticket = ++order_.asked;
    importing_.set(true);
    // Walking a folder and reading file status may take long on a slow disk.
    workers_->submit([imports = weak_from_this(), queue = mainQueue_, paths = std::move(paths), ticket] {
        std::vector<sourceQueue::Candidate> candidates;
        try {
            candidates = sourceQueue::findCandidates(paths);
        } catch (...) {
            // A walk that cannot go on finds what it found so far: nothing, here.
        }
        queue->post([imports, ticket, candidates = std::move(candidates)]() mutable {
            if (const auto held = imports.lock())
                held->found(ticket, std::move(candidates));
        });
    });
}

void SourceImports::found(std::uint64_t ticket, std::vector<sourceQueue::Candidate> candidates)
{
    order_.found.emplace(ticket, std::move(candidates));
    for (auto next = order_.found.find(order_.applied + 1); next != order_.found.end();
         next = order_.found.find(order_.applied + 1)) {
        std::vector<sourceQueue::Candidate>& files = next->second;
        unqueued_.insert(unqueued_.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
        order_.found.erase(next);
        ++order_.applied;
        walksEnded_ = true;
        postTurn();
    }
}

void SourceImports::read(const QueuedSource& source, std::shared_ptr<const ConversionService> service)
{
    workers_->submit([imports = weak_from_this(), queue = mainQueue_, service = std::move(service), source] {
        sourceQueue::ReadOutcome outcome = sourceQueue::readSource(*service, source);
        queue->post([imports, id = source.id, outcome = std::move(outcome)]() mutable {
            if (const auto held = imports.lock()) {
                held->outcomes_.emplace_back(id, std::move(outcome));
                held->postTurn();
            }
        });
    });
}

void SourceImports::postTurn()
{
    if (std::exchange(turnPosted_, true))
        return;
    mainQueue_->postAfterWaitingEvents([imports = weak_from_this()] {
        if (const auto held = imports.lock())
            held->giveTurn();
    });
}

void SourceImports::giveTurn()
{
    turnPosted_ = false;
    // Each turn changes the queue once and replans once, whatever came in since
    // the last: applied one file at a time, a thousand small files held the
    // main thread for a second, and all found files queued in one turn held it
    // for tens of milliseconds.
    Turn turn;
    const auto end = unqueued_.begin() + static_cast<std::ptrdiff_t>(std::min(unqueued_.size(), candidatesPerTurn));
    turn.candidates.assign(std::make_move_iterator(unqueued_.begin()), std::make_move_iterator(end));
    unqueued_.erase(unqueued_.begin(), end);
    turn.outcomes = std::exchange(outcomes_, {});
    turn.walksEnded = std::exchange(walksEnded_, false);
    // Cleared before the last files are queued, so their plan is the one told.
    if (!pending())
        importing_.set(false);
    // The taker may import again (a turn that posts) or let the imports go.
    const std::shared_ptr<SourceImports> self = shared_from_this();
    take_(std::move(turn));
    if (!unqueued_.empty())
        postTurn();
}

SourceImports::Taken SourceImports::take(std::vector<QueuedSource>& queue, Turn turn, std::int64_t nextSequence)
{
    Taken taken;
    taken.nextSequence = nextSequence;
    if (!turn.outcomes.empty()) {
        std::unordered_map<std::string_view, sourceQueue::ReadOutcome*> byID;
        for (auto& [id, outcome] : turn.outcomes)
            byID.emplace(id, &outcome);
        for (QueuedSource& source : queue) {
            const auto found = byID.find(source.id);
            if (found == byID.end())
                continue; // not read yet
            sourceQueue::ReadOutcome& outcome = *found->second;
            source.profileWarning = std::move(outcome.profileWarning);
            if (const auto* error = std::get_if<EngineError>(&outcome.result)) {
                source.status = QueuedSource::Status::failed(error->message());
            } else {
                SourceFacts& facts = std::get<SourceFacts>(outcome.result);
                source.fileSize = outcome.fileSize;
                source.status = facts.unsupportedReason ? QueuedSource::Status::unsupported(*facts.unsupportedReason)
                                                        : QueuedSource::Status::ready();
                source.facts = std::move(facts);
            }
            taken.read.insert(source.id);
        }
    }

    taken.firstAdded = queue.size();
    if (turn.candidates.empty())
        return taken;
    std::set<std::pair<std::int64_t, std::uint64_t>> known;
    // A source whose file has gone holds it no more: the file given again (or
    // another that took its inode) is queued anew.
    for (const QueuedSource& source : queue)
        if (source.status.kind != QueuedSource::Status::Kind::missing)
            known.emplace(source.identity.device, source.identity.inode);
    for (sourceQueue::Candidate& candidate : turn.candidates) {
        if (!known.emplace(candidate.identity.device, candidate.identity.inode).second) {
            ++taken.duplicates;
            continue;
        }
        QueuedSource source;
        source.id = "s" + std::to_string(taken.nextSequence);
        source.sequence = taken.nextSequence;
        source.url = std::move(candidate.path);
        source.identity = candidate.identity;
        source.status = QueuedSource::Status::importing();
        queue.push_back(std::move(source));
        ++taken.nextSequence;
    }
    return taken;
}

void SourceImports::savePasted(const Pasteboard& pasteboard, fs::path folder, std::int64_t firstSequence,
                               std::function<void(fs::path)> imported)
{
    auto type = sourceQueue::PastedImageType::png;
    std::optional<std::vector<std::uint8_t>> data = pasteboard.imageData(type);
    if (!data) {
        type = sourceQueue::PastedImageType::tiff;
        data = pasteboard.imageData(type);
    }
    if (!data)
        return;
    // Writing is file work; the new file is then imported as any other.
    workers_->submit([imports = weak_from_this(), queue = mainQueue_, folder = std::move(folder), firstSequence, type,
                      data = std::move(*data), imported = std::move(imported)] {
        const std::optional<fs::path> written = sourceQueue::writePastedImage(folder, firstSequence, type, data);
        if (!written)
            return;
        queue->post([imports, imported, path = *written] {
            if (imports.lock())
                imported(path);
        });
    });
}

bool SourceImports::pasteboardHasImageData(const Pasteboard& pasteboard)
{
    return pasteboard.imageData(sourceQueue::PastedImageType::png) ||
           pasteboard.imageData(sourceQueue::PastedImageType::tiff);
}

} // namespace veltrane::direct
