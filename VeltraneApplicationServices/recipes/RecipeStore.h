#pragma once
// User recipes as one JSON document per recipe in a folder: reading a document with
// the migration of older schemas, and the store that loads, saves, moves to the Bin
// and imports them.

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "VeltraneApplicationServices/recipes/ProductionRecipe.h"

namespace veltrane {

namespace recipeMigrations {

struct Migrated {
    ProductionRecipe recipe;
    // The document came from an older schema.
    bool migrated = false;
};

using Migration = std::function<Json(const Json& payload)>;

// By schema major: the function that lifts a payload to the next major.
const std::map<std::int64_t, Migration>& table();

// Reads a recipe document of any supported schema. A 0.x payload without "id" read
// from a file is given the file's identity (see fileIdentity), so it keeps one
// identity across loads and can be found again to be moved to the Bin; without a
// file name (an import) it gets a random one.
Migrated migrate(std::string_view bytes, std::optional<std::string_view> fileName = std::nullopt);

// A 0.x payload lifted to the current shape; without "id" it gets a random identity.
Json migrateFromVersion0(const Json& payload);

// The identity of a file's 0.x recipe that names none: the file's stem when that is
// a UUID, else the name-based UUID of the whole file name.
Uuid fileIdentity(std::string_view fileName);

} // namespace recipeMigrations

class RecipeStore {
public:
    struct Loaded {
        std::vector<ProductionRecipe> recipes;
        std::set<Uuid> migrated;
        std::vector<RecipeIssue> issues;
    };

    enum class ImportMode { refuseIfExists, asCopy };

    // Moves one file to the Bin, throwing on failure.
    using MoveToBin = std::function<void(const std::filesystem::path&)>;

    // No recipe document comes near this; a larger file chosen by the user is not
    // read at all.
    static constexpr std::int64_t maximumDocumentBytes = 16 * 1024 * 1024;
    // The folder's own files are pretty-printed, which makes a document up to about
    // three times its compact size: they are read up to this, so whatever an import
    // let in loads again, and save refuses a recipe whose document is larger.
    static constexpr std::int64_t maximumStoredBytes = 4 * maximumDocumentBytes;

    // The bytes of a recipe document chosen by the user (an import): a regular file
    // of at most maximumDocumentBytes, or EngineError(invalidInput) "The file could
    // not be read.". The folder's own documents are read under the same rules, up
    // to maximumStoredBytes.
    static std::string readDocumentFile(const std::filesystem::path& path);

    // The application passes $XDG_DATA_HOME/Veltrane/Recipes.
    explicit RecipeStore(std::filesystem::path folder, MoveToBin moveToBin = {});

    const std::filesystem::path& folder() const noexcept { return folder_; }
    // The recipe's own file: its identity in lower case and ".json".
    std::filesystem::path fileOf(const Uuid& id) const;

    Loaded loadAll() const;
    // Refuses a name that recipeName::check refuses, as every write does.
    void save(const ProductionRecipe& recipe) const;
    void remove(const ProductionRecipe& recipe) const;
    // A recipe from a file, made the user's and saved; a name that
    // recipeName::check refuses is refused before anything else is looked at.
    std::pair<ProductionRecipe, std::vector<RecipeIssue>> importRecipe(
        std::string_view bytes, ImportMode mode, const PresetRegistry& registry,
        const std::vector<EncoderDescriptor>& encoders) const;
    ProductionRecipe saveCopy(const ProductionRecipe& recipe, std::string name) const;

    // The files that hold this identity: its own file when it exists, then every
    // other document of the folder that loads as it, in file-name order.
    std::vector<std::filesystem::path> filesOf(const Uuid& id) const;

private:
    std::filesystem::path folder_;
    MoveToBin moveToBin_;
};

inline constexpr json::EnumNames<RecipeStore::ImportMode, 2> importModeNames{{{
    {RecipeStore::ImportMode::refuseIfExists, "refuseIfExists"},
    {RecipeStore::ImportMode::asCopy, "asCopy"},
}}};

namespace recipeStoreText {
inline constexpr std::string_view notEnvelope = "Document is not a Veltrane versioned envelope.";
inline constexpr std::string_view unexpectedKind = "Unexpected document kind.";
inline constexpr std::string_view newerSchema = "The recipe needs a newer version of Veltrane.";
inline constexpr std::string_view noMigration = "No migration exists for this recipe version.";
inline constexpr std::string_view notReadable = "The recipe could not be read.";
inline constexpr std::string_view fileNotReadable = "The file could not be read.";
inline constexpr std::string_view not0xShape = "The recipe does not have the expected 0.x shape.";
inline constexpr std::string_view builtInReadOnly = "Built-in recipes are read-only; save a copy instead.";
inline constexpr std::string_view newerFile = "A newer version of Veltrane saved this recipe; it is not overwritten.";
inline constexpr std::string_view builtInUndeletable = "Built-in recipes cannot be deleted.";
inline constexpr std::string_view noLongerSaved = "The recipe is no longer saved.";
inline constexpr std::string_view binFailed = "The recipe could not be moved to the Bin.";
inline constexpr std::string_view tooLarge = "The recipe is too large to be saved.";
inline constexpr std::string_view importConflict =
    "A recipe with this identity already exists. Import it as a copy instead.";
inline constexpr std::string_view unreadableIssue =
    "This recipe could not be read. It was skipped; other recipes are unaffected.";
inline constexpr std::string_view newerVersionIssue =
    "This recipe was saved by a newer version of Veltrane. It was not loaded and is left unchanged.";
inline constexpr std::string_view importedSuffix = " (imported)";
} // namespace recipeStoreText

} // namespace veltrane
