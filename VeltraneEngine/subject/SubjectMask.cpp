/*
 * Holds a subject mask as immutable bytes with their SHA-256, writes it as PNG and reads it back.
 * Whichever constructor is used, the digest is taken from the bytes the mask will expose. fromPNG
 * checks the size before and after decoding, then either shares the decoded rows or fills a new
 * buffer, and accepts the result when its digest equals the expected one. Apart from cancellation,
 * the errors it handles become invalidMask refusals.
 */
#include "VeltraneEngine/subject/SubjectMask.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/ImageDestination.h"
#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/pixels/PixelConverter.h"
#include "Platform/system/Sha256.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/pixels/PixelConversion.h"
#include "VeltraneEngine/subject/SubjectIsolation.h"

namespace veltrane {

namespace {

using Category = EngineError::Category;

// All refusals in this file go through here, so they share the category and context that
// refusalError sets and differ just in the message.
EngineError invalidMask(std::string_view message)
{
    return subjectIsolation::refusalError(IsolationRefusal::invalidMask, std::string(message));
}

platform::PixelFormat deviceGreyFormat()
{
    platform::PixelFormat format;
    format.bitsPerComponent = 8;
    format.bitsPerPixel = 8;
    format.colourSpace = platform::ColourSpace::deviceGrey();
    return format;
}

// An 8-bit grey image without alpha in the device grey space: its samples are the mask as stored.
bool holdsDeviceGreySamples(const platform::PlatformImage& image)
{
    const auto& space = image.colourSpace();
    if (image.bitsPerComponent() != 8 || image.bitsPerPixel() != 8 || image.alphaInfo() != platform::AlphaInfo::none ||
        image.bitmapInfo().floatComponents || !space || space->model() != platform::ColourModel::monochrome)
        return false;
    // The profiles are compared byte by byte. Grey samples under another profile stand for other
    // tones and must be converted, not taken over as mask values.
    const auto own = space->iccData(), device = platform::ColourSpace::deviceGrey()->iccData();
    return std::equal(own.begin(), own.end(), device.begin(), device.end());
}

} // namespace

SubjectMask::SubjectMask(PixelSize size, std::vector<std::uint8_t> bytes) : size_(size)
{
    const std::optional<std::int64_t> count = size.pixelCount();
    if (!count || bytes.size() != static_cast<std::uint64_t>(*count))
        throw invalidMask(sizeMismatchMessage);
    // Digest and count are taken before the move below, which empties the vector.
    sha256_ = platform::Sha256::hex(std::span<const std::uint8_t>(bytes));
    byteCount_ = bytes.size();
    const auto owner = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
    // An aliasing pointer: it points at the first byte but shares ownership of the whole vector,
    // so copies of the mask keep the bytes alive without duplicating them.
    bytes_ = std::shared_ptr<const std::uint8_t>(owner, owner->data());
}

// Does not check the count. The caller must pass exactly width * height bytes that lie without
// gaps and no longer change, or the digest would stop matching them.
SubjectMask::SubjectMask(PixelSize size, std::shared_ptr<const std::uint8_t> bytes, std::size_t count)
    : size_(size), bytes_(std::move(bytes)), byteCount_(count)
{
    sha256_ = platform::Sha256::hex(this->bytes());
}

std::vector<std::uint8_t> SubjectMask::pngData() const
{
    platform::ImageDestination::Pixels pixels;
    pixels.width = size_.width;
    pixels.height = size_.height;
    pixels.colourChannels = 1;
    pixels.bitDepth = 8;
    // Borrowed, not copied; the mask outlives the write call below.
    pixels.samples = bytes();
    try {
        return platform::ImageDestination::write(platform::typeIdentifier::png, pixels, {}).bytes;
    } catch (const platform::PlatformError& error) {
        // A rejected argument or format means the mask could not be presented as an image; other
        // platform errors and exhausted memory are reported as a failure to store.
        const bool shape = error.kind() == platform::PlatformError::Kind::invalidArgument ||
                           error.kind() == platform::PlatformError::Kind::unsupported;
        throw EngineError(Category::internalFailure, std::string(shape ? notWrappedMessage : notStoredMessage));
    } catch (const std::bad_alloc&) {
        throw EngineError(Category::internalFailure, std::string(notStoredMessage));
    }
}

SubjectMask SubjectMask::fromPNG(std::span<const std::uint8_t> png, PixelSize size, std::string_view expectedSHA256)
{
    // Anything that does not open as an image of the expected size is the size refusal,
    // never a decoder's message.
    const std::optional<std::int64_t> count = size.pixelCount();
    if (!count)
        throw invalidMask(storedSizeMismatchMessage);
    std::optional<platform::PlatformImage> image;
    try {
        // The type is sniffed from the leading bytes. The minimum matters because first() must not
        // be asked for more bytes than the span holds.
        const auto type = platform::ImageSource::typeIdentifierOf(
            png.first(std::min<std::size_t>(png.size(), platform::ImageSource::sniffLength)));
        if (!type)
            throw invalidMask(storedSizeMismatchMessage);
        // Reads the dimensions first, so an image of the wrong size is refused before its pixels
        // are decoded.
        const auto description = platform::platformDecoder::describeFrame0(*type, png);
        if (description.layout.width != size.width || description.layout.height != size.height)
            throw invalidMask(storedSizeMismatchMessage);
        image = platform::platformDecoder::decodeFrame0(*type, png, {});
    } catch (const platform::PlatformError&) {
        throw invalidMask(storedSizeMismatchMessage);
    } catch (const std::bad_alloc&) {
        throw invalidMask(storedSizeMismatchMessage);
    }
    // The decoded image is checked as well, since the code below addresses its rows by the
    // expected size.
    if (image->width() != size.width || image->height() != size.height)
        throw invalidMask(storedSizeMismatchMessage);

    std::optional<SubjectMask> mask;
    // A stride equal to the width means the rows have no padding and already form one block of
    // width * height bytes.
    if (holdsDeviceGreySamples(*image) && image->bytesPerRow() == size.width) {
        // The decoded rows are the mask as stored: digested where they lie.
        const std::shared_ptr<const platform::PixelBuffer>& buffer = image->buffer();
        // Shares ownership of the pixel buffer, so the rows stay valid after the local image is
        // gone.
        mask = SubjectMask(size, std::shared_ptr<const std::uint8_t>(buffer, image->row(0)),
                           static_cast<std::size_t>(*count));
    } else {
        std::vector<std::uint8_t> bytes;
        try {
            bytes.resize(static_cast<std::size_t>(*count));
            if (holdsDeviceGreySamples(*image)) {
                // The rows are padded here. With width 1001 and a stride of 1008, copying 1001
                // bytes per row drops 7 padding bytes that would otherwise shift the mask and
                // change its digest.
                for (std::int64_t y = 0; y < size.height; ++y)
                    std::memcpy(bytes.data() + y * size.width, image->row(y), static_cast<std::size_t>(size.width));
            } else {
                // Another layout is drawn into device grey, colour over black.
                pixelConversion::convertRegion(*image, 0, 0, size.width, size.height, bytes.data(), size.width,
                                               deviceGreyFormat());
            }
        } catch (const EngineError& error) {
            // Cancellation is no verdict on the mask, so it passes through unchanged.
            if (error.category() == Category::cancelled)
                throw;
            throw invalidMask(storedUnreadableMessage);
        } catch (const std::bad_alloc&) {
            throw invalidMask(storedUnreadableMessage);
        }
        // Frees the decoded pixels before the mask is built; the bytes have been copied out by
        // now.
        image.reset();
        mask.emplace(size, std::move(bytes));
    }
    // A plain text comparison: the expected digest must be in lower-case hexadecimal, as sha256()
    // returns it.
    if (mask->sha256() != expectedSHA256)
        throw invalidMask(changedMessage);
    return std::move(*mask);
}

SubjectMaskReference SubjectMask::reference(std::string sourceSHA256) const
{
    return SubjectMaskReference{sha256_, size_, std::move(sourceSHA256)};
}

} // namespace veltrane
