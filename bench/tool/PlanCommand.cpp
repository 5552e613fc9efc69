// veltrane-bench plan [--folder DIR] [--overrides FILE] CONFIG.json SOURCE…: the plan
// a window would show for these sources, with its preflight report.

#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>

#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"
#include "VeltraneApplicationServices/planning/ExportPlanner.h"
#include "VeltraneApplicationServices/planning/PreflightReport.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "bench/tool/BenchCommand.h"
#include "bench/tool/PlanSources.h"
#include "bench/tool/UserFiles.h"

namespace veltrane::bench {
namespace {

constexpr std::string_view usage = "usage: veltrane-bench plan [--folder DIR] [--overrides FILE] CONFIG.json SOURCE…\n";

// Exit codes tell the failures apart: 2 for wrong usage or an input file that cannot be read or
// parsed, 1 for an EngineError or for a source that fails. An EngineError is printed as JSON on
// standard output, where the plan would have been; other errors go to standard error as plain
// text.
int plan(const std::vector<std::string>& arguments)
{
    std::optional<std::string> folder;
    std::optional<std::string> overridesFile;
    std::vector<std::string> positional;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const bool named = arguments[i] == "--folder" || arguments[i] == "--overrides";
        if (named && i + 1 < arguments.size()) {
            // Binding a reference to the chosen option lets one assignment serve both; given
            // twice, an option keeps its last value.
            std::optional<std::string>& option = arguments[i] == "--folder" ? folder : overridesFile;
            option = arguments[i + 1];
            ++i;
        } else
            positional.push_back(arguments[i]);
    }
    // The first positional is the configuration, so it alone is enough: with no sources the
    // planner is still called, on an empty list.
    if (positional.empty()) {
        std::cerr << usage;
        return 2;
    }

    // Declared outside the try block because the planning below needs them. An empty destination
    // means that no folder was named, and default overrides that no file was.
    std::optional<ExportConfiguration> configuration;
    OverrideSet overrides;
    std::optional<DestinationFacts> destination;
    try {
        configuration = ExportConfiguration::fromJson(json::parse(userFiles::text(positional[0])));
        if (overridesFile)
            overrides = OverrideSet::fromJson(json::parse(userFiles::text(*overridesFile)));
        if (folder)
            destination = folderFacts(*folder);
    } catch (const EngineError& error) {
        std::cout << error.toJson().dump(2) << "\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << error.what() << "\n";
        return 2;
    }

    const ImageInspector inspector(std::make_shared<ImageIOCodecCapabilityProvider>());
    std::vector<SourceFacts> sources;
    // Index 0 is the configuration, so the index doubles as the source's sequence: the first
    // source gets 1 and the id "s1". The final false skips the provenance check. The first source
    // that fails ends the command, so a plan never covers just part of the list.
    for (std::size_t i = 1; i < positional.size(); ++i) {
        try {
            sources.push_back(readSource(inspector, positional[i], static_cast<std::int64_t>(i), false));
        } catch (const EngineError& error) {
            std::cout << error.toJson().dump(2) << "\n";
            return 1;
        } catch (const std::exception& error) {
            std::cerr << error.what() << "\n";
            return 1;
        }
    }

    const std::vector<EncoderDescriptor> descriptors = applicationCodecs::registry().descriptors();

    // Stand for a window in which nothing has been selected, decided or measured yet. Declared
    // before exportPlan, they also outlive it.
    const std::map<std::string, OutputOverride, std::less<>> noOutputOverrides;
    const std::set<std::string, std::less<>> noSelection;
    const std::map<std::string, IsolationDecision, std::less<>> noDecisions;
    const std::map<std::string, PostEncodingFacts, std::less<>> noMeasurements;
    const ExportPlan exportPlan =
        exportPlanner::makePlan({sources, *configuration, noOutputOverrides, overrides, noSelection, noDecisions,
                                 descriptors, PresetRegistry::builtIn(), destination, noMeasurements});
    const PreflightReport report(exportPlan);
    std::cout << json::writePretty(
                     Json{{"plan", exportPlan.document().toJson()}, {"preflight", report.document().toJson()}})
              << "\n";
    return 0;
}

const BenchCommandRegistration registration{{"plan", "[--folder DIR] [--overrides FILE] CONFIG.json SOURCE…", plan}};

} // namespace
} // namespace veltrane::bench
