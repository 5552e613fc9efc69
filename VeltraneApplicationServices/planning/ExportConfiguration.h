#pragma once
// One workflow's complete export settings and the policy types they are made of.
// Recipes and export reports store a configuration, so the JSON form here is a file
// format. Nothing is range-checked when a value is made or read: the planner and the
// recipe validator judge what the values mean.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/metadata/MetadataPolicy.h"
#include "VeltraneEngine/requests/ImageFormat.h"
#include "VeltraneEngine/requests/TransformRequest.h"

namespace veltrane {

struct CustomDestination {
    // The output size rule of a destination the user defined.
    struct Size {
        struct Original {
            friend bool operator==(const Original&, const Original&) = default;
        };
        struct Exact {
            std::int64_t width = 0;
            std::int64_t height = 0;
            friend bool operator==(const Exact&, const Exact&) = default;
        };
        // An absent bound leaves that side free; neither bound given is a valid value.
        struct Bounded {
            std::optional<std::int64_t> maxWidth;
            std::optional<std::int64_t> maxHeight;
            friend bool operator==(const Bounded&, const Bounded&) = default;
        };

        std::variant<Original, Exact, Bounded> value = Original{};

        static Size original() { return Size{Original{}}; }
        static Size exact(std::int64_t width, std::int64_t height) { return Size{Exact{width, height}}; }
        static Size bounded(std::optional<std::int64_t> maxWidth, std::optional<std::int64_t> maxHeight)
        {
            return Size{Bounded{maxWidth, maxHeight}};
        }

        friend bool operator==(const Size&, const Size&) = default;

        Json toJson() const;
        static Size fromJson(const Json& value);
    };

    std::string id;
    std::string name;
    Size size;
    // When present, the only format the destination accepts, and its default.
    std::optional<ImageFormat> format;
    std::optional<std::int64_t> maxBytes;

    friend bool operator==(const CustomDestination&, const CustomDestination&) = default;

    Json toJson() const;
    static CustomDestination fromJson(const Json& value);
};

struct DestinationReference {
    // A built-in preset, by identifier and exact version.
    struct Preset {
        std::string id;
        std::int64_t version = 0;
        friend bool operator==(const Preset&, const Preset&) = default;
    };

    std::variant<Preset, CustomDestination> value;

    static DestinationReference preset(std::string id, std::int64_t version)
    {
        return DestinationReference{Preset{std::move(id), version}};
    }
    static DestinationReference custom(CustomDestination destination)
    {
        return DestinationReference{std::move(destination)};
    }

    const Preset* presetValue() const noexcept { return std::get_if<Preset>(&value); }
    const CustomDestination* customValue() const noexcept { return std::get_if<CustomDestination>(&value); }

    friend bool operator==(const DestinationReference&, const DestinationReference&) = default;

    Json toJson() const;
    static DestinationReference fromJson(const Json& value);
};

// How each output's format is chosen.
struct FormatPolicy {
    struct Fixed {
        ImageFormat format = ImageFormat::jpeg;
        friend bool operator==(const Fixed&, const Fixed&) = default;
    };
    struct PerDestination {
        friend bool operator==(const PerDestination&, const PerDestination&) = default;
    };
    // Stored as "auto".
    struct Automatic {
        friend bool operator==(const Automatic&, const Automatic&) = default;
    };
    struct SameAsSource {
        friend bool operator==(const SameAsSource&, const SameAsSource&) = default;
    };

    std::variant<Fixed, PerDestination, Automatic, SameAsSource> value = PerDestination{};

    static FormatPolicy fixed(ImageFormat format) { return FormatPolicy{Fixed{format}}; }
    static FormatPolicy perDestination() { return FormatPolicy{PerDestination{}}; }
    static FormatPolicy automatic() { return FormatPolicy{Automatic{}}; }
    static FormatPolicy sameAsSource() { return FormatPolicy{SameAsSource{}}; }

    // The format of a fixed policy; absent for the others.
    std::optional<ImageFormat> fixedFormat() const noexcept;

    friend bool operator==(const FormatPolicy&, const FormatPolicy&) = default;

    Json toJson() const;
    static FormatPolicy fromJson(const Json& value);
};

// The encoding goal of every output.
struct OptimisationPolicy {
    struct FixedQuality {
        double quality = 0;
        friend bool operator==(const FixedQuality&, const FixedQuality&) = default;
    };
    struct Lossless {
        friend bool operator==(const Lossless&, const Lossless&) = default;
    };
    struct MaximumQuality {
        friend bool operator==(const MaximumQuality&, const MaximumQuality&) = default;
    };
    struct Intelligent {
        friend bool operator==(const Intelligent&, const Intelligent&) = default;
    };
    struct TargetSize {
        std::int64_t bytes = 0;
        friend bool operator==(const TargetSize&, const TargetSize&) = default;
    };

    std::variant<FixedQuality, Lossless, MaximumQuality, Intelligent, TargetSize> value = Intelligent{};

