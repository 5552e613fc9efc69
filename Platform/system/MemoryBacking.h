#pragma once
// Fresh heap memory backed in one go before it is filled: a large buffer that a
// read or a copy is about to fill faults once per page otherwise. The pixel code
// finds the same function through PixelMemory.h.

#include <cstddef>

namespace veltrane::platform {

// Populates [data, data + size) for writing (MADV_POPULATE_WRITE), asking for
// huge pages where whole 2 MiB pages fit; the contents stay as they are.
void populateForWriting(void* data, std::size_t size) noexcept;

} // namespace veltrane::platform
