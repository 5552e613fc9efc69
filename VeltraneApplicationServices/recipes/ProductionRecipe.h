/*
 * Holds the value types for recipes and their findings, with JSON forms and memberwise equality. A
 * recipe travels outward from toJson through the envelope that document gives to the text of
 * encodedDocument, and fromJson rebuilds one from an envelope's payload. The enums are paired with
 * fixed-size tables of their text names. RecipeStore writes and reads these documents, and its
 * rules for saving and deleting turn on a recipe's origin and identity.
 */
#pragma once
// A production recipe: one workflow's export configuration saved under a name and an
// identity, built in or the user's own, with its findings and its document form.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/system/Uuid.h"
#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/planning/PresetRegistry.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/foundation/SchemaVersion.h"
#include "VeltraneEngine/foundation/VersionedEnvelope.h"
#include "VeltraneEngine/requests/EncoderDescriptor.h"

namespace veltrane {

using Uuid = platform::Uuid;

// Read strictly, written upper-case.
Json uuidJson(const Uuid& uuid);
Uuid uuidFromJson(const Json& value);

// One finding about a recipe or a stored recipe file.
struct RecipeIssue {
    // A new kind also needs an entry in recipeIssueKindNames, whose size is written out as 10.
    enum class Kind {
        unreadable,
        // Given by RecipeStore::loadAll to a file whose schema major is above 1; other files it
        // cannot load are reported as unreadable.
        newerVersion,
        presetMissing,
        presetUpdateAvailable,
        presetRetired,
        namingPattern,
        formatUnavailable,
        outOfRange,
        noDestinations,
        importConflict
    };

    Kind kind = Kind::unreadable;
    // The recipe's name, or a stored file's name.
    std::string item;
    std::string message;
    // False unless set: RecipeStore::loadAll sets it for each file it reports.
    bool blocking = false;

    friend bool operator==(const RecipeIssue&, const RecipeIssue&) = default;

    Json toJson() const;
    static RecipeIssue fromJson(const Json& value);
};

inline constexpr json::EnumNames<RecipeIssue::Kind, 10> recipeIssueKindNames{{{
    {RecipeIssue::Kind::unreadable, "unreadable"},
    {RecipeIssue::Kind::newerVersion, "newerVersion"},
    {RecipeIssue::Kind::presetMissing, "presetMissing"},
    {RecipeIssue::Kind::presetUpdateAvailable, "presetUpdateAvailable"},
    {RecipeIssue::Kind::presetRetired, "presetRetired"},
    {RecipeIssue::Kind::namingPattern, "namingPattern"},
    {RecipeIssue::Kind::formatUnavailable, "formatUnavailable"},
    {RecipeIssue::Kind::outOfRange, "outOfRange"},
    {RecipeIssue::Kind::noDestinations, "noDestinations"},
    {RecipeIssue::Kind::importConflict, "importConflict"},
}}};
std::string_view rawValue(RecipeIssue::Kind kind);

struct ProductionRecipe {
    enum class Workflow { optimise, social, ecommerce, web, convert, metadata };

    // Decides what may be done with a recipe: RecipeStore refuses to save or delete a built-in
    // one, while saveCopy and importRecipe make their result the user's own.
    struct Origin {
        struct BuiltIn {
            std::int64_t version = 0;
            friend bool operator==(const BuiltIn&, const BuiltIn&) = default;
        };
        struct User {
            friend bool operator==(const User&, const User&) = default;
        };

        // User is the default, so a recipe counts as built in only when that is set explicitly.
        std::variant<BuiltIn, User> value = User{};

        static Origin builtIn(std::int64_t version) { return Origin{BuiltIn{version}}; }
        static Origin user() { return Origin{User{}}; }
        bool isBuiltIn() const noexcept { return std::holds_alternative<BuiltIn>(value); }

        friend bool operator==(const Origin&, const Origin&) = default;

        Json toJson() const;
        static Origin fromJson(const Json& value);
    };

    static constexpr std::string_view documentKind = "veltrane.recipe";
    // recipeMigrations::migrate compares majors with 1 written out as a number, so raising the
    // major here also needs a new step in its table and a change there.
    static constexpr SchemaVersion schemaVersion{1, 0};

    // Names the recipe's file in the store and decides whether two files hold the same recipe; the
    // name plays no part in either.
    Uuid id;
    std::string name;
    Workflow workflow = Workflow::optimise;
    Origin origin;
    ExportConfiguration configuration;
    // Filled from the payload member collection when a version 0 document is migrated, and left
    // out when there is no such member.
    std::optional<std::string> collectionName;

    ProductionRecipe(Uuid id, std::string name, Workflow workflow, Origin origin, ExportConfiguration configuration,
                     std::optional<std::string> collectionName = std::nullopt);

    static std::array<Workflow, 6> allWorkflows();

    VersionedEnvelope<ProductionRecipe> document() const;
    // Pretty-printed, keys sorted. Throws JsonEncodingError for a number that is not
    // finite instead of writing null.
    std::string encodedDocument() const;
    std::string encodedUserDocument() const;

    // Compares identity and origin too, so a copy made by RecipeStore::saveCopy is unequal to its
    // source even under the same name.
    friend bool operator==(const ProductionRecipe&, const ProductionRecipe&) = default;

    Json toJson() const;
    static ProductionRecipe fromJson(const Json& value);
};

inline constexpr json::EnumNames<ProductionRecipe::Workflow, 6> workflowNames{{{
    {ProductionRecipe::Workflow::optimise, "optimise"},
    {ProductionRecipe::Workflow::social, "social"},
    {ProductionRecipe::Workflow::ecommerce, "ecommerce"},
    {ProductionRecipe::Workflow::web, "web"},
    {ProductionRecipe::Workflow::convert, "convert"},
    {ProductionRecipe::Workflow::metadata, "metadata"},
}}};
std::string_view rawValue(ProductionRecipe::Workflow workflow);

// A named list of destinations; no flow stores or reads one.
struct DestinationCollection {
    static constexpr std::string_view documentKind = "veltrane.destination-collection";
    static constexpr SchemaVersion schemaVersion{1, 0};

    Uuid id;
    std::string name;
    std::vector<DestinationReference> destinations;

    friend bool operator==(const DestinationCollection&, const DestinationCollection&) = default;

    Json toJson() const;
    static DestinationCollection fromJson(const Json& value);
};

// A value that JSON cannot hold was about to be written.
class JsonEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace veltrane
