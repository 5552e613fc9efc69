// Arbitrary bytes as a recipe document handed in for import: read with the
// migration of older schemas, checked against the built-in presets and the
// standard encoders, planned with, and written back as the store saves it,
// which must read back as the same recipe. The store's own disk steps (the
// folder's other files, the atomic write) are left out so that each input runs
// in memory. Engine errors are expected; anything else is a finding.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "VeltraneApplicationServices/planning/PresetRegistry.h"
#include "VeltraneApplicationServices/recipes/RecipeStore.h"
#include "VeltraneApplicationServices/recipes/RecipeValidator.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace veltrane;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const std::vector<EncoderDescriptor> encoders = CodecRegistry::standard().descriptors();
    const PresetRegistry& registry = PresetRegistry::builtIn();
    try {
        ProductionRecipe recipe = recipeMigrations::migrate(bytes).recipe;
        recipe.origin = ProductionRecipe::Origin::user();
        (void)recipeValidator::validate(recipe, registry, encoders);
        (void)recipeValidator::configurationFor(recipe, registry, encoders);
        std::string saved;
        try {
            saved = recipe.encodedDocument();
        } catch (const JsonEncodingError&) {
            return 0; // refused on saving, as the store refuses it
        }
        if (!(recipeMigrations::migrate(saved).recipe == recipe))
            fuzzSupport::finding("a saved recipe reads back as another");
    } catch (const EngineError&) {
    }
    return 0;
}
