#pragma once
// The rows of a source image handed over top to bottom, each once, as a decoder
// makes them: the image without a buffer of all of it. What a conversion of a
// region reads when nothing else needs the whole image (pixelConversion's
// row-stream functions). Failures are the decoder's own EngineErrors.

#include <cstdint>

#include "Platform/pixels/PixelConverter.h"

namespace veltrane {

class SourceRows {
public:
    virtual ~SourceRows() = default;

    // The format of the rows' pixels, whole bytes each.
    virtual const platform::PixelFormat& format() const noexcept = 0;
    virtual std::int64_t width() const noexcept = 0;
    virtual std::int64_t height() const noexcept = 0;

    // Before the first row: only columns x to x + width − 1 are needed. Rows
    // then begin at the returned column (at most x) and are rowWidth() pixels
    // wide, holding at least those columns with the whole image's values.
    virtual std::int64_t keepColumns(std::int64_t x, std::int64_t width) = 0;
    virtual std::int64_t rowWidth() const noexcept = 0;

    // The next rows rows into out, bytesPerRow apart.
    virtual void read(std::uint8_t* out, std::int64_t bytesPerRow, std::int64_t rows) = 0;
    // Passes over the next rows rows.
    virtual void skip(std::int64_t rows) = 0;
    // Passes over every row left and ends the source: a fault anywhere in it
    // fails here at the latest.
    virtual void finish() = 0;
};

} // namespace veltrane
