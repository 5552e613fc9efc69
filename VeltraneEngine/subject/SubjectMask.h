#pragma once
// An approved subject mask: one 8-bit coverage value per pixel of the analysed
// image, identified by the SHA-256 of those bytes. Masks are held as PNG and
// reloaded from it; the reload proves by the digest that the mask is the one
// that was approved.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneEngine/foundation/PixelSize.h"
#include "VeltraneEngine/requests/SubjectMaskReference.h"

namespace veltrane {

class SubjectMask {
public:
    static constexpr std::string_view sizeMismatchMessage = "The subject mask does not match the image size.";
    static constexpr std::string_view notWrappedMessage = "The subject mask could not be wrapped as an image.";
    static constexpr std::string_view notStoredMessage = "The subject mask could not be stored.";
    static constexpr std::string_view storedSizeMismatchMessage =
        "The stored subject mask does not match the image size.";
    static constexpr std::string_view storedUnreadableMessage = "The stored subject mask could not be read.";
    static constexpr std::string_view changedMessage = "The stored subject mask has changed since it was approved.";

    // Validates and digests. Throws the invalidMask refusal error with the size
    // message when a side is below 1 or the bytes are not width × height.
    SubjectMask(PixelSize size, std::vector<std::uint8_t> bytes);

    // Rebuilds a mask from its PNG and proves it is the approved one. Throws the
    // invalidMask refusal error: the stored-size message when the bytes are no
    // PNG or its size differs, the unreadable message when its samples cannot be
    // brought to grey, the changed message when the digest differs.
    static SubjectMask fromPNG(std::span<const std::uint8_t> png, PixelSize size, std::string_view expectedSHA256);

    const PixelSize& size() const noexcept { return size_; }
    // Rows from the top, width bytes each, nothing between them; 0 background, 255 subject.
    std::span<const std::uint8_t> bytes() const noexcept { return {bytes_.get(), byteCount_}; }
    // 64 lower-case hexadecimal digits.
    const std::string& sha256() const noexcept { return sha256_; }

    // The mask as an 8-bit greyscale PNG of its size, without colour chunks.
    // Throws EngineError(internalFailure) with the wrapping or storing message.
    std::vector<std::uint8_t> pngData() const;

    SubjectMaskReference reference(std::string sourceSHA256) const;

    friend bool operator==(const SubjectMask& a, const SubjectMask& b)
    {
        return a.size_ == b.size_ && a.sha256_ == b.sha256_ &&
               (a.bytes_ == b.bytes_ ||
                std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin(), b.bytes().end()));
    }

private:
    // Over bytes that someone else owns (a decoded image's rows); digests them.
    SubjectMask(PixelSize size, std::shared_ptr<const std::uint8_t> bytes, std::size_t count);

    PixelSize size_;
    // Shared by copies: a mask never changes after it is made.
    std::shared_ptr<const std::uint8_t> bytes_;
    std::size_t byteCount_ = 0;
    std::string sha256_;
};

} // namespace veltrane
