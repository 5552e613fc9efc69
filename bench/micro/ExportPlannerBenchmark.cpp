#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include <malloc.h>

#include <benchmark/benchmark.h>

#include "Platform/system/TextServices.h"
#include "VeltraneApplicationServices/planning/ExportPlanner.h"
#include "VeltraneApplicationServices/planning/PreflightReport.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/preparation/GeometryPlanner.h"
#include "VeltraneWebP/LibWebPEncoder.h"

// The plan and its preflight report are rebuilt on the main thread after every change,
// down to each keystroke of the naming pattern: a rebuild of 10,000 sources for five
// destinations must answer within 0.1 s and cost a small multiple of the two steps no
// plan can skip, a geometry plan and a comparison form per output. Its peak heap is
// reported beside what the finished plan and report keep.

// Heap counting for the whole binary; a relaxed counter is all other benchmarks pay.
namespace {
std::atomic<std::int64_t> liveBytes{0};
std::atomic<std::int64_t> peakBytes{0};

void* counted(std::size_t size)
{
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (!memory)
        throw std::bad_alloc();
    const auto now =
        liveBytes.fetch_add(static_cast<std::int64_t>(malloc_usable_size(memory)), std::memory_order_relaxed) +
        static_cast<std::int64_t>(malloc_usable_size(memory));
    auto peak = peakBytes.load(std::memory_order_relaxed);
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) { }
    return memory;
}

void uncounted(void* memory) noexcept
{
    if (memory) {
        liveBytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(memory)), std::memory_order_relaxed);
        std::free(memory);
    }
}
} // namespace

void* operator new(std::size_t size) { return counted(size); }
void* operator new[](std::size_t size) { return counted(size); }
void operator delete(void* memory) noexcept { uncounted(memory); }
void operator delete[](void* memory) noexcept { uncounted(memory); }
void operator delete(void* memory, std::size_t) noexcept { uncounted(memory); }
void operator delete[](void* memory, std::size_t) noexcept { uncounted(memory); }

namespace {

using namespace veltrane;

constexpr int sourceCount = 10000;

CustomDestination custom(std::string id, CustomDestination::Size size, std::optional<ImageFormat> format)
{
    return CustomDestination{id, "Custom " + id, std::move(size), format, std::nullopt};
}

// A window's encoders: the standard ones, then one WebP encoder.
std::vector<EncoderDescriptor> windowEncoders()
{
    std::vector<CodecRegistry::Encoder> encoders = CodecRegistry::standard().encoders();
    encoders.push_back(std::make_shared<const LibWebPEncoder>(4, true, false, std::nullopt));
    return CodecRegistry(std::move(encoders)).descriptors();
}

// The facts a workspace holds for a large batch.
struct Workspace {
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

    Workspace()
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

    ExportPlanner::PlanInputs inputs() const
    {
        return {sources,   configuration, outputOverrides,           overrides,   selection,
                isolation, encoders,      PresetRegistry::builtIn(), destination, measurements};
    }
};

void planAndPreflight(benchmark::State& state)
{
    const Workspace workspace;
    std::int64_t peakAbove = 0;
    std::int64_t kept = 0;
    for (auto _ : state) {
        const std::int64_t before = liveBytes.load();
        peakBytes.store(before);
        {
            ExportPlan plan = ExportPlanner::makePlan(workspace.inputs());
            PreflightReport report(plan);
            kept = liveBytes.load() - before;
            benchmark::DoNotOptimize(report.headline);
        }
        peakAbove = peakBytes.load() - before;
    }
    state.counters["keptMiB"] = static_cast<double>(kept) / (1 << 20);
    state.counters["peakMiB"] = static_cast<double>(peakAbove) / (1 << 20);
    state.counters["peakOverKept"] = kept > 0 ? static_cast<double>(peakAbove) / static_cast<double>(kept) : 0;
}
BENCHMARK(planAndPreflight)->Unit(benchmark::kMillisecond);

// The floor: a geometry plan and the comparison form of a relative path per output.
void planFloor(benchmark::State& state)
{
    const Workspace workspace;
    TransformRequest request;
    request.resize = Resize::exact(1080, 1350, FitMode::fill, FocalPoint{0.5, 0.5});
    request.upscaling = UpscalingPolicy::permitted;
    std::vector<std::string> paths;
    for (const SourceFacts& source : workspace.sources)
        for (const char* folder : {"instagram-post-square", "instagram-post-portrait", "shopify", "web", "archive"})
            paths.push_back(std::string(folder) + "/" + source.baseName + "-1080x1350.jpg");
    for (auto _ : state) {
        std::int64_t area = 0;
        for (const SourceFacts& source : workspace.sources)
            for (int d = 0; d < 5; ++d)
                area += GeometryPlanner::plan(source.pixelSize, request, 65535).canvasSize.width;
        std::unordered_set<std::string> forms;
        for (const std::string& path : paths)
            forms.insert(platform::textServices::caseFolded(platform::textServices::nfc(path)));
        benchmark::DoNotOptimize(area);
        benchmark::DoNotOptimize(forms.size());
    }
}
BENCHMARK(planFloor)->Unit(benchmark::kMillisecond);

} // namespace
