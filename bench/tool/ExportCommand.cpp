// veltrane-bench export --folder DIR [--limit N] [--workflow W] [--destination ID]…
//   [--format F] [--keep-transparency] [--cut-out SOURCE=MASK]… [--retry-failed]
//   [--summary] SOURCE…: the export a window would run for these
// sources into DIR with the workflow's default settings (optimise unless W is
// given). Each ID replaces the workflow's destinations: a built-in preset (its
// newest version), "original", or WIDTHxHEIGHT (an exact size of that name).
// --format fixes the format (png, jpeg, webp); --keep-transparency chooses
// Transparency "Keep" instead of the workflow's flatten colour. Each --cut-out
// turns Background Removal on and approves MASK for the source named SOURCE (as
// given on the command line): a grey 8-bit PNG of the source's upright size, 0
// where the background is removed; the other sources keep their original. One
// line per finished output, then the report's document, and with --summary the
// export sheet's summary of it: {"summary": {"sentence", "rows": [[label, value]…],
// "failures": [line…]}}; with --retry-failed the failed outputs run once more on
// the same job and the same is printed again. SIGINT cancels, and the report is
// still printed.
// Exit status: 0 when no output failed or was cancelled, else 1; 1 also when the
// plan cannot be exported (the reason on standard error); 2 for bad arguments or
// a source that cannot be inspected, with nothing written.

#include <charconv>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "Platform/imageio/PlatformDecoder.h"
#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"
#include "VeltraneApplicationServices/jobs/ExportJob.h"
#include "VeltraneApplicationServices/jobs/MemoryBudget.h"
#include "VeltraneApplicationServices/planning/ExportPlanner.h"
#include "VeltraneApplicationServices/planning/ExportVerdicts.h"
#include "VeltraneApplicationServices/planning/PreflightReport.h"
#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "VeltraneApplicationServices/subject/SubjectMaskStore.h"
#include "VeltraneEngine/pixels/CanonicalRaster.h"
#include "VeltraneDirect/presentation/ExportSheetPresentation.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "bench/tool/BenchCommand.h"
#include "bench/tool/EncoderBenchSupport.h"
#include "bench/tool/PlanSources.h"
#include "bench/tool/ProgressLine.h"

namespace veltrane::bench {
namespace {

constexpr std::string_view usageText = "--folder DIR [--limit N] [--workflow W] [--destination ID]… "
                                       "[--format F] [--keep-transparency] [--cut-out SOURCE=MASK]… "
                                       "[--retry-failed] [--summary] SOURCE…";

struct Arguments {
    std::string folder;
    std::optional<std::int64_t> limit;
    ProductionRecipe::Workflow workflow = ProductionRecipe::Workflow::optimise;
    std::vector<std::string> destinations;
    std::optional<ImageFormat> format;
    bool keepTransparency = false;
    // Source path as given → mask PNG path.
    std::map<std::string, std::string> cutOuts;
    bool retryFailed = false;
    bool summary = false;
    std::vector<std::string> sources;
};

// A refusal of the command line, told on standard error.
struct BadArguments {
    std::string reason;
};

std::optional<std::int64_t> wholeNumber(std::string_view text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

Arguments parse(const std::vector<std::string>& arguments)
{
    Arguments parsed;
    std::optional<std::string> folder;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size())
                throw BadArguments{argument + " needs a value."};
            return arguments[++i];
        };
        if (argument == "--folder")
            folder = value();
        else if (argument == "--limit") {
            parsed.limit = wholeNumber(value());
            if (!parsed.limit)
                throw BadArguments{"--limit needs a whole number."};
        } else if (argument == "--workflow") {
            const std::optional<ProductionRecipe::Workflow> workflow = workflowNames.parse(value());
            if (!workflow)
                throw BadArguments{"Unknown workflow " + arguments[i] + "."};
            parsed.workflow = *workflow;
        } else if (argument == "--destination")
            parsed.destinations.push_back(value());
        else if (argument == "--format") {
            parsed.format = imageFormatNames.parse(value());
            if (!parsed.format || *parsed.format == ImageFormat::heic || *parsed.format == ImageFormat::tiff)
                throw BadArguments{"--format takes png, jpeg or webp."};
        } else if (argument == "--keep-transparency")
            parsed.keepTransparency = true;
        else if (argument == "--cut-out") {
            const std::string& pair = value();
            const std::size_t equals = pair.find('=');
            if (equals == std::string::npos || equals == 0 || equals + 1 == pair.size())
                throw BadArguments{"--cut-out takes SOURCE=MASK."};
            parsed.cutOuts[pair.substr(0, equals)] = pair.substr(equals + 1);
        } else if (argument == "--retry-failed")
            parsed.retryFailed = true;
        else if (argument == "--summary")
            parsed.summary = true;
        else if (argument.starts_with("--"))
            throw BadArguments{"Unknown option " + argument + "."};
        else
            parsed.sources.push_back(argument);
    }
    if (!folder)
        throw BadArguments{"--folder is needed."};
    if (parsed.sources.empty())
        throw BadArguments{"At least one source is needed."};
    for (const auto& [source, mask] : parsed.cutOuts)
        if (std::find(parsed.sources.begin(), parsed.sources.end(), source) == parsed.sources.end())
            throw BadArguments{"--cut-out names " + source + ", which is not a source."};
    std::error_code error;
    if (!std::filesystem::is_directory(*folder, error))
        throw BadArguments{*folder + " is not a folder."};
    parsed.folder = std::filesystem::absolute(*folder).lexically_normal().string();
    return parsed;
}

