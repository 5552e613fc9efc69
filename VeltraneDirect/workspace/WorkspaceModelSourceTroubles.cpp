// The workspace model learning, after import, that a source can no longer be
// exported: a conversion that found its image data damaged, a file moved or
// deleted from where it was imported. Either takes the source's facts away, so
// its outputs leave the plan, and says why in its status. A JPEG whose
// structure the metadata-only rewrite refused keeps its facts, which say so:
// the plan then blocks its metadata-only outputs with the reason.

#include <algorithm>
#include <utility>

#include "VeltraneDirect/workspace/SourceFileReading.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

namespace {

using Kind = QueuedSource::Status::Kind;

// A source whose status a later finding may replace: one still being read is
// told by its read, and one gone stays gone.
bool mayChange(const QueuedSource& source) { return source.status.kind != Kind::importing && source.status.kind != Kind::missing; }

// A JPEG whose metadata-only rewrite refused its structure, not yet known to.
bool refusesItsStructure(const QueuedSource& source, const EngineError& error)
{
    const auto issue = error.context().find("issue");
    return source.facts && source.facts->format == ImageFormat::jpeg && !source.facts->metadataOnlyRefused &&
           issue != error.context().end() && issue->second == "metadataOnly";
}

} // namespace

void WorkspaceModel::previewChanged()
{
    const std::optional<ConversionPreview>& preview = *previews_->preview();
    const std::optional<PlannedOutput>& output = *previews_->output();
    // A source that cannot be read blocks its conversion before it starts, one
    // whose pixels are damaged fails it: both say so in the error.
    if (!preview || !output || !preview->result.error ||
        preview->result.error->category() == EngineError::Category::cancelled)
        return;
    // Told while the preview controller takes its result: the queue and the
    // plan change after it has done so.
    ConversionFailure failure{output->sourceID.str(), *preview->result.error};
    environment_.mainQueue->post([model = weak_from_this(), failure = std::move(failure)] {
        if (const auto held = model.lock())
            held->learnFromConversions({failure});
    });
}

void WorkspaceModel::learnFromConversions(const std::vector<ConversionFailure>& failures, bool replan)
{
    std::vector<std::string> damaged;
    std::vector<std::string> refused;
    std::vector<std::string> lookFor;
    std::vector<QueuedSource>* queue = nullptr;
    for (const ConversionFailure& failure : failures) {
        const QueuedSource* source = queuedSource(failure.sourceID);
        if (!source || !mayChange(*source))
            continue;
        if (refusesItsStructure(*source, failure.error)) {
            // The Metadata workflow refuses it every time: the plan says so from now on.
            if (!queue)
                queue = &sources_.edit();
            for (QueuedSource& changing : *queue)
                if (changing.id == failure.sourceID)
                    changing.facts->metadataOnlyRefused = true;
            refused.push_back(failure.sourceID);
            continue;
        }
        if (!showsDamagedData(failure.error)) {
            // "File cannot be read." and the like: the file may have gone where no event came from.
            lookFor.push_back(failure.sourceID);
            continue;
        }
        if (source->status.kind == Kind::failed)
            continue;
        if (!queue)
            queue = &sources_.edit();
        for (QueuedSource& changing : *queue)
            if (changing.id == failure.sourceID) {
                changing.status = QueuedSource::Status::failed(failure.error.message());
                changing.facts.reset();
                damaged.push_back(changing.id);
            }
    }
    sourceWatch_->check(std::move(lookFor));
    if (damaged.empty() && refused.empty())
        return;
    damaged.insert(damaged.end(), refused.begin(), refused.end());
    sourcesChanged(damaged);
    if (replan)
        refreshPlan();
}

void WorkspaceModel::sourcesGone(const std::vector<std::string>& ids)
{
    std::vector<std::string> gone;
    std::vector<QueuedSource>* queue = nullptr;
    for (const std::string& id : ids) {
        const QueuedSource* source = queuedSource(id);
        if (!source || !mayChange(*source))
            continue;
        if (!queue)
            queue = &sources_.edit();
        for (QueuedSource& changing : *queue)
            if (changing.id == id) {
                changing.status = QueuedSource::Status::missing(std::string(movedOrDeletedMessage));
                changing.facts.reset();
                gone.push_back(id);
            }
    }
    if (gone.empty())
        return;
    sourcesChanged(gone);
    refreshPlan();
}

void WorkspaceModel::sourcesChanged(const std::vector<std::string>& changed)
{
    sources_.tell();
    // The metadata summary is of a source that can be read.
    if (selection_->size() == 1 &&
        std::find(changed.begin(), changed.end(), *selection_->begin()) != changed.end())
        refreshMetadataSummary();
}

} // namespace veltrane::direct
