#pragma once
// What the line under the content area says: what the window is doing or what
// stands in the way of an export, the duplicate imports skipped, and the
// current workflow's title.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/planning/PreflightReport.h"
#include "VeltraneApplicationServices/recipes/ProductionRecipe.h"
#include "VeltraneDirect/workspace/QueuedSource.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

struct StatusBarContent {
    // The export under way, as the line tells it.
    struct Exporting {
        std::int64_t completed = 0;
        // None until the run knows how many outputs it converts.
        std::optional<std::int64_t> total;
        bool stopping = false;
        // Why a conversion of the run waits for memory; none while none does.
        std::optional<MemoryBudget::Wait> memoryWait = std::nullopt;

        static Exporting of(const ExportRun& run);
        friend bool operator==(const Exporting&, const Exporting&) = default;
    };

    static constexpr std::string_view noImages = "No images imported.";
    static constexpr std::string_view exportingUncounted = "Exporting…";
    static constexpr std::string_view stoppingExport = "Stopping the export…";
    static constexpr std::string_view importing = "Importing images…";
    static constexpr std::string_view updatingPlan = "Updating the plan…";

    std::string message;
    // None while no duplicate was skipped.
    std::optional<std::string> duplicateNote;
    std::string_view workflowTitle;

    using Field = WorkspaceModel::Field;
    static constexpr std::array fieldsRead{Field::sources,   Field::plan,      Field::preflight,
                                           Field::duplicatesSkipped, Field::workflow, Field::importing,
                                           Field::planning,  Field::exportRunning};
    static StatusBarContent of(const std::vector<QueuedSource>& sources, const ExportPlan& plan,
                               const PreflightReport& preflight, std::int64_t duplicatesSkipped,
                               ProductionRecipe::Workflow workflow, bool importing = false, bool planning = false,
                               const std::optional<Exporting>& exporting = std::nullopt);

    // The first that applies: an export under way ("Exporting 3 of 20
    // outputs…", followed by why it waits for memory while it does, or that
    // it is stopping), an import looking for files,
    // nothing queued, sources still being read, a newer plan being made, the
    // plan's first blocking conflict, else the preflight report's headline.
    static std::string messageOf(const std::vector<QueuedSource>& sources, const ExportPlan& plan,
                               const PreflightReport& preflight, bool importing = false, bool planning = false,
                               const std::optional<Exporting>& exporting = std::nullopt);
    // "· 3 duplicate import(s) skipped"; none below 1.
    static std::optional<std::string> duplicateNoteOf(std::int64_t skipped);

    // The whole line as one text, for screen readers.
    std::string accessibleText() const;

    friend bool operator==(const StatusBarContent&, const StatusBarContent&) = default;
};

} // namespace veltrane::direct
