#pragma once
// The window's plan and its preflight report. Each plan is made from the
// planner's inputs gathered as one value (PlanInputs): at once on the caller's
// thread while it is small, else on a lane of its own, the plan shown staying
// until the lane's arrives; making() says that a plan is being made meanwhile,
// so that the views can say so. Only the latest request's plan is adopted, and
// a plan equal to the one shown (compared where it was made) tells nobody. Each
// plan comes with its index, made where the plan was.
// Plans and reports are held once, shared with whoever shows or exports them,
// and let go off the main thread.
//
// Everything here belongs to the main thread but the lane's work, which touches
// only its inputs.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/planning/OverrideSet.h"
#include "VeltraneApplicationServices/planning/PreflightReport.h"
#include "VeltraneApplicationServices/planning/PresetRegistry.h"
#include "VeltraneDirect/workspace/MainQueue.h"
#include "VeltraneDirect/workspace/Observed.h"
#include "VeltraneDirect/workspace/PlanIndex.h"
#include "VeltraneDirect/workspace/WorkerPool.h"
#include "VeltraneEngine/requests/EncoderDescriptor.h"

namespace veltrane::direct {

// Everything a plan is made from, as one value a worker may keep while the
// window moves on. The large parts are shared, never changed.
struct PlanInputs {
    // The facts of every queued source that has them, in queue order.
    std::vector<SourceFacts> sources;
    // None: the optimise workflow's defaults.
    std::shared_ptr<const ExportConfiguration> configuration;
    OverrideSet overrides;
    std::set<std::string, std::less<>> selection;
    std::map<std::string, IsolationDecision, std::less<>> isolationDecisions;
    std::shared_ptr<const std::vector<EncoderDescriptor>> encoders;
    // The export folder's names; none (or an empty value): no folder.
    std::shared_ptr<const std::optional<DestinationFacts>> folder;
    const PresetRegistry* presets = &PresetRegistry::builtIn();

    // How many outputs the plan will hold, about, and how many names of the folder it plans around.
    std::size_t outputs() const;
    std::size_t folderNames() const;

    ExportPlan make() const;
};

class PlanMaker : public std::enable_shared_from_this<PlanMaker> {
public:
    enum class Place {
        // Here when small, else on the lane.
        bySize,
        here,
    };

    // The most outputs a plan made on the caller's thread may hold, and the
    // most names of the export folder it may plan around (each goes into the
    // planner's set of taken names): a few milliseconds. An output costs the
    // planner several microseconds.
    static constexpr std::size_t largestPlanMadeHere = 250;
    static constexpr std::size_t mostFolderNamesPlannedHere = 20'000;

    // Starts with the plan of inputs, made here. adopted runs after each plan is
    // adopted, changed or not.
    static std::shared_ptr<PlanMaker> make(std::shared_ptr<MainQueue> mainQueue, const PlanInputs& initial,
                                           std::function<void()> adopted);
    ~PlanMaker();
    PlanMaker(const PlanMaker&) = delete;
    PlanMaker& operator=(const PlanMaker&) = delete;

    // A newer request drops one still waiting for the lane, and stops one
    // being made there.
    void request(PlanInputs inputs, Place place = Place::bySize);

    // Never null.
    const Observed<std::shared_ptr<const ExportPlan>>& plan() const noexcept { return plan_; }
    const Observed<std::shared_ptr<const PreflightReport>>& preflight() const noexcept { return preflight_; }
    // The plan's index; current when the plan is told.
    const PlanIndex& index() const noexcept { return *index_; }
    // A plan is being made on the lane; the one shown is not the latest.
    const Observed<bool>& making() const noexcept { return making_; }
    // How many plans have been adopted.
    std::int64_t builds() const noexcept { return builds_; }

private:
    struct Made;

    PlanMaker(std::shared_ptr<MainQueue> mainQueue, std::function<void()> adopted);
    void adopt(std::uint64_t request, Made made);

    std::shared_ptr<MainQueue> mainQueue_;
    std::function<void()> adopted_;
    Observed<std::shared_ptr<const ExportPlan>> plan_;
    Observed<std::shared_ptr<const PreflightReport>> preflight_;
    std::shared_ptr<const PlanIndex> index_;
    Observed<bool> making_{false};
    std::int64_t builds_ = 0;
    std::uint64_t requested_ = 0;
    std::stop_source task_;
    // Last, so that it is gone (its task done) before the rest.
    std::shared_ptr<WorkerPool> lane_ = std::make_shared<WorkerPool>(1);
};

} // namespace veltrane::direct