// "original", WIDTHxHEIGHT, or the newest version of a built-in preset.
DestinationReference destinationNamed(const std::string& id)
{
    if (id == "original")
        return DestinationReference::custom(CustomDestination{
            "original", "Original size", CustomDestination::Size::original(), std::nullopt, std::nullopt});
    if (const std::size_t cross = id.find('x'); cross != std::string::npos) {
        const std::optional<std::int64_t> width = wholeNumber(std::string_view(id).substr(0, cross));
        const std::optional<std::int64_t> height = wholeNumber(std::string_view(id).substr(cross + 1));
        if (width && height) {
            if (*width <= 0 || *height <= 0)
                throw BadArguments{"A size destination needs a positive width and height: " + id + "."};
            return DestinationReference::custom(
                CustomDestination{id, id, CustomDestination::Size::exact(*width, *height), std::nullopt, std::nullopt});
        }
    }
    if (const std::optional<std::int64_t> version = PresetRegistry::builtIn().latestVersion(id))
        return DestinationReference::preset(id, *version);
    throw BadArguments{"Unknown destination " + id + ": not a built-in preset, \"original\" or WIDTHxHEIGHT."};
}

void printProgress(const ExportProgress& progress) { std::cout << progressLine(progress).dump() << std::endl; }

// The summary the export sheet shows of this report, from the sheet's own code.
Json summaryOf(const ExportReport& report)
{
    const direct::ResultSummaryContent content = direct::ResultSummaryContent::of(report);
    Json rows = Json::array();
    for (const direct::ResultSummaryContent::Row& row : content.rows)
        rows.push_back(Json::array({std::string(row.label), row.value}));
    Json failures = Json::array();
    for (const direct::ResultSummaryContent::FailureLine& line : content.failures)
        failures.push_back(line.text);
    return Json{{"summary", Json{{"sentence", content.sentence}, {"rows", rows}, {"failures", failures}}}};
}

// The mask in a grey 8-bit PNG without alpha: 0 background, 255 subject.
SubjectMask maskFrom(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    const std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (!file.good() && !file.eof())
        throw BadArguments{"Cannot read the mask " + path + "."};
    const platform::PlatformImage image = platform::platformDecoder::decodeFrame0("public.png", png, {});
    std::optional<CanonicalRaster> raster = CanonicalRaster::fromImage(image);
    if (!raster || raster->model != CanonicalRaster::ColourModel::grey || raster->hasAlpha || raster->bitDepth != 8)
        throw BadArguments{"The mask " + path + " is not a grey 8-bit PNG without alpha."};
    return SubjectMask(PixelSize{raster->width, raster->height}, std::move(raster->samples));
}

// The report's document, its entries written one at a time: a report of a
// hundred thousand outputs is never held as JSON whole.
void printDocument(const ExportReport& report)
{
    ExportReport shell = report;
    shell.entries = ExportReportEntries();
    const std::string text = json::writePretty(shell.document().toJson());
    const std::string_view emptyEntries = "\"entries\": []";
    const std::size_t at = text.find(emptyEntries);
    if (at == std::string::npos) {
        std::cout << json::writePretty(report.document().toJson()) << std::endl;
        return;
    }
    std::cout << std::string_view(text).substr(0, at) << "\"entries\": [";
    for (std::size_t i = 0; i < report.entries.size(); ++i)
        std::cout << (i == 0 ? "\n      " : ",\n      ") << report.entries[i].toJson().dump();
    std::cout << (report.entries.empty() ? "]" : "\n    ]") << std::string_view(text).substr(at + emptyEntries.size())
              << std::endl;
}

bool succeeded(const ExportReport& report) { return report.totals.failed == 0 && report.totals.cancelled == 0; }

