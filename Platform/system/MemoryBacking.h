#pragma once
// Fresh heap memory backed in one go before it is filled: a large buffer that a
// read or a copy is about to fill faults once per page otherwise. The pixel code
// finds the same function through PixelMemory.h.

#include <cstddef>

namespace veltrane::platform {

// Populates [data, data + size) for writing (MADV_POPULATE_WRITE), asking for
// huge pages where whole 2 MiB pages fit; the contents stay as they are.
void populateForWriting(void* data, std::size_t size) noexcept;

// Makes every heap block of 1 MiB or more a mapping of its own, given back to
// the system when it is freed, for the rest of the process. glibc otherwise
// raises its mapping threshold after each large free, and later pixel buffers
// come from the threads' arenas and stay there once freed: an export that ran
// one conversion at a time on eight threads held the working memory of several,
// beyond what its memory budget admitted.
void returnLargeBlocksWhenFreed() noexcept;

} // namespace veltrane::platform
