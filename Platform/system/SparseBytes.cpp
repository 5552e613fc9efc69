#include "Platform/system/SparseBytes.h"

#include <sys/mman.h>

#include "Platform/system/PlatformError.h"

namespace veltrane::platform {

SparseBytes::SparseBytes(std::size_t size) : size_(size)
{
    // At least one page, so that an empty run still has an address.
    reserved_ = (size / pageSize + 1) * pageSize;
    void* mapped =
        ::mmap(nullptr, reserved_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED)
        throw PlatformError(PlatformError::Kind::outOfMemory, "address space for a sparse copy could not be reserved");
    ::madvise(mapped, reserved_, MADV_NOHUGEPAGE);
    data_ = static_cast<std::uint8_t*>(mapped);
}

SparseBytes::~SparseBytes() { ::munmap(data_, reserved_); }

} // namespace veltrane::platform