    static OptimisationPolicy fixedQuality(double quality) { return OptimisationPolicy{FixedQuality{quality}}; }
    static OptimisationPolicy lossless() { return OptimisationPolicy{Lossless{}}; }
    static OptimisationPolicy maximumQuality() { return OptimisationPolicy{MaximumQuality{}}; }
    static OptimisationPolicy intelligent() { return OptimisationPolicy{Intelligent{}}; }
    static OptimisationPolicy targetSize(std::int64_t bytes) { return OptimisationPolicy{TargetSize{bytes}}; }

    // Floating-point values compare as numbers: quality −0 equals 0, NaN equals nothing.
    friend bool operator==(const OptimisationPolicy&, const OptimisationPolicy&) = default;

    Json toJson() const;
    static OptimisationPolicy fromJson(const Json& value);
};

enum class FolderOrganisation { perDestination, perSource, single };
inline constexpr json::EnumNames<FolderOrganisation, 3> folderOrganisationNames{{{
    {FolderOrganisation::perDestination, "perDestination"},
    {FolderOrganisation::perSource, "perSource"},
    {FolderOrganisation::single, "single"},
}}};

// `replace` is a valid value, but planning never replaces an existing file.
enum class CollisionPolicy { unique, skip, replace };
inline constexpr json::EnumNames<CollisionPolicy, 3> collisionPolicyNames{{{
    {CollisionPolicy::unique, "unique"},
    {CollisionPolicy::skip, "skip"},
    {CollisionPolicy::replace, "replace"},
}}};

enum class SourceScope { selectedImage, everyImage };
inline constexpr json::EnumNames<SourceScope, 2> sourceScopeNames{{{
    {SourceScope::selectedImage, "selectedImage"},
    {SourceScope::everyImage, "everyImage"},
}}};

std::string_view rawValue(FolderOrganisation value);
std::string_view rawValue(CollisionPolicy value);
std::string_view rawValue(SourceScope value);
std::optional<FolderOrganisation> folderOrganisationFromRawValue(std::string_view text);
std::optional<CollisionPolicy> collisionPolicyFromRawValue(std::string_view text);
std::optional<SourceScope> sourceScopeFromRawValue(std::string_view text);
std::array<FolderOrganisation, 3> allFolderOrganisations();
std::array<CollisionPolicy, 3> allCollisionPolicies();
std::array<SourceScope, 2> allSourceScopes();

// Limits on an export as a whole; an absent field sets no limit.
struct PackageLimit {
    std::optional<std::int64_t> maxFiles;
    std::optional<std::int64_t> maxTotalBytes;

    friend bool operator==(const PackageLimit&, const PackageLimit&) = default;

    Json toJson() const;
    static PackageLimit fromJson(const Json& value);
};

// The override values of one output once its override scopes are merged; an absent
// field leaves the configuration's or the destination's value in force.
struct OutputOverride {
    bool skip = false;
    std::optional<CropRectangle> crop;
    std::optional<FocalPoint> focalPoint;
    std::optional<UpscalingPolicy> upscaling;
    std::optional<ImageFormat> format;
    std::optional<FitMode> fit;

    friend bool operator==(const OutputOverride&, const OutputOverride&) = default;

    Json toJson() const;
    static OutputOverride fromJson(const Json& value);
};

struct ExportConfiguration {
    std::vector<DestinationReference> destinations;
    FitMode fit;
    std::optional<FocalPoint> focalPoint;
    UpscalingPolicy upscaling;
    EdgeInsets padding;
    CanvasBackground background;
    FormatPolicy format;
    ColourPolicy colour;
    OptimisationPolicy optimisation;
    std::optional<MetadataPolicy> metadata;
    bool metadataOnly;
    std::optional<RGBColour> flattenBackground;
    std::string naming;
    FolderOrganisation folders;
    CollisionPolicy collisions;
    std::optional<std::int64_t> byteLimit;
    std::optional<PackageLimit> packageLimit;
    // Absent plans every source.
    std::optional<SourceScope> sourceScope;
    // Absent counts as off.
    std::optional<bool> backgroundRemoval;

    // Every field but the last two, which start absent; none has a default.
    ExportConfiguration(std::vector<DestinationReference> destinations, FitMode fit,
                        std::optional<FocalPoint> focalPoint, UpscalingPolicy upscaling, EdgeInsets padding,
                        CanvasBackground background, FormatPolicy format, ColourPolicy colour,
                        OptimisationPolicy optimisation, std::optional<MetadataPolicy> metadata, bool metadataOnly,
                        std::optional<RGBColour> flattenBackground, std::string naming, FolderOrganisation folders,
                        CollisionPolicy collisions, std::optional<std::int64_t> byteLimit,
                        std::optional<PackageLimit> packageLimit);

    friend bool operator==(const ExportConfiguration&, const ExportConfiguration&) = default;

    Json toJson() const;
    static ExportConfiguration fromJson(const Json& value);
};

} // namespace veltrane

// Hashing agrees with equality: −0 and 0 hash alike.
template <> struct std::hash<veltrane::FormatPolicy> {
    std::size_t operator()(const veltrane::FormatPolicy& policy) const noexcept;
};
template <> struct std::hash<veltrane::OptimisationPolicy> {
    std::size_t operator()(const veltrane::OptimisationPolicy& policy) const noexcept;
};
