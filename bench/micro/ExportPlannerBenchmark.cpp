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
#include "VeltraneEngine/preparation/GeometryPlanner.h"
#include "bench/micro/PlannerWorkload.h"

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

using bench::PlannerWorkload;

void planAndPreflight(benchmark::State& state)
{
    const PlannerWorkload workspace;
    std::int64_t peakAbove = 0;
    std::int64_t kept = 0;
    for (auto _ : state) {
        const std::int64_t before = liveBytes.load();
        peakBytes.store(before);
        {
            ExportPlan plan = exportPlanner::makePlan(workspace.inputs());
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
    const PlannerWorkload workspace;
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
                area += geometryPlanner::plan(source.pixelSize, request, 65535).canvasSize.width;
        std::unordered_set<std::string> forms;
        for (const std::string& path : paths)
            forms.insert(platform::textServices::caseFolded(platform::textServices::nfc(path)));
        benchmark::DoNotOptimize(area);
        benchmark::DoNotOptimize(forms.size());
    }
}
BENCHMARK(planFloor)->Unit(benchmark::kMillisecond);

} // namespace
