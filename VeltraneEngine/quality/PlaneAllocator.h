#pragma once
// The allocator of the measurement's planes. Large blocks are backed up front,
// 8 MiB a call, with huge pages where they fit, instead of a page fault per
// 4 KiB on first touch; elements are left uninitialised (every plane is written
// whole before it is read), so no pass zeroes what the next pass overwrites.
// Backing polls cancellation between calls: with memory short, backing one
// 24-megapixel plane takes the better part of a second, too long to leave a
// Cancel unheard. So allocating throws EngineError(cancelled) once the current
// task has been asked to stop.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include "Platform/pixels/PixelMemory.h"
#include "VeltraneEngine/foundation/Cancellation.h"

namespace veltrane {

// Large plane blocks freed on a thread, kept for that thread's next measurement:
// a search measures candidate after candidate of one size, and fresh memory is
// zeroed by the kernel page by page, which on eight measuring threads at once
// costs more than the measurements (memory bandwidth). Bounded per thread; the
// blocks go back to the system when the thread ends.
class PlaneBlockCache {
public:
    static constexpr std::size_t limit = std::size_t{256} << 20;

    // A kept block of exactly this many bytes, or null.
    static void* take(std::size_t bytes) noexcept
    {
        std::vector<Block>& blocks = local().blocks;
        for (std::size_t i = blocks.size(); i-- > 0;)
            if (blocks[i].bytes == bytes) {
                void* data = blocks[i].data;
                local().total -= bytes;
                blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
                return data;
            }
        return nullptr;
    }

    // Keeps the block unless that passes the limit; false leaves it to the caller.
    static bool keep(void* data, std::size_t bytes) noexcept
    {
        Cache& cache = local();
        if (bytes > limit - cache.total)
            return false;
        try {
            cache.blocks.push_back(Block{data, bytes});
        } catch (const std::bad_alloc&) {
            return false;
        }
        cache.total += bytes;
        return true;
    }

    // Frees every block this thread keeps: for a caller about to need its memory
    // for something else (a search encoding its next candidate).
    static void release() noexcept
    {
        Cache& cache = local();
        for (const Block& block : cache.blocks)
            std::free(block.data);
        cache.blocks.clear();
        cache.total = 0;
    }

private:
    struct Block {
        void* data;
        std::size_t bytes;
    };
    struct Cache {
        std::vector<Block> blocks;
        std::size_t total = 0;
        Cache() = default;
        Cache(const Cache&) = delete;
        Cache& operator=(const Cache&) = delete;
        ~Cache()
        {
            for (const Block& block : blocks)
                std::free(block.data);
        }
    };
    static Cache& local() noexcept
    {
        thread_local Cache cache;
        return cache;
    }
};

template <typename T> struct PlaneAllocator {
    using value_type = T;
    static constexpr std::size_t largeBlock = std::size_t{1} << 20;
    static constexpr std::size_t hugePage = std::size_t{2} << 20;
    static constexpr std::size_t backedAtOnce = 4 * hugePage;

    PlaneAllocator() noexcept = default;
    template <typename U> PlaneAllocator(const PlaneAllocator<U>&) noexcept { }

    T* allocate(std::size_t count)
    {
        if (count > (static_cast<std::size_t>(PTRDIFF_MAX) - hugePage) / sizeof(T))
            throw std::bad_alloc();
        const std::size_t bytes = count * sizeof(T);
        if (bytes < largeBlock)
            return std::allocator<T>().allocate(count);
        const std::size_t blockBytes = (bytes + hugePage - 1) / hugePage * hugePage;
        if (void* kept = PlaneBlockCache::take(blockBytes))
            return static_cast<T*>(kept);
        void* block = std::aligned_alloc(hugePage, blockBytes);
        if (!block)
            throw std::bad_alloc();
        try {
            for (std::size_t done = 0; done < bytes; done += backedAtOnce) {
                Cancellation::check();
                platform::populateForWriting(static_cast<std::uint8_t*>(block) + done,
                                             std::min(backedAtOnce, bytes - done));
            }
        } catch (...) {
            std::free(block);
            throw;
        }
        return static_cast<T*>(block);
    }

    void deallocate(T* block, std::size_t count) noexcept
    {
        const std::size_t bytes = count * sizeof(T);
        if (bytes < largeBlock)
            std::allocator<T>().deallocate(block, count);
        else if (!PlaneBlockCache::keep(block, (bytes + hugePage - 1) / hugePage * hugePage))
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
