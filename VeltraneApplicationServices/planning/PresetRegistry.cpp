#include "VeltraneApplicationServices/planning/PresetRegistry.h"

#include <cmath>
#include <type_traits>
#include <utility>

namespace veltrane {

namespace {

template <typename T, typename Read> std::optional<T> readOptional(const Json& object, std::string_view key, Read read)
{
    const Json* member = json::optionalMember(object, key);
    return member ? std::optional<T>(read(*member)) : std::nullopt;
}

Json optionalTerms(const std::optional<std::int64_t>& width, const std::optional<std::int64_t>& height)
{
    Json values = Json::object();
    json::putOptional(values, "width", width);
    json::putOptional(values, "height", height);
    return values;
}

bool isV1Output(ImageFormat format)
{
    return format == ImageFormat::jpeg || format == ImageFormat::png || format == ImageFormat::webp;
}

} // namespace

// PresetConstraint

Json PresetConstraint::Requirement::toJson() const
{
    return std::visit(
        [](const auto& r) -> Json {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, Dimensions>)
                return json::writeCase("dimensions", Json{{"width", r.width}, {"height", r.height}});
            else if constexpr (std::is_same_v<T, MaxDimensions>)
                return json::writeCase("maxDimensions", optionalTerms(r.width, r.height));
            else if constexpr (std::is_same_v<T, MinDimensions>)
                return json::writeCase("minDimensions", optionalTerms(r.width, r.height));
            else if constexpr (std::is_same_v<T, MinLongestSide>)
                return json::writeCase("minLongestSide", Json{{"_0", r.pixels}});
            else if constexpr (std::is_same_v<T, AspectRatio>)
                return json::writeCase("aspectRatio", Json{{"width", r.width}, {"height", r.height}});
            else if constexpr (std::is_same_v<T, MaxBytes>)
                return json::writeCase("maxBytes", Json{{"_0", r.bytes}});
            else if constexpr (std::is_same_v<T, AllowedFormats>) {
                Json list = Json::array();
                for (ImageFormat format : r.formats)
                    list.push_back(veltrane::toJson(format));
                return json::writeCase("allowedFormats", Json{{"_0", std::move(list)}});
            } else if constexpr (std::is_same_v<T, SRGB>)
                return json::writeCase("sRGB");
            else if constexpr (std::is_same_v<T, Opaque>)
                return json::writeCase("opaque");
            else
                return json::writeCase("safeArea", Json{{"_0", r.insets.toJson()}});
        },
        value);
}

PresetConstraint::Requirement PresetConstraint::Requirement::fromJson(const Json& value)
{
    const json::CaseObject c =
        json::readCase(value, {"dimensions", "maxDimensions", "minDimensions", "minLongestSide", "aspectRatio",
                               "maxBytes", "allowedFormats", "sRGB", "opaque", "safeArea"});
    const Json& v = c.values;
    if (c.name == "dimensions")
        return dimensions(json::requireInteger(v, "width"), json::requireInteger(v, "height"));
    if (c.name == "maxDimensions")
        return maxDimensions(json::optionalInteger(v, "width"), json::optionalInteger(v, "height"));
    if (c.name == "minDimensions")
        return minDimensions(json::optionalInteger(v, "width"), json::optionalInteger(v, "height"));
    if (c.name == "minLongestSide")
        return minLongestSide(json::requireInteger(v, "_0"));
    if (c.name == "aspectRatio")
        return aspectRatio(json::requireInteger(v, "width"), json::requireInteger(v, "height"));
    if (c.name == "maxBytes")
        return maxBytes(json::requireInteger(v, "_0"));
    if (c.name == "allowedFormats")
        return allowedFormats(json::requireArrayOf<ImageFormat>(v, "_0", imageFormatFromJson));
    if (c.name == "sRGB")
        return sRGB();
    if (c.name == "opaque")
        return opaque();
    return safeArea(EdgeInsets::fromJson(json::requireMember(v, "_0")));
}

std::string_view rawValue(PresetConstraint::Level level) { return presetLevelNames.name(level); }

Json PresetConstraint::toJson() const
{
    return Json{{"requirement", requirement.toJson()}, {"level", std::string(rawValue(level))}};
}

PresetConstraint PresetConstraint::fromJson(const Json& value)
{
    json::requireObject(value, "PresetConstraint");
    return PresetConstraint{Requirement::fromJson(json::requireMember(value, "requirement")),
                            presetLevelNames.read(json::requireMember(value, "level"))};
}

