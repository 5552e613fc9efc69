#include "VeltraneDirect/workspace/PlanMaker.h"

#include <algorithm>
#include <utility>

#include "VeltraneApplicationServices/planning/ExportPlanner.h"
#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "VeltraneDirect/workspace/Disposal.h"

namespace veltrane::direct {

namespace {

// What planning is handed empty from the window.
const std::map<std::string, OutputOverride, std::less<>> noOutputOverrides;
const std::map<std::string, PostEncodingFacts, std::less<>> noMeasurements;
const std::optional<DestinationFacts> noFolder;
const std::vector<EncoderDescriptor> noEncoders;

// About how many allocations an output of a plan holds.
constexpr std::size_t allocationsPerOutput = 8;

} // namespace

std::size_t PlanInputs::outputs() const
{
    const std::size_t destinations =
        configuration ? configuration->destinations.size()
                      : defaultConfiguration(ProductionRecipe::Workflow::optimise).destinations.size();
    return sources.size() * std::max<std::size_t>(destinations, 1);
}

std::size_t PlanInputs::folderNames() const
{
    return folder && *folder ? (*folder)->existingRelativePaths.size() : 0;
}

ExportPlan PlanInputs::make() const
{
    return exportPlanner::makePlan(
        {sources, configuration ? *configuration : defaultConfiguration(ProductionRecipe::Workflow::optimise),
         noOutputOverrides, overrides, selection, isolationDecisions, encoders ? *encoders : noEncoders, *presets,
         folder ? *folder : noFolder, noMeasurements});
}

// A plan as adopted: shared, with its report; the plan shown when equal to it,
// so that an equal plan tells nobody, and a report equal to the one shown
// adopted without telling anyone. Never the shown report with a new plan: its
// texts and values belong to the plan it was made from (a hundred megabytes
// for a million outputs), which it would keep beside the new one. Compared
// where the plan was made.
struct PlanMaker::Made {
    std::shared_ptr<const ExportPlan> plan;
    std::shared_ptr<const PreflightReport> preflight;
    std::shared_ptr<const PlanIndex> index;
    bool preflightAsShown = false;

    static Made of(ExportPlan plan, Made shown)
    {
        if (shown.plan && *shown.plan == plan)
            return shown;
        Made made;
        PlanIndex index = PlanIndex::of(plan);
        const std::size_t sources = index.bySource.size();
        made.index = disposal::shared(std::move(index), sources);
        PreflightReport preflight(plan);
        made.preflightAsShown = shown.preflight && *shown.preflight == preflight;
        const std::size_t exceptions = preflight.exceptions.size();
        made.preflight = disposal::shared(std::move(preflight), exceptions);
        const std::size_t weight = plan.outputs.size() * allocationsPerOutput;
        made.plan = disposal::shared(std::move(plan), weight);
        return made;
    }
};

std::shared_ptr<PlanMaker> PlanMaker::make(std::shared_ptr<MainQueue> mainQueue, const PlanInputs& initial,
                                           std::function<void()> adopted)
{
    std::shared_ptr<PlanMaker> maker(new PlanMaker(std::move(mainQueue), std::move(adopted)));
    Made made = Made::of(initial.make(), {});
    maker->index_ = std::move(made.index);
    maker->plan_.set(std::move(made.plan));
    maker->preflight_.set(std::move(made.preflight));
    return maker;
}

PlanMaker::PlanMaker(std::shared_ptr<MainQueue> mainQueue, std::function<void()> adopted)
    : mainQueue_(std::move(mainQueue)), adopted_(std::move(adopted))
{
}

PlanMaker::~PlanMaker() = default;

void PlanMaker::request(PlanInputs inputs, Place place)
{
    const std::uint64_t request = ++requested_;
    // A request still waiting for the lane is overtaken; one being made stops.
    task_.request_stop();
    Made shown{*plan_, *preflight_, index_};
    if (place == Place::here ||
        (inputs.outputs() <= largestPlanMadeHere && inputs.folderNames() <= mostFolderNamesPlannedHere)) {
        adopt(request, Made::of(inputs.make(), std::move(shown)));
        return;
    }
    making_.set(true);
    task_ = lane_->submit([maker = weak_from_this(), queue = mainQueue_, request, shown = std::move(shown),
                           inputs = std::make_shared<const PlanInputs>(std::move(inputs))]() mutable {
        Made made = Made::of(inputs->make(), std::move(shown));
        queue->post([maker, request, made = std::move(made)]() mutable {
            if (const auto held = maker.lock())
                held->adopt(request, std::move(made));
        });
    });
}

void PlanMaker::adopt(std::uint64_t request, Made made)
{
    // Only the latest request's plan is shown; another is let go off this thread.
    if (request != requested_)
        return;
    ++builds_;
    // Settled before the plan is told, so that its observers find it so.
    making_.set(false);
    index_ = std::move(made.index);
    plan_.set(std::move(made.plan));
    if (made.preflightAsShown)
        preflight_.edit() = std::move(made.preflight);
    else
        preflight_.set(std::move(made.preflight));
    if (adopted_)
        adopted_();
}

} // namespace veltrane::direct
