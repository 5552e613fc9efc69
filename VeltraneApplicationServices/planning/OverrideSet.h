#pragma once
// The user's changes to single outputs, filed by the scope they apply to: one output,
// every output of one source, or every output for one destination. The planner merges
// the three scopes that touch an output, the most specific one winning field by field.

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/requests/ImageFormat.h"
#include "VeltraneEngine/requests/TransformRequest.h"

namespace veltrane {

struct OverrideScope {
    enum class Kind { output, source, destination };

    Kind kind = Kind::output;
    // The output key, the source ID or the destination ID.
    std::string text;

    static OverrideScope output(std::string key) { return {Kind::output, std::move(key)}; }
    static OverrideScope output(std::string_view sourceID, std::string_view destinationID)
    {
        return output(outputKey(sourceID, destinationID));
    }
    static OverrideScope source(std::string sourceID) { return {Kind::source, std::move(sourceID)}; }
    static OverrideScope destination(std::string destinationID)
    {
        return {Kind::destination, std::move(destinationID)};
    }

    // The source ID, "::" and the destination ID, unescaped: the planned output's ID.
    static std::string outputKey(std::string_view sourceID, std::string_view destinationID);

    friend bool operator==(const OverrideScope&, const OverrideScope&) = default;

    Json toJson() const;
    static OverrideScope fromJson(const Json& value);
};

} // namespace veltrane

template <> struct std::hash<veltrane::OverrideScope> {
    std::size_t operator()(const veltrane::OverrideScope& scope) const noexcept
    {
        const std::size_t h = std::hash<std::string>{}(scope.text);
        return h ^ (static_cast<std::size_t>(scope.kind) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};

namespace veltrane {

// What one scope overrides; an absent field overrides nothing.
struct OverridePatch {
    // A present false is a value: it includes an output again.
    std::optional<bool> skip;
    std::optional<CropRectangle> crop;
    std::optional<FocalPoint> focalPoint;
    std::optional<UpscalingPolicy> upscaling;
    std::optional<ImageFormat> format;
    std::optional<FitMode> fit;

    bool isEmpty() const noexcept;
    // This patch's fields where present, the other's otherwise.
    OverridePatch overlaying(const OverridePatch& other) const;

    friend bool operator==(const OverridePatch&, const OverridePatch&) = default;

    Json toJson() const;
    static OverridePatch fromJson(const Json& value);
};

struct OverrideSet {
    enum class Field { skip, crop, focalPoint, upscaling, format, fit };

    // Why an override operation was refused; a sentence for the user.
    class Refusal : public std::runtime_error {
    public:
        explicit Refusal(const std::string& message) : std::runtime_error(message) { }
        std::string message() const { return what(); }
        friend bool operator==(const Refusal& a, const Refusal& b) { return a.message() == b.message(); }
    };

    static constexpr std::string_view destinationCropRefusal =
        "A crop rectangle is in one image's pixels and cannot apply to every image. Use the focal point instead.";

    // Never holds an empty patch.
    std::unordered_map<OverrideScope, OverridePatch> patches;

    bool isEmpty() const noexcept { return patches.empty(); }

    // Merges the patch into the scope's patch. Throws Refusal, leaving the set
    // unchanged, for a crop at a destination scope.
    void setCrop(const OverridePatch& patch, const OverrideScope& scope);
    // Merges the patch into the output scope of each key, in order. Never refused.
    void apply(const OverridePatch& patch, const std::vector<std::string>& outputKeys);
    // Clears the fields of the scope's patch, or the whole patch when no set is given.
    void clear(const std::optional<std::set<Field>>& fields, const OverrideScope& scope);
    // Drops every source and output patch of these sources; destination patches stay.
    void removePatches(const std::unordered_set<std::string>& sourceIDs);

    // The merged override of one output: output over source over destination.
    OutputOverride effectivePatch(std::string_view sourceID, std::string_view destinationID) const;
    // The scopes holding a patch for the output, most specific first.
    std::vector<OverrideScope> patchScopes(std::string_view sourceID, std::string_view destinationID) const;

    // The set's patches by scope kind and text, for planning many outputs in a row
    // without building a scope key per lookup. Valid while the set is unchanged.
    class Index {
    public:
        explicit Index(const OverrideSet& set);

        // The patch filed under the scope, or null; a planner looks a source's and a
        // destination's up once for all the outputs that share it.
        const OverridePatch* find(OverrideScope::Kind kind, std::string_view text) const;

        struct Match {
            OutputOverride patch;
            std::optional<OverrideScope> firstScope;
        };
        // effectivePatch and the first of patchScopes, for the output with this key,
        // given what find gave for its source and its destination.
        Match match(std::string_view outputKey, std::string_view sourceID, const OverridePatch* sourcePatch,
                    std::string_view destinationID, const OverridePatch* destinationPatch) const;

    private:
        std::array<std::unordered_map<std::string_view, const OverridePatch*>, 3> patchesByKind_;
    };

    friend bool operator==(const OverrideSet&, const OverrideSet&) = default;

    Json toJson() const;
    // A crop at a destination scope fails as setCrop refuses it, with the same sentence.
    static OverrideSet fromJson(const Json& value);

private:
    // Output over source over destination; an absent patch adds nothing.
    static OutputOverride merged(const OverridePatch* output, const OverridePatch* source,
                                 const OverridePatch* destination);

    void merge(const OverridePatch& patch, const OverrideScope& scope);
};

inline constexpr json::EnumNames<OverrideSet::Field, 6> overrideFieldNames{{{
    {OverrideSet::Field::skip, "skip"},
    {OverrideSet::Field::crop, "crop"},
    {OverrideSet::Field::focalPoint, "focalPoint"},
    {OverrideSet::Field::upscaling, "upscaling"},
    {OverrideSet::Field::format, "format"},
    {OverrideSet::Field::fit, "fit"},
}}};

std::string_view rawValue(OverrideSet::Field field);
std::optional<OverrideSet::Field> overrideFieldFromRawValue(std::string_view text);
std::array<OverrideSet::Field, 6> allOverrideFields();

} // namespace veltrane