int runExport(const std::vector<std::string>& arguments)
{
    Arguments parsed;
    ExportConfiguration configuration = defaultConfiguration(ProductionRecipe::Workflow::optimise);
    std::optional<DestinationFacts> existing;
    try {
        parsed = parse(arguments);
        configuration = defaultConfiguration(parsed.workflow);
        if (!parsed.destinations.empty()) {
            configuration.destinations.clear();
            for (const std::string& id : parsed.destinations)
                configuration.destinations.push_back(destinationNamed(id));
        }
        if (parsed.format)
            configuration.format = FormatPolicy::fixed(*parsed.format);
        if (parsed.keepTransparency)
            configuration.flattenBackground = std::nullopt;
        if (!parsed.cutOuts.empty())
            configuration.backgroundRemoval = true;
        existing = folderFacts(parsed.folder);
    } catch (const BadArguments& bad) {
        std::cerr << bad.reason << "\nusage: veltrane-bench export " << usageText << "\n";
        return 2;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 2;
    }

    // SIGINT cancels the run. It is taken from before the sources are read, so
    // an interrupt that comes while they are still being read is held and gives
    // a run whose outputs all end cancelled.
    const std::stop_token stop = stopOnInterrupt();

    const auto capabilities = std::make_shared<ImageIOCodecCapabilityProvider>();
    const ImageInspector inspector(capabilities);
    std::vector<SourceFacts> sources;
    ExportJob::SourcePaths paths;
    std::set<std::string, std::less<>> selection;
    std::map<std::string, IsolationDecision, std::less<>> decisions;
    const auto masks = std::make_shared<SubjectMaskStore>();
    for (std::size_t i = 0; i < parsed.sources.size(); ++i) {
        try {
            sources.push_back(readSource(inspector, parsed.sources[i], static_cast<std::int64_t>(i + 1), true));
        } catch (const EngineError& error) {
            // As the window lists a source it could not read: the plan leaves it
            // out, with the reason, and the others are exported.
            std::cerr << parsed.sources[i] << ": " << error.toJson().dump() << "\n";
            const std::string absolute = std::filesystem::absolute(parsed.sources[i]).lexically_normal().string();
            const auto sequence = static_cast<std::int64_t>(i + 1);
            sources.emplace_back("s" + std::to_string(sequence), sequence, absolute,
                                 SourceFacts::baseNameOf(std::filesystem::path(absolute).filename().string()),
                                 std::nullopt, std::nullopt, PixelSize{}, false, 1, false, error.message());
        } catch (const std::exception& error) {
            std::cerr << parsed.sources[i] << ": " << error.what() << "\n";
            return 2;
        }
        paths[sources.back().id] = sources.back().path;
        // The sources named are the selection, so a workflow that plans the
        // selected image alone plans them all.
        selection.insert(sources.back().id);
        // With Background Removal on, every source needs a reviewed decision.
        if (!parsed.cutOuts.empty()) {
            const std::string digest = sources.back().fingerprint.value_or("");
            const auto cutOut = parsed.cutOuts.find(parsed.sources[i]);
            try {
                decisions.emplace(sources.back().id,
                                  cutOut == parsed.cutOuts.end()
                                      ? IsolationDecision::original(digest)
                                      : IsolationDecision::approved(masks->store(maskFrom(cutOut->second), digest)));
            } catch (const BadArguments& bad) {
                std::cerr << bad.reason << "\n";
                return 2;
            } catch (const std::exception& error) {
                std::cerr << cutOut->second << ": " << error.what() << "\n";
                return 2;
            }
        }
    }

    const CodecRegistry& registry = applicationCodecs::registry();
    const std::map<std::string, OutputOverride, std::less<>> noOutputOverrides;
    const std::map<std::string, PostEncodingFacts, std::less<>> noMeasurements;
    ExportPlan plan =
        exportPlanner::makePlan({sources, configuration, noOutputOverrides, OverrideSet{}, selection, decisions,
                                 registry.descriptors(), PresetRegistry::builtIn(), existing, noMeasurements});
    const ExportAvailability availability =
        exportVerdicts::availability(plan, PreflightReport(plan), static_cast<std::int64_t>(sources.size()), 0, false);
    if (!availability.isAvailable()) {
        std::cerr << *availability.reason() << "\n";
        return 1;
    }

    const ProcessingConcurrency concurrency =
        parsed.limit ? ProcessingConcurrency::limit(*parsed.limit) : ProcessingConcurrency::automatic();
    const std::shared_ptr<ExportJob> job = ExportJob::make(
        std::move(plan), std::move(paths), FileURL::fromPath(parsed.folder), concurrency,
        ConversionService(registry, capabilities, masks), [] { return MemoryBudget::forCurrentSystem(); }, configuration,
        std::nullopt);

    const Cancellation::Scope scope(stop);
    const auto print = [&parsed](const ExportReport& finished) {
        printDocument(finished);
        if (parsed.summary)
            std::cout << json::writePretty(summaryOf(finished)) << std::endl;
    };
    ExportReport report = job->runReadyOutputs(printProgress);
    print(report);
    if (parsed.retryFailed) {
        report = job->retryFailedOutputs(printProgress);
        print(report);
    }
    return succeeded(report) ? 0 : 1;
}

const BenchCommandRegistration registration{{"export", std::string(usageText), runExport}};

} // namespace
} // namespace veltrane::bench
