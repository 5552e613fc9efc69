#pragma once
// An export folder chosen in a model on a hand-drained main queue as the window
// chooses it: checked off the main thread, then adopted and read.

#include <filesystem>

#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"

namespace veltrane::direct::testing {

// Runs the queue until the choice is answered and the folder's names are
// read; whether the folder was adopted.
[[nodiscard]] bool chooseExportFolder(WorkspaceModel& model, ManualMainQueue& queue, const std::filesystem::path& folder);

} // namespace veltrane::direct::testing
