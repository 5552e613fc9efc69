/*
 * Checks that a pixel buffer starts zeroed, can be written over its full length and passes its
 * block on when moved, and that preparing memory for writing leaves its bytes as they were.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Platform/pixels/PixelMemory.h"

using veltrane::platform::PixelMemory;

TEST(PixelMemory, ZeroFilledWritableAndMovable)
{
    // Heap-sized, exactly the mapping threshold, and a mapped block that is not a whole number of huge pages.
    for (std::size_t size : {std::size_t{0}, std::size_t{100}, std::size_t{1} << 20, (std::size_t{5} << 20) + 3}) {
        // Even a buffer of size 0 has a non-null data(); null is what a moved-from buffer shows.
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

        // The target already owns 16 bytes, so the assignment has to replace a live block, not
        // just fill an empty object.
        PixelMemory assigned(16);
        assigned = std::move(moved);
        EXPECT_EQ(assigned.data(), bytes);
        // With size 0 there is no last byte, and size - 1 would wrap around.
        if (size > 0) {
            EXPECT_EQ(assigned.data()[size - 1], 0xA5);
        }
    }
}

TEST(PixelMemory, PopulatingForWritingKeepsContents)
{
    std::vector<std::uint8_t> bytes(std::size_t{6} << 20, 0x5A);
    // The range starts at an odd address, so its first page also holds a byte outside it.
    veltrane::platform::populateForWriting(bytes.data() + 1, bytes.size() - 1);
    veltrane::platform::populateForWriting(bytes.data(), 100); // no whole huge page inside: nothing to do
    veltrane::platform::populateForWriting(nullptr, 1000);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0x5A; }));
}
