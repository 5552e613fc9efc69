#pragma once
// The recipes sheet's model of the user's saved recipes, over the recipe store, and
// the display labels of the format policy.

#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/recipes/ProductionRecipe.h"
#include "VeltraneApplicationServices/recipes/RecipeStore.h"
#include "VeltraneDirect/workspace/Observed.h"

namespace veltrane::direct {

// The recipes of one load, held once and never changed: a worker may keep one
// (a recipe may hold tens of thousands of destinations) while the library
// loads again, without a copy. Reads as a constant vector.
class RecipeList {
public:
    RecipeList() : RecipeList(std::vector<ProductionRecipe>()) { }
    explicit RecipeList(std::vector<ProductionRecipe> recipes);

    operator const std::vector<ProductionRecipe>&() const noexcept { return *recipes_.value; }
    std::vector<ProductionRecipe>::const_iterator begin() const noexcept { return recipes_.value->begin(); }
    std::vector<ProductionRecipe>::const_iterator end() const noexcept { return recipes_.value->end(); }
    std::size_t size() const noexcept { return recipes_.value->size(); }
    bool empty() const noexcept { return recipes_.value->empty(); }
    const ProductionRecipe& at(std::size_t index) const { return recipes_.value->at(index); }
    const ProductionRecipe& operator[](std::size_t index) const { return (*recipes_.value)[index]; }
    const ProductionRecipe& front() const { return recipes_.value->front(); }
    // A recipe of this list, kept alive with it.
    std::shared_ptr<const ProductionRecipe> share(const ProductionRecipe& recipe) const
    {
        return std::shared_ptr<const ProductionRecipe>(recipes_.value, &recipe);
    }

    friend bool operator==(const RecipeList&, const RecipeList&) = default;
    friend bool operator==(const RecipeList& left, const std::vector<ProductionRecipe>& right)
    {
        return *left.recipes_.value == right;
    }

private:
    Shared<std::vector<ProductionRecipe>> recipes_;
};

// What the last load of the recipe folder found. Main thread only: reload() reads
// the folder synchronously, loadWork() is the same load for a worker, whose
// result apply() writes; nothing is cached or watched between loads.
class RecipeLibrary {
public:
    // $XDG_DATA_HOME/Veltrane/Recipes, by default ~/.local/share/Veltrane/Recipes.
    static std::filesystem::path defaultFolder();

    // When the folder is first read: at once, or when the owner loads it.
    enum class FirstLoad { atOnce, byOwner };
    // Cannot fail. moveToBin stands in for the Bin in tests.
    explicit RecipeLibrary(std::filesystem::path folder, RecipeStore::MoveToBin moveToBin = {},
                           FirstLoad firstLoad = FirstLoad::atOnce);
    RecipeLibrary(const RecipeLibrary&) = delete;
    RecipeLibrary& operator=(const RecipeLibrary&) = delete;

    // The sheet saves, moves to the Bin and imports through the store, then reloads.
    const RecipeStore& store() const noexcept { return store_; }

    // In the store's order: by name, then by identity, code point by code point.
    const Observed<RecipeList>& recipes() const noexcept { return recipes_; }
    // One per file that failed to load.
    const Observed<std::vector<RecipeIssue>>& issues() const noexcept { return issues_; }
    // Recipes read from an older schema; their files are not rewritten.
    const Observed<std::set<Uuid>>& migrated() const noexcept { return migrated_; }

    // Loads the folder afresh and writes recipes, issues and migrated, in that
    // order; a field that did not change notifies nobody. Cannot fail.
    void reload();
    // Writes what a load made elsewhere (on a worker) found, as reload does.
    void apply(RecipeStore::Loaded loaded);
    // Loads written so far: a recipe found after the same number of loads is
    // the same recipe, unchanged.
    std::uint64_t loads() const noexcept { return loads_; }
    // A load of the folder bound to a copy of the store, to run on any thread.
    std::function<RecipeStore::Loaded()> loadWork() const;

    // A copy of the first loaded recipe with this identity.
    std::optional<ProductionRecipe> recipe(const Uuid& id) const;
    // The first loaded recipe with this identity, until the next load; null when none has it.
    const ProductionRecipe* find(const Uuid& id) const;
    // The same, held for as long as the caller needs it, also past the next load.
    std::shared_ptr<const ProductionRecipe> shared(const Uuid& id) const;

    // See the free function below, over the loaded recipes.
    std::string uniqueName(std::string_view proposed) const;

    // The first free "<name> copy" name, made from the name as it is drawn
    // (recipeName::visible), so a copy of a name stored before names were
    // checked is one the store takes.
    std::string duplicateName(const ProductionRecipe& recipe) const;
    // Saves a user copy under a new identity and duplicateName, reloads and
    // returns the copy. A failed save is passed on with nothing reloaded and no
    // field changed.
    ProductionRecipe duplicate(const ProductionRecipe& recipe);

private:
    RecipeStore store_;
    Observed<RecipeList> recipes_;
    Observed<std::vector<RecipeIssue>> issues_;
    Observed<std::set<Uuid>> migrated_;
    std::uint64_t loads_ = 0;
};

// The proposed name when no recipe bears it, else the first of "proposed 2",
// "proposed 3", … that none bears, so a gap is filled before higher numbers.
// Names are equal when their NFC forms are: case, spaces and diacritics all count.
std::string uniqueName(std::string_view proposed, const std::vector<ProductionRecipe>& recipes);

namespace formatPolicy {

// "JPEG", "PNG", "WEBP", "HEIC", "TIFF" for a fixed format; "Per destination",
// "Automatic", "Same as source".
std::string_view label(const FormatPolicy& policy);

} // namespace formatPolicy

} // namespace veltrane::direct
