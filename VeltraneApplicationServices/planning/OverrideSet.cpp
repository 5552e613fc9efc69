/*
 * Keeps sparse adjustments to planned outputs, each patch stored under a scope that is one output,
 * one source or one destination, and works out the settings that finally apply to an output. Edits
 * come in through merge, directly or by way of setCrop and apply, and lay new fields over whatever
 * the scope already holds; clear and removePatches take them away. Reading combines the matching
 * patches field by field, with output over source over destination. That lookup runs either
 * straight on the set or through an Index, which points into the set's own patches. The JSON form
 * is a flat list of scopes and patches in turn.
 */
#include "VeltraneApplicationServices/planning/OverrideSet.h"

#include "VeltraneApplicationServices/planning/OverrideFields.h"

#include <algorithm>
#include <tuple>
#include <utility>

namespace veltrane {

namespace {

// Indexed by the numeric value of OverrideScope::Kind, so the order here must match the
// enumerators. The same names are spelt out again in fromJson.
constexpr std::string_view scopeCaseNames[] = {"output", "source", "destination"};

} // namespace

// OverrideScope

std::string OverrideScope::outputKey(std::string_view sourceID, std::string_view destinationID)
{
    // Source "img" and destination "web" give "img::web", the 2 in the reservation being the
    // separator. Output patches are found by this exact text and removePatches searches it for
    // "::", so the separator has to change in both places together.
    std::string key;
    key.reserve(sourceID.size() + 2 + destinationID.size());
    key.append(sourceID).append("::").append(destinationID);
    return key;
}

Json OverrideScope::toJson() const
{
    return json::writeCase(scopeCaseNames[static_cast<std::size_t>(kind)], Json{{"_0", text}});
}

OverrideScope OverrideScope::fromJson(const Json& value)
{
    const json::CaseObject c = json::readCase(value, {"output", "source", "destination"});
    std::string text = json::requireString(c.values, "_0");
    if (c.name == "output")
        return output(std::move(text));
    if (c.name == "source")
        return source(std::move(text));
    // Only the three names listed above are asked for, so what remains here is a destination.
    return destination(std::move(text));
}

// OverridePatch

bool OverridePatch::isEmpty() const noexcept { return !skip && !crop && !focalPoint && !upscaling && !format && !fit; }

// This patch wins wherever it sets a field, and the other fills the gaps. A skip of false counts
// as set: {skip: false} over {skip: true, crop} gives {skip: false, crop}. A new field must be
// added here and in isEmpty, clear and merged.
OverridePatch OverridePatch::overlaying(const OverridePatch& other) const
{
    return OverridePatch{skip ? skip : other.skip,
                         crop ? crop : other.crop,
                         focalPoint ? focalPoint : other.focalPoint,
                         upscaling ? upscaling : other.upscaling,
                         format ? format : other.format,
                         fit ? fit : other.fit};
}

namespace {

// Skip is passed as optional so that an absent value stays distinct from a stated false, which can
// undo a broader scope's skip.
constexpr auto patchFields = overrideFields::of<OverridePatch>(json::optional("skip", &OverridePatch::skip));

} // namespace

Json OverridePatch::toJson() const { return patchFields.write(*this); }

OverridePatch OverridePatch::fromJson(const Json& value) { return patchFields.read(value, "OverridePatch"); }

// OverrideSet

void OverrideSet::merge(const OverridePatch& patch, const OverrideScope& scope)
{
    auto existing = patches.find(scope);
    // The incoming patch goes on top, so fields it leaves absent keep their stored values. Merging
    // therefore cannot unset a field; clear does that.
    const OverridePatch merged = existing == patches.end() ? patch : patch.overlaying(existing->second);
    if (merged.isEmpty()) {
        if (existing != patches.end())
            patches.erase(existing);
        return;
    }
    if (existing != patches.end())
        existing->second = merged;
    else
        patches.emplace(scope, merged);
}

void OverrideSet::setCrop(const OverridePatch& patch, const OverrideScope& scope)
{
    // Checked before merging, so a refusal leaves the set unchanged, including any other fields in
    // the patch.
    if (scope.kind == OverrideScope::Kind::destination && patch.crop)
        throw Refusal(std::string(destinationCropRefusal));
    merge(patch, scope);
}

// The keys are complete output keys as outputKey builds them. A repeated key does no harm, since
// laying the same patch over itself changes nothing.
void OverrideSet::apply(const OverridePatch& patch, const std::vector<std::string>& outputKeys)
{
    for (const std::string& key : outputKeys)
        merge(patch, OverrideScope::output(key));
}

void OverrideSet::clear(const std::optional<std::set<Field>>& fields, const OverrideScope& scope)
{
    auto existing = patches.find(scope);
    if (existing == patches.end())
        return;
    // No field set at all means the whole patch goes, whereas a present but empty set resets no
    // field.
    if (!fields) {
        patches.erase(existing);
        return;
    }
    OverridePatch& patch = existing->second;
    for (Field field : *fields) {
        switch (field) {
        case Field::skip:
            patch.skip.reset();
            break;
        case Field::crop:
            patch.crop.reset();
            break;
        case Field::focalPoint:
            patch.focalPoint.reset();
            break;
        case Field::upscaling:
            patch.upscaling.reset();
            break;
        case Field::format:
            patch.format.reset();
            break;
        case Field::fit:
            patch.fit.reset();
            break;
        }
    }
    // Dropping a patch once its last field is reset keeps patchScopes from reporting a scope that
    // adjusts nothing.
    if (patch.isEmpty())
        patches.erase(existing);
}

void OverrideSet::removePatches(const std::unordered_set<std::string>& sourceIDs)
{
    // An output key belongs to a removed source when the text before one of its "::"
    // is that source's ID; source IDs may themselves contain "::".
    const auto belongsToRemovedSource = [&](const std::string& key) {
        // Each prefix that ends before a "::" is tried, so "a::b::web" tests "a" and then "a::b".
        // Moving on by one character rather than two also catches overlapping separators:
        // "a:::web" tests "a" and "a:".
        for (std::size_t at = key.find("::"); at != std::string::npos; at = key.find("::", at + 1))
            if (sourceIDs.contains(key.substr(0, at)))
                return true;
        return false;
    };
    std::erase_if(patches, [&](const auto& entry) {
        const OverrideScope& scope = entry.first;
        switch (scope.kind) {
        case OverrideScope::Kind::destination:
            // Destination patches do not depend on a source, so they outlive its removal.
            return false;
        case OverrideScope::Kind::source:
            return sourceIDs.contains(scope.text);
        case OverrideScope::Kind::output:
            break;
        }
        return belongsToRemovedSource(scope.text);
    });
}

std::vector<OverrideScope> OverrideSet::patchScopes(std::string_view sourceID, std::string_view destinationID) const
{
    std::vector<OverrideScope> scopes;
    if (patches.empty())
        return scopes;
    // Most specific first, the same precedence that merged applies. The loop variable is a copy
    // because the elements of an initializer list are const, and that copy can then be moved into
    // the result.
    for (OverrideScope scope :
         {OverrideScope::output(sourceID, destinationID), OverrideScope::source(std::string(sourceID)),
          OverrideScope::destination(std::string(destinationID))})
        if (patches.contains(scope))
            scopes.push_back(std::move(scope));
    return scopes;
}

OutputOverride OverrideSet::merged(const OverridePatch* output, const OverridePatch* source,
                                   const OverridePatch* destination)
{
    // With destination {skip: true, format}, source {skip: false} and output {fit}, the result has
    // skip false, the destination's format and the output's fit. A null pointer means that scope
    // has no patch, and a skip that no patch states becomes false.
    OverridePatch merged;
    // Least specific first, so each more specific patch replaces what it sets.
    for (const OverridePatch* patch : {destination, source, output})
        if (patch)
            merged = patch->overlaying(merged);
    return OutputOverride{
        merged.skip.value_or(false), merged.crop, merged.focalPoint, merged.upscaling, merged.format, merged.fit};
}

OutputOverride OverrideSet::effectivePatch(std::string_view sourceID, std::string_view destinationID) const
{
    // Gives the default result without building the three lookup scopes and their strings.
    if (patches.empty())
        return merged(nullptr, nullptr, nullptr);
    const auto patchOf = [this](const OverrideScope& scope) -> const OverridePatch* {
        const auto found = patches.find(scope);
        return found == patches.end() ? nullptr : &found->second;
    };
    return merged(patchOf(OverrideScope::output(sourceID, destinationID)),
                  patchOf(OverrideScope::source(std::string(sourceID))),
                  patchOf(OverrideScope::destination(std::string(destinationID))));
}

OverrideSet::Index::Index(const OverrideSet& set)
{
    // Stores addresses, not copies, so the set must outlive the index and no indexed patch may be
    // erased while it is in use. The scope kind's numeric value picks the table.
    for (const auto& [scope, patch] : set.patches)
        patchesByKind_[static_cast<std::size_t>(scope.kind)].emplace(scope.text, &patch);
}

const OverridePatch* OverrideSet::Index::find(OverrideScope::Kind kind, std::string_view text) const
{
    const auto& patches = patchesByKind_[static_cast<std::size_t>(kind)];
    if (patches.empty())
        return nullptr;
    const auto found = patches.find(text);
    return found == patches.end() ? nullptr : found->second;
}

// The caller supplies the source and destination patches, found beforehand with find, so they can
// be reused across many outputs and only the output key is looked up here. The IDs serve only to
// name the first scope.
OverrideSet::Index::Match OverrideSet::Index::match(std::string_view outputKey, std::string_view sourceID,
                                                    const OverridePatch* source, std::string_view destinationID,
                                                    const OverridePatch* destination) const
{
    const OverridePatch* output = find(OverrideScope::Kind::output, outputKey);
    // The first scope is the most specific one with a patch, even when broader patches also
    // contribute fields. It stays empty when none of the three exists.
    Match found{merged(output, source, destination), std::nullopt};
    if (output)
        found.firstScope = OverrideScope::output(std::string(outputKey));
    else if (source)
        found.firstScope = OverrideScope::source(std::string(sourceID));
    else if (destination)
        found.firstScope = OverrideScope::destination(std::string(destinationID));
    return found;
}

Json OverrideSet::toJson() const
{
    // Sorted by scope so that the same set is always written alike.
    std::vector<const std::pair<const OverrideScope, OverridePatch>*> entries;
    // Pointers are sorted in place of the entries, which avoids copying scopes and patches.
    entries.reserve(patches.size());
    for (const auto& entry : patches)
        entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) {
        return std::tie(a->first.kind, a->first.text) < std::tie(b->first.kind, b->first.text);
    });
    Json list = Json::array();
    // Scope and patch alternate, so two entries make four elements; fromJson relies on this
    // pairing.
    for (const auto* entry : entries) {
        list.push_back(entry->first.toJson());
        list.push_back(entry->second.toJson());
    }
    return Json{{"patches", std::move(list)}};
}

