// veltrane-bench recipes FOLDER [--import FILE [--as-copy]] [--library] [--summary]:
// the recipes a recipe library would list for this folder, after an import when one
// is given. --library loads through the recipes sheet's RecipeLibrary instead of the
// store alone; --summary adds each recipe's settings rows as the sheet shows them.

#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>

#include "VeltraneApplicationServices/planning/RecipeStore.h"
#include "VeltraneDirect/presentation/RecipeSettingsSummary.h"
#include "VeltraneDirect/workspace/DestinationTitle.h"
#include "VeltraneDirect/workspace/RecipeLibrary.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneWebP/LibWebPEncoder.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

constexpr std::string_view usage =
    "usage: veltrane-bench recipes FOLDER [--import FILE [--as-copy]] [--library] [--summary]\n";

// [[label, value], …] in the summary's order.
Json summaryJson(const ProductionRecipe& recipe)
{
    const PresetRegistry& presets = PresetRegistry::builtIn();
    Json rows = Json::array();
    for (direct::SummaryRow& row : direct::settingsSummary(recipe, [&presets](const DestinationReference& destination) {
             return direct::destinationTitle(destination, presets);
         }))
        rows.push_back(Json::array({std::move(row.label), std::move(row.value)}));
    return rows;
}

int recipes(const std::vector<std::string>& arguments)
{
    std::optional<std::string> folder;
    std::optional<std::string> importFile;
    bool asCopy = false;
    bool throughLibrary = false;
    bool withSummary = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--import" && i + 1 < arguments.size()) {
            importFile = arguments[i + 1];
            ++i;
        } else if (arguments[i] == "--as-copy") {
            asCopy = true;
        } else if (arguments[i] == "--library") {
            throughLibrary = true;
        } else if (arguments[i] == "--summary") {
            withSummary = true;
        } else if (!folder) {
            folder = arguments[i];
        } else {
            std::cerr << usage;
            return 2;
        }
    }
    if (!folder || (asCopy && !importFile)) {
        std::cerr << usage;
        return 2;
    }

    const RecipeStore store(*folder);
    Json output = Json::object();
    if (importFile) {
        std::ifstream stream(*importFile, std::ios::binary);
        if (!stream) {
            std::cerr << "Cannot open " << *importFile << ".\n";
            return 2;
        }
        const std::string bytes{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
        // The registry a window builds: the standard encoders, then one WebP encoder.
        std::vector<CodecRegistry::Encoder> encoders = CodecRegistry::standard().encoders();
        encoders.push_back(std::make_shared<const LibWebPEncoder>(4, true, false, std::nullopt));
        const std::vector<EncoderDescriptor> descriptors = CodecRegistry(std::move(encoders)).descriptors();
        try {
            const auto [recipe, issues] = store.importRecipe(
                bytes, asCopy ? RecipeStore::ImportMode::asCopy : RecipeStore::ImportMode::refuseIfExists,
                PresetRegistry::builtIn(), descriptors);
            Json issueList = Json::array();
            for (const RecipeIssue& issue : issues)
                issueList.push_back(issue.toJson());
            output["imported"] = Json{{"recipe", recipe.toJson()}, {"issues", std::move(issueList)}};
        } catch (const EngineError& error) {
            std::cout << error.toJson().dump(2) << "\n";
            return 1;
        }
    }

    // Printed from where they were loaded, so the library's run copies nothing more.
    std::optional<direct::RecipeLibrary> library;
    RecipeStore::Loaded loaded;
    if (throughLibrary)
        library.emplace(*folder);
    else
        loaded = store.loadAll();
    const std::vector<ProductionRecipe>& loadedRecipes = library ? *library->recipes() : loaded.recipes;
    const std::set<Uuid>& loadedMigrated = library ? *library->migrated() : loaded.migrated;
    const std::vector<RecipeIssue>& loadedIssues = library ? *library->issues() : loaded.issues;
    Json recipeList = Json::array();
    for (const ProductionRecipe& recipe : loadedRecipes) {
        Json entry = recipe.toJson();
        if (withSummary)
            entry["summary"] = summaryJson(recipe);
        recipeList.push_back(std::move(entry));
    }
    Json migrated = Json::array();
    std::vector<std::string> identities;
    for (const Uuid& id : loadedMigrated)
        identities.push_back(id.upperCaseText());
    std::sort(identities.begin(), identities.end());
    for (std::string& id : identities)
        migrated.push_back(std::move(id));
    Json issues = Json::array();
    for (const RecipeIssue& issue : loadedIssues)
        issues.push_back(issue.toJson());
    output["recipes"] = std::move(recipeList);
    output["migrated"] = std::move(migrated);
    output["issues"] = std::move(issues);
    std::cout << output.dump() << "\n";
    return 0;
}

const BenchCommandRegistration registration{
    {"recipes", "FOLDER [--import FILE [--as-copy]] [--library] [--summary]", recipes}};

} // namespace
} // namespace veltrane::bench
