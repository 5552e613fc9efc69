#pragma once
// What the comparison viewer shows, worked out from the preview controller's
// state: the panes' titles and the texts standing where an image is missing,
// the phase label, the content's opacity while the preview is out of date, and
// the split line's position and accessible value.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "VeltraneApplicationServices/conversion/QualitySummary.h"
#include "VeltraneDirect/workspace/PreviewController.h"
#include "VeltraneEngine/foundation/PixelSize.h"

namespace veltrane::direct {

// What the viewer reads of the preview controller, copied at each redraw.
struct PreviewState {
    using Phase = PreviewController::Phase;

    Phase phase = Phase::idle;
    bool isStale = false;
    // The output the controller is about: its id, and whether it is exportable.
    std::optional<std::string> outputID;
    bool outputIsExportable = false;
    // The preview on screen: its generation, and the size of the prepared
    // reference its conversion handed to the encoder (none when it prepared none).
    std::optional<std::int64_t> previewGeneration;
    std::optional<PixelSize> preparedSize;
    std::optional<QualitySummary> qualitySummary;

    friend bool operator==(const PreviewState&, const PreviewState&) = default;

    static PreviewState of(const PreviewController& controller);
};

struct PhaseLabelContent {
    std::string text;
    std::string_view symbol; // a symbolName, or empty for none
    bool showsProgress = false;

    friend bool operator==(const PhaseLabelContent&, const PhaseLabelContent&) = default;
};

struct ComparisonViewerContent {
    enum class Mode { sideBySide, split, original };

    static constexpr std::string_view pickerTitle = "Comparison";
    static constexpr std::string_view referenceTitle = "Prepared reference";
    static constexpr std::string_view encodedTitle = "Encoded output";
    static constexpr std::string_view originalTitle = "Original source · context only";
    static constexpr std::string_view originalUnavailable = "No preview available";
    static constexpr std::string_view splitLabel = "Split comparison of prepared reference and encoded output";
    // Opacity of the content while the preview no longer matches the settings.
    static constexpr double staleOpacity = 0.55;
    // One step of the split's adjustable action.
    static constexpr double splitStep = 0.05;

    static std::string_view modeText(Mode mode);

    // Where the reference image is missing, and on the encoded side.
    static std::string emptyMessage(const PreviewState& state);
    static std::string encodedSideMessage(const PreviewState& state);

    static PhaseLabelContent phaseLabel(const PreviewState& state);
    static double contentOpacity(const PreviewState& state) { return state.isStale ? staleOpacity : 1.0; }

    // The split's fraction for a pointer at x over a canvas width, pinned to 0…1.
    static double splitFractionAt(double x, double width);
    // After `steps` increments (negative: decrements) of the adjustable action, pinned to 0…1.
    static double adjustedSplit(double fraction, int steps);
    // "55 percent reference": whole percent, cut toward zero after settling binary sums.
    static std::string splitValue(double fraction);

    // width ÷ max(height, 1), in floating point.
    static double aspectRatio(const PixelSize& size);
};

} // namespace veltrane::direct
