// Freed heap blocks stay for reuse, then go back to the system when returned,
// also those a worker thread's arena holds beneath a live block and at its end.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include "Platform/system/MemoryBacking.h"

namespace {

// The process's resident pages that no file backs, in bytes.
std::int64_t anonymousResidentBytes()
{
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0, shared = 0;
    statm >> size >> resident >> shared;
    return (resident - shared) * ::sysconf(_SC_PAGESIZE);
}

} // namespace

TEST(MemoryBacking, FreedBlocksStayForReuseUntilReturned)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator replaces the system's";
#endif
    veltrane::platform::keepFreedBlocksUntilReturned();
    std::int64_t keptBeforeReturn = 0;
    std::int64_t keptAfterReturn = 0;
    // On a worker, as a conversion runs: blocks of a candidate's sizes from the
    // thread's arena, and a small allocation made meanwhile (a row, a string)
    // above each; the last freed block lies at the arena's end.
    std::thread([&] {
        const std::int64_t before = anonymousResidentBytes();
        std::vector<std::unique_ptr<char[]>> small;
        for (const std::size_t megabytes : {16, 8, 12, 8, 10, 20}) {
            const std::size_t bytes = megabytes << 20;
            auto* block = static_cast<char*>(std::malloc(bytes));
            ASSERT_NE(block, nullptr);
            std::memset(block, 1, bytes);
            if (megabytes != 20)
                small.push_back(std::make_unique<char[]>(64));
            std::free(block);
        }
        keptBeforeReturn = anonymousResidentBytes() - before;
        veltrane::platform::returnFreedHeapMemory();
        keptAfterReturn = anonymousResidentBytes() - before;
    }).join();
    // Kept for reuse, not a fresh mapping per block, until returned.
    EXPECT_GE(keptBeforeReturn, std::int64_t{8} << 20);
    EXPECT_LT(keptAfterReturn, std::int64_t{4} << 20);
}
