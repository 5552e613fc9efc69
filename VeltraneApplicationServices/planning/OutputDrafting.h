#pragma once
// Drafting decides everything about one output but its name: the format, the
// transform, the geometry, the byte limit and the issues the user sees before an
// export, in the order the rules find them. Pure: it reads its arguments only.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneApplicationServices/planning/OverrideSet.h"
#include "VeltraneApplicationServices/planning/ResolvedDestination.h"
#include "VeltraneEngine/preparation/PreparationPlanner.h"
#include "VeltraneEngine/requests/EncoderDescriptor.h"

namespace veltrane::exportPlanner {

// Everything one draft is made from; the source and destination outlive the draft.
struct DraftInputs {
    SharedText outputID;
    const SourceFacts& source;
    const ResolvedDestination& destination;
    const ExportConfiguration& configuration;
    OutputOverride override;
    std::optional<OverrideScope> overrideScope;
    std::optional<IsolationDecision> isolation;
    const std::vector<EncoderDescriptor>& encoders;
    std::optional<PostEncodingFacts> measured;
};

// Taken by value: the ID and the override scope move into the draft.
Draft draftOutput(DraftInputs inputs);

// The first of png, webp, jpeg (transparency kept) or jpeg, webp, png (otherwise)
// that the destination accepts, or the first of them when it accepts none or any.
ImageFormat autoFormat(bool keepsTransparency, const std::optional<std::vector<ImageFormat>>& allowedFormats);

// Whether the conversion can take the source's colour model: CMYK, Lab and the
// like never, a grey source only through an encoder that stores grey or with
// conversion to sRGB. None when the model is not known.
std::optional<PlannedIssue> colourModelIssue(const SourceFacts& source, ImageFormat format, bool lossless,
                                             ColourPolicy colour, const std::vector<EncoderDescriptor>& encoders);

// Whether an encoder of the format and mode keeps the source's samples.
std::optional<PlannedIssue> bitDepthIssue(const SourceFacts& source, ImageFormat format, bool lossless,
                                          const std::vector<EncoderDescriptor>& encoders);

// Who decides an output's fit: its own, else its destination's, else the configuration's.
enum class FitDecider { output, destination, configuration };
struct FitDecision {
    FitMode fit;
    FitDecider decidedBy;
};
FitDecision fitDecision(const OutputOverride& override, const ResolvedDestination& destination,
                        const ExportConfiguration& configuration);
// The exact size a destination asks for, the only size a fit frames; null for a
// bounded or the original size.
const CustomDestination::Size::Exact* exactSizeOf(const ResolvedDestination& destination);

// What padding (letterbox or configured) and a removed background become in a
// format. Transparent padding in JPEG blocks the output.
CanvasBackground paddingBackground(const ExportConfiguration& configuration, ImageFormat format);
// Whether a transparent source or a removed background blocks an output in this format.
bool blocksTransparency(const ExportConfiguration& configuration, ImageFormat format);

// The crop's (or else the source's) width and height, rounded half away from zero,
// joined by "×" without spaces.
std::string regionText(const std::optional<CropRectangle>& crop, const SourceFacts& source);

// Texts of the issues drafting adds, so callers and tests compare the same words.
namespace draftingText {
inline constexpr std::string_view isolationRule = "Background Removal is on, and this image has no reviewed decision, "
                                                  "or its approved mask no longer matches the source.";
// Metadata-only output is the Metadata workflow's; the workflows that re-encode are named.
inline constexpr std::string_view metadataOnlyFormatRule = "Metadata-only editing supports JPEG and PNG.";
inline constexpr std::string_view metadataOnlyFormatRecovery =
    "Choose Convert or Optimise to re-encode it, or leave this source out.";
inline constexpr std::string_view metadataPolicyRule = "Metadata-only output needs a metadata policy.";
inline constexpr std::string_view metadataPolicyRecovery = "Choose a metadata policy, or re-encode instead.";
// A JPEG whose structure the rewrite refuses under every policy but preserve.
inline constexpr std::string_view metadataOnlyStructureRule =
    "This file holds data inside or between its pictures that cannot be rewritten without re-encoding.";
inline constexpr std::string_view metadataOnlyStructureRecovery =
    "Optimise or Convert re-encode it; the Preserve policy keeps it as it is.";
inline constexpr std::string_view colourModelRule = preparationPlanner::unsupportedColourModelMessage;
inline constexpr std::string_view colourModelRecovery = "Convert the source to RGB first, or leave this source out.";
// The window has no colour setting: the plan names the formats that store grey.
inline constexpr std::string_view greyscaleRule = "This encoder cannot store greyscale.";
inline constexpr std::string_view greyscaleRecovery = "Choose JPEG or PNG, which store greyscale.";
inline constexpr std::string_view letterboxAlphaRule = "The letterbox padding would be transparent and JPEG has none.";
inline constexpr std::string_view letterboxAlphaRecovery = "Choose Fill, flatten onto a colour, or PNG or WebP.";
inline constexpr std::string_view paddingAlphaRule = "The padding would be transparent and JPEG has none.";
inline constexpr std::string_view paddingAlphaRecovery = "Flatten onto a colour, or choose PNG or WebP.";
} // namespace draftingText

} // namespace veltrane::exportPlanner
