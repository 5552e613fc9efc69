/*
 * Hands a region's rows to want() from a source that can only move forward, either on the calling
 * thread or through a ring of block slots filled by a reader thread. The two threads meet in two
 * counters under one mutex: read_ rises as blocks arrive and released_ as want() moves on, and
 * changed_ announces both. Once the reader runs, the source belongs to it until join() has
 * returned.
 */
#include "VeltraneEngine/pixels/RegionRows.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "Platform/system/RowBands.h"

namespace veltrane {

RegionRows::RegionRows(SourceRows& source, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height)
    : source_(source), y_(y), height_(height)
{
    const std::int64_t pixelBytes = source.format().bitsPerPixel / 8;
    // Asked before rowWidth(), which depends on the columns kept. The source may start further
    // left: for x 100 and a first column of 96, offset_ steps over 4 pixels in each row.
    const std::int64_t firstColumn = source.keepColumns(x, width);
    offset_ = (x - firstColumn) * pixelBytes;
    rowBytes_ = source.rowWidth() * pixelBytes;
    const auto hold = [&](std::int64_t blocks) {
        blockBytes_ = rowBytes_ * std::min(blockRows, height);
        blocks_ = platform::PixelMemory(static_cast<std::size_t>(blockBytes_ * std::min(blocks, blockCount())));
    };
    if (platform::rowBands::workerLimit() > 1) {
        hold(heldBlocks);
        try {
            // The reader never looks at readsAhead_ or reader_, so both may be set while it is
            // already running.
            reader_ = std::thread([this] { readBlocksAhead(); });
            readsAhead_ = true;
            return;
        } catch (const std::system_error&) {
            // No thread to spare: the rows are read on the calling thread.
        }
    }
    hold(1);
    source.skip(y);
}

RegionRows::~RegionRows()
{
    if (reader_.joinable())
        join();
}

std::int64_t RegionRows::rowsOf(std::int64_t block) const noexcept
{
    // The last block may be short: 150 rows make blocks of 64, 64 and 22.
    return std::min(blockRows, height_ - block * blockRows);
}

void RegionRows::readBlocksAhead()
{
    try {
        source_.skip(y_);
        for (std::int64_t block = 0; block < blockCount(); ++block) {
            {
                std::unique_lock lock(mutex_);
                // The block's memory is free once the block heldBlocks before it is released.
                changed_.wait(lock, [&] { return stopping_ || block < released_ + heldBlocks; });
                if (stopping_)
                    return;
            }
            // Decoding runs without the mutex, so want() can take and release earlier blocks
            // meanwhile. Block 5 goes to slot 2, where block 2 was.
            source_.read(this->block(block % heldBlocks), rowBytes_, rowsOf(block));
            {
                const std::lock_guard lock(mutex_);
                read_ = block + 1;
            }
            changed_.notify_all();
        }
    } catch (...) {
        {
            const std::lock_guard lock(mutex_);
            fault_ = std::current_exception();
        }
        changed_.notify_all();
    }
}

void RegionRows::want(std::int64_t first, std::int64_t count)
{
    // Rows further apart than a block would wait for a block the reader may not read yet.
    if (count < 1 || count > blockRows || first < wantedEnd_ || first > height_ - count)
        throw std::logic_error("Region rows are wanted in rising order, at most a block at a time.");
    const std::int64_t passed = first - wantedEnd_;
    wantedFrom_ = first;
    wantedEnd_ = first + count;
    if (!readsAhead_) {
        // Only the rows wanted, each while it is fresh in the cache.
        if (passed > 0)
            source_.skip(passed);
        source_.read(block(0), rowBytes_, count);
        return;
    }
    // Rows 60 to 123 touch blocks 0 and 1, so the wait below is for the second of them.
    const std::int64_t last = (first + count - 1) / blockRows;
    std::unique_lock lock(mutex_);
    if (first / blockRows > released_) {
        released_ = first / blockRows;
        changed_.notify_all();
    }
    changed_.wait(lock, [&] { return read_ > last || fault_; });
    // Blocks read before a fault are still handed out; the fault is thrown only when a wanted
    // block is missing.
    if (read_ > last)
        return;
    // The source failed before these rows.
    const std::exception_ptr fault = fault_;
    // join() locks the same mutex, which is not recursive, so it must be free by then.
    lock.unlock();
    join();
    std::rethrow_exception(fault);
}

void RegionRows::join()
{
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    reader_.join();
}

void RegionRows::finish()
{
    // The reader must have ended before this thread touches the source again.
    stop();
    source_.finish();
}

void RegionRows::stop()
{
    if (!reader_.joinable())
        return;
    join();
    // The joined thread can no longer write fault_, so no lock is needed. A fault already thrown
    // by want() is not thrown again, since the reader is no longer joinable.
    if (fault_)
        std::rethrow_exception(fault_);
}

} // namespace veltrane
