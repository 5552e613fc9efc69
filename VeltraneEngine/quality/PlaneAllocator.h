#pragma once
// The allocator of the measurement's planes. Large blocks are backed in one
// call, with huge pages where they fit, instead of a page fault per 4 KiB on
// first touch; elements are left uninitialised (every plane is written whole
// before it is read), so no pass zeroes what the next pass overwrites.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "Platform/pixels/PixelMemory.h"

namespace veltrane {

template <typename T> struct PlaneAllocator {
    using value_type = T;
    static constexpr std::size_t largeBlock = std::size_t{1} << 20;
    static constexpr std::size_t hugePage = std::size_t{2} << 20;

    PlaneAllocator() noexcept = default;
    template <typename U> PlaneAllocator(const PlaneAllocator<U>&) noexcept { }

    T* allocate(std::size_t count)
    {
        if (count > (static_cast<std::size_t>(PTRDIFF_MAX) - hugePage) / sizeof(T))
            throw std::bad_alloc();
        const std::size_t bytes = count * sizeof(T);
        if (bytes < largeBlock)
            return std::allocator<T>().allocate(count);
        void* block = std::aligned_alloc(hugePage, (bytes + hugePage - 1) / hugePage * hugePage);
        if (!block)
            throw std::bad_alloc();
        platform::populateForWriting(block, bytes);
        return static_cast<T*>(block);
    }

    void deallocate(T* block, std::size_t count) noexcept
    {
        if (count * sizeof(T) < largeBlock)
            std::allocator<T>().deallocate(block, count);
        else
            std::free(block);
    }

    // Default-initialised: no zeroing of trivial elements.
    template <typename U> void construct(U* at) noexcept { ::new (static_cast<void*>(at)) U; }
    template <typename U, typename... Arguments> void construct(U* at, Arguments&&... arguments)
    {
        ::new (static_cast<void*>(at)) U(std::forward<Arguments>(arguments)...);
    }

    friend bool operator==(const PlaneAllocator&, const PlaneAllocator&) noexcept { return true; }
};

template <typename T> using PlaneVector = std::vector<T, PlaneAllocator<T>>;

} // namespace veltrane
