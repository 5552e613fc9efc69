/*
 * Builds the storage behind shared text: a counted header with its characters right after it, in
 * one allocation. Writer packs short texts into a common block, while constant() points at
 * characters it does not own.
 */
#include "VeltraneApplicationServices/planning/SharedText.h"

#include <cstring>
#include <new>
#include <utility>

namespace veltrane {

SharedText SharedText::unwritten(std::size_t size)
{
    SharedText text;
    // Empty text has no buffer at all.
    if (size == 0)
        return text;
    // The count and the characters in one allocation.
    void* memory = ::operator new(sizeof(Buffer) + size);
    text.buffer_ = new (memory) Buffer;
    text.data_ = reinterpret_cast<char*>(text.buffer_ + 1);
    text.size_ = size;
    return text;
}

SharedText::SharedText(std::string_view text) : SharedText(unwritten(text.size()))
{
    if (!text.empty())
        std::memcpy(const_cast<char*>(data_), text.data(), text.size());
}

SharedText SharedText::Writer::write(std::string_view text)
{
    if (text.empty())
        return SharedText();
    // A longer text gets its own allocation, which caps the waste when a block is replaced. With
    // 1000-byte blocks, a 200-byte text that finds 150 left abandons only those 150.
    if (text.size() > blockSize_ / 4)
        return SharedText(text);
    if (!block_.buffer_ || block_.size_ - used_ < text.size()) {
        block_ = unwritten(blockSize_);
        used_ = 0;
    }
    // Bytes past those already given out: no text being read elsewhere covers them.
    std::memcpy(const_cast<char*>(block_.data_) + used_, text.data(), text.size());
    SharedText written = block_.part(used_, text.size());
    used_ += text.size();
    return written;
}

SharedText SharedText::constant(std::string_view text) noexcept
{
    SharedText constant;
    if (!text.empty()) {
        // No copy and no buffer: the characters must outlive every use of this text.
        constant.data_ = text.data();
        constant.size_ = text.size();
    }
    return constant;
}

void SharedText::destroy(Buffer* buffer) noexcept
{
    // The header was placed by hand into raw memory, so it is destroyed and freed in two steps;
    // the characters go with it.
    buffer->~Buffer();
    ::operator delete(buffer);
}

} // namespace veltrane
