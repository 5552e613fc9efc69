#include "Platform/pixels/PixelMemory.h"

#include <algorithm>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>
#include <utility>

#include "Platform/system/PlatformError.h"

namespace veltrane::platform {

namespace {
constexpr std::size_t hugePage = std::size_t{2} << 20;
// Below this the heap's own zeroing is cheap and keeps small buffers together.
constexpr std::size_t mappingThreshold = std::size_t{1} << 20;
} // namespace

PixelMemory::PixelMemory(std::size_t size) : size_(size)
{
    if (size < mappingThreshold) {
        data_ = static_cast<std::uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
        if (!data_)
            throw PlatformError(PlatformError::Kind::outOfMemory, "Pixel memory could not be allocated.");
        return;
    }
    // Over-map by one huge page so that the block can start on a huge-page boundary.
    if (size > SIZE_MAX - 2 * hugePage)
        throw PlatformError(PlatformError::Kind::outOfMemory, "Pixel memory could not be allocated.");
    mappingSize_ = (size + hugePage - 1) / hugePage * hugePage + hugePage;
    void* mapping = ::mmap(nullptr, mappingSize_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        throw PlatformError(PlatformError::Kind::outOfMemory, "Pixel memory could not be allocated.");
    mapping_ = mapping;
    const auto address = reinterpret_cast<std::uintptr_t>(mapping);
    const std::uintptr_t aligned = (address + hugePage - 1) / hugePage * hugePage;
    data_ = reinterpret_cast<std::uint8_t*>(aligned);
    // Advice only: without transparent huge pages the memory is still good. The
    // last part short of a huge page keeps small pages, so an image holds its own
    // size and not up to 2 MiB more.
    if (const std::size_t whole = size / hugePage * hugePage; whole > 0)
        ::madvise(data_, whole, MADV_HUGEPAGE);
}

PixelMemory::~PixelMemory() { release(); }

PixelMemory::PixelMemory(PixelMemory&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, nullptr)), mappingSize_(std::exchange(other.mappingSize_, 0))
{
}

PixelMemory& PixelMemory::operator=(PixelMemory&& other) noexcept
{
    if (this != &other) {
        release();
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        mapping_ = std::exchange(other.mapping_, nullptr);
        mappingSize_ = std::exchange(other.mappingSize_, 0);
    }
    return *this;
}

void PixelMemory::release() noexcept
{
    if (mapping_)
        ::munmap(mapping_, mappingSize_);
    else
        std::free(data_);
    data_ = nullptr;
    mapping_ = nullptr;
    size_ = 0;
    mappingSize_ = 0;
}

} // namespace veltrane::platform
