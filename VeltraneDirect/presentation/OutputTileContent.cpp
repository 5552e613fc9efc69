#include "VeltraneDirect/presentation/OutputTileContent.h"

#include <algorithm>

namespace veltrane::direct {

std::string OutputTileContent::formatText(ImageFormat format)
{
    std::string text(rawValue(format));
    for (char& character : text) {
        if (character >= 'a' && character <= 'z') {
            character = static_cast<char>(character - 'a' + 'A');
        }
    }
    return text;
}

std::string OutputTileContent::sizeAndFormatText(const PlannedOutput& output)
{
    if (!output.geometry) {
        return formatText(output.format);
    }
    // Plain integers: no grouping, whatever the locale.
    const PixelSize& canvas = output.geometry->canvasSize;
    return std::to_string(canvas.width) + " × " + std::to_string(canvas.height) + " · " + formatText(output.format);
}

OutputTileContent OutputTileContent::of(const PlannedOutput& output, bool selected)
{
    return {output.id.str(), output.destinationName.str(), sizeAndFormatText(output), StateLabelContent::of(output),
            selected};
}

std::vector<OutputTileContent> OutputTileContent::strip(const std::vector<PlannedOutput>& outputs,
                                                        const std::optional<std::string>& selectedID)
{
    std::vector<OutputTileContent> tiles;
    tiles.reserve(outputs.size());
    for (const PlannedOutput& output : outputs) {
        tiles.push_back(of(output, selectedID && output.id.view() == *selectedID));
    }
    return tiles;
}

std::vector<OutputTileContent> OutputTileContent::sourceStrip(const std::vector<PlannedOutput>& planOutputs,
                                                              std::string_view sourceID)
{
    std::vector<OutputTileContent> tiles;
    tiles.reserve(static_cast<std::size_t>(
        std::count_if(planOutputs.begin(), planOutputs.end(),
                      [sourceID](const PlannedOutput& output) { return output.sourceID == sourceID; })));
    for (const PlannedOutput& output : planOutputs)
        if (output.sourceID == sourceID)
            tiles.push_back(of(output, false));
    return tiles;
}

} // namespace veltrane::direct
