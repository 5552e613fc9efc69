#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include <benchmark/benchmark.h>

#include "Platform/system/TextServices.h"
#include "VeltraneApplicationServices/planning/OutputNaming.h"

// Naming runs on every plan rebuild. Drafts that share one base name under the
// unique policy must not make the suffix search quadratic: naming N of them should
// cost a small multiple of building their N final comparison forms into a hash set,
// and grow linearly with N.

namespace {

using namespace veltrane;

struct SameNameBatch {
    std::deque<SourceFacts> sources;
    ResolvedDestination destination;
    std::vector<Draft> drafts;
    ExportConfiguration configuration{{},
                                      FitMode::fit,
                                      std::nullopt,
                                      UpscalingPolicy::prohibited,
                                      EdgeInsets::zero(),
                                      CanvasBackground::transparent(),
                                      FormatPolicy::perDestination(),
                                      ColourPolicy::preserve,
                                      OptimisationPolicy::intelligent(),
                                      std::nullopt,
                                      false,
                                      std::nullopt,
                                      "{name}",
                                      FolderOrganisation::perDestination,
                                      CollisionPolicy::unique,
                                      std::nullopt,
                                      std::nullopt};

    explicit SameNameBatch(std::int64_t count)
    {
        destination.id = "instagram.post.square@1";
        destination.name = "Instagram Post, square";
        for (std::int64_t i = 0; i < count; ++i) {
            const SourceFacts& source =
                sources.emplace_back("s" + std::to_string(i), i + 1, "/photos/IMG_0001.JPG", "IMG_0001", std::nullopt,
                                     ImageFormat::jpeg, PixelSize{4000, 3000}, false, 1, false, std::nullopt);
            Draft draft;
            draft.source = &source;
            draft.destination = &destination;
            drafts.push_back(draft);
        }
    }
};

void nameSharedBaseName(benchmark::State& state)
{
    SameNameBatch batch(state.range(0));
    const std::vector<SourceFacts> sources(batch.sources.begin(), batch.sources.end());
    // The drafts are copied, and the last ones freed, outside the timed part.
    std::vector<Draft> drafts;
    for (auto _ : state) {
        state.PauseTiming();
        drafts = batch.drafts;
        state.ResumeTiming();
        exportPlanner::nameOutputs(drafts, batch.configuration, std::nullopt, sources);
        benchmark::DoNotOptimize(drafts.back().fileName);
    }
}
BENCHMARK(nameSharedBaseName)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// The floor: the final relative paths' comparison forms into a hash set.
void comparisonFormsIntoASet(benchmark::State& state)
{
    std::vector<std::string> paths;
    for (std::int64_t i = 0; i < state.range(0); ++i)
        paths.push_back("instagram-post-square/IMG_0001" + (i == 0 ? std::string() : "-" + std::to_string(i + 1)) +
                        ".jpg");
    for (auto _ : state) {
        std::unordered_set<std::string> forms;
        for (const std::string& path : paths)
            forms.insert(platform::textServices::caseFolded(platform::textServices::nfc(path)));
        benchmark::DoNotOptimize(forms.size());
    }
}
BENCHMARK(comparisonFormsIntoASet)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

} // namespace
