// veltrane-bench-recipes FOLDER [--library]: the recipes a recipe library would
// list for this folder, printed as `veltrane-bench recipes` prints them, built
// alone so that a process that only reads recipes links only what reading them
// calls (bench/recipes-vs-jq.sh times it against jq).

#include <algorithm>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/recipes/RecipeStore.h"
#include "VeltraneDirect/workspace/RecipeLibrary.h"

int main(int argc, char** argv)
{
    using namespace veltrane;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const bool throughLibrary = arguments.size() == 2 && arguments[1] == "--library";
    if (arguments.empty() || (arguments.size() == 2 && !throughLibrary) || arguments.size() > 2) {
        std::cerr << "usage: veltrane-bench-recipes FOLDER [--library]\n";
        return 2;
    }
    const std::string& folder = arguments[0];
    // Printed from where they were loaded, so the library's run copies nothing more.
    std::optional<direct::RecipeLibrary> library;
    RecipeStore::Loaded loaded;
    if (throughLibrary)
        library.emplace(folder);
    else
        loaded = RecipeStore(folder).loadAll();
    const std::vector<ProductionRecipe>& recipes = library ? *library->recipes() : loaded.recipes;
    const std::set<Uuid>& migratedIdentities = library ? *library->migrated() : loaded.migrated;
    const std::vector<RecipeIssue>& loadIssues = library ? *library->issues() : loaded.issues;
    Json recipeList = Json::array();
    for (const ProductionRecipe& recipe : recipes)
        recipeList.push_back(recipe.toJson());
    std::vector<std::string> identities;
    for (const Uuid& id : migratedIdentities)
        identities.push_back(id.upperCaseText());
    std::sort(identities.begin(), identities.end());
    Json migrated = Json::array();
    for (std::string& id : identities)
        migrated.push_back(std::move(id));
    Json issues = Json::array();
    for (const RecipeIssue& issue : loadIssues)
        issues.push_back(issue.toJson());
    Json output = Json::object();
    output["recipes"] = std::move(recipeList);
    output["migrated"] = std::move(migrated);
    output["issues"] = std::move(issues);
    std::cout << output.dump() << "\n";
    return 0;
}
