#include "VeltraneApplicationServices/planning/ExportConfiguration.h"

namespace veltrane {

namespace {

template <typename T, typename Read> std::optional<T> readOptional(const Json& object, std::string_view key, Read read)
{
    const Json* member = json::optionalMember(object, key);
    return member ? std::optional<T>(read(*member)) : std::nullopt;
}

std::optional<ImageFormat> optionalFormat(const Json& object, std::string_view key)
{
    return readOptional<ImageFormat>(object, key, imageFormatFromJson);
}

std::size_t combine(std::size_t seed, std::size_t value)
{
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

} // namespace

// CustomDestination

Json CustomDestination::Size::toJson() const
{
    if (const auto* exact = std::get_if<Exact>(&value))
        return json::writeCase("exact", Json{{"width", exact->width}, {"height", exact->height}});
    if (const auto* bounded = std::get_if<Bounded>(&value)) {
        Json values = Json::object();
        json::putOptional(values, "maxWidth", bounded->maxWidth);
        json::putOptional(values, "maxHeight", bounded->maxHeight);
        return json::writeCase("bounded", std::move(values));
    }
    return json::writeCase("original");
}

CustomDestination::Size CustomDestination::Size::fromJson(const Json& value)
{
    const json::CaseObject c = json::readCase(value, {"original", "exact", "bounded"});
    if (c.name == "exact")
        return exact(json::requireInteger(c.values, "width"), json::requireInteger(c.values, "height"));
    if (c.name == "bounded")
        return bounded(json::optionalInteger(c.values, "maxWidth"), json::optionalInteger(c.values, "maxHeight"));
    return original();
}

Json CustomDestination::toJson() const
{
    Json object{{"id", id}, {"name", name}, {"size", size.toJson()}};
    if (format)
        object["format"] = veltrane::toJson(*format);
    json::putOptional(object, "maxBytes", maxBytes);
    return object;
}

CustomDestination CustomDestination::fromJson(const Json& value)
{
    json::requireObject(value, "CustomDestination");
    return CustomDestination{json::requireString(value, "id"), json::requireString(value, "name"),
                             Size::fromJson(json::requireMember(value, "size")), optionalFormat(value, "format"),
                             json::optionalInteger(value, "maxBytes")};
}

// DestinationReference

Json DestinationReference::toJson() const
{
    if (const Preset* preset = presetValue())
        return json::writeCase("preset", Json{{"id", preset->id}, {"version", preset->version}});
    return json::writeCase("custom", Json{{"_0", customValue()->toJson()}});
}

DestinationReference DestinationReference::fromJson(const Json& value)
{
    const json::CaseObject c = json::readCase(value, {"preset", "custom"});
    if (c.name == "preset")
        return preset(json::requireString(c.values, "id"), json::requireInteger(c.values, "version"));
    return custom(CustomDestination::fromJson(json::requireMember(c.values, "_0")));
}

// FormatPolicy

std::optional<ImageFormat> FormatPolicy::fixedFormat() const noexcept
{
    if (const auto* fixed = std::get_if<Fixed>(&value))
        return fixed->format;
    return std::nullopt;
}

Json FormatPolicy::toJson() const
{
    return std::visit(
        [](const auto& policy) -> Json {
            using T = std::decay_t<decltype(policy)>;
            if constexpr (std::is_same_v<T, Fixed>)
                return json::writeCase("fixed", Json{{"_0", veltrane::toJson(policy.format)}});
            else if constexpr (std::is_same_v<T, PerDestination>)
                return json::writeCase("perDestination");
            else if constexpr (std::is_same_v<T, Automatic>)
                return json::writeCase("auto");
            else
                return json::writeCase("sameAsSource");
        },
        value);
}

FormatPolicy FormatPolicy::fromJson(const Json& value)
{
    const json::CaseObject c = json::readCase(value, {"fixed", "perDestination", "auto", "sameAsSource"});
    if (c.name == "fixed")
        return fixed(imageFormatFromJson(json::requireMember(c.values, "_0")));
    if (c.name == "perDestination")
        return perDestination();
    if (c.name == "auto")
        return automatic();
    return sameAsSource();
}

// OptimisationPolicy

Json OptimisationPolicy::toJson() const
{
    return std::visit(
        [](const auto& policy) -> Json {
            using T = std::decay_t<decltype(policy)>;
            if constexpr (std::is_same_v<T, FixedQuality>)
                return json::writeCase("fixedQuality", Json{{"_0", policy.quality}});
            else if constexpr (std::is_same_v<T, Lossless>)
                return json::writeCase("lossless");
            else if constexpr (std::is_same_v<T, MaximumQuality>)
                return json::writeCase("maximumQuality");
            else if constexpr (std::is_same_v<T, Intelligent>)
                return json::writeCase("intelligent");
            else
                return json::writeCase("targetSize", Json{{"bytes", policy.bytes}});
        },
        value);
}

OptimisationPolicy OptimisationPolicy::fromJson(const Json& value)
{
    const json::CaseObject c =
        json::readCase(value, {"fixedQuality", "lossless", "maximumQuality", "intelligent", "targetSize"});
    if (c.name == "fixedQuality")
        return fixedQuality(json::requireDouble(c.values, "_0"));
    if (c.name == "lossless")
        return lossless();
    if (c.name == "maximumQuality")
        return maximumQuality();
    if (c.name == "intelligent")
        return intelligent();
    return targetSize(json::requireInteger(c.values, "bytes"));
}

// Plain enumerations

std::string_view rawValue(FolderOrganisation value) { return folderOrganisationNames.name(value); }
std::string_view rawValue(CollisionPolicy value) { return collisionPolicyNames.name(value); }
std::string_view rawValue(SourceScope value) { return sourceScopeNames.name(value); }
std::optional<FolderOrganisation> folderOrganisationFromRawValue(std::string_view text)
{
    return folderOrganisationNames.parse(text);
}
std::optional<CollisionPolicy> collisionPolicyFromRawValue(std::string_view text)
{
    return collisionPolicyNames.parse(text);
}
std::optional<SourceScope> sourceScopeFromRawValue(std::string_view text) { return sourceScopeNames.parse(text); }
std::array<FolderOrganisation, 3> allFolderOrganisations() { return folderOrganisationNames.allCases(); }
std::array<CollisionPolicy, 3> allCollisionPolicies() { return collisionPolicyNames.allCases(); }
std::array<SourceScope, 2> allSourceScopes() { return sourceScopeNames.allCases(); }

// PackageLimit

Json PackageLimit::toJson() const
{
    Json object = Json::object();
    json::putOptional(object, "maxFiles", maxFiles);
    json::putOptional(object, "maxTotalBytes", maxTotalBytes);
    return object;
}

PackageLimit PackageLimit::fromJson(const Json& value)
{
    json::requireObject(value, "PackageLimit");
    return PackageLimit{json::optionalInteger(value, "maxFiles"), json::optionalInteger(value, "maxTotalBytes")};
}

// OutputOverride

Json OutputOverride::toJson() const
{
    Json object{{"skip", skip}};
    if (crop)
        object["crop"] = crop->toJson();
    if (focalPoint)
        object["focalPoint"] = focalPoint->toJson();
    if (upscaling)
        object["upscaling"] = std::string(rawValue(*upscaling));
    if (format)
        object["format"] = veltrane::toJson(*format);
    if (fit)
        object["fit"] = std::string(rawValue(*fit));
    return object;
}

OutputOverride OutputOverride::fromJson(const Json& value)
{
    json::requireObject(value, "OutputOverride");
    OutputOverride result;
    result.skip = json::requireBool(value, "skip");
    result.crop = readOptional<CropRectangle>(value, "crop", CropRectangle::fromJson);
    result.focalPoint = readOptional<FocalPoint>(value, "focalPoint", FocalPoint::fromJson);
    result.upscaling =
        readOptional<UpscalingPolicy>(value, "upscaling", [](const Json& v) { return upscalingPolicyNames.read(v); });
    result.format = optionalFormat(value, "format");
    result.fit = readOptional<FitMode>(value, "fit", [](const Json& v) { return fitModeNames.read(v); });
    return result;
}

// ExportConfiguration

ExportConfiguration::ExportConfiguration(
    std::vector<DestinationReference> destinations, FitMode fit, std::optional<FocalPoint> focalPoint,
    UpscalingPolicy upscaling, EdgeInsets padding, CanvasBackground background, FormatPolicy format,
    ColourPolicy colour, OptimisationPolicy optimisation, std::optional<MetadataPolicy> metadata, bool metadataOnly,
    std::optional<RGBColour> flattenBackground, std::string naming, FolderOrganisation folders,
    CollisionPolicy collisions, std::optional<std::int64_t> byteLimit, std::optional<PackageLimit> packageLimit)
    : destinations(std::move(destinations)), fit(fit), focalPoint(focalPoint), upscaling(upscaling), padding(padding),
      background(std::move(background)), format(format), colour(colour), optimisation(optimisation), metadata(metadata),
      metadataOnly(metadataOnly), flattenBackground(flattenBackground), naming(std::move(naming)), folders(folders),
      collisions(collisions), byteLimit(byteLimit), packageLimit(packageLimit)
{
}

Json ExportConfiguration::toJson() const
{
    Json destinationList = Json::array();
    for (const DestinationReference& destination : destinations)
        destinationList.push_back(destination.toJson());
    Json object{
        {"destinations", std::move(destinationList)},
        {"fit", std::string(rawValue(fit))},
        {"upscaling", std::string(rawValue(upscaling))},
        {"padding", padding.toJson()},
        {"background", background.toJson()},
        {"format", format.toJson()},
        {"colour", std::string(rawValue(colour))},
        {"optimisation", optimisation.toJson()},
        {"metadataOnly", metadataOnly},
        {"naming", naming},
        {"folders", std::string(rawValue(folders))},
        {"collisions", std::string(rawValue(collisions))},
    };
    if (focalPoint)
        object["focalPoint"] = focalPoint->toJson();
    if (metadata)
        object["metadata"] = std::string(rawValue(*metadata));
    if (flattenBackground)
        object["flattenBackground"] = flattenBackground->toJson();
    json::putOptional(object, "byteLimit", byteLimit);
    if (packageLimit)
        object["packageLimit"] = packageLimit->toJson();
    if (sourceScope)
        object["sourceScope"] = std::string(rawValue(*sourceScope));
    json::putOptional(object, "backgroundRemoval", backgroundRemoval);
    return object;
}

ExportConfiguration ExportConfiguration::fromJson(const Json& value)
{
    json::requireObject(value, "ExportConfiguration");
    ExportConfiguration configuration(
        json::requireArrayOf<DestinationReference>(value, "destinations", DestinationReference::fromJson),
        fitModeNames.read(json::requireMember(value, "fit")),
        readOptional<FocalPoint>(value, "focalPoint", FocalPoint::fromJson),
        upscalingPolicyNames.read(json::requireMember(value, "upscaling")),
        EdgeInsets::fromJson(json::requireMember(value, "padding")),
        CanvasBackground::fromJson(json::requireMember(value, "background")),
        FormatPolicy::fromJson(json::requireMember(value, "format")),
        colourPolicyNames.read(json::requireMember(value, "colour")),
        OptimisationPolicy::fromJson(json::requireMember(value, "optimisation")),
        readOptional<MetadataPolicy>(value, "metadata", [](const Json& v) { return metadataPolicyNames.read(v); }),
        json::requireBool(value, "metadataOnly"),
        readOptional<RGBColour>(value, "flattenBackground", RGBColour::fromJson), json::requireString(value, "naming"),
        folderOrganisationNames.read(json::requireMember(value, "folders")),
        collisionPolicyNames.read(json::requireMember(value, "collisions")), json::optionalInteger(value, "byteLimit"),
        readOptional<PackageLimit>(value, "packageLimit", PackageLimit::fromJson));
    configuration.sourceScope =
        readOptional<SourceScope>(value, "sourceScope", [](const Json& v) { return sourceScopeNames.read(v); });
    configuration.backgroundRemoval = json::optionalBool(value, "backgroundRemoval");
    return configuration;
}

} // namespace veltrane

std::size_t std::hash<veltrane::FormatPolicy>::operator()(const veltrane::FormatPolicy& policy) const noexcept
{
    std::size_t seed = policy.value.index();
    if (const auto format = policy.fixedFormat())
        seed = veltrane::combine(seed, static_cast<std::size_t>(*format));
    return seed;
}

std::size_t std::hash<veltrane::OptimisationPolicy>::operator()(
    const veltrane::OptimisationPolicy& policy) const noexcept
{
    using veltrane::OptimisationPolicy;
    std::size_t seed = policy.value.index();
    if (const auto* fixed = std::get_if<OptimisationPolicy::FixedQuality>(&policy.value)) {
        // Adding 0.0 turns −0 into +0, so values that compare equal hash alike.
        seed = veltrane::combine(seed, std::hash<double>{}(fixed->quality + 0.0));
    } else if (const auto* target = std::get_if<OptimisationPolicy::TargetSize>(&policy.value)) {
        seed = veltrane::combine(seed, std::hash<std::int64_t>{}(target->bytes));
    }
    return seed;
}
