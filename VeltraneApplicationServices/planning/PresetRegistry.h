#pragma once
// Destination presets: the versioned rules of one place an image is published to,
// each rule with the level at which it binds, and the catalogue that holds them.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/foundation/SchemaVersion.h"
#include "VeltraneEngine/foundation/VersionedEnvelope.h"
#include "VeltraneEngine/metadata/MetadataPolicy.h"
#include "VeltraneEngine/requests/ImageFormat.h"
#include "VeltraneEngine/requests/TransformRequest.h"

namespace veltrane {

struct PresetConstraint {
    enum class Level { mandatory, recommended, guidance };

    struct Requirement {
        // Exact output size.
        struct Dimensions {
            std::int64_t width = 0;
            std::int64_t height = 0;
            friend bool operator==(const Dimensions&, const Dimensions&) = default;
        };
        // An absent term sets no bound on that side.
        struct MaxDimensions {
            std::optional<std::int64_t> width;
            std::optional<std::int64_t> height;
            friend bool operator==(const MaxDimensions&, const MaxDimensions&) = default;
        };
        struct MinDimensions {
            std::optional<std::int64_t> width;
            std::optional<std::int64_t> height;
            friend bool operator==(const MinDimensions&, const MinDimensions&) = default;
        };
        struct MinLongestSide {
            std::int64_t pixels = 0;
            friend bool operator==(const MinLongestSide&, const MinLongestSide&) = default;
        };
        // Two whole-number terms (4 and 5 for 4:5), no tolerance.
        struct AspectRatio {
            std::int64_t width = 0;
            std::int64_t height = 0;
            friend bool operator==(const AspectRatio&, const AspectRatio&) = default;
        };
        struct MaxBytes {
            std::int64_t bytes = 0;
            friend bool operator==(const MaxBytes&, const MaxBytes&) = default;
        };
        struct AllowedFormats {
            std::vector<ImageFormat> formats;
            friend bool operator==(const AllowedFormats&, const AllowedFormats&) = default;
        };
        struct SRGB {
            friend bool operator==(const SRGB&, const SRGB&) = default;
        };
        struct Opaque {
            friend bool operator==(const Opaque&, const Opaque&) = default;
        };
        // Bounds a safe area; no planning rule acts on it.
        struct SafeArea {
            EdgeInsets insets;
            friend bool operator==(const SafeArea&, const SafeArea&) = default;
        };

        std::variant<Dimensions, MaxDimensions, MinDimensions, MinLongestSide, AspectRatio, MaxBytes, AllowedFormats,
                     SRGB, Opaque, SafeArea>
            value;

        static Requirement dimensions(std::int64_t width, std::int64_t height) { return {Dimensions{width, height}}; }
        static Requirement maxDimensions(std::optional<std::int64_t> width, std::optional<std::int64_t> height)
        {
            return {MaxDimensions{width, height}};
        }
        static Requirement minDimensions(std::optional<std::int64_t> width, std::optional<std::int64_t> height)
        {
            return {MinDimensions{width, height}};
        }
        static Requirement minLongestSide(std::int64_t pixels) { return {MinLongestSide{pixels}}; }
        static Requirement aspectRatio(std::int64_t width, std::int64_t height) { return {AspectRatio{width, height}}; }
        static Requirement maxBytes(std::int64_t bytes) { return {MaxBytes{bytes}}; }
        static Requirement allowedFormats(std::vector<ImageFormat> formats)
        {
            return {AllowedFormats{std::move(formats)}};
        }
        static Requirement sRGB() { return {SRGB{}}; }
        static Requirement opaque() { return {Opaque{}}; }
        static Requirement safeArea(EdgeInsets insets) { return {SafeArea{insets}}; }

        friend bool operator==(const Requirement&, const Requirement&) = default;

        Json toJson() const;
        static Requirement fromJson(const Json& value);
    };

    Requirement requirement;
    Level level = Level::mandatory;

    friend bool operator==(const PresetConstraint&, const PresetConstraint&) = default;

