#pragma once
// The recipe last applied to or saved for a workflow, as the inspector names it
// and an export's report records it.

#include <map>
#include <string>

#include "VeltraneApplicationServices/recipes/ProductionRecipe.h"

namespace veltrane::direct {

struct ActiveRecipe {
    Uuid id;
    // The recipe's name when it was applied or saved; a later rename marks it again.
    std::string name;

    static ActiveRecipe of(const ProductionRecipe& recipe) { return ActiveRecipe{recipe.id, recipe.name}; }

    friend bool operator==(const ActiveRecipe&, const ActiveRecipe&) = default;
};

using ActiveRecipes = std::map<ProductionRecipe::Workflow, ActiveRecipe>;

// Whether a workflow's active recipe survives the deletion of the recipe with this id.
[[nodiscard]] inline bool keepsActiveRecipe(ProductionRecipe::Workflow, const ActiveRecipe& active,
                                            const Uuid& deletedID)
{
    return !(active.id == deletedID);
}

} // namespace veltrane::direct
