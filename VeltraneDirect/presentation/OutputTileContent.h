#pragma once
// One tile of the output strip: the destination's name, the size and format,
// and the state label, for one planned output of the selected source.

#include <string>
#include <string_view>
#include <vector>

#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneDirect/presentation/StateLabelContent.h"

namespace veltrane::direct {

struct OutputTileContent {
    std::string id;
    std::string name;
    // "1080 × 1350 · JPEG", or the format alone without a geometry plan.
    std::string sizeAndFormat;
    StateLabelContent state;
    bool selected = false;

    friend bool operator==(const OutputTileContent&, const OutputTileContent&) = default;

    static OutputTileContent of(const PlannedOutput& output, bool selected);
    // One tile per output in plan order; the one whose id is selectedID is selected.
    static std::vector<OutputTileContent> strip(const std::vector<PlannedOutput>& outputs,
                                                const std::optional<std::string>& selectedID);
    // The same for the outputs of one source among a whole plan's, none selected.
    static std::vector<OutputTileContent> sourceStrip(const std::vector<PlannedOutput>& planOutputs,
                                                      std::string_view sourceID);

    // The format's raw name in capitals: "JPEG", "PNG", "WEBP", "HEIC", "TIFF".
    static std::string formatText(ImageFormat format);
    static std::string sizeAndFormatText(const PlannedOutput& output);
};

} // namespace veltrane::direct
