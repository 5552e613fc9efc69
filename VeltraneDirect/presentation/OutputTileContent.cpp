/*
 * Works out which planned outputs belong in a strip and makes their tiles on demand. The strip
 * builders hand OutputTiles a shared vector of outputs and a list of positions in it; a row
 * indexes the positions, and the position found there indexes the outputs. A tile is built afresh
 * each time operator[] is called, so a changed selection shows without rebuilding the strip.
 */
#include "VeltraneDirect/presentation/OutputTileContent.h"

#include <algorithm>
#include <numeric>

namespace veltrane::direct {

std::string OutputTileContent::formatText(ImageFormat format)
{
    std::string text(rawValue(format));
    for (char& character : text) {
        // Only a to z are changed, by arithmetic, so the result does not depend on the locale.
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

OutputTiles OutputTileContent::strip(const std::vector<PlannedOutput>& outputs,
                                     const std::optional<std::string>& selectedID)
{
    std::vector<std::size_t> positions(outputs.size());
    for (std::size_t position = 0; position < outputs.size(); ++position)
        positions[position] = position;
    // The copy lets the strip outlive the caller's vector.
    return OutputTiles(std::make_shared<const std::vector<PlannedOutput>>(outputs), std::move(positions), selectedID);
}

OutputTiles OutputTileContent::sourceStrip(std::shared_ptr<const ExportPlan> plan, std::string_view sourceID)
{
    if (!plan)
        return {};
    // Stands in for a real index with one entry that spans the whole plan and is not marked as
    // together, so every output's source is tested. It has no digest of ids.
    return sourceStrip(plan, sourceID, PlanIndex{{{std::string(sourceID), {0, plan->outputs.size(), false, false, false, std::nullopt}}}});
}

OutputTiles OutputTileContent::sourceStrip(std::shared_ptr<const ExportPlan> plan, std::string_view sourceID,
                                           const PlanIndex& index)
{
    const PlanIndex::Source* place = plan ? index.find(sourceID) : nullptr;
    if (!place)
        return {};
    std::vector<std::size_t> positions;
    const std::vector<PlannedOutput>& outputs = plan->outputs;
    // Capped so that an index range reaching past the outputs cannot lead to a read beyond them.
    const std::size_t end = std::min(place->end, outputs.size());
    if (place->together) {
        // Nothing of the plan read: a source may have tens of thousands of outputs.
        positions.resize(end - std::min(place->first, end));
        std::iota(positions.begin(), positions.end(), place->first);
    } else {
        // The source's outputs may be mixed with others in this range, so each is checked.
        for (std::size_t position = place->first; position < end; ++position)
            if (outputs[position].sourceID == sourceID)
                positions.push_back(position);
    }
    // This shared_ptr points at the outputs but shares ownership of the whole plan, so the plan
    // lives as long as the strip.
    return OutputTiles(std::shared_ptr<const std::vector<PlannedOutput>>(plan, &plan->outputs), std::move(positions),
                       std::nullopt, place->ids);
}

OutputTiles::OutputTiles(std::shared_ptr<const std::vector<PlannedOutput>> outputs, std::vector<std::size_t> positions,
                         std::optional<std::string> selectedID, std::optional<std::uint64_t> ids)
    : outputs_(std::move(outputs)), positions_(std::move(positions)), selectedID_(std::move(selectedID)), ids_(ids)
{
}

// at() throws std::out_of_range for a row past the end. The view points into the shared outputs,
// so it must not outlive their last owner.
std::string_view OutputTiles::id(std::size_t row) const { return (*outputs_)[positions_.at(row)].id.view(); }

OutputTileContent OutputTiles::operator[](std::size_t row) const
{
    const PlannedOutput& output = (*outputs_)[positions_.at(row)];
    return OutputTileContent::of(output, selectedID_ && output.id.view() == *selectedID_);
}

std::optional<std::size_t> OutputTiles::rowOf(std::string_view id) const
{
    // A linear search; the first match wins if an id occurs twice.
    for (std::size_t row = 0; row < positions_.size(); ++row)
        if (this->id(row) == id)
            return row;
    return std::nullopt;
}

bool OutputTiles::sameOutputs(const OutputTiles& other) const
{
    if (size() != other.size())
        return false;
    // Equal digests are taken as equal ids, which spares the walk over all rows. If either strip
    // lacks one, the ids are compared row by row.
    if (ids_ && other.ids_)
        return *ids_ == *other.ids_;
    for (std::size_t row = 0; row < size(); ++row)
        if (id(row) != other.id(row))
            return false;
    return true;
}

} // namespace veltrane::direct
