#include "Platform/system/MemoryBacking.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

namespace veltrane::platform {

namespace {
constexpr std::size_t hugePage = std::size_t{2} << 20;
const std::size_t pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
std::atomic<bool> thresholdsFixed{false};
} // namespace

void preferHugePages(void* data, std::size_t size) noexcept
{
    const auto address = reinterpret_cast<std::uintptr_t>(data);
    if (!data || size > UINTPTR_MAX - address)
        return;
    const std::uintptr_t first = (address + hugePage - 1) / hugePage * hugePage;
    const std::uintptr_t end = (address + size) / hugePage * hugePage;
    if (first < end)
        ::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void populateForWriting(void* data, std::size_t size) noexcept
{
    const auto address = reinterpret_cast<std::uintptr_t>(data);
    if (!data || size > UINTPTR_MAX - address)
        return;
    preferHugePages(data, size);
    const std::uintptr_t pageFirst = address / pageSize * pageSize;
    const std::uintptr_t pageEnd = (address + size + pageSize - 1) / pageSize * pageSize;
    ::madvise(reinterpret_cast<void*>(pageFirst), pageEnd - pageFirst, MADV_POPULATE_WRITE);
}

void keepFreedBlocksUntilReturned() noexcept
{
    static std::once_flag once;
    // Setting either also ends glibc's adjustment of both after each free.
    std::call_once(once, [] {
        (void)::mallopt(M_MMAP_THRESHOLD, static_cast<int>(heapThresholds::ownMappingFrom));
        (void)::mallopt(M_TRIM_THRESHOLD, static_cast<int>(heapThresholds::freeTopKept));
        thresholdsFixed.store(true, std::memory_order_release);
    });
}

HeapRoom::HeapRoom(std::size_t size) noexcept
{
    // Below the fixed mapping threshold the block comes from the heap; with
    // glibc's own thresholds it would be a mapping of its own, gone when freed.
    if (size == 0 || size >= heapThresholds::ownMappingFrom || !thresholdsFixed.load(std::memory_order_acquire))
        return;
    void* block = std::malloc(size);
    if (!block)
        return;
    // A block past the room's end keeps the freed room from joining the free
    // end of the heap, which the trim threshold would hand back at once. As
    // large as the room, it is carved from the heap's end rather than from the
    // small free blocks below, and never written, so it takes no memory but
    // its header's page. Should one come from a free block all the same, it is
    // kept too and another is tried.
    const auto* end = static_cast<std::uint8_t*>(block) + size;
    for (void*& fence : fences_) {
        fence = std::malloc(size);
        if (!fence)
            break;
        if (static_cast<std::uint8_t*>(fence) >= end) {
            populateForWriting(block, size);
            made_ = true;
            break;
        }
    }
    std::free(block);
}

HeapRoom::~HeapRoom()
{
    for (void* fence : fences_)
        std::free(fence);
}

void returnFreedHeapMemory() noexcept { (void)::malloc_trim(0); }

} // namespace veltrane::platform