// PresetDefaults

Json PresetDefaults::toJson() const
{
    Json object = Json::object();
    if (fit)
        object["fit"] = std::string(rawValue(*fit));
    if (format)
        object["format"] = veltrane::toJson(*format);
    if (metadata)
        object["metadata"] = std::string(rawValue(*metadata));
    return object;
}

PresetDefaults PresetDefaults::fromJson(const Json& value)
{
    json::requireObject(value, "PresetDefaults");
    return PresetDefaults{
        readOptional<FitMode>(value, "fit", [](const Json& v) { return fitModeNames.read(v); }),
        readOptional<ImageFormat>(value, "format", imageFormatFromJson),
        readOptional<MetadataPolicy>(value, "metadata", [](const Json& v) { return metadataPolicyNames.read(v); }),
    };
}

// PresetProvenance

Json PresetProvenance::toJson() const
{
    Json object{
        {"sourceURL", sourceURL}, {"sourceTitle", sourceTitle}, {"verifiedOn", verifiedOn}, {"verifiedBy", verifiedBy}};
    json::putOptional(object, "notes", notes);
    return object;
}

PresetProvenance PresetProvenance::fromJson(const Json& value)
{
    json::requireObject(value, "PresetProvenance");
    return PresetProvenance{json::requireString(value, "sourceURL"), json::requireString(value, "sourceTitle"),
                            json::requireString(value, "verifiedOn"), json::requireString(value, "verifiedBy"),
                            json::optionalString(value, "notes")};
}

// DestinationPreset

std::string_view rawValue(DestinationPreset::Workflow workflow) { return presetWorkflowNames.name(workflow); }

Json DestinationPreset::toJson() const
{
    Json constraintList = Json::array();
    for (const PresetConstraint& constraint : constraints)
        constraintList.push_back(constraint.toJson());
    Json object{
        {"id", id},
        {"version", version},
        {"platform", platform},
        {"name", name},
        {"workflow", std::string(rawValue(workflow))},
        {"constraints", std::move(constraintList)},
        {"defaults", defaults.toJson()},
        {"retired", retired},
    };
    if (provenance)
        object["provenance"] = provenance->toJson();
    return object;
}

DestinationPreset DestinationPreset::fromJson(const Json& value)
{
    json::requireObject(value, "DestinationPreset");
    return DestinationPreset{
        json::requireString(value, "id"),
        json::requireInteger(value, "version"),
        json::requireString(value, "platform"),
        json::requireString(value, "name"),
        presetWorkflowNames.read(json::requireMember(value, "workflow")),
        json::requireArrayOf<PresetConstraint>(value, "constraints", PresetConstraint::fromJson),
        PresetDefaults::fromJson(json::requireMember(value, "defaults")),
        readOptional<PresetProvenance>(value, "provenance", PresetProvenance::fromJson),
        json::requireBool(value, "retired"),
    };
}

// PresetRegistry

Json PresetRegistry::Issue::toJson() const
{
    return Json{{"presetID", presetID}, {"version", version}, {"problem", problem}};
}

PresetRegistry::Issue PresetRegistry::Issue::fromJson(const Json& value)
{
    json::requireObject(value, "Issue");
    return Issue{json::requireString(value, "presetID"), json::requireInteger(value, "version"),
                 json::requireString(value, "problem")};
}

std::optional<DestinationPreset> PresetRegistry::resolvedDestination(std::string_view id, std::int64_t version) const
{
    for (const DestinationPreset& preset : presets)
        if (preset.id == id && preset.version == version)
            return preset;
    return std::nullopt;
}

std::optional<std::int64_t> PresetRegistry::latestVersion(std::string_view id) const
{
    std::optional<std::int64_t> latest;
    for (const DestinationPreset& preset : presets)
        if (preset.id == id && !preset.retired && (!latest || preset.version > *latest))
            latest = preset.version;
    return latest;
}

