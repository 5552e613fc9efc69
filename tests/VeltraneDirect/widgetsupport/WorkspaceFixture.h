#pragma once
// A real workspace model for widget tests, on a hand-drained main queue and a
// clock that stands still (so no preview renders), with sources whose reading
// has finished: the plan is the planner's own. An export started here runs
// until it is cancelled and converts nothing.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "tests/VeltraneDirect/support/FakeClock.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"

namespace veltrane::direct::testing {

// A source of the given size, read and ready.
QueuedSource readSource(int sequence, const std::string& name, PixelSize size, bool signedProvenance = false);
// A source still being read: no facts, so no outputs.
QueuedSource unreadSource(int sequence, const std::string& name);

// A destination at the source's own size, and one bigger than any source that
// upscaling may not reach (blocked, without a geometry plan).
DestinationReference originalSize(const std::string& id);
DestinationReference poster(const std::string& id);

struct WorkspaceFixture {
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<WorkspaceModel> model;

    WorkspaceFixture();
    // With subject analysis available or not, whatever this computer says.
    explicit WorkspaceFixture(bool subjectAnalysisAvailable);
    ~WorkspaceFixture();

    // Queues the sources and replans, as an import's reading does.
    void setSources(std::vector<QueuedSource> sources);
    // The current workflow's configuration with these destinations, replanned.
    void useDestinations(std::vector<DestinationReference> destinations);

private:
    void make(std::optional<bool> subjectAnalysisAvailable);
};

} // namespace veltrane::direct::testing
