// veltrane-bench metadata-summary FILE POLICY [--metadata-only] [--panel]: the
// metadata of a file by category and what an output under the policy keeps,
// removes or cannot carry, as one JSON document; with --panel also the metadata
// panel's rows as the window would show them for that file.

#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/reports/MetadataSummary.h"
#include "VeltraneDirect/presentation/MetadataPanelPresentation.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

using Outcome = direct::MetadataPanelContent::Outcome;

// One row as the panel's grid shows it: a dash or sentence, or the outcome's lines.
Json panelRow(const direct::MetadataPanelContent::CategoryRow& row)
{
    Json json{{"category", std::string(rawValue(row.category))}, {"title", row.title}, {"found", row.found}};
    if (row.outcome.kind == Outcome::Kind::lines) {
        Json lines = Json::array();
        for (const direct::MetadataPanelContent::OutcomeLine& line : row.outcome.lines)
            lines.push_back(line.text);
        json["outcome"] = std::move(lines);
    } else {
        json["outcome"] = std::string(row.outcome.text);
    }
    return json;
}

int metadataSummary(const std::vector<std::string>& arguments)
{
    std::vector<std::string> positional;
    bool metadataOnly = false;
    bool panel = false;
    bool understood = true;
    for (const std::string& argument : arguments) {
        if (argument == "--metadata-only")
            metadataOnly = true;
        else if (argument == "--panel")
            panel = true;
        else if (argument.starts_with("--"))
            understood = false;
        else
            positional.push_back(argument);
    }
    const std::optional<MetadataPolicy> policy =
        positional.size() == 2 ? metadataPolicyNames.parse(positional[1]) : std::nullopt;
    if (!understood || !policy) {
        std::cerr << "usage: veltrane-bench metadata-summary FILE clean|privacy|professional|preserve "
                     "[--metadata-only] [--panel]\n";
        return 2;
    }
    const MetadataSummary summary = MetadataSummary::ofFile(positional[0], *policy, metadataOnly);
    Json document = summary.toJson();
    if (panel) {
        direct::QueuedSource source;
        source.id = "s1";
        source.url = positional[0];
        const std::optional<direct::MetadataPanelContent> content =
            direct::metadataPanelPresentation::panelContent(summary, &source);
        Json rows = Json::array();
        for (const direct::MetadataPanelContent::CategoryRow& row : content->rows)
            rows.push_back(panelRow(row));
        document["panel"] = std::move(rows);
    }
    std::cout << json::writePretty(document) << "\n";
    return 0;
}

const BenchCommandRegistration registration{
    {"metadata-summary", "FILE clean|privacy|professional|preserve [--metadata-only] [--panel]", metadataSummary}};

} // namespace
} // namespace veltrane::bench
