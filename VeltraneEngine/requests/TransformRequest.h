#pragma once
// What to do to the pixels of one source on its way to one output. A request only
// records intentions: building or reading one checks no ranges; the planners do.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/requests/SubjectMaskReference.h"

namespace veltrane {

// Pixels of the upright source; fractions allowed, the geometry planner rounds them.
struct CropRectangle {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const CropRectangle&, const CropRectangle&) = default;

    Json toJson() const;
    static CropRectangle fromJson(const Json& value);
};

enum class FitMode { fit, fill };
inline constexpr json::EnumNames<FitMode, 2> fitModeNames{{{
    {FitMode::fit, "fit"},
    {FitMode::fill, "fill"},
}}};

// Fractions of the kept region's width and height; (0.5, 0.5) is the centre.
struct FocalPoint {
    double x = 0.5;
    double y = 0.5;

    friend bool operator==(const FocalPoint&, const FocalPoint&) = default;

    Json toJson() const;
    static FocalPoint fromJson(const Json& value);
};

struct EdgeInsets {
    std::int64_t top = 0;
    std::int64_t left = 0;
    std::int64_t bottom = 0;
    std::int64_t right = 0;

    static constexpr EdgeInsets zero() { return {}; }

    friend bool operator==(const EdgeInsets&, const EdgeInsets&) = default;

    Json toJson() const;
    static EdgeInsets fromJson(const Json& value);
};

// sRGB components on the scale 0...1.
struct RGBColour {
    double red = 0;
    double green = 0;
    double blue = 0;

    // Each component within 0...1; NaN and infinities are not, −0 is.
    bool isValid() const noexcept;

    static constexpr RGBColour white() { return {1, 1, 1}; }
    static constexpr RGBColour black() { return {0, 0, 0}; }

    friend bool operator==(const RGBColour&, const RGBColour&) = default;

    Json toJson() const;
    static RGBColour fromJson(const Json& value);
};

struct Resize {
    struct Exact {
        std::int64_t width = 0;
        std::int64_t height = 0;
        FitMode fit = FitMode::fit;
        std::optional<FocalPoint> focalPoint; // used only by fill; absent means the centre
        friend bool operator==(const Exact&, const Exact&) = default;
    };
    // At least one maximum is needed; the geometry planner refuses neither.
    struct Bounded {
        std::optional<std::int64_t> maxWidth;
        std::optional<std::int64_t> maxHeight;
        friend bool operator==(const Bounded&, const Bounded&) = default;
    };
    struct Original {
        friend bool operator==(const Original&, const Original&) = default;
    };

    std::variant<Exact, Bounded, Original> value = Original{};

    static Resize exact(std::int64_t width, std::int64_t height, FitMode fit,
                        std::optional<FocalPoint> focalPoint = std::nullopt)
    {
        return Resize{Exact{width, height, fit, focalPoint}};
    }
    static Resize bounded(std::optional<std::int64_t> maxWidth, std::optional<std::int64_t> maxHeight)
    {
        return Resize{Bounded{maxWidth, maxHeight}};
    }
    static Resize original() { return Resize{Original{}}; }

    friend bool operator==(const Resize&, const Resize&) = default;

    Json toJson() const;
    static Resize fromJson(const Json& value);
};

struct CanvasBackground {
    struct Transparent {
        friend bool operator==(const Transparent&, const Transparent&) = default;
    };
    std::variant<RGBColour, Transparent> value = Transparent{};

    static CanvasBackground colour(RGBColour components) { return CanvasBackground{components}; }
    static CanvasBackground transparent() { return CanvasBackground{Transparent{}}; }

    bool isTransparent() const noexcept { return std::holds_alternative<Transparent>(value); }
    // The colour of a colour background; null for transparent.
    const RGBColour* colourValue() const noexcept { return std::get_if<RGBColour>(&value); }

    // "transparent", or "sRGB (r, g, b)" with three decimals each.
    std::string description() const;

