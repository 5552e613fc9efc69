#pragma once
// Frame 0 of an image decoded row by row, top to bottom, each row once, into
// the caller's memory: what platformDecoder::decodeFrame0 writes, without a
// buffer of the whole frame. Opened by platformDecoder::openFrame0Rows.
//
// The same pixels and the same failures as decodeFrame0: poll is called
// between row blocks and may throw; a truncated or corrupt stream throws
// CorruptImageError wherever the decode reaches the damage, and finish() reads
// the rest of the frame and the stream's end, so damage past the last row the
// caller wanted is still found. After a throw nothing more may be read.

#include <cstdint>

#include "Platform/imageio/PlatformDecoder.h"

namespace veltrane::platform {

class FrameRows {
public:
    virtual ~FrameRows() = default;

    // The frame's layout and colour space, as describeFrame0 gives them.
    virtual const platformDecoder::FrameDescription& description() const noexcept = 0;

    // Before the first row is read: only columns x to x + width − 1 are needed.
    // The decoder may then decode fewer columns: rows begin at the returned
    // column (at most x) and hold at least up to column x + width − 1; they are
    // rowWidth() pixels wide. Values within those columns are the whole
    // frame's. Without a call rows are whole.
    virtual std::int64_t keepColumns(std::int64_t x, std::int64_t width) = 0;
    virtual std::int64_t rowWidth() const noexcept = 0;

    // The next rows rows, each rowWidth() pixels, bytesPerRow apart.
    virtual void read(std::uint8_t* out, std::int64_t bytesPerRow, std::int64_t rows) = 0;
    // Decodes and drops the next rows rows.
    virtual void skip(std::int64_t rows) = 0;
    // Decodes and drops every row not yet read and reads the stream to its end.
    virtual void finish() = 0;

    // Rows handed over or dropped so far.
    virtual std::int64_t nextRow() const noexcept = 0;
};

} // namespace veltrane::platform
