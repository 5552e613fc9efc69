#pragma once
// A run of bytes as long as a file of which only some parts are copied in; the
// rest reads as zeros. It is anonymous memory reserved for the whole length:
// a page holds memory only once something is written to it, and reading an
// untouched page costs nothing, so a few parts of a very large file cost only
// their own pages. Huge pages are refused, which would make a few bytes cost
// two megabytes.

#include <cstddef>
#include <cstdint>
#include <span>

namespace veltrane::platform {

class SparseBytes {
public:
    static constexpr std::size_t pageSize = 4096;

    // Throws PlatformError(outOfMemory) when the address space cannot be reserved.
    explicit SparseBytes(std::size_t size);
    ~SparseBytes();
    SparseBytes(const SparseBytes&) = delete;
    SparseBytes& operator=(const SparseBytes&) = delete;

    std::size_t size() const noexcept { return size_; }
    std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
    // Where a part is copied in; the caller keeps within size().
    std::uint8_t* at(std::size_t offset) noexcept { return data_ + offset; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t reserved_ = 0;
};

} // namespace veltrane::platform