    friend bool operator==(const CanvasBackground&, const CanvasBackground&) = default;

    Json toJson() const;
    static CanvasBackground fromJson(const Json& value);
};

enum class UpscalingPolicy { prohibited, permitted, nativeSizeOnCanvas };
inline constexpr json::EnumNames<UpscalingPolicy, 3> upscalingPolicyNames{{{
    {UpscalingPolicy::prohibited, "prohibited"},
    {UpscalingPolicy::permitted, "permitted"},
    {UpscalingPolicy::nativeSizeOnCanvas, "nativeSizeOnCanvas"},
}}};

enum class ColourPolicy { preserve, convertToSRGB };
inline constexpr json::EnumNames<ColourPolicy, 2> colourPolicyNames{{{
    {ColourPolicy::preserve, "preserve"},
    {ColourPolicy::convertToSRGB, "convertToSRGB"},
}}};

enum class UntaggedSourcePolicy { interpretAsSystemDefault, reject };
inline constexpr json::EnumNames<UntaggedSourcePolicy, 2> untaggedSourcePolicyNames{{{
    {UntaggedSourcePolicy::interpretAsSystemDefault, "interpretAsSystemDefault"},
    {UntaggedSourcePolicy::reject, "reject"},
}}};

enum class BitDepthPolicy { preserve, eightBit, sixteenBit };
inline constexpr json::EnumNames<BitDepthPolicy, 3> bitDepthPolicyNames{{{
    {BitDepthPolicy::preserve, "preserve"},
    {BitDepthPolicy::eightBit, "eightBit"},
    {BitDepthPolicy::sixteenBit, "sixteenBit"},
}}};

// The raw values differ from the case names.
enum class ResamplingMethod { lanczos5Encoded, lanczos3Linear };
inline constexpr json::EnumNames<ResamplingMethod, 2> resamplingMethodNames{{{
    {ResamplingMethod::lanczos5Encoded, "lanczos5-encoded"},
    {ResamplingMethod::lanczos3Linear, "lanczos3-linear"},
}}};

enum class GainMapPolicy { reject, useStandardDynamicRangeBase };
inline constexpr json::EnumNames<GainMapPolicy, 2> gainMapPolicyNames{{{
    {GainMapPolicy::reject, "reject"},
    {GainMapPolicy::useStandardDynamicRangeBase, "useStandardDynamicRangeBase"},
}}};

std::string_view rawValue(FitMode value);
std::string_view rawValue(UpscalingPolicy value);
std::string_view rawValue(ColourPolicy value);
std::string_view rawValue(UntaggedSourcePolicy value);
std::string_view rawValue(BitDepthPolicy value);
std::string_view rawValue(ResamplingMethod value);
std::string_view rawValue(GainMapPolicy value);

// The member defaults are the identity request.
struct TransformRequest {
    std::optional<CropRectangle> crop;
    Resize resize = Resize::original();
    EdgeInsets padding = EdgeInsets::zero();
    CanvasBackground background = CanvasBackground::transparent();
    UpscalingPolicy upscaling = UpscalingPolicy::prohibited;
    ColourPolicy colour = ColourPolicy::preserve;
    UntaggedSourcePolicy untaggedSource = UntaggedSourcePolicy::interpretAsSystemDefault;
    BitDepthPolicy bitDepth = BitDepthPolicy::preserve;
    std::optional<RGBColour> flattenBackground;
    ResamplingMethod resampling = ResamplingMethod::lanczos5Encoded;
    GainMapPolicy gainMap = GainMapPolicy::reject;
    std::optional<SubjectMaskReference> subjectMask;

    // The request that changes nothing; built once and shared.
    static const TransformRequest& identity();

    friend bool operator==(const TransformRequest&, const TransformRequest&) = default;

    // Non-finite numbers (possible only for a request built in memory) are written
    // as null, so such a document does not read back.
    Json toJson() const;
    static TransformRequest fromJson(const Json& value);
};

} // namespace veltrane