std::vector<PresetRegistry::Issue> PresetRegistry::validate(const std::set<ImageFormat>& producibleFormats,
                                                            bool requireProvenance) const
{
    using R = PresetConstraint::Requirement;
    std::vector<Issue> issues;
    std::set<std::pair<std::string, std::int64_t>> seen;
    for (const DestinationPreset& preset : presets) {
        const auto report = [&](std::string problem) {
            issues.push_back(Issue{preset.id, preset.version, std::move(problem)});
        };
        if (!seen.emplace(preset.id, preset.version).second)
            report("Duplicate identifier and version.");
        if (preset.version < 1)
            report("Version must be positive.");
        if (preset.id.empty() || preset.name.empty())
            report("Identifier and name must not be empty.");
        if (requireProvenance) {
            if (!preset.provenance) {
                report("No recorded source and verification date; the preset cannot ship.");
            } else {
                if (!preset.provenance->sourceURL.starts_with("https://"))
                    report("The source must be an https URL to official documentation.");
                if (preset.provenance->verifiedOn.empty())
                    report("The verification date is missing.");
            }
        }

        std::optional<R::Dimensions> exact;
        std::optional<R::AspectRatio> aspect;
        for (const PresetConstraint& constraint : preset.constraints) {
            const auto& r = constraint.requirement.value;
            if (const auto* d = std::get_if<R::Dimensions>(&r)) {
                if (d->width < 1 || d->height < 1)
                    report("Dimensions must be positive.");
                exact = *d;
            } else if (const auto* m = std::get_if<R::MaxDimensions>(&r)) {
                if (!m->width && !m->height)
                    report("Maximum dimensions need a width, a height or both.");
                else if ((m->width && *m->width < 1) || (m->height && *m->height < 1))
                    report("Maximum dimensions must be positive.");
            } else if (const auto* n = std::get_if<R::MinDimensions>(&r)) {
                if (!n->width && !n->height)
                    report("Minimum dimensions need a width, a height or both.");
                else if ((n->width && *n->width < 1) || (n->height && *n->height < 1))
                    report("Minimum dimensions must be positive.");
            } else if (const auto* l = std::get_if<R::MinLongestSide>(&r)) {
                if (l->pixels < 1)
                    report("The minimum longest side must be positive.");
            } else if (const auto* a = std::get_if<R::AspectRatio>(&r)) {
                if (a->width < 1 || a->height < 1)
                    report("Aspect ratio terms must be positive.");
                aspect = *a;
            } else if (const auto* b = std::get_if<R::MaxBytes>(&r)) {
                if (b->bytes < 1)
                    report("The byte limit must be positive.");
            } else if (const auto* f = std::get_if<R::AllowedFormats>(&r)) {
                if (f->formats.empty())
                    report("Allowed formats must not be empty.");
                for (ImageFormat format : f->formats)
                    if (!isV1Output(format))
                        report(std::string(rawValue(format)) + " is not a V1 output format.");
                for (ImageFormat format : f->formats)
                    if (isV1Output(format) && !producibleFormats.contains(format))
                        report(std::string(rawValue(format)) + " cannot be produced on this system.");
            }
        }
        if (exact && aspect) {
            // An absolute difference of the quotients, in IEEE doubles: a zero height
            // gives infinity, which disagrees, and 0/0 gives NaN, which raises nothing.
            const double exactRatio = static_cast<double>(exact->width) / static_cast<double>(exact->height);
            const double aspectRatio = static_cast<double>(aspect->width) / static_cast<double>(aspect->height);
            if (std::fabs(exactRatio - aspectRatio) > 0.01)
                report("The aspect ratio disagrees with the exact dimensions.");
        }
    }
    return issues;
}

VersionedEnvelope<PresetRegistry> PresetRegistry::document() const
{
    return VersionedEnvelope<PresetRegistry>{std::string(documentKind), schemaVersion, *this};
}

PresetRegistry PresetRegistry::decodeDocument(std::string_view bytes)
{
    return VersionedEnvelope<PresetRegistry>::decode(bytes, documentKind, schemaVersion.major).payload;
}

Json PresetRegistry::toJson() const
{
    Json presetList = Json::array();
    for (const DestinationPreset& preset : presets)
        presetList.push_back(preset.toJson());
    return Json{{"dataVersion", dataVersion}, {"presets", std::move(presetList)}};
}

PresetRegistry PresetRegistry::fromJson(const Json& value)
{
    json::requireObject(value, "PresetRegistry");
    return PresetRegistry{json::requireString(value, "dataVersion"),
                          json::requireArrayOf<DestinationPreset>(value, "presets", DestinationPreset::fromJson)};
}

} // namespace veltrane
