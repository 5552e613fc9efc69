/*
 * Holds what the latest load of the recipe folder found in observed fields, and answers lookups
 * and name questions from those fields without going back to disk. A load runs either in reload,
 * on the calling thread, or through the function that loadWork hands out; both results reach the
 * fields through apply. Duplicating goes through the store first and then loads again, so the list
 * shows what the folder holds and not a local edit. Both naming members rest on the free
 * uniqueName, which compares normalised names.
 */
#include "VeltraneDirect/workspace/RecipeLibrary.h"

#include <unordered_set>
#include <utility>
#include <variant>

#include <QFile>
#include <QStandardPaths>
#include <QString>

#include "Platform/system/TextServices.h"
#include "VeltraneApplicationServices/recipes/RecipeName.h"
#include "VeltraneEngine/foundation/NumberText.h"

namespace veltrane::direct {

namespace {

// Gathers the call operators of several lambdas in one object, so std::visit picks the lambda by
// the alternative's type and a policy case without a lambda does not compile.
template <class... Cases> struct Overloaded : Cases... {
    using Cases::operator()...;
};
template <class... Cases> Overloaded(Cases...) -> Overloaded<Cases...>;

std::string_view formatName(ImageFormat format)
{
    switch (format) {
    case ImageFormat::jpeg:
        return "JPEG";
    case ImageFormat::png:
        return "PNG";
    case ImageFormat::webp:
        return "WEBP";
    case ImageFormat::heic:
        return "HEIC";
    case ImageFormat::tiff:
        break;
    }
    // Reached by tiff, and by any value the switch does not name: a format added without its own
    // case would be labelled TIFF.
    return "TIFF";
}

} // namespace

std::filesystem::path RecipeLibrary::defaultFolder()
{
    // Qt follows XDG_DATA_HOME and ignores it when it is not an absolute path.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return std::filesystem::path(QFile::encodeName(data).toStdString()) / "Veltrane" / "Recipes";
}

RecipeLibrary::RecipeLibrary(std::filesystem::path folder, RecipeStore::MoveToBin moveToBin, FirstLoad firstLoad)
    : store_(std::move(folder), std::move(moveToBin))
{
    if (firstLoad == FirstLoad::atOnce)
        reload();
}

RecipeList::RecipeList(std::vector<ProductionRecipe> recipes)
    : recipes_{std::make_shared<const std::vector<ProductionRecipe>>(std::move(recipes))}
{
}

void RecipeLibrary::reload() { apply(store_.loadAll()); }

void RecipeLibrary::apply(RecipeStore::Loaded loaded)
{
    // Counted before the fields are written, so code run by their notifications already reads the
    // new number.
    ++loads_;
    recipes_.set(RecipeList(std::move(loaded.recipes)));
    issues_.set(std::move(loaded.issues));
    migrated_.set(std::move(loaded.migrated));
}

std::function<RecipeStore::Loaded()> RecipeLibrary::loadWork() const
{
    // Captures a copy of the store and not this, so the work may outlive the library; its result
    // changes nothing until it is given to apply.
    return [store = store_] { return store.loadAll(); };
}

std::optional<ProductionRecipe> RecipeLibrary::recipe(const Uuid& id) const
{
    const ProductionRecipe* found = find(id);
    return found ? std::optional<ProductionRecipe>(*found) : std::nullopt;
}

const ProductionRecipe* RecipeLibrary::find(const Uuid& id) const
{
    for (const ProductionRecipe& recipe : recipes_.get())
        if (recipe.id == id)
            return &recipe;
    return nullptr;
}

std::shared_ptr<const ProductionRecipe> RecipeLibrary::shared(const Uuid& id) const
{
    const ProductionRecipe* found = find(id);
    // The pointer shares ownership of the whole list, so holding one recipe keeps every recipe of
    // that load in memory.
    return found ? recipes_->share(*found) : nullptr;
}

std::string RecipeLibrary::uniqueName(std::string_view proposed) const
{
    return direct::uniqueName(proposed, recipes_.get());
}

std::string RecipeLibrary::duplicateName(const ProductionRecipe& recipe) const
{
    return uniqueName(recipeName::visible(recipe.name) + " copy");
}

ProductionRecipe RecipeLibrary::duplicate(const ProductionRecipe& recipe)
{
    ProductionRecipe copy = store_.saveCopy(recipe, duplicateName(recipe));
    // The argument may refer into the list replaced here, so it must not be read after this.
    reload();
    return copy;
}

std::string uniqueName(std::string_view proposed, const std::vector<ProductionRecipe>& recipes)
{
    std::unordered_set<std::string> taken;
    taken.reserve(recipes.size());
    for (const ProductionRecipe& recipe : recipes)
        taken.insert(platform::textServices::nfc(recipe.name));
    // A space is a starter that composes with nothing, so the normal form of a
    // numbered candidate is the normal form of the proposal with the suffix.
    const std::string normal = platform::textServices::nfc(proposed);
    if (!taken.contains(normal))
        return std::string(proposed);
    // Ends because taken is finite. With "Web" and "Web 2" taken, "Web" gives "Web 3"; a number
    // already in the proposal is not parsed, so a taken "Web 2" gives "Web 2 2". The result keeps
    // the proposal's own spelling, not its normal form.
    for (std::int64_t number = 2;; ++number) {
        const std::string suffix = " " + numberText::integer(number);
        if (!taken.contains(normal + suffix))
            return std::string(proposed) + suffix;
    }
}

std::string_view formatPolicy::label(const FormatPolicy& policy)
{
    return std::visit(Overloaded{
                          [](const FormatPolicy::Fixed& fixed) { return formatName(fixed.format); },
                          [](const FormatPolicy::PerDestination&) { return std::string_view("Per destination"); },
                          [](const FormatPolicy::Automatic&) { return std::string_view("Automatic"); },
                          [](const FormatPolicy::SameAsSource&) { return std::string_view("Same as source"); },
                      },
                      policy.value);
}

} // namespace veltrane::direct
