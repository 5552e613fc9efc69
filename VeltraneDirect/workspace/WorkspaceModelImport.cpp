// The workspace model's source queue: what the imports bring in, pasting, and
// removing sources with everything kept for them.

#include <unordered_set>
#include <utility>

#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

namespace fs = std::filesystem;

// Only paths for which startAccessing succeeds join accessedURLs_, and they do so before the walk
// starts. An empty list leaves that field unwritten but is still handed to walk.
void WorkspaceModel::importURLs(const std::vector<fs::path>& paths)
{
    if (!paths.empty()) {
        std::vector<fs::path> accessed = *accessedURLs_;
        for (const fs::path& path : paths)
            if (environment_.access->startAccessing(path))
                accessed.push_back(path);
        setAccessedURLs(std::move(accessed));
    }
    imports_->walk(paths);
}

void WorkspaceModel::takeImportTurn(SourceImports::Turn turn)
{
    // Both flags are taken before the turn is moved into take below, after which its members can
    // no longer be relied on.
    const bool walksEnded = turn.walksEnded;
    const bool found = !turn.candidates.empty();
    // Changed in place and told once: a copy of a queue of tens of thousands of
    // images for every turn held the main thread for tens of milliseconds.
    std::vector<QueuedSource>& queued = sources_.edit();
    const SourceImports::Taken taken = SourceImports::take(queued, std::move(turn), *nextSequence_);
    const bool added = taken.added(queued);
    if (taken.duplicates > 0)
        setDuplicatesSkipped(*duplicatesSkipped_ + taken.duplicates);
    setNextSequence(taken.nextSequence);
    if (added) {
        // The new sources share one copy of the service.
        const auto service = std::make_shared<const ConversionService>(service_);
        // New sources sit at the end of the queue: with five queued and firstAdded at 3, indexes 3
        // and 4 are read.
        for (std::size_t index = taken.firstAdded; index < queued.size(); ++index)
            imports_->read(queued[index], service);
    }
    if (!taken.read.empty()) {
        // Only sources whose read gave facts are followed; one whose read ended without them is
        // left out.
        std::vector<SourceWatch::Followed> read;
        for (const QueuedSource& source : queued)
            if (source.facts && taken.read.contains(source.id))
                read.push_back({source.id, source.url});
        sourceWatch_->follow(std::move(read));
    }
    if (added || !taken.read.empty()) {
        // Copied out before the queue is told, so the selection below does not depend on the queue
        // staying as it was.
        const std::string firstAddedID = added ? queued[taken.firstAdded].id : std::string();
        sources_.tell();
        if (added && selection_->empty())
            setSelection(SourceIDs{firstAddedID});
    }
    // A turn that adds nothing, for example one whose candidates were all duplicates, still
    // replans, as does the end of a walk.
    if (added || !taken.read.empty() || walksEnded || found)
        refreshPlan();
    if (selection_->size() == 1 && taken.read.contains(*selection_->begin()))
        refreshMetadataSummary();
}

// File URLs win over image data. Image data is first saved to a file, whose path then goes through
// importURLs like any other import. The callback holds the model weakly, so a save that ends after
// the model is gone imports nothing.
void WorkspaceModel::paste(const Pasteboard& pasteboard)
{
    if (std::vector<fs::path> files = pasteboard.fileURLs(); !files.empty()) {
        importURLs(files);
        return;
    }
    const fs::path folder = environment_.pastedImagesFolder.empty() ? sourceQueue::defaultPastedFolder()
                                                                    : environment_.pastedImagesFolder;
    imports_->savePasted(pasteboard, folder, *nextSequence_, [model = weak_from_this()](fs::path path) {
        if (const auto held = model.lock())
            held->importURLs({path});
    });
}

bool WorkspaceModel::canPasteImages(const Pasteboard& pasteboard)
{
    return !pasteboard.fileURLs().empty() || SourceImports::pasteboardHasImageData(pasteboard);
}

// Takes the IDs out of the queue, the selection, the overrides, the file watch and the reviews,
// and replans only once all of these agree. IDs that are not queued change nothing in the queue or
// selection.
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
    sourceWatch_->forget(std::vector<std::string>(ids.begin(), ids.end()));
    reviews_->forget(ids);
    refreshPlan();
}

std::map<std::string, std::string> WorkspaceModel::sourcePathsByID() const
{
    std::map<std::string, std::string> paths;
    for (const QueuedSource& source : *sources_)
        paths.emplace(source.id, source.url.string());
    return paths;
}

// The fingerprint must match the source's current facts, so a finding about earlier contents is
// not applied to newer ones. A source already known to be opaque is passed over, which spares a
// repeated notification and replan.
void WorkspaceModel::sourceFoundOpaque(const std::string& sourceID, const std::string& fingerprint)
{
    std::vector<QueuedSource>& queued = sources_.edit();
    for (QueuedSource& source : queued)
        if (source.id == sourceID && source.facts && source.facts->fingerprint.value_or(std::string()) == fingerprint &&
            !source.facts->knownOpaque) {
            source.facts->knownOpaque = true;
            sources_.tell();
            refreshPlan();
            return;
        }
}

const QueuedSource* WorkspaceModel::queuedSource(std::string_view sourceID) const
{
    for (const QueuedSource& source : *sources_)
        if (source.id == sourceID)
            return &source;
    return nullptr;
}

// Background-removal review

void WorkspaceModel::setIsolationDecisions(IsolationDecisions decisions)
{
    reviews_->setDecisions(std::move(decisions));
    refreshPlan();
}

// A digest passed in is used as it is, without looking at the queue. Otherwise the source's
// current fingerprint is taken, and nothing is recorded while the source is not queued or has
// none.
void WorkspaceModel::keepOriginal(const std::string& sourceID, const std::optional<std::string>& sourceDigest)
{
    if (sourceDigest) {
        reviews_->keepOriginal(sourceID, *sourceDigest);
        return;
    }
    const QueuedSource* source = queuedSource(sourceID);
    if (source && source->facts && source->facts->fingerprint)
        reviews_->keepOriginal(sourceID, *source->facts->fingerprint);
}

} // namespace veltrane::direct
