#pragma once
// Fresh heap memory backed in one go before it is filled: a large buffer that a
// read or a copy is about to fill faults once per page otherwise. The pixel code
// finds the same function through PixelMemory.h. And freed heap memory kept for
// reuse while a piece of work runs, then given back when it ends.

#include <array>
#include <cstddef>

namespace veltrane::platform {

// Populates [data, data + size) for writing (MADV_POPULATE_WRITE), asking for
// huge pages where whole 2 MiB pages fit; the contents stay as they are.
void populateForWriting(void* data, std::size_t size) noexcept;
// Asks for huge pages where whole 2 MiB pages fit in [data, data + size),
// backing nothing yet: for a buffer filled piece by piece, whose pieces are
// each too small to hold a huge page of their own.
void preferHugePages(void* data, std::size_t size) noexcept;

namespace heapThresholds {
// Blocks from this size up are mappings of their own, given back when freed:
// glibc's largest choice, and a whole 12-megapixel plane.
inline constexpr std::size_t ownMappingFrom = std::size_t{32} << 20;
// Free memory at the end of an arena beyond this goes back when a block is freed.
inline constexpr std::size_t freeTopKept = std::size_t{1} << 20;
} // namespace heapThresholds

// Fixes glibc's thresholds at the values above, for the rest of the process.
// Blocks below the mapping threshold come from the threads' arenas, and once
// freed inside an arena they stay there for the next block of their size: the
// search's candidates, one after another, take the blocks the one before freed
// without a page fault each. Left to itself, glibc would raise the threshold
// after each large free and keep up to twice that at every arena's end, which
// nothing but a free of its own there gives back; with a mapping threshold of
// 1 MiB instead, every candidate's buffers were fresh mappings. What the arenas
// keep goes back with returnFreedHeapMemory.
void keepFreedBlocksUntilReturned() noexcept;

// Backed room in the calling thread's heap for the blocks allocated while it
// lives: a block of `size` bytes is taken, populated in one call and freed
// again below an untouched block that keeps it from the heap's end, so that the
// many blocks a library such as an encoder allocates next are carved from
// pages already there instead of faulting one page at a time. Does nothing
// unless keepFreedBlocksUntilReturned() has fixed the thresholds and the
// block lies below them, or when the heap places the blocks otherwise. What
// it leaves free goes back with returnFreedHeapMemory.
class HeapRoom {
public:
    explicit HeapRoom(std::size_t size) noexcept;
    ~HeapRoom();
    HeapRoom(const HeapRoom&) = delete;
    HeapRoom& operator=(const HeapRoom&) = delete;

    // Whether the room was made.
    [[nodiscard]] bool made() const noexcept { return made_; }

private:
    std::array<void*, 2> fences_{};
    bool made_ = false;
};

// Gives the free pages inside every arena back to the system. Called when a
// piece of work that a memory budget admitted has freed its memory, before the
// budget admits the next, so that what the budget counts is what the process
// holds. Walks every arena: once per piece of work, not for every free.
void returnFreedHeapMemory() noexcept;

} // namespace veltrane::platform
