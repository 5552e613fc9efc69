/*
 * Works out the comparison viewer's texts and split position from plain values. PreviewState::of
 * copies the controller's observable state into one snapshot, and the message and label functions
 * then read just that snapshot, so a redraw sees consistent values. Split positions all pass
 * through one clamp, whether they come from the pointer, from steps or from the spoken value.
 */
#include "VeltraneDirect/presentation/ComparisonViewerContent.h"

#include <algorithm>
#include <cmath>

#include "VeltraneDirect/presentation/DisplayNumber.h"
#include "VeltraneDirect/presentation/SymbolName.h"

namespace veltrane::direct {

namespace {

using Phase = PreviewState::Phase;

bool isRendering(Phase phase) { return phase == Phase::queued || phase == Phase::rendering; }

// NaN needs its own test because std::clamp compares with less-than, which is false for NaN, and
// would hand it back unchanged.
double pinned(double fraction)
{
    if (std::isnan(fraction)) {
        return 0;
    }
    return std::clamp(fraction, 0.0, 1.0);
}

} // namespace

PreviewState PreviewState::of(const PreviewController& controller)
{
    PreviewState state;
    state.phase = controller.phase().get();
    state.isStale = controller.isStale().get();
    // With no output the id stays empty and outputIsExportable stays false, so readers have to
    // test the id before they trust the flag.
    if (const auto& output = controller.output().get()) {
        state.outputID = output->id.str();
        state.outputIsExportable = output->isExportable();
    }
    if (const auto& preview = controller.preview().get()) {
        state.previewGeneration = preview->generation;
        if (preview->result.preparedReference) {
            state.preparedSize = preview->result.preparedReference->pixelSize;
        }
    }
    state.qualitySummary = controller.qualitySummary();
    return state;
}

std::string_view ComparisonViewerContent::modeText(Mode mode)
{
    switch (mode) {
    case Mode::sideBySide:
        return "Side by side";
    case Mode::split:
        return "Split";
    case Mode::original:
        return "Original";
    }
    return "";
}

std::string ComparisonViewerContent::emptyMessage(const PreviewState& state)
{
    // Rendering wins over the exportable test, so a queued or running preview shows progress text
    // whatever the output's status.
    if (isRendering(state.phase)) {
        return "Rendering preview…";
    }
    // The id is required because the flag is also false when there is no output at all.
    if (state.outputID && !state.outputIsExportable) {
        return "This output is not encoded: see its status.";
    }
    return "No preview yet";
}

std::string ComparisonViewerContent::encodedSideMessage(const PreviewState& state)
{
    if (state.phase == Phase::failed) {
        return "Nothing passed verification, so there is no output to show.";
    }
    // Shown only where the pane has no image: an export would write nothing for this output.
    if (state.phase == Phase::ready && state.qualitySummary &&
        state.qualitySummary->state == QualitySummary::State::alreadyOptimised) {
        return "The original is already optimised, so there is no smaller output to show.";
    }
    return emptyMessage(state);
}

PhaseLabelContent ComparisonViewerContent::phaseLabel(const PreviewState& state)
{
    // Staleness changes the wording for the idle, queued and rendering phases; ready and failed
    // read the same either way.
    switch (state.phase) {
    case Phase::idle:
        return {state.isStale ? "Preview out of date" : "", {}, false};
    case Phase::queued:
    case Phase::rendering:
        return {state.isStale ? "Preview out of date · rendering…" : "Rendering preview…", {}, true};
    case Phase::ready: {
        std::string text = "Preview · ";
        if (state.preparedSize) {
            text +=
                std::to_string(state.preparedSize->width) + " × " + std::to_string(state.preparedSize->height) + " px";
        }
        return {std::move(text), symbolName::eye, false};
    }
    case Phase::failed:
        return {"Preview did not pass verification", symbolName::exclamationmarkTriangle, false};
    }
    return {};
}

// A pointer at 300 over a width of 400 gives 0.75. Widths below 1 count as 1, which keeps an
// unlaid-out canvas from dividing by zero.
double ComparisonViewerContent::splitFractionAt(double x, double width) { return pinned(x / std::max(width, 1.0)); }

double ComparisonViewerContent::adjustedSplit(double fraction, int steps)
{
    // Settled, so that ten steps from 0.5 land on 1 and not on 0.99999…
    return pinned(displayNumber::settled(fraction + splitStep * steps));
}

// Pinning comes first, so the number stays within 0 to 100; 0.999 reads 99, as the percentage is
// cut and not rounded.
std::string ComparisonViewerContent::splitValue(double fraction)
{
    // Settled first: 0.5 − 0.05 − 0.05 is 0.39999… in binary and must read 40.
    const std::int64_t percent = displayNumber::truncated(pinned(fraction) * 100).value_or(0);
    return std::to_string(percent) + " percent reference";
}

double ComparisonViewerContent::aspectRatio(const PixelSize& size)
{
    // Both sides are converted before dividing, so 1080 × 1350 gives 0.8 and not an integer 0.
    return static_cast<double>(size.width) / static_cast<double>(std::max<std::int64_t>(size.height, 1));
}

} // namespace veltrane::direct
