/*
 * Puts header and payload in one raw allocation, so destroying a block must end the header's life
 * before freeing the memory.
 */
#include "VeltraneApplicationServices/planning/CountedBlock.h"

#include <new>

namespace veltrane {

CountedBlock CountedBlock::allocate(std::size_t size)
{
    CountedBlock block;
    void* memory = ::operator new(sizeof(Header) + size);
    block.header_ = new (memory) Header;
    return block;
}

void CountedBlock::destroy(Header* header) noexcept
{
    header->~Header();
    ::operator delete(header);
}

} // namespace veltrane
