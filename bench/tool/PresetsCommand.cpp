// veltrane-bench presets: the built-in destination catalogue as its registry
// document, and its validation against the formats a window's encoders write.
// veltrane-bench presets --picker WORKFLOW [--search TEXT]: the destination
// picker's sections and rows for that workflow and search text, in its order.

#include <iostream>
#include <memory>
#include <optional>
#include <set>

#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"
#include "VeltraneApplicationServices/planning/PresetRegistry.h"
#include "VeltraneApplicationServices/recipes/ProductionRecipe.h"
#include "VeltraneDirect/presentation/DestinationPickerPresentation.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

constexpr std::string_view usageText = "usage: veltrane-bench presets\n"
                                   "       veltrane-bench presets --picker WORKFLOW [--search TEXT]\n"
                                   "WORKFLOW: optimise, social, ecommerce, web, convert or metadata\n";

// Validates against the formats of the registered encoders, so the issues follow what this build
// can write. Finding issues does not change the exit code: they are in the document, and the
// command returns 0.
int catalogue()
{
    // A set, since several encoders may share a format.
    std::set<ImageFormat> producible;
    for (const EncoderDescriptor& descriptor : applicationCodecs::registry().descriptors())
        producible.insert(descriptor.format);

    const PresetRegistry& registry = PresetRegistry::builtIn();
    Json issues = Json::array();
    for (const PresetRegistry::Issue& issue : registry.validate(producible, true))
        issues.push_back(issue.toJson());
    std::cout << json::writePretty(Json{{"registry", registry.document().toJson()}, {"issues", std::move(issues)}})
              << "\n";
    return 0;
}

// Prints what the picker's own presentation code returns, keeping its order of sections and rows.
// Inside the body the alias picker names that namespace and hides this function's name.
int picker(ProductionRecipe::Workflow workflow, const std::string& search)
{
    namespace picker = direct::destinationPicker;
    const PresetRegistry& registry = PresetRegistry::builtIn();
    Json sections = Json::array();
    // Counts rows over all sections, not per section: two sections of 3 and 2 rows give 5.
    // emptyNote judges the whole list by this total.
    std::size_t listed = 0;
    for (const picker::Section& section : picker::sections(registry, workflow, search)) {
        Json rows = Json::array();
        for (const DestinationPreset* preset : section.presets) {
            const picker::RowContent content = picker::rowContent(*preset);
            Json row{{"id", preset->id}, {"version", preset->version}, {"name", content.name},
                     {"summary", content.summary}};
            json::putOptional(row, "size", content.size);
            json::putOptional(row, "checked", content.checked);
            json::putOptional(row, "tooltip", content.tooltip);
            rows.push_back(std::move(row));
            ++listed;
        }
        sections.push_back(Json{{"platform", section.platform}, {"rows", std::move(rows)}});
    }
    Json result{{"sections", std::move(sections)}};
    // The key is added only when there is a note, so its absence means that the picker has none to
    // show.
    if (const std::optional<std::string_view> note = picker::emptyNote(registry, listed))
        result["note"] = std::string(*note);
    std::cout << json::writePretty(result) << "\n";
    return 0;
}

// With no arguments it prints the catalogue; anything else must name a workflow. The options may
// come in either order.
int presets(const std::vector<std::string>& arguments)
{
    if (arguments.empty())
        return catalogue();
    std::optional<ProductionRecipe::Workflow> workflow;
    std::optional<std::string> search;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        const bool hasValue = index + 1 < arguments.size();
        // Requiring an empty workflow makes a repeated --picker fall through to the last branch,
        // which refuses it; --search is guarded in the same way.
        if (argument == "--picker" && hasValue && !workflow) {
            workflow = workflowNames.parse(arguments[++index]);
            if (!workflow)
                break;
        } else if (argument == "--search" && hasValue && !search) {
            search = arguments[++index];
        } else {
            // An empty workflow doubles as the error mark. It must be cleared here, or "--picker
            // web extra" would run with the workflow already parsed.
            workflow.reset();
            break;
        }
    }
    // Also catches --search without --picker, which the loop itself accepts.
    if (!workflow) {
        std::cerr << usageText;
        return 2;
    }
    // A missing --search and an empty one are the same search.
    return picker(*workflow, search.value_or(""));
}

const BenchCommandRegistration registration{{"presets", "[--picker WORKFLOW [--search TEXT]]", presets}};

} // namespace
} // namespace veltrane::bench