OverrideSet OverrideSet::fromJson(const Json& value)
{
    json::requireObject(value, "OverrideSet");
    const Json& list = json::requireArray(json::requireMember(value, "patches"), "patches");
    // An even length also guarantees that the i + 1 below stays within the list.
    if (list.size() % 2 != 0)
        json::fail("Expected scope and patch pairs in patches.");
    OverrideSet set;
    for (std::size_t i = 0; i < list.size(); i += 2) {
        OverrideScope scope = OverrideScope::fromJson(list[i]);
        OverridePatch patch = OverridePatch::fromJson(list[i + 1]);
        // A stored set holds nothing that editing it could not have made.
        if (scope.kind == OverrideScope::Kind::destination && patch.crop)
            json::fail(std::string(destinationCropRefusal));
        // If a scope appears twice, the later patch replaces the earlier one whole; the two are
        // not merged.
        set.patches.insert_or_assign(std::move(scope), std::move(patch));
    }
    return set;
}

std::string_view rawValue(OverrideSet::Field field) { return overrideFieldNames.name(field); }
std::optional<OverrideSet::Field> overrideFieldFromRawValue(std::string_view text)
{
    // The inverse of rawValue through the same name table, with an empty result for text that
    // names no field.
    return overrideFieldNames.parse(text);
}
std::array<OverrideSet::Field, 6> allOverrideFields() { return overrideFieldNames.allCases(); }

} // namespace veltrane
