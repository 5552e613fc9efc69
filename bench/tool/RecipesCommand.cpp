// veltrane-bench recipes FOLDER [--import FILE [--as-copy]] [--library] [--summary]:
// the recipes a recipe library would list for this folder, after an import when one
// is given. --library loads through the recipes sheet's RecipeLibrary instead of the
// store alone; --summary adds each recipe's settings rows as the sheet shows them.
// veltrane-bench recipes FOLDER --compare-library N: N rounds, each timing the
// store's loadAll and a RecipeLibrary construction over the folder in this process,
// and their medians; the process's start-up is left out of both.

#include <algorithm>
#include <chrono>
#include <iostream>
#include <memory>

#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"
#include "VeltraneApplicationServices/recipes/RecipeStore.h"
#include "VeltraneDirect/presentation/RecipeSettingsSummary.h"
#include "VeltraneDirect/workspace/DestinationTitle.h"
#include "VeltraneDirect/workspace/RecipeLibrary.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

constexpr std::string_view usage =
    "usage: veltrane-bench recipes FOLDER [--import FILE [--as-copy]] [--library] [--summary]\n"
    "       veltrane-bench recipes FOLDER --compare-library ROUNDS\n";

// Takes its list by value, so sorting leaves the caller's rounds in the order they ran. The list
// must not be empty, because the even branch reads values[middle - 1]. Four values 1, 2, 3, 4 give
// middle 2 and the mean of 2 and 3, which is 2.5; three values give the second.
double medianOf(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Needs rounds of at least 1, which recipes() checks before calling: with none, both lists would
// reach medianOf empty.
int compareLibrary(const std::string& folder, std::int64_t rounds)
{
    using Clock = std::chrono::steady_clock;
    const auto seconds = [](Clock::duration duration) { return std::chrono::duration<double>(duration).count(); };
    const RecipeStore store(folder);
    std::vector<double> loadAll;
    std::vector<double> library;
    std::size_t recipeCount = 0;
    // Each result is dropped outside its timing, so neither pays the other's frees,
    // and every other round runs the library first, so neither always finds the
    // memory the other just gave back.
    const auto timeLoadAll = [&] {
        // The clock is read again before loaded goes out of scope, and the count is taken after
        // that reading, so the sample holds loadAll alone.
        const Clock::time_point start = Clock::now();
        const RecipeStore::Loaded loaded = store.loadAll();
        loadAll.push_back(seconds(Clock::now() - start));
        recipeCount = loaded.recipes.size();
    };
    // Returns its count instead of storing it in recipeCount, so the two loads can be compared
    // whichever ran first.
    const auto timeLibrary = [&] {
        const Clock::time_point start = Clock::now();
        const direct::RecipeLibrary built(folder);
        library.push_back(seconds(Clock::now() - start));
        return built.recipes()->size();
    };
    for (std::int64_t round = 0; round < rounds; ++round) {
        std::size_t libraryCount = 0;
        // Rounds 0, 2, 4 time the store first and rounds 1, 3, 5 the library. With an odd number
        // of rounds the store goes first once more often, so an even number balances the two.
        if (round % 2 == 0) {
            timeLoadAll();
            libraryCount = timeLibrary();
        } else {
            libraryCount = timeLibrary();
            timeLoadAll();
        }
        // Both lambdas have run by now in either order, so recipeCount belongs to this round.
        // Times for different numbers of recipes would not be comparable, so a mismatch ends the
        // run without printing any medians.
        if (libraryCount != recipeCount) {
            std::cerr << "The library loaded another number of recipes than the store.\n";
            return 1;
        }
    }
    // The ratio divides library by store: medians of 0.003 and 0.002 seconds give 1.5, meaning
    // that the library takes half as long again.
    const double loadAllMedian = medianOf(loadAll);
    const double libraryMedian = medianOf(library);
    std::cout << Json{{"recipes", recipeCount},
                      {"rounds", rounds},
                      {"loadAllMedianSeconds", loadAllMedian},
                      {"libraryMedianSeconds", libraryMedian},
                      {"ratio", libraryMedian / loadAllMedian}}
                     .dump()
              << "\n";
    return 0;
}

// [[label, value], …] in the summary's order.
Json summaryJson(const ProductionRecipe& recipe)
{
    const PresetRegistry& presets = PresetRegistry::builtIn();
    Json rows = Json::array();
    // The row is a non-const reference so that its label and value can be moved into the JSON. The
    // lambda looks destination titles up in the built-in presets.
    for (direct::SummaryRow& row : direct::settingsSummary(recipe, [&presets](const DestinationReference& destination) {
             return direct::destinationTitle(destination, presets);
         }))
        rows.push_back(Json::array({std::move(row.label), std::move(row.value)}));
    return rows;
}

// Parses and checks all arguments before touching the folder, then either runs the comparison or
// does the optional import, the load and the printing, in that order. Returns 2 for wrong usage, 1
// for a failed import or comparison, and 0 otherwise.
int recipes(const std::vector<std::string>& arguments)
{
    std::optional<std::string> folder;
    std::optional<std::string> importFile;
    bool asCopy = false;
    bool throughLibrary = false;
    bool withSummary = false;
    std::optional<std::int64_t> comparisonRounds;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        // An option with a value matches only when another argument follows it, and the extra ++i
        // keeps that value from being read as the folder. Options may stand before or after the
        // folder.
        if (arguments[i] == "--compare-library" && i + 1 < arguments.size()) {
            comparisonRounds = std::stoll(arguments[i + 1]);
            ++i;
        } else if (arguments[i] == "--import" && i + 1 < arguments.size()) {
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
    // --as-copy only changes how an import is done, so it needs --import. A comparison excludes
    // the import, library and summary options and needs at least one round, so "FOLDER
    // --compare-library 0" ends in the usage text.
    if (!folder || (asCopy && !importFile) ||
        (comparisonRounds && (*comparisonRounds < 1 || importFile || throughLibrary || withSummary))) {
        std::cerr << usage;
        return 2;
    }
    if (comparisonRounds)
        return compareLibrary(*folder, *comparisonRounds);

    const RecipeStore store(*folder);
    Json output = Json::object();
    // The import comes before the load, so the list printed below is read from the folder as the
    // import left it.
    if (importFile) {
        std::string bytes;
        try {
            bytes = RecipeStore::readDocumentFile(*importFile);
        } catch (const EngineError& error) {
            // An EngineError is printed to standard output as JSON, where the listing would have
            // gone, so a caller reads one stream and tells the two apart by the exit code.
            std::cout << error.toJson().dump(2) << "\n";
            return 1;
        }
        const std::vector<EncoderDescriptor> descriptors = applicationCodecs::registry().descriptors();
        try {
            // Without --as-copy the import uses refuseIfExists. Issues found while importing go
            // under "imported", apart from the top-level "issues", which come from the load.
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
    // Only one of library and loaded is filled. Both are declared outside the branch because the
    // references below point into them until the output is built.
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
        // The summary is added to the recipe's own JSON object, so an entry without --summary is
        // exactly what toJson gives.
        if (withSummary)
            entry["summary"] = summaryJson(recipe);
        recipeList.push_back(std::move(entry));
    }
    Json migrated = Json::array();
    // Sorted as upper-case text, so the printed order does not depend on how the set orders its
    // Uuid values and two runs can be compared as text.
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

// The argument text here repeats the two forms in usage, so a new option has to be added to both.
const BenchCommandRegistration registration{
    {"recipes", "FOLDER [--import FILE [--as-copy]] [--library] [--summary] | FOLDER --compare-library ROUNDS",
     recipes}};

} // namespace
} // namespace veltrane::bench
