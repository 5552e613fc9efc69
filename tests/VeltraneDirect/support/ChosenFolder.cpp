/*
 * Starts a folder choice in the model and pumps the test's queue until it settles; a timeout
 * counts as not adopted.
 */
#include "tests/VeltraneDirect/support/ChosenFolder.h"

#include <optional>

namespace veltrane::direct::testing {

bool chooseExportFolder(WorkspaceModel& model, ManualMainQueue& queue, const std::filesystem::path& folder)
{
    std::optional<bool> adopted;
    model.chooseExportFolder(folder, [&adopted](bool answer) { adopted = answer; });
    // The answer alone does not end the wait, since the folder may still be being read.
    const bool settled = queue.runUntil(
        [&] { return adopted.has_value() && !model.checkingExportFolder() && !model.readingExportFolder(); });
    return settled && *adopted;
}

} // namespace veltrane::direct::testing
