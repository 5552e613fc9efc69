/*
 * Builds made-up sources and destinations and a real WorkspaceModel around them. The model gets
 * the fixture's manual queue and fake clock, one worker and preferences held in memory, so a test
 * decides when queued work runs. Tests fill it through setSources and useDestinations, and the
 * destructor drains the queue.
 */
#include "tests/VeltraneDirect/widgetsupport/WorkspaceFixture.h"

#include <chrono>
#include <thread>

#include "VeltraneApplicationServices/jobs/ExportJob.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "tests/VeltraneDirect/support/MemoryPreferenceStore.h"

namespace veltrane::direct::testing {

// The id and file identity both come from the sequence (3 gives "s3" and identity 1, 3), so
// sources used together need different sequences.
QueuedSource readSource(int sequence, const std::string& name, PixelSize size, bool signedProvenance)
{
    QueuedSource source;
    source.id = "s" + std::to_string(sequence);
    source.sequence = sequence;
    source.url = "/photos/" + name + ".jpg";
    source.identity = FileIdentity{1, static_cast<std::uint64_t>(sequence)};
    source.status = QueuedSource::Status::ready();
    // The same 64-character string goes into the facts of each source made here, so it does not
    // tell two of them apart.
    source.facts = SourceFacts(source.id, sequence, source.url.string(), name, std::string(64, 'a'), ImageFormat::jpeg,
                               size, false, 1, signedProvenance, std::nullopt);
    source.facts->bitsPerComponent = 8;
    source.facts->isFloatingPoint = false;
    source.fileSize = 2'000'000;
    return source;
}

// Status keeps its default and facts stay empty, which is what sets this apart from readSource.
QueuedSource unreadSource(int sequence, const std::string& name)
{
    QueuedSource source;
    source.id = "s" + std::to_string(sequence);
    source.sequence = sequence;
    source.url = "/photos/" + name + ".jpg";
    source.identity = FileIdentity{1, static_cast<std::uint64_t>(sequence)};
    return source;
}

DestinationReference originalSize(const std::string& id)
{
    return DestinationReference::custom(
        CustomDestination{id, "Custom " + id, CustomDestination::Size::original(), std::nullopt, std::nullopt});
}

DestinationReference poster(const std::string& id)
{
    return DestinationReference::custom(
        CustomDestination{id, "Custom " + id, CustomDestination::Size::exact(8000, 8000), std::nullopt, std::nullopt});
}

WorkspaceFixture::WorkspaceFixture() { make(std::nullopt); }

WorkspaceFixture::WorkspaceFixture(bool subjectAnalysisAvailable) { make(subjectAnalysisAvailable); }

// With nullopt the environment's own subject-analysis check stays in place; a value replaces it.
void WorkspaceFixture::make(std::optional<bool> subjectAnalysisAvailable)
{
    WorkspaceModel::Environment environment;
    environment.mainQueue = queue;
    environment.scheduler = clock;
    environment.workers = std::make_shared<WorkerPool>(1);
    environment.preferences = std::make_shared<MemoryPreferenceStore>();
    // The sources are made up: an export converts nothing, each conversion
    // waiting until its run is cancelled, so a test holds a run as long as it needs.
    environment.prepareExportJob = [](ExportJob& job) {
        // Blocks the thread it runs on until cancellation is seen, checking about every
        // millisecond. A test that starts an export therefore has to cancel it, or the conversion
        // never returns.
        job.setConversion([](const ConversionService&, const ConversionRequest&, MemoryBudgeting*) {
            while (!Cancellation::isCancelled())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ConversionResult result;
            result.enter(OutputState::cancelled);
            result.error = EngineError(EngineError::Category::cancelled, "The operation was cancelled.");
            return result;
        });
        // Replaces the sweep as well, so it reports 0 without looking at the folder.
        job.setSweep([](const ConversionService&, const FileURL&) { return std::int64_t{0}; });
    };
    if (subjectAnalysisAvailable)
        environment.subjectAnalysisAvailability = [available = *subjectAnalysisAvailable] {
            return SubjectAnalysisAvailability(available, available, "Linux 6.1.0");
        };
    model = WorkspaceModel::create(std::move(environment));
}

// Members are destroyed after this body, so callbacks still queued run while the fixture holds its
// model and clock.
WorkspaceFixture::~WorkspaceFixture() { queue->drain(); }

void WorkspaceFixture::setSources(std::vector<QueuedSource> sources)
{
    // The sources go in before the refresh, so that the plan is made from the new list.
    model->setSources(std::move(sources));
    model->refreshPlan();
}

void WorkspaceFixture::useDestinations(std::vector<DestinationReference> destinations)
{
    // Edits a copy of the current configuration, so settings other than destinations and folders
    // are kept.
    ExportConfiguration configuration = model->configuration();
    configuration.destinations = std::move(destinations);
    configuration.folders = FolderOrganisation::perDestination;
    model->setConfiguration(std::move(configuration));
}

} // namespace veltrane::direct::testing
