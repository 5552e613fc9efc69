#pragma once
// The planner's large workload, shared by the benchmarks that time a replan and
// what follows it: 10,000 sources for five destinations (three presets, a
// bounded web size and an original-size PNG archive), 1,000 overrides of every
// kind and scope, and an export folder already holding 10,000 names. Beside it,
// the workspace model those benchmarks run on: a main queue that holds what is
// posted and a clock that never fires, so that only the timed work runs, and
// 1,000 read sources in Web assets.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"
#include "VeltraneApplicationServices/planning/ExportPlanner.h"
#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"

namespace veltrane::bench {

inline constexpr int sourceCount = 10000;

inline CustomDestination custom(std::string id, CustomDestination::Size size, std::optional<ImageFormat> format)
{
    return CustomDestination{id, "Custom " + id, std::move(size), format, std::nullopt};
}

// A window's encoders.
inline std::vector<EncoderDescriptor> windowEncoders() { return applicationCodecs::registry().descriptors(); }

// The facts a workspace holds for a large batch.
struct PlannerWorkload {
    std::vector<SourceFacts> sources;
    ExportConfiguration configuration{
        {DestinationReference::preset("instagram.post.square", 1),
         DestinationReference::preset("instagram.post.portrait", 1),
         DestinationReference::preset("shopify.product.square", 1),
         DestinationReference::custom(
             custom("web", CustomDestination::Size::bounded(2000, std::nullopt), std::nullopt)),
         DestinationReference::custom(custom("archive", CustomDestination::Size::original(), ImageFormat::png))},
        FitMode::fit,
        std::nullopt,
        UpscalingPolicy::prohibited,
        EdgeInsets::zero(),
        CanvasBackground::transparent(),
        FormatPolicy::perDestination(),
        ColourPolicy::preserve,
        OptimisationPolicy::intelligent(),
        MetadataPolicy::clean,
        false,
        std::nullopt,
        "{name}-{w}x{h}",
        FolderOrganisation::perDestination,
        CollisionPolicy::unique,
        std::nullopt,
        std::nullopt};
    std::map<std::string, OutputOverride, std::less<>> outputOverrides;
    OverrideSet overrides;
    std::set<std::string, std::less<>> selection;
    std::map<std::string, IsolationDecision, std::less<>> isolation;
    std::vector<EncoderDescriptor> encoders = windowEncoders();
    std::optional<DestinationFacts> destination;
    std::map<std::string, PostEncodingFacts, std::less<>> measurements;

    PlannerWorkload()
    {
        const std::vector<PixelSize> sizes{{6000, 4000}, {1080, 1080}, {800, 1200}, {4032, 3024}, {640, 480}};
        for (int i = 0; i < sourceCount; ++i) {
            const std::string base = i % 3 == 0 ? "IMG_0001" : "photo-" + std::to_string(i);
            SourceFacts facts("s" + std::to_string(i), i + 1, "/photos/" + base + ".jpg", base, std::string(64, 'a'),
                              i % 4 == 0 ? ImageFormat::png : ImageFormat::jpeg,
                              sizes[static_cast<std::size_t>(i) % sizes.size()], i % 4 == 0, 1, false, std::nullopt);
            facts.bitsPerComponent = i % 7 == 0 ? 16 : 8;
            facts.isFloatingPoint = false;
            sources.push_back(std::move(facts));
        }
        for (int i = 0; i < 1000; ++i) {
            OverridePatch patch;
            switch (i % 4) {
            case 0:
                patch.skip = true;
                break;
            case 1:
                patch.format = ImageFormat::webp;
                break;
            case 2:
                patch.upscaling = UpscalingPolicy::permitted;
                break;
            default:
                patch.focalPoint = FocalPoint{0.3, 0.3};
                break;
            }
            const std::string source = "s" + std::to_string(i * 7);
            if (i % 2 == 0)
                overrides.apply(patch, {source + "::web"});
            else
                overrides.setCrop(patch, OverrideScope::source(source));
        }
        DestinationFacts facts{"/out", {}, true, 255};
        for (int i = 0; i < sourceCount; ++i)
            facts.existingRelativePaths.push_back("web/photo-" + std::to_string(i * 3 + 1) + "-2000x1333.jpg");
        destination = std::move(facts);
    }

