#pragma once
// A source's rows handed on unchanged while a region of them is searched for a
// pixel below full opacity: the finding regionHasNonOpaquePixels gives on the
// whole decoded image, made on rows that are read once, in order, by whoever
// converts them. Rows of the region the reader passes over are read for the
// search instead of skipped, so once the rows are finished every row of the
// region has been searched (or a transparent pixel found).

#include <cstdint>
#include <optional>
#include <vector>

#include "VeltraneEngine/pixels/PixelLayout.h"
#include "VeltraneEngine/pixels/SourceRows.h"

namespace veltrane {

class TransparencySearchingRows final : public SourceRows {
public:
    // layout is the rows' layout; without one the samples cannot be read
    // exactly and the region counts as possibly transparent, as the whole
    // image's search counts it. The rectangle (x, y, width, height) lies inside
    // the source.
    TransparencySearchingRows(SourceRows& rows, const std::optional<PixelLayout>& layout, std::int64_t x,
                              std::int64_t y, std::int64_t width, std::int64_t height);

    const platform::PixelFormat& format() const noexcept override { return rows_.format(); }
    std::int64_t width() const noexcept override { return rows_.width(); }
    std::int64_t height() const noexcept override { return rows_.height(); }
    // Keeps the reader's columns and the region's.
    std::int64_t keepColumns(std::int64_t x, std::int64_t width) override;
    std::int64_t rowWidth() const noexcept override { return rows_.rowWidth(); }
    void read(std::uint8_t* out, std::int64_t bytesPerRow, std::int64_t rows) override;
    void skip(std::int64_t rows) override;
    void finish() override;

    // Whether a pixel of the region is below full opacity: known once such a
    // pixel has passed or every row of the region has, else no value.
    [[nodiscard]] std::optional<bool> regionHasNonOpaquePixels() const noexcept;

private:
    void search(const std::uint8_t* rows, std::int64_t bytesPerRow, std::int64_t count);

    SourceRows& rows_;
    std::optional<PixelLayout> layout_;
    std::int64_t left_ = 0;
    std::int64_t top_ = 0;
    std::int64_t columns_ = 0;
    std::int64_t bottom_ = 0;
    // The column the rows begin at, and the next source row to pass.
    std::int64_t firstColumn_ = 0;
    std::int64_t nextRow_ = 0;
    bool found_ = false;
    std::vector<std::uint8_t> passedRow_;
};

} // namespace veltrane
