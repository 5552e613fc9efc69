/*
 * Allocates and fills the buffers that shared texts hold. Both the copying constructor and the
 * Writer get raw bytes from unwritten and fill them through a const_cast before handing the text
 * out; an empty text gets no buffer.
 */
#include "VeltraneEngine/foundation/SharedText.h"

#include <cstring>
#include <utility>

namespace veltrane {

SharedText SharedText::unwritten(std::size_t size)
{
    SharedText text;
    if (size == 0)
        return text;
    std::shared_ptr<char[]> buffer = std::make_shared_for_overwrite<char[]>(size);
    const char* start = buffer.get();
    // Shares the array's count but points at its first character; start is read earlier because
    // the move empties buffer.
    text.data_ = std::shared_ptr<const char>(std::move(buffer), start);
    text.size_ = size;
    return text;
}

SharedText::SharedText(std::string_view text) : SharedText(unwritten(text.size()))
{
    if (!text.empty())
        std::memcpy(const_cast<char*>(data_.get()), text.data(), text.size());
}

SharedText SharedText::Writer::write(std::string_view text)
{
    if (text.empty())
        return SharedText();
    // With 16384-byte blocks, a text over 4096 bytes gets its own buffer, so replacing a block
    // wastes less than a quarter of it.
    if (text.size() > blockSize_ / 4)
        return SharedText(text);
    if (!block_.data_ || block_.size_ - used_ < text.size()) {
        block_ = unwritten(blockSize_);
        used_ = 0;
    }
    // Bytes past those already given out: no text being read elsewhere covers them.
    std::memcpy(const_cast<char*>(block_.data_.get()) + used_, text.data(), text.size());
    SharedText written = block_.part(used_, text.size());
    used_ += text.size();
    return written;
}

SharedText SharedText::constant(std::string_view text) noexcept
{
    SharedText constant;
    if (!text.empty()) {
        // Held by no buffer: the text outlives every copy.
        constant.data_ = std::shared_ptr<const char>(std::shared_ptr<const char>(), text.data());
        constant.size_ = text.size();
    }
    return constant;
}

} // namespace veltrane
