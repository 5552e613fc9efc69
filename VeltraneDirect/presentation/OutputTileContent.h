#pragma once
// One tile of the output strip: the destination's name, the size and format,
// and the state label, for one planned output of the selected source.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneDirect/presentation/StateLabelContent.h"
#include "VeltraneDirect/workspace/PlanIndex.h"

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
    static class OutputTiles strip(const std::vector<PlannedOutput>& outputs,
                                   const std::optional<std::string>& selectedID);
    // The same for the outputs of one source among a whole plan's, none
    // selected, sharing the plan rather than copying it.
    static class OutputTiles sourceStrip(std::shared_ptr<const ExportPlan> plan, std::string_view sourceID);
    // The same, looking only where the plan's index puts the source's outputs.
    static class OutputTiles sourceStrip(std::shared_ptr<const ExportPlan> plan, std::string_view sourceID,
                                         const PlanIndex& index);

    // The format's raw name in capitals: "JPEG", "PNG", "WEBP", "HEIC", "TIFF".
    static std::string formatText(ImageFormat format);
    static std::string sizeAndFormatText(const PlannedOutput& output);
};

// The tiles of one strip, each made when it is asked for: the strip keeps its
// outputs' places in a plan it shares, so an image with tens of thousands of
// outputs costs a list of positions, not a tile each.
class OutputTiles {
public:
    OutputTiles() = default;
    // ids: a digest of the outputs' ids in order, when known (a plan's index
    // has one per source); two strips that have one compare them.
    OutputTiles(std::shared_ptr<const std::vector<PlannedOutput>> outputs, std::vector<std::size_t> positions,
                std::optional<std::string> selectedID, std::optional<std::uint64_t> ids = std::nullopt);

    std::size_t size() const noexcept { return positions_.size(); }
    bool empty() const noexcept { return positions_.empty(); }
    std::string_view id(std::size_t row) const;
    // The tile at a row below size(), selected when its id is selectedID().
    OutputTileContent operator[](std::size_t row) const;
    // The row whose output has this id; none when no row has it.
    std::optional<std::size_t> rowOf(std::string_view id) const;

    const std::optional<std::string>& selectedID() const noexcept { return selectedID_; }
    void select(std::optional<std::string> id) { selectedID_ = std::move(id); }

    // Whether both list outputs with the same ids in the same order.
    [[nodiscard]] bool sameOutputs(const OutputTiles& other) const;

private:
    std::shared_ptr<const std::vector<PlannedOutput>> outputs_;
    std::vector<std::size_t> positions_;
    std::optional<std::string> selectedID_;
    std::optional<std::uint64_t> ids_;
};

} // namespace veltrane::direct
