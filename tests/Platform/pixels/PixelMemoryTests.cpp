#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Platform/pixels/PixelMemory.h"

using veltrane::platform::PixelMemory;

TEST(PixelMemory, ZeroFilledWritableAndMovable)
{
    // Heap-sized, exactly the mapping threshold, and a mapped block that is not a whole number of huge pages.
    for (std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{1} << 20, (std::size_t{5} << 20) + 3}) {
        PixelMemory memory(size);
        ASSERT_EQ(memory.size(), size);
        ASSERT_NE(memory.data(), nullptr);
        EXPECT_TRUE(std::all_of(memory.data(), memory.data() + size, [](std::uint8_t b) { return b == 0; })) << size;
        std::fill(memory.data(), memory.data() + size, 0xA5);

        std::uint8_t* const bytes = memory.data();
        PixelMemory moved(std::move(memory));
        EXPECT_EQ(moved.data(), bytes);
        EXPECT_EQ(moved.size(), size);
        EXPECT_EQ(memory.data(), nullptr);
        EXPECT_EQ(memory.size(), 0u);

        PixelMemory assigned(16);
        assigned = std::move(moved);
        EXPECT_EQ(assigned.data(), bytes);
        if (size > 0) {
            EXPECT_EQ(assigned.data()[size - 1], 0xA5);
        }
    }
}

TEST(PixelMemory, BackgroundFaultingNeverDisturbsWhatTheWriterWrites)
{
    using veltrane::platform::BackgroundFaulting;
    // A mapped block and a heap block (the latter unaligned, inside a larger vector);
    // the writer races the faulting thread from the front, as a decoder does.
    const std::size_t size = BackgroundFaulting::threshold * 2 + 12345;
    PixelMemory mapped(size);
    std::vector<std::uint8_t> heap(size + 7);
    for (std::uint8_t* data : {mapped.data(), heap.data() + 7}) {
        {
            const BackgroundFaulting faulting(data, size);
            for (std::size_t i = 0; i < size; i += 4093)
                data[i] = static_cast<std::uint8_t>(i % 251 + 1);
        } // joined here
        for (std::size_t i = 0; i < size; ++i) {
            const std::uint8_t expected = i % 4093 == 0 ? static_cast<std::uint8_t>(i % 251 + 1) : 0;
            if (data[i] != expected)
                FAIL() << "byte " << i << " is " << int(data[i]);
        }
    }
    // Stopping early: destroyed at once, before the thread can have populated everything.
    PixelMemory large(BackgroundFaulting::threshold * 8);
    {
        const BackgroundFaulting faulting(large.data(), large.size());
    }
    EXPECT_EQ(large.data()[large.size() - 1], 0);
}

TEST(PixelMemory, PopulatingForWritingKeepsContents)
{
    std::vector<std::uint8_t> bytes(std::size_t{6} << 20, 0x5A);
    veltrane::platform::populateForWriting(bytes.data() + 1, bytes.size() - 1);
    veltrane::platform::populateForWriting(bytes.data(), 100); // no whole huge page inside: nothing to do
    veltrane::platform::populateForWriting(nullptr, 1000);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0x5A; }));
}
