/*
 * Reads encoded images and brings them into a pixel layout the screen can take. decodeFile checks
 * and reads a file, then hands its bytes to decode, which runs the shared decoder and passes the
 * result to forDisplay. Failures of reading and converting are translated into EngineError on the
 * way, so callers deal with one kind of error. FileVersion gives callers a value by which to tell
 * later whether a path still holds the same content.
 */
#include "VeltraneDirect/workspace/DisplayImage.h"

#include <sys/stat.h>

#include <cerrno>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/ImageSource.h"
#include "Platform/pixels/PixelConverter.h"
#include "Platform/system/PlatformError.h"
#include "Platform/system/RegularFile.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"

namespace veltrane::direct {

namespace {

using Category = EngineError::Category;

// Built at the first call and shared by the threads that decode; the language makes the
// initialisation of a local static happen once even when two of them arrive together.
const ImageDecoder& decoder()
{
    static const ImageDecoder shared{ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>())};
    return shared;
}

platform::PixelFormat displayFormat(bool alpha)
{
    platform::PixelFormat format;
    format.bitsPerComponent = 8;
    format.bitsPerPixel = 32;
    format.colourSpace = platform::ColourSpace::sRGB();
    format.bitmapInfo.alphaInfo = alpha ? platform::AlphaInfo::premultipliedLast : platform::AlphaInfo::noneSkipLast;
    return format;
}

// The same as displayFormat(false) but without the unused fourth byte, so 24 bits a pixel instead
// of 32.
platform::PixelFormat packedRGB()
{
    platform::PixelFormat format = displayFormat(false);
    format.bitsPerPixel = 24;
    format.bitmapInfo.alphaInfo = platform::AlphaInfo::none;
    return format;
}

DisplayImage forDisplay(DecodedImage decoded)
{
    const platform::PixelFormat format = displayFormat(decoded.hasAlpha());
    // An image whose format cannot be described gives no value here, which equals neither format
    // below, so it goes on to the conversion.
    const std::optional<platform::PixelFormat> own = platform::PixelFormat::of(decoded.image);
    // 8-bit sRGB R G B, the common case of JPEG and PNG, is shown as decoded:
    // a copy into a fresh buffer would cost several times the decode itself.
    if (own == format || own == packedRGB()) {
        return DisplayImage{std::move(decoded.image)};
    }
    try {
        // The callback lets a cancelled request stop during a long conversion.
        return DisplayImage{
            platform::PixelConverter::convertImage(decoded.image, format, [] { Cancellation::check(); })};
    } catch (const platform::PlatformError& error) {
        throw EngineError(Category::unsupportedFormat, "The image cannot be converted for display.",
                          {{"reason", error.what()}});
    }
}

[[noreturn]] void refuse(Category category, const char* message, const std::filesystem::path& path)
{
    throw EngineError(category, message, {{"path", path.string()}});
}

[[noreturn]] void failRead(int error, const std::filesystem::path& path)
{
    // EACCES and EPERM become permissionDenied; other codes, such as ENOENT for a missing file,
    // become invalidInput.
    throw EngineError(error == EACCES || error == EPERM ? Category::permissionDenied : Category::invalidInput,
                      "The file could not be read.", {{"path", path.string()}, {"errno", std::to_string(error)}});
}

} // namespace

FileVersion FileVersion::of(const struct ::stat& status)
{
    // The seconds are widened to 64 bits before the multiplication. 2 s and 5 ns give
    // 2,000,000,005, so two writes within one second can still be told apart.
    return FileVersion{FileIdentity::of(status), static_cast<std::int64_t>(status.st_size),
                       static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

std::optional<FileVersion> FileVersion::at(const std::filesystem::path& path)
{
    struct stat status { };
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return of(status);
}

DisplayImage DisplayImage::decode(std::shared_ptr<const std::vector<std::uint8_t>> bytes, const std::string& name)
{
    Cancellation::check();
    return forDisplay(
        decoder().decode(std::move(bytes), name, ResourceLimits::defaults(), OrientationPolicy::normalize));
}

DisplayImage DisplayImage::decodeFile(const std::filesystem::path& path, FileVersion* version)
{
    Cancellation::check();
    using platform::RegularFile;
    // No encoded image is larger than the largest decoded size it may have; a
    // file that grows while it is read is cut at that size and then refused.
    const auto limit = static_cast<std::size_t>(ResourceLimits::defaults().maxDecodedBytes);
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    try {
        RegularFile file(path);
        // Filled in before the content is read, so a write during the read can show up as a
        // difference from a later FileVersion::at.
        if (version != nullptr) {
            *version = FileVersion::of(file.status());
        }
        if (file.status().st_size > static_cast<off_t>(limit)) {
            refuse(Category::resourceLimitExceeded, displayImageMessage::tooLarge, path);
        }
        // Refuse a file that is no image before reading the rest of it.
        bytes->resize(platform::ImageSource::sniffLength);
        // Cut to the number of bytes that arrived, so a file shorter than sniffLength leaves no
        // zero padding behind its data.
        bytes->resize(file.read(bytes->data(), bytes->size()));
        // An empty file has no type to test and passes on; decode has to deal with it.
        if (!bytes->empty() && !platform::ImageSource::typeIdentifierOf(*bytes)) {
            throw EngineError(Category::invalidInput, "Source is not a recognised image.", {{"path", path.string()}});
        }
        file.readRestInto(*bytes, limit, [] { Cancellation::check(); });
    } catch (const RegularFile::Failure& failure) {
        // refuse does not return, so these cases cannot fall through into one another. The two
        // that break go on to failRead with the error number of the failure.
        switch (failure.reason()) {
        case RegularFile::Failure::Reason::notRegular:
            refuse(Category::invalidInput, displayImageMessage::notRegularFile, path);
        case RegularFile::Failure::Reason::tooLarge:
            refuse(Category::resourceLimitExceeded, displayImageMessage::tooLarge, path);
        case RegularFile::Failure::Reason::cannotOpen:
        case RegularFile::Failure::Reason::cannotRead:
            break;
        }
        failRead(failure.errnoValue(), path);
    } catch (const std::bad_alloc&) {
        // Covers the buffer for the file's bytes; an allocation that fails while decoding is
        // outside this try block and reaches the caller as it is.
        refuse(Category::resourceLimitExceeded, displayImageMessage::tooLarge, path);
    }
    return decode(std::move(bytes), path.filename().string());
}

} // namespace veltrane::direct
