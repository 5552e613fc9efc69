#pragma once
// The prepared image every encoder encodes and verification compares against,
// with a machine-readable account of how it was made: what it is, which steps,
// assumptions and losses produced it. Only the description is stored.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/pixels/PlatformImage.h"
#include "VeltraneEngine/colour/ICCProfileSummary.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/foundation/PixelSize.h"
#include "VeltraneEngine/preparation/GeometryPlanner.h"
#include "VeltraneEngine/requests/SubjectMaskReference.h"
#include "VeltraneEngine/requests/TransformRequest.h"

namespace veltrane {

enum class AlphaRepresentation { none, straight };
inline constexpr json::EnumNames<AlphaRepresentation, 2> alphaRepresentationNames{{{
    {AlphaRepresentation::none, "none"},
    {AlphaRepresentation::straight, "straight"},
}}};

// What happened to colour under fully transparent pixels.
enum class HiddenColourValues { preserved, zeroed, notApplicable };
inline constexpr json::EnumNames<HiddenColourValues, 3> hiddenColourValuesNames{{{
    {HiddenColourValues::preserved, "preserved"},
    {HiddenColourValues::zeroed, "zeroed"},
    {HiddenColourValues::notApplicable, "notApplicable"},
}}};

// exact: the decoded image unchanged; integer or floating-point pixel route.
enum class PreparationPath { exact, integer, floatingPoint };
inline constexpr json::EnumNames<PreparationPath, 3> preparationPathNames{{{
    {PreparationPath::exact, "exact"},
    {PreparationPath::integer, "integer"},
    {PreparationPath::floatingPoint, "floatingPoint"},
}}};

std::string_view rawValue(AlphaRepresentation value);
std::string_view rawValue(HiddenColourValues value);
std::string_view rawValue(PreparationPath value);

// The colour-space text of the detail sentences: the space's system name, else
// "embedded ICC profile (N bytes)" (0 bytes for a null space or one without ICC data).
std::string colourSpaceText(const platform::ColourSpace* space);

// One preparation step, with its detail sentence in a fixed form. The factories
// build the sentence of each kind.
struct AppliedTransformation {
    enum class Kind {
        orientationNormalized,
        cropped,
        resampled,
        colourConverted,
        colourModelChanged,
        profileAssigned,
        bitDepthChanged,
        paletteExpanded,
        canvasExtended,
        backgroundComposited,
        transparencyFlattened,
        alphaChannelRemoved,
        alphaChannelAdded,
        subjectIsolated,
    };
    static constexpr json::EnumNames<Kind, 14> kindNames{{{
        {Kind::orientationNormalized, "orientationNormalized"},
        {Kind::cropped, "cropped"},
        {Kind::resampled, "resampled"},
        {Kind::colourConverted, "colourConverted"},
        {Kind::colourModelChanged, "colourModelChanged"},
        {Kind::profileAssigned, "profileAssigned"},
        {Kind::bitDepthChanged, "bitDepthChanged"},
        {Kind::paletteExpanded, "paletteExpanded"},
        {Kind::canvasExtended, "canvasExtended"},
        {Kind::backgroundComposited, "backgroundComposited"},
        {Kind::transparencyFlattened, "transparencyFlattened"},
        {Kind::alphaChannelRemoved, "alphaChannelRemoved"},
        {Kind::alphaChannelAdded, "alphaChannelAdded"},
        {Kind::subjectIsolated, "subjectIsolated"},
    }}};

    Kind kind = Kind::orientationNormalized;
    std::string detail;