    exportPlanner::PlanInputs inputs() const
    {
        return {sources,   configuration, outputOverrides,           overrides,   selection,
                isolation, encoders,      PresetRegistry::builtIn(), destination, measurements};
    }
};

// Posted work is held, and runs only when asked for: nothing runs while a plan is timed.
class HeldQueue final : public direct::MainQueue {
public:
    void post(Work work) override
    {
        {
            const std::lock_guard guard(lock_);
            held_.push_back(std::move(work));
        }
        posted_.notify_one();
    }

    // Runs the work held, and work posted meanwhile, until done() holds.
    void runUntil(const std::function<bool()>& done)
    {
        while (!done()) {
            Work next;
            {
                std::unique_lock guard(lock_);
                posted_.wait(guard, [this] { return !held_.empty(); });
                next = std::move(held_.front());
                held_.pop_front();
            }
            next();
        }
    }

private:
    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<Work> held_;
};

// Delayed calls never come due.
class StoppedClock final : public direct::Scheduler {
public:
    Handle after(std::chrono::nanoseconds, Work) override
    {
        return Handle([] {});
    }
};

// An empty workspace with one worker and a stopped clock, over mainQueue.
inline std::shared_ptr<direct::WorkspaceModel>
emptyModel(std::shared_ptr<direct::MainQueue> mainQueue = std::make_shared<HeldQueue>())
{
    direct::WorkspaceModel::Environment environment;
    environment.mainQueue = std::move(mainQueue);
    environment.scheduler = std::make_shared<StoppedClock>();
    environment.workers = std::make_shared<direct::WorkerPool>(1);
    return direct::WorkspaceModel::create(environment);
}

// 1,000 read 6000×4000 JPEG sources, s1 to s1000, in Web assets with every
// image planned; baseName names source i's file.
inline std::shared_ptr<direct::WorkspaceModel> webAssetsModel(const std::function<std::string(int)>& baseName)
{
    std::shared_ptr<direct::WorkspaceModel> model = emptyModel();
    std::vector<direct::QueuedSource> sources;
    for (int i = 1; i <= 1000; ++i) {
        direct::QueuedSource source;
        source.id = "s" + std::to_string(i);
        source.sequence = i;
        const std::string base = baseName(i);
        source.url = "/photos/" + base + ".jpg";
        source.status = direct::QueuedSource::Status::ready();
        source.facts = SourceFacts(source.id, i, source.url.string(), base, std::string(64, 'a'), ImageFormat::jpeg,
                                   PixelSize{6000, 4000}, false, 1, false, std::nullopt);
        source.fileSize = 4'000'000;
        sources.push_back(std::move(source));
    }
    model->setSources(std::move(sources));
    model->setWorkflow(ProductionRecipe::Workflow::web);
    ExportConfiguration everyImage = defaultConfiguration(ProductionRecipe::Workflow::web);
    everyImage.sourceScope = SourceScope::everyImage;
    model->setConfiguration(everyImage);
    return model;
}

// Chooses the export folder as the window does and waits on the model's
// HeldQueue until its names are read; false when it was refused.
inline bool chooseExportFolder(direct::WorkspaceModel& model, const std::filesystem::path& folder)
{
    auto& queue = dynamic_cast<HeldQueue&>(*model.environment().mainQueue);
    std::optional<bool> adopted;
    model.chooseExportFolder(folder, [&adopted](bool answer) { adopted = answer; });
    queue.runUntil([&] { return adopted && !model.checkingExportFolder() && !model.readingExportFolder(); });
    return *adopted;
}

} // namespace veltrane::bench
