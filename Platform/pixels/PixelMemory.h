#pragma once
// Zero-filled memory for whole images and working buffers. Large blocks come
// straight from the kernel as anonymous mappings marked for transparent huge
// pages: fresh memory is zero already, and touching it costs one fault per
// 2 MiB instead of one per 4 KiB, which is most of the cost of a first pass
// over a new image. Small blocks use the ordinary heap.

#include <cstddef>
#include <cstdint>
#include <thread>

namespace veltrane::platform {

class PixelMemory {
public:
    PixelMemory() noexcept = default;
    // size zero-filled bytes; throws PlatformError(outOfMemory) when they cannot be had.
    explicit PixelMemory(std::size_t size);
    ~PixelMemory();
    PixelMemory(PixelMemory&& other) noexcept;
    PixelMemory& operator=(PixelMemory&& other) noexcept;
    PixelMemory(const PixelMemory&) = delete;
    PixelMemory& operator=(const PixelMemory&) = delete;

    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }

private:
    void release() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    void* mapping_ = nullptr; // null when the block is on the heap
    std::size_t mappingSize_ = 0;
};

// Faults in the pages of a large block on a helper thread, front to back, while
// the caller starts writing at the front. Where first touch is dear (the kernel
// zeroes each new page, and under virtualisation maps it as well) a decoder that
// fills a whole image would otherwise pay for every page inline; this moves most
// of that cost to another core. Faulting never changes a page's contents, so it
// may overlap the caller's writes. Stops early and joins on destruction; does
// nothing for small blocks or where the kernel cannot populate on request.
class BackgroundFaulting {
public:
    BackgroundFaulting(std::uint8_t* data, std::size_t size);
    BackgroundFaulting(const BackgroundFaulting&) = delete;
    BackgroundFaulting& operator=(const BackgroundFaulting&) = delete;
    ~BackgroundFaulting() = default; // the thread is asked to stop, then joined

    // Below this a thread costs more than the faults it would take over.
    static constexpr std::size_t threshold = std::size_t{8} << 20;

private:
    std::jthread thread_;
};

// Backs [data, data + size) of a large heap block that is about to be filled
// with memory now, in one system call instead of a fault per page, and with huge
// pages where whole 2 MiB pages fit inside. Contents are unchanged.
void populateForWriting(void* data, std::size_t size) noexcept;

} // namespace veltrane::platform
