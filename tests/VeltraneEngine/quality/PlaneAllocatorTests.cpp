#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <stop_token>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/quality/PlaneAllocator.h"

using namespace veltrane;

namespace {

constexpr std::size_t block = std::size_t{4} << 20;

} // namespace

// Kept blocks are handed out again only at their exact size, and never more than
// the limit is kept, however many blocks a thread frees.
TEST(PlaneBlockCache, KeepsWithinTheLimitAndReturnsOnlyExactSizes)
{
    std::thread([] {
        std::vector<void*> kept;
        std::size_t total = 0;
        while (true) {
            void* data = std::malloc(16);
            if (!PlaneBlockCache::keep(data, block)) {
                std::free(data);
                break;
            }
            kept.push_back(data);
            total += block;
        }
        EXPECT_EQ(total, PlaneBlockCache::limit / block * block);
        EXPECT_EQ(PlaneBlockCache::take(block * 2), nullptr);
        void* again = PlaneBlockCache::take(block);
        ASSERT_NE(again, nullptr);
        EXPECT_NE(std::find(kept.begin(), kept.end(), again), kept.end());
        // Taking one makes room for one.
        EXPECT_TRUE(PlaneBlockCache::keep(again, block));
        void* extra = std::malloc(16);
        EXPECT_FALSE(PlaneBlockCache::keep(extra, block));
        std::free(extra);
    }).join(); // the thread's kept blocks are freed as it ends
}

// A plane freed and made again at its size reuses the block: the allocator keeps
// and takes blocks at the same rounded size.
TEST(PlaneBlockCache, PlaneVectorsOfOneSizeShareTheirBlock)
{
    std::thread([] {
        const std::size_t count = (std::size_t{3} << 20) + 5;
        const void* first = nullptr;
        {
            const PlaneVector<std::uint8_t> plane(count);
            first = plane.data();
        }
        const PlaneVector<std::uint8_t> again(count);
        EXPECT_EQ(again.data(), first);
        const PlaneVector<float> other(count);
        EXPECT_NE(static_cast<const void*>(other.data()), first);
    }).join();
}

// Released blocks go back to the system: none is handed out again, and the whole
// limit can be kept afresh.
TEST(PlaneBlockCache, ReleaseFreesEveryKeptBlock)
{
    std::thread([] {
        ASSERT_TRUE(PlaneBlockCache::keep(std::malloc(16), block));
        ASSERT_TRUE(PlaneBlockCache::keep(std::malloc(16), block * 2));
        PlaneBlockCache::release();
        EXPECT_EQ(PlaneBlockCache::take(block), nullptr);
        EXPECT_EQ(PlaneBlockCache::take(block * 2), nullptr);
        EXPECT_TRUE(PlaneBlockCache::keep(std::malloc(16), PlaneBlockCache::limit));
        PlaneBlockCache::release();
    }).join();
}

// Once the task is asked to stop, a large block is not backed (which can take
// long with memory short): making it ends cancelled. Small blocks, and blocks
// kept from an earlier plane, cost nothing to make and are still handed out.
TEST(PlaneAllocator, ALargeBlockAskedForAfterAStopEndsCancelled)
{
    std::thread([] {
        const std::size_t count = std::size_t{24} << 20;
        {
            const PlaneVector<std::uint8_t> kept(count);
        }
        std::stop_source stop;
        stop.request_stop();
        const Cancellation::Scope scope(stop.get_token());
        EXPECT_NO_THROW((void)PlaneVector<std::uint8_t>(count));
        EXPECT_NO_THROW((void)PlaneVector<std::uint8_t>(1000));
        try {
            const PlaneVector<double> plane(count);
            ADD_FAILURE();
        } catch (const EngineError& error) {
            EXPECT_EQ(error, EngineError(EngineError::Category::cancelled, "The operation was cancelled."));
        }
    }).join();
}
