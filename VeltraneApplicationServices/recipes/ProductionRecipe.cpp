/*
 * Turns recipes, their issues and destination collections into JSON values and back, and writes a
 * recipe as the text of a versioned document. Writing wraps the recipe in an envelope, builds the
 * whole JSON tree, checks its numbers and only then makes text. Reading takes apart a value that
 * is already parsed. Each toJson and its fromJson spell the same keys separately, so a key has to
 * change in both.
 */
#include "VeltraneApplicationServices/recipes/ProductionRecipe.h"

#include <algorithm>
#include <cmath>

namespace veltrane {

namespace {

// nlohmann writes a number that is not finite as null without a word.
void requireFiniteNumbers(const Json& document)
{
    // An explicit stack replaces recursion, so deep nesting does not use up the call stack. For
    // {"a": [1.5, NaN]} the object is popped, then the array, then NaN, which throws before 1.5 is
    // looked at.
    std::vector<const Json*> pending{&document};
    while (!pending.empty()) {
        const Json* value = pending.back();
        pending.pop_back();
        if (value->is_number_float() && !std::isfinite(value->get<double>()))
            throw JsonEncodingError("A number that is not finite cannot be written to JSON.");
        // Iterating an object yields its member values, so arrays and objects are walked alike;
        // empty ones add nothing.
        if (value->is_structured())
            for (const Json& element : *value)
                pending.push_back(&element);
    }
}

} // namespace

Json uuidJson(const Uuid& uuid) { return uuid.upperCaseText(); }

Uuid uuidFromJson(const Json& value)
{
    const std::string text = json::asString(value);
    if (const auto uuid = Uuid::parse(text))
        return *uuid;
    // Has to leave by an exception, since no value is returned after it.
    json::fail("Attempted to decode UUID from invalid UUID string.");
}

std::string_view rawValue(RecipeIssue::Kind kind) { return recipeIssueKindNames.name(kind); }
std::string_view rawValue(ProductionRecipe::Workflow workflow) { return workflowNames.name(workflow); }

Json RecipeIssue::toJson() const
{
    return Json{{"kind", rawValue(kind)}, {"item", item}, {"message", message}, {"blocking", blocking}};
}

RecipeIssue RecipeIssue::fromJson(const Json& value)
{
    json::requireObject(value, "RecipeIssue");
    // Braces evaluate left to right, so with several bad members the first in this order is
    // reported.
    return RecipeIssue{recipeIssueKindNames.read(json::requireMember(value, "kind")),
                       json::requireString(value, "item"), json::requireString(value, "message"),
                       json::requireBool(value, "blocking")};
}

Json ProductionRecipe::Origin::toJson() const
{
    // Whatever is not BuiltIn is written as "user", so a further alternative would need its own
    // branch here and in fromJson.
    if (const auto* builtIn = std::get_if<BuiltIn>(&value))
        return json::writeCase("builtIn", Json{{"version", builtIn->version}});
    return json::writeCase("user");
}

ProductionRecipe::Origin ProductionRecipe::Origin::fromJson(const Json& value)
{
    const json::CaseObject found = json::readCase(value, {"builtIn", "user"});
    if (found.name == "builtIn")
        return builtIn(json::requireInteger(found.values, "version"));
    return user();
}

ProductionRecipe::ProductionRecipe(Uuid id, std::string name, Workflow workflow, Origin origin,
                                   ExportConfiguration configuration, std::optional<std::string> collectionName)
    : id(id), name(std::move(name)), workflow(workflow), origin(std::move(origin)),
      configuration(std::move(configuration)), collectionName(std::move(collectionName))
{
}

std::array<ProductionRecipe::Workflow, 6> ProductionRecipe::allWorkflows() { return workflowNames.allCases(); }

VersionedEnvelope<ProductionRecipe> ProductionRecipe::document() const
{
    return VersionedEnvelope<ProductionRecipe>{std::string(documentKind), schemaVersion, *this};
}

std::string ProductionRecipe::encodedDocument() const
{
    // The local variable hides the method of the same name, hence this->.
    const Json document = this->document().toJson();
    requireFiniteNumbers(document);
    // nlohmann's objects are ordered maps, so every object's keys come out sorted.
    return json::writePretty(document);
}

std::string ProductionRecipe::encodedUserDocument() const
{
    // Works on a copy, so this recipe keeps its origin. A built-in recipe of version 3 is written
    // as "user" and the 3 is not in the text; the id stays the same.
    ProductionRecipe copy = *this;
    copy.origin = Origin::user();
    return copy.encodedDocument();
}

Json ProductionRecipe::toJson() const
{
    Json object{{"id", uuidJson(id)},
                {"name", name},
                {"workflow", rawValue(workflow)},
                {"origin", origin.toJson()},
                {"configuration", configuration.toJson()}};
    json::putOptional(object, "collectionName", collectionName);
    return object;
}

ProductionRecipe ProductionRecipe::fromJson(const Json& value)
{
    json::requireObject(value, "ProductionRecipe");
    // Unlike in braces, the order in which these arguments are evaluated is unspecified, so which
    // of several bad members is reported may vary.
    return ProductionRecipe(uuidFromJson(json::requireMember(value, "id")), json::requireString(value, "name"),
                            workflowNames.read(json::requireMember(value, "workflow")),
                            Origin::fromJson(json::requireMember(value, "origin")),
                            ExportConfiguration::fromJson(json::requireMember(value, "configuration")),
                            json::optionalString(value, "collectionName"));
}

Json DestinationCollection::toJson() const
{
    // Starts as an array because a default Json is null: a collection without destinations is
    // written as [], which fromJson can read as a list.
    Json list = Json::array();
    for (const DestinationReference& destination : destinations)
        list.push_back(destination.toJson());
    return Json{{"id", uuidJson(id)}, {"name", name}, {"destinations", std::move(list)}};
}

DestinationCollection DestinationCollection::fromJson(const Json& value)
{
    json::requireObject(value, "DestinationCollection");
    return DestinationCollection{
        uuidFromJson(json::requireMember(value, "id")), json::requireString(value, "name"),
        json::requireArrayOf<DestinationReference>(value, "destinations", DestinationReference::fromJson)};
}

} // namespace veltrane