    Json toJson() const;
    static PresetConstraint fromJson(const Json& value);
};

inline constexpr json::EnumNames<PresetConstraint::Level, 3> presetLevelNames{{{
    {PresetConstraint::Level::mandatory, "mandatory"},
    {PresetConstraint::Level::recommended, "recommended"},
    {PresetConstraint::Level::guidance, "guidance"},
}}};
std::string_view rawValue(PresetConstraint::Level level);

// Settings a destination suggests; an absent field suggests nothing.
struct PresetDefaults {
    std::optional<FitMode> fit;
    std::optional<ImageFormat> format;
    std::optional<MetadataPolicy> metadata;

    friend bool operator==(const PresetDefaults&, const PresetDefaults&) = default;

    Json toJson() const;
    static PresetDefaults fromJson(const Json& value);
};

// Where a preset's rules were read and when they were last checked.
struct PresetProvenance {
    std::string sourceURL;
    std::string sourceTitle;
    // Year, month and day joined by hyphens.
    std::string verifiedOn;
    std::string verifiedBy;
    std::optional<std::string> notes;

    friend bool operator==(const PresetProvenance&, const PresetProvenance&) = default;

    Json toJson() const;
    static PresetProvenance fromJson(const Json& value);
};

struct DestinationPreset {
    enum class Workflow { social, ecommerce, web };

    // Identity: set when made and never changed.
    std::string id;
    std::int64_t version = 1;
    std::string platform;
    std::string name;

    Workflow workflow = Workflow::social;
    std::vector<PresetConstraint> constraints;
    PresetDefaults defaults;
    std::optional<PresetProvenance> provenance;
    // Still found by an exact lookup, but never the latest version.
    bool retired = false;

    friend bool operator==(const DestinationPreset&, const DestinationPreset&) = default;

    Json toJson() const;
    static DestinationPreset fromJson(const Json& value);
};

inline constexpr json::EnumNames<DestinationPreset::Workflow, 3> presetWorkflowNames{{{
    {DestinationPreset::Workflow::social, "social"},
    {DestinationPreset::Workflow::ecommerce, "ecommerce"},
    {DestinationPreset::Workflow::web, "web"},
}}};
std::string_view rawValue(DestinationPreset::Workflow workflow);

struct PresetRegistry {
    // One validation finding.
    struct Issue {
        std::string presetID;
        std::int64_t version = 0;
        std::string problem;

        friend bool operator==(const Issue&, const Issue&) = default;

        Json toJson() const;
        static Issue fromJson(const Json& value);
    };

    static constexpr std::string_view documentKind = "veltrane.preset-registry";
    static constexpr SchemaVersion schemaVersion{1, 0};

    std::string dataVersion;
    // Lookups scan in this order.
    std::vector<DestinationPreset> presets;

    // The preset of exactly this identifier and version, retired or not.
    std::optional<DestinationPreset> resolvedDestination(std::string_view id, std::int64_t version) const;
    // The largest version of the identifier that is not retired.
    std::optional<std::int64_t> latestVersion(std::string_view id) const;
    // Every finding, in preset order and, within a preset, in rule order; never stops early.
    std::vector<Issue> validate(const std::set<ImageFormat>& producibleFormats, bool requireProvenance) const;

    VersionedEnvelope<PresetRegistry> document() const;
    // Reads a registry document; the envelope reader's EngineError passes through.
    static PresetRegistry decodeDocument(std::string_view bytes);

    // The built-in catalogue: the social, ecommerce and web lists joined, each
    // built once on first use.
    static const PresetRegistry& builtIn();
    static const std::vector<DestinationPreset>& socialPresets();
    static const std::vector<DestinationPreset>& ecommercePresets();
    static const std::vector<DestinationPreset>& webPresets();
    // The two Etsy presets of one version.
    static std::vector<DestinationPreset> etsyPresets(std::int64_t version, bool opaque, bool retired);
    static PresetProvenance etsyProvenance(std::string_view notes);
    static PresetProvenance instagramProvenance(std::string_view notes);

    friend bool operator==(const PresetRegistry&, const PresetRegistry&) = default;

    Json toJson() const;
    static PresetRegistry fromJson(const Json& value);
};

} // namespace veltrane
