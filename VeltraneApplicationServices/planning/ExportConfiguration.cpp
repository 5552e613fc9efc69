/*
 * Converts export settings to and from their stored JSON and hashes two of the policies. Choices
 * held in a variant are written as a named case with its values, while plain records go through
 * field tables that pair a JSON key with a member and serve both writing and reading.
 * ExportConfiguration's table sits on top and reaches the nested types through their own
 * conversions. Case names and keys are part of the stored format, so changing one makes documents
 * already written unreadable or changes their meaning.
 */
#include "VeltraneApplicationServices/planning/ExportConfiguration.h"

#include "VeltraneApplicationServices/planning/OverrideFields.h"
#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

// Mixes one more value into a running hash. The result depends on the order of the calls, and the
// added constant means that a zero value still changes a zero seed.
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
    // Either bound may be absent, so both go through putOptional here and optionalInteger on
    // reading; exact sizes need both numbers.
    if (const auto* bounded = std::get_if<Bounded>(&value)) {
        Json values = Json::object();
        json::putOptional(values, "maxWidth", bounded->maxWidth);
        json::putOptional(values, "maxHeight", bounded->maxHeight);
        return json::writeCase("bounded", std::move(values));
    }
    // Reached only for Original, the one alternative left, which has no values to write.
    return json::writeCase("original");
}

CustomDestination::Size CustomDestination::Size::fromJson(const Json& value)
{
    // The last case in this chain is not tested by name. A case added to the list without a branch
    // of its own below would be read as original.
    const json::CaseObject c = json::readCase(value, {"original", "exact", "bounded"});
    if (c.name == "exact")
        return exact(json::requireInteger(c.values, "width"), json::requireInteger(c.values, "height"));
    if (c.name == "bounded")
        return bounded(json::optionalInteger(c.values, "maxWidth"), json::optionalInteger(c.values, "maxHeight"));
    return original();
}

namespace {

// Format and maxBytes are the optional members, as a destination may leave both open. The format
// also needs its name table, because the enumeration is stored as text.
constexpr auto customDestinationFields =
    json::fields(json::required("id", &CustomDestination::id), json::required("name", &CustomDestination::name),
                 json::required("size", &CustomDestination::size),
                 json::optional("format", &CustomDestination::format, imageFormatNames),
                 json::optional("maxBytes", &CustomDestination::maxBytes));

} // namespace

Json CustomDestination::toJson() const { return customDestinationFields.write(*this); }

CustomDestination CustomDestination::fromJson(const Json& value)
{
    return customDestinationFields.read(value, "CustomDestination");
}

// DestinationReference

Json DestinationReference::toJson() const
{
    // The variant has two alternatives, so a null presetValue() means that customValue() points at
    // a destination and can be followed without a test.
    if (const Preset* preset = presetValue())
        return json::writeCase("preset", Json{{"id", preset->id}, {"version", preset->version}});
    return json::writeCase("custom", Json{{"_0", customValue()->toJson()}});
}

// A preset is stored as its identifier and version alone, and nothing here looks it up. A custom
// destination is stored whole under \"_0\", the key that toJson() writes.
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
    // get_if gives null for the other three alternatives, so asking a policy that is not fixed
    // yields an empty result and no exception.
    if (const auto* fixed = std::get_if<Fixed>(&value))
        return fixed->format;
    return std::nullopt;
}