    // The source's orientation value, 1 when it was not determined.
    static AppliedTransformation orientationNormalized(std::int64_t orientation);
    static AppliedTransformation subjectIsolated(const SubjectMaskReference& mask);
    // spaceText: colourSpaceText of the decoded image's space.
    static AppliedTransformation profileAssigned(std::string_view spaceText);
    // outputColourModel: "RGB" or "Gray".
    static AppliedTransformation paletteExpanded(std::string_view outputColourModel);
    static AppliedTransformation cropped(const PixelRect& region, PixelSize sourceSize);
    static AppliedTransformation bitDepthChanged(std::int64_t sourceBits, bool sourceIsFloatingPoint,
                                                 std::int64_t outputBits, BitDepthPolicy policy);
    static AppliedTransformation colourConverted(std::string_view sourceSpaceText, std::string_view targetSpaceText);
    static AppliedTransformation colourModelChanged();
    // The scaling record of a plan that resamples.
    static AppliedTransformation resampled(const GeometryPlan& plan, ResamplingMethod method);
    // The second record, right after the scaling record, of a plan that enlarges.
    static AppliedTransformation upscalingApplied();
    static AppliedTransformation canvasExtended(const GeometryPlan& plan, const CanvasBackground& background);
    // samples: the output-space values, one per colour channel.
    static AppliedTransformation backgroundComposited(const std::vector<std::int64_t>& samples);
    static AppliedTransformation transparencyFlattened(const std::vector<std::int64_t>& samples);
    // compositedOntoBackground: the background is a colour and the region had non-opaque pixels.
    static AppliedTransformation alphaChannelRemoved(bool compositedOntoBackground);
    static AppliedTransformation alphaChannelAdded();

    friend bool operator==(const AppliedTransformation&, const AppliedTransformation&) = default;

    Json toJson() const;
    static AppliedTransformation fromJson(const Json& value);
};

std::string_view rawValue(AppliedTransformation::Kind kind);

// What the source was.
struct SourceSummary {
    std::string fileName;
    std::string typeIdentifier;
    PixelSize encodedPixelSize;
    PixelSize displayPixelSize;
    std::optional<std::string> colourModel;       // when the inspection determined it
    std::optional<std::int64_t> bitsPerComponent; // when the inspection determined it
    std::optional<ICCProfileSummary> embeddedICCProfile;
    std::optional<std::string> sha256; // left absent by the preparer; set later by callers

    friend bool operator==(const SourceSummary&, const SourceSummary&) = default;

    Json toJson() const;
    static SourceSummary fromJson(const Json& value);
};

struct GamutReport {
    std::int64_t outOfGamutPixels = 0;
    std::int64_t totalPixels = 0;
    double maxExcursion = 0;
    std::string measuredIn;

    friend bool operator==(const GamutReport&, const GamutReport&) = default;

    Json toJson() const;
    static GamutReport fromJson(const Json& value);
};

struct PreparedReferenceDescription {
    SourceSummary source;
    PixelSize pixelSize;
    std::int64_t orientationTag = 1;
    std::string colourModel; // "RGB" or "Gray"
    std::optional<std::string> colourSpaceName;
    std::optional<ICCProfileSummary> iccProfile;
    std::int64_t bitsPerComponent = 8;
    AlphaRepresentation alpha = AlphaRepresentation::none;
    HiddenColourValues hiddenColourValues = HiddenColourValues::notApplicable;
    PreparationPath path = PreparationPath::exact;
    std::optional<std::string> workingPrecision; // "float16" or "float32" on the floating-point route
    std::optional<std::string> workingSpace;
    std::optional<ResamplingMethod> resampling; // when the geometry resamples
    GeometryPlan geometry;
    std::vector<AppliedTransformation> transformations; // in the order applied
    std::vector<std::string> renderingAssumptions;
    std::optional<GamutReport> gamut;
    std::vector<EngineWarning> warnings;
    std::int64_t bufferBytes = 0; // bytes per row × height of the image

    friend bool operator==(const PreparedReferenceDescription&, const PreparedReferenceDescription&) = default;

    Json toJson() const;
    static PreparedReferenceDescription fromJson(const Json& value);
};

// No JSON form and no equality: only the description is stored.
struct PreparedReference {
    platform::PlatformImage image;
    PreparedReferenceDescription description;
};

} // namespace veltrane
