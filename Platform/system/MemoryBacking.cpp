#include "Platform/system/MemoryBacking.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>

namespace veltrane::platform {

namespace {
constexpr std::size_t hugePage = std::size_t{2} << 20;
const std::size_t pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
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
    });
}

void returnFreedHeapMemory() noexcept { (void)::malloc_trim(0); }

} // namespace veltrane::platform