Json FormatPolicy::toJson() const
{
    // The final branch takes whatever the tests above it did not, which today is SameAsSource
    // alone. A new alternative without its own test would be stored as sameAsSource. The format is
    // converted with veltrane::toJson because the plain name would find the member function inside
    // this class.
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

// Mirrors toJson() by case name, with sameAsSource as the untested remainder, so a new case needs
// both a list entry and a branch. \"auto\" maps to automatic() because the word is reserved in
// C++.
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
    // Only a fixed quality and a target size carry a value; the former is stored under \"_0\" and
    // the latter under \"bytes\". The final branch stands for TargetSize and reads policy.bytes,
    // so a new alternative without that member fails to compile until it has a test here.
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
    // As targetSize is the case left over at the end, a name added to this list without a branch
    // would be read as a target size and asked for \"bytes\".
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
// Parsing uses the same table as rawValue(), so the stored names and the accepted names cannot
// drift apart.
std::optional<FolderOrganisation> folderOrganisationFromRawValue(std::string_view text)
{
    return folderOrganisationNames.parse(text);
}
std::optional<CollisionPolicy> collisionPolicyFromRawValue(std::string_view text)
{
    return collisionPolicyNames.parse(text);
}
std::optional<SourceScope> sourceScopeFromRawValue(std::string_view text) { return sourceScopeNames.parse(text); }
// The lengths in these three return types repeat those of the name tables, so adding a case means
// changing the length in both places.
std::array<FolderOrganisation, 3> allFolderOrganisations() { return folderOrganisationNames.allCases(); }
std::array<CollisionPolicy, 3> allCollisionPolicies() { return collisionPolicyNames.allCases(); }
std::array<SourceScope, 2> allSourceScopes() { return sourceScopeNames.allCases(); }

// PackageLimit

namespace {

// Both limits are optional, so a record can limit the number of files, the total bytes, both or
// neither.
constexpr auto packageLimitFields = json::fields(json::optional("maxFiles", &PackageLimit::maxFiles),
                                                 json::optional("maxTotalBytes", &PackageLimit::maxTotalBytes));

} // namespace

Json PackageLimit::toJson() const { return packageLimitFields.write(*this); }

PackageLimit PackageLimit::fromJson(const Json& value) { return packageLimitFields.read(value, "PackageLimit"); }

// OutputOverride

namespace {

// Only skip is named here, as a required member. The remaining fields are left to
// overrideFields::of, which is given the record type to build them for.
constexpr auto outputOverrideFields = overrideFields::of<OutputOverride>(json::required("skip", &OutputOverride::skip));

} // namespace

Json OutputOverride::toJson() const { return outputOverrideFields.write(*this); }

OutputOverride OutputOverride::fromJson(const Json& value)
{
    return outputOverrideFields.read(value, "OutputOverride");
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

namespace {

// A field of ExportConfiguration needs a row here to be stored at all: without one, toJson() omits
// it and fromJson() leaves it at its starting value. Enumerations carry their name table as a
// third argument. The last two rows are the fields the constructor does not take; being optional,
// they may be missing from a document.
constexpr auto configurationFields =
    json::fields(json::required("destinations", &ExportConfiguration::destinations),
                 json::required("fit", &ExportConfiguration::fit, fitModeNames),
                 json::optional("focalPoint", &ExportConfiguration::focalPoint),
                 json::required("upscaling", &ExportConfiguration::upscaling, upscalingPolicyNames),
                 json::required("padding", &ExportConfiguration::padding),
                 json::required("background", &ExportConfiguration::background),
                 json::required("format", &ExportConfiguration::format),
                 json::required("colour", &ExportConfiguration::colour, colourPolicyNames),
                 json::required("optimisation", &ExportConfiguration::optimisation),
                 json::optional("metadata", &ExportConfiguration::metadata, metadataPolicyNames),
                 json::required("metadataOnly", &ExportConfiguration::metadataOnly),
                 json::optional("flattenBackground", &ExportConfiguration::flattenBackground),
                 json::required("naming", &ExportConfiguration::naming),
                 json::required("folders", &ExportConfiguration::folders, folderOrganisationNames),
                 json::required("collisions", &ExportConfiguration::collisions, collisionPolicyNames),
                 json::optional("byteLimit", &ExportConfiguration::byteLimit),
                 json::optional("packageLimit", &ExportConfiguration::packageLimit),
                 json::optional("sourceScope", &ExportConfiguration::sourceScope, sourceScopeNames),
                 json::optional("backgroundRemoval", &ExportConfiguration::backgroundRemoval));

} // namespace

Json ExportConfiguration::toJson() const { return configurationFields.write(*this); }

ExportConfiguration ExportConfiguration::fromJson(const Json& value)
{
    // The table sets every field; the record it starts from only gives it its shape.
    ExportConfiguration configuration({}, FitMode::fit, std::nullopt, UpscalingPolicy::prohibited, EdgeInsets::zero(),
                                      CanvasBackground::transparent(), FormatPolicy::sameAsSource(),
                                      ColourPolicy::preserve, OptimisationPolicy::lossless(), std::nullopt, false,
                                      std::nullopt, std::string(), FolderOrganisation::single, CollisionPolicy::unique,
                                      std::nullopt, std::nullopt);
    // The record has no default constructor, so the table fills one that already exists where the
    // other records use read().
    configurationFields.readInto(value, configuration, "ExportConfiguration");
    return configuration;
}

} // namespace veltrane

// Starts from the index of the alternative held, 0 for Fixed up to 3 for SameAsSource. The index
// tells policies without data apart; a fixed one also mixes in its format, so two fixed policies
// of different formats start alike and then part.
std::size_t std::hash<veltrane::FormatPolicy>::operator()(const veltrane::FormatPolicy& policy) const noexcept
{
    std::size_t seed = policy.value.index();
    if (const auto format = policy.fixedFormat())
        seed = veltrane::combine(seed, static_cast<std::size_t>(*format));
    return seed;
}

// Uses the alternative's index, 0 to 4, as the seed and mixes in the value of the two alternatives
// that have one. Lossless, MaximumQuality and Intelligent hash to their index alone, here 1, 2 and
// 3.
std::size_t std::hash<veltrane::OptimisationPolicy>::operator()(
    const veltrane::OptimisationPolicy& policy) const noexcept
{
    using veltrane::OptimisationPolicy;
    std::size_t seed = policy.value.index();
    if (const auto* fixed = std::get_if<OptimisationPolicy::FixedQuality>(&policy.value)) {
        // Adding 0.0 turns −0 into +0, so values that compare equal hash alike.
        seed = veltrane::combine(seed, std::hash<double>{}(fixed->quality + 0.0));
    } else if (const auto* target = std::get_if<OptimisationPolicy::TargetSize>(&policy.value)) {
        // The byte count is part of equality, so it is mixed in to spread targets of different
        // sizes over different hashes.
        seed = veltrane::combine(seed, std::hash<std::int64_t>{}(target->bytes));
    }
    return seed;
}
