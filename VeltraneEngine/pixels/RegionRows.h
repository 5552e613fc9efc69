#pragma once
// A region's rows read from a source in order (a decoder's), a block of rows
// at a time. With more than one worker thread, a thread of its own reads
// ahead: it decodes the next block while the caller's threads work on the
// blocks before it, so that decoding, which runs on one thread, overlaps the
// pixel work. A few blocks are held, never the whole region. On one thread
// only the rows wanted are read, each just before it is used.

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>

#include "Platform/pixels/PixelMemory.h"
#include "VeltraneEngine/pixels/SourceRows.h"

namespace veltrane {

class RegionRows {
public:
    // Rows per block; blocks start at the region's row 0.
    static constexpr std::int64_t blockRows = 64;

    // The rectangle must lie inside the source. Reads ahead when more than
    // one worker thread may run.
    RegionRows(SourceRows& source, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height);
    // Stops the reading ahead; rows it read are dropped.
    ~RegionRows();
    RegionRows(const RegionRows&) = delete;
    RegionRows& operator=(const RegionRows&) = delete;

    // Makes region rows first … first + count − 1 readable (at most a block's
    // worth, none of them wanted before) until the next call; rows above
    // first are no longer needed, and rows no call wants are passed over.
    // The source's errors pass through, in the order the source meets them.
    void want(std::int64_t first, std::int64_t count);
    // Region row y, from the region's left column; rows within one block lie
    // rowBytes() apart.
    const std::uint8_t* row(std::int64_t y) const noexcept
    {
        if (!readsAhead_) // only the last want's rows are held
            return block(0) + offset_ + (y - wantedFrom_) * rowBytes_;
        return block(y / blockRows % heldBlocks) + offset_ + y % blockRows * rowBytes_;
    }
    std::int64_t rowBytes() const noexcept { return rowBytes_; }

    // Ends the source: a fault the reading ahead met passes now, as it would
    // have passed had the rows been read here; else the source's finish().
    void finish();
    // After the caller's work failed: stops the reading ahead, and throws
    // what it met, if anything, since the source's fault comes first.
    void stop();

private:
    // Blocks held when reading ahead: two that one want() may span, and one read ahead.
    static constexpr std::int64_t heldBlocks = 3;

    std::int64_t blockCount() const noexcept { return (height_ + blockRows - 1) / blockRows; }
    std::int64_t rowsOf(std::int64_t block) const noexcept;
    std::uint8_t* block(std::int64_t slot) noexcept { return blocks_.data() + slot * blockBytes_; }
    const std::uint8_t* block(std::int64_t slot) const noexcept { return blocks_.data() + slot * blockBytes_; }
    void readBlocksAhead();
    void join();

    SourceRows& source_;
    std::int64_t y_ = 0;
    std::int64_t height_ = 0;
    std::int64_t offset_ = 0;
    std::int64_t rowBytes_ = 0;
    // The held blocks side by side, blockBytes_ apart, in pixel memory: its
    // pages come fresh from the system, so nothing clears them a page fault at
    // a time before the decoder first writes them.
    platform::PixelMemory blocks_;
    std::int64_t blockBytes_ = 0;

    // The rows of the last want().
    std::int64_t wantedFrom_ = 0;
    std::int64_t wantedEnd_ = 0;
    bool readsAhead_ = false;

    // Reading ahead.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::int64_t read_ = 0;     // blocks read
    std::int64_t released_ = 0; // blocks no longer needed
    bool stopping_ = false;
    std::exception_ptr fault_;
    std::thread reader_;
};

} // namespace veltrane
