// The workspace model's side of the export runs (which ExportController makes):
// what a run published and what follows its end, and the verdict whether an
// export may start.

#include <utility>

#include "VeltraneApplicationServices/jobs/ExportReport.h"
#include "VeltraneApplicationServices/planning/ExportVerdicts.h"
#include "VeltraneApplicationServices/reports/ExportAvailability.h"
#include "VeltraneDirect/workspace/ExportFolderNames.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

namespace fs = std::filesystem;

void WorkspaceModel::notePublished(const fs::path& folder, const ExportReport& report)
{
    std::vector<std::string> published;
    for (const ExportReportEntry& entry : report.entries) {
        if (entry.state != OutputState::exported)
            continue;
        for (fs::path folder = fs::path(entry.relativePath).parent_path(); !folder.empty();
             folder = folder.parent_path())
            published.push_back(folder.string());
        published.push_back(entry.relativePath);
    }
    folderNames_->add(folder, published);
}

void WorkspaceModel::exportEnded()
{
    if (const std::optional<fs::path> pending = *pendingDefaultFolderRelease_) {
        setPendingDefaultFolderRelease(std::nullopt);
        releaseExportFolder(*pending);
    }
    refreshPlan();
}

ExportAvailability WorkspaceModel::exportAvailability() const
{
    std::int64_t reading = 0;
    for (const QueuedSource& source : *sources_)
        if (source.status.kind == QueuedSource::Status::Kind::importing)
            ++reading;
    const bool running = exports_->running();
    // Before the walk has queued its files the plan lacks them: exporting it would leave them out.
    if (*importing_ && !running)
        return ExportAvailability::unavailable(std::string(exportAvailabilityText::stillReading));
    return ExportAvailability::evaluate(exportVerdicts::planningFacts(plan(), *preflight_),
                                        static_cast<std::int64_t>(sources_->size()), reading, running);
}

} // namespace veltrane::direct
