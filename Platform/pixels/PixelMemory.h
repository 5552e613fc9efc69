#pragma once
// Zero-filled memory for whole images and working buffers. Large blocks come
// straight from the kernel as anonymous mappings marked for transparent huge
// pages: fresh memory is zero already, and touching it costs one fault per
// 2 MiB instead of one per 4 KiB, which is most of the cost of a first pass
// over a new image. Small blocks use the ordinary heap.

#include <cstddef>
#include <cstdint>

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

// Backs [data, data + size) of a large heap block that is about to be filled
// with memory now, in one system call instead of a fault per page, and with huge
// pages where whole 2 MiB pages fit inside. Contents are unchanged.
void populateForWriting(void* data, std::size_t size) noexcept;

} // namespace veltrane::platform
