// Freed heap blocks stay for reuse, then go back to the system when returned,
// also those a worker thread's arena holds beneath a live block and at its end.

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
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

namespace {

// Minor page faults the calling thread has taken so far.
long threadMinorFaults()
{
    rusage usage{};
    ::getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

} // namespace

// As an encoder allocates under a room: many blocks of token-page size, each
// written at once. Inside the room they take no page fault of their own, on
// the main thread's heap and on a worker's arena alike, where outside it each
// faults; a room as large as the mapping threshold, or of no size, is not made.
TEST(MemoryBacking, BlocksAllocatedInsideAHeapRoomFindTheirPagesBacked)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator replaces the system's";
#endif
    using veltrane::platform::HeapRoom;
    veltrane::platform::keepFreedBlocksUntilReturned();
    EXPECT_FALSE(HeapRoom(0).made());
    EXPECT_FALSE(HeapRoom(veltrane::platform::heapThresholds::ownMappingFrom).made());

    constexpr std::size_t blockBytes = 16 << 10;
    constexpr int blocks = 256; // 4 MiB: 1024 pages
    const auto allocateAndWrite = [](bool inRoom) {
        std::optional<HeapRoom> room;
        if (inRoom) {
            room.emplace(std::size_t{8} << 20);
            EXPECT_TRUE(room->made());
        }
        std::vector<void*> held;
        const long before = threadMinorFaults();
        for (int i = 0; i < blocks; ++i) {
            held.push_back(std::malloc(blockBytes));
            std::memset(held.back(), 1, blockBytes);
        }
        const long faults = threadMinorFaults() - before;
        for (void* block : held)
            std::free(block);
        return faults;
    };
    for (const bool onWorker : {false, true}) {
        SCOPED_TRACE(onWorker ? "worker thread" : "main thread");
        long outside = 0, inside = 0;
        // The room first: blocks freed before it, their pages returned, would
        // be taken before it for the best fit, and fault again.
        const auto run = [&] {
            inside = allocateAndWrite(true);
            veltrane::platform::returnFreedHeapMemory();
            outside = allocateAndWrite(false);
            veltrane::platform::returnFreedHeapMemory();
        };
        if (onWorker)
            std::thread(run).join();
        else
            run();
        EXPECT_GT(outside, blocks) << "fresh blocks fault page by page";
        EXPECT_LT(inside, blocks / 16);
    }
}
