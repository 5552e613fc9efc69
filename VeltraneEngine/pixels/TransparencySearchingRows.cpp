/*
 * Passes a source's rows through and tests the alpha of those in the region on the way. read() and
 * skip() both advance nextRow_, which places rows against top_ and bottom_. Once found_ is true it
 * stays so, and the searching and the extra reading stop.
 */
#include "VeltraneEngine/pixels/TransparencySearchingRows.h"

#include <algorithm>

#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane {

TransparencySearchingRows::TransparencySearchingRows(SourceRows& rows, const std::optional<PixelLayout>& layout,
                                                     std::int64_t x, std::int64_t y, std::int64_t width,
                                                     std::int64_t height)
    : rows_(rows), layout_(layout), left_(x), top_(y), columns_(width), bottom_(y + height)
{
    if (!(x >= 0 && y >= 0 && width >= 0 && height >= 0 && x <= rows.width() - width && y <= rows.height() - height))
        throw EngineError(EngineError::Category::internalFailure, "The region could not be extracted.");
    // Unreadable samples count as possibly transparent; a layout without alpha
    // or an empty region has no transparent pixel.
    found_ = !layout_;
    // An empty row range means nothing is searched; the answer false is then given once the rows
    // above top_ have passed.
    if (layout_ && (!layout_->alphaOffset || width == 0 || height == 0))
        bottom_ = top_;
}

std::int64_t TransparencySearchingRows::keepColumns(std::int64_t x, std::int64_t width)
{
    const std::int64_t from = std::min(x, left_);
    // The source is asked for one span covering both needs: a reader's columns 10 to 19 and a
    // region's 15 to 39 become 30 columns from 10.
    const std::int64_t to = std::max(x + width, left_ + columns_);
    firstColumn_ = rows_.keepColumns(from, to - from);
    return firstColumn_;
}

void TransparencySearchingRows::search(const std::uint8_t* rows, std::int64_t bytesPerRow, std::int64_t count)
{
    for (std::int64_t row = 0; row < count && !found_; ++row) {
        const std::int64_t sourceRow = nextRow_ + row;
        if (sourceRow < top_ || sourceRow >= bottom_)
            continue;
        // Without a layout found_ is true from the start, so the loop never gets here with layout_
        // empty.
        found_ = layout_->anyBelowFullOpacity(
            rows + row * bytesPerRow + (left_ - firstColumn_) * layout_->bytesPerPixel, columns_);
    }
}

void TransparencySearchingRows::read(std::uint8_t* out, std::int64_t bytesPerRow, std::int64_t rows)
{
    rows_.read(out, bytesPerRow, rows);
    // search() takes nextRow_ as the source row of the buffer's first row, so it must run before
    // nextRow_ advances.
    search(out, bytesPerRow, rows);
    nextRow_ += rows;
}

void TransparencySearchingRows::skip(std::int64_t rows)
{
    // Rows of the region are read and searched while the finding is open.
    while (rows > 0 && !found_ && nextRow_ < bottom_) {
        if (nextRow_ < top_) {
            const std::int64_t above = std::min(rows, top_ - nextRow_);
            rows_.skip(above);
            nextRow_ += above;
            rows -= above;
            continue;
        }
        const std::int64_t rowBytes = rows_.rowWidth() * layout_->bytesPerPixel;
        passedRow_.resize(static_cast<std::size_t>(rowBytes));
        read(passedRow_.data(), rowBytes, 1);
        --rows;
    }
    if (rows > 0) {
        rows_.skip(rows);
        nextRow_ += rows;
    }
}

void TransparencySearchingRows::finish()
{
    // Region rows the reader never reached go through skip(), which searches them before the
    // source is ended.
    if (!found_ && nextRow_ < bottom_)
        skip(bottom_ - nextRow_);
    rows_.finish();
    nextRow_ = rows_.height();
}

std::optional<bool> TransparencySearchingRows::regionHasNonOpaquePixels() const noexcept
{
    if (found_ || nextRow_ >= bottom_)
        return found_;
    return std::nullopt;
}

} // namespace veltrane
