// Large heap blocks go back to the system when freed, also on a worker thread
// after an earlier large block was freed (when glibc would otherwise keep them).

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

TEST(MemoryBacking, LargeBlocksGoBackToTheSystemWhenFreed)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator replaces the system's";
#endif
    veltrane::platform::returnLargeBlocksWhenFreed();
    std::int64_t kept = 0;
    // On a worker, as a conversion runs: after a larger block was freed glibc
    // would carve the next ones from the thread's arena, and a small allocation
    // made meanwhile (a row, a string) keeps each hole from being trimmed.
    std::thread([&] {
        const std::int64_t before = anonymousResidentBytes();
        std::vector<std::unique_ptr<char[]>> small;
        for (const std::size_t megabytes : {16, 8, 8, 8, 8}) {
            const std::size_t bytes = megabytes << 20;
            auto* block = static_cast<char*>(std::malloc(bytes));
            ASSERT_NE(block, nullptr);
            std::memset(block, 1, bytes);
            small.push_back(std::make_unique<char[]>(64));
            std::free(block);
        }
        kept = anonymousResidentBytes() - before;
    }).join();
    EXPECT_LT(kept, std::int64_t{4} << 20);
}
