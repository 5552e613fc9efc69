/*
 * Decodes frame 0 in two stages. Opening inspects the bytes, runs the preflight on the inspection,
 * raises a PNG structure fault if there is one and measures the decoder's header layout. The
 * opened frame then goes either to the whole-frame decode, which may turn the pixels upright, or
 * to a row reader over the platform decoder's rows. Both compare what the decoder delivers with
 * the layout recorded at opening, because the limits were applied to that layout. Decoder failures
 * on both paths pass through one mapping, so the same damage reads alike.
 */
#include "VeltraneEngine/sources/ImageDecoder.h"

#include <cstring>
#include <optional>
#include <string>

#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/system/PlatformError.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/CheckedArithmetic.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/sources/FormatIdentification.h"
#include "VeltraneEngine/sources/SourceDamage.h"

namespace veltrane {

namespace {

using Category = EngineError::Category;
using platform::ImageSource;
using platform::PlatformImage;

// Estimates of 2^62 and more cannot be doubled safely and count as overflow.
constexpr std::int64_t doublingLimit = std::int64_t(1) << 62;

// An empty needed stands for a size that could not be worked out; the context then carries the
// word overflow in place of a number. As this does not return, callers may dereference their
// estimate right after the test that leads here.
[[noreturn]] void memoryLimitExceeded(std::int64_t width, std::int64_t height, std::optional<std::int64_t> needed,
                                      const ResourceLimits& limits)
{
    throw EngineError(Category::resourceLimitExceeded, decoderMessage::memoryLimit,
                      {{"pixelWidth", numberText::integer(width)},
                       {"pixelHeight", numberText::integer(height)},
                       {"estimatedWorkingBytes", needed ? numberText::integer(*needed) : std::string("overflow")},
                       {"maxDecodedBytes", numberText::integer(limits.maxDecodedBytes)}});
}

// The decoded-size check on the frame-0 layout: one copy, two when turning.
void checkDecodedSize(const PlatformImage::Layout& layout, bool normalising, const ResourceLimits& limits)
{
    const std::int64_t w = layout.width;
    const std::int64_t h = layout.height;
    const std::int64_t b = layout.bitsPerPixel;
    // Stays empty when a dimension or the pixel size is below 1 or a product overflows, and the
    // last test refuses an empty value like one over the limit.
    std::optional<std::int64_t> needed;
    if (w >= 1 && h >= 1 && b >= 1) {
        // Adding 7 before dividing by 8 rounds up to whole bytes. 1001 pixels of 24 bits are 24024
        // bits, so 3003 bytes; a stated row of 3008 bytes wins over that, and 1000 rows need
        // 3008000 bytes.
        if (auto rowBits = checked::add(checked::multiply(w, b), std::optional<std::int64_t>(7))) {
            const std::int64_t rowBytes = std::max(layout.bytesPerRow, *rowBits / 8);
            needed = checked::multiply(rowBytes, h);
            // The decoded frame is still held while turnUpright fills its own buffer, so both
            // count: 3008000 bytes become 6016000.
            if (needed && normalising)
                needed = checked::multiply(*needed, 2);
        }
    }
    if (!needed || *needed > limits.maxDecodedBytes)
        memoryLimitExceeded(w, h, needed, limits);
}

// --- Turning ---

template <int P> struct Pixel {
    // One assignment of this struct moves a P-byte pixel, with the length fixed at compile time.
    std::uint8_t bytes[P];
};

// Source rows are taken in bands of 64 (cancellation is tested before each band);
// within a band a transposing turn walks the source columns, so each destination
// row receives a run of 64 contiguous pixels while the band's source lines stay in cache.
template <typename Copy>
void turn(const std::uint8_t* source, std::int64_t width, std::int64_t height, std::int64_t sourceRowBytes, int p,
          std::uint8_t* destination, std::int64_t orientation, Copy copy)
{
    // Orientations 5 to 8 exchange rows and columns, so a destination row is as long as the source
    // is high. For a 4 by 3 source of 3-byte pixels the destination rows take 9 bytes under
    // orientation 6 and 12 under orientation 3. They are packed; sourceRowBytes applies to the
    // source alone, whose rows may be padded.
    const bool transposes = orientation >= 5;
    const std::int64_t newWidth = transposes ? height : width;
    const std::int64_t rowBytes = newWidth * p;
    for (std::int64_t y0 = 0; y0 < height; y0 += 64) {
        Cancellation::check();
        const std::int64_t y1 = std::min(height, y0 + 64);
        if (!transposes) {
            for (std::int64_t y = y0; y < y1; ++y) {
                const std::uint8_t* from = source + y * sourceRowBytes;
                // Orientation 2 keeps the row order, while 3 and 4 reverse it: with a height of 3,
                // source row 0 lands in row 2.
                const std::int64_t Y = orientation == 2 ? y : height - 1 - y;
                std::uint8_t* to = destination + Y * rowBytes;
                // A vertical flip keeps the pixels of a row in order, so the row moves in one
                // copy. The length is the packed one, which leaves source padding behind.
                if (orientation == 4) {
                    std::memcpy(to, from, static_cast<std::size_t>(rowBytes));
                    continue;
                }
                // Orientations 2 and 3 mirror each row; together with the reversed row order this
                // makes 3 a half turn.
                for (std::int64_t x = 0; x < width; ++x)
                    copy(to + (width - 1 - x) * p, from + x * p);
            }
            continue;
        }
        // Destination X of row y: y for 5 and 8, H − 1 − y for 6 and 7.
        const bool ascending = orientation == 5 || orientation == 8;
        // Destination Y of column x: x for 5 and 6, W − 1 − x for 7 and 8.
        const bool columnsForward = orientation == 5 || orientation == 6;
        const std::int64_t rows = y1 - y0;
        // The destination column of the band's first source row; later rows go right or left from
        // it by one pixel. With orientation 6 and a 4 by 3 source, row 0 starts at column 2, so
        // pixel (0, 0) goes to the top right corner and rows 1 and 2 fill columns 1 and 0.
        const std::int64_t firstX = ascending ? y0 : height - 1 - y0;
        const std::int64_t step = ascending ? p : -p;
        for (std::int64_t x = 0; x < width; ++x) {
            const std::int64_t Y = columnsForward ? x : width - 1 - x;
            std::uint8_t* to = destination + Y * rowBytes + firstX * p;
            const std::uint8_t* from = source + y0 * sourceRowBytes + x * p;
            // One source column is read downwards, a source row at a time, while the destination
            // stays within a single row.
            for (std::int64_t i = 0; i < rows; ++i, to += step, from += sourceRowBytes)
                copy(to, from);
        }
    }
}

template <int P>
void turnFixed(const std::uint8_t* source, std::int64_t width, std::int64_t height, std::int64_t sourceRowBytes,
               std::uint8_t* destination, std::int64_t orientation)
{
    // P is given both as the pixel stride and as the size of the assignment; the two must agree,
    // or neighbouring pixels would overlap or leave gaps.
    turn(source, width, height, sourceRowBytes, P, destination, orientation,
         [](std::uint8_t* to, const std::uint8_t* from) {
             *reinterpret_cast<Pixel<P>*>(to) = *reinterpret_cast<const Pixel<P>*>(from);
         });
}

// --- Decoding ---

std::string statusText(platform::ImageStatus status) { return numberText::integer(static_cast<int>(status)); }

// What a decoder's failure is reported as. Bytes that do not decode are
// damaged data; a layout the decoder does not give, a library missing or
// memory refused say nothing of the file.
EngineError decodingFailure(const platform::PlatformError& error, const std::string& type)
{
    // The class is tested before the kind because it carries the decoder's own status. A plain
    // corruptData error has none to pass on, so invalidData is reported for it.
    if (const auto* corrupt = dynamic_cast<const platform::CorruptImageError*>(&error))
        return sourceDamage::error(decoderMessage::incompleteOrCorrupt,
                                        {{"type", type}, {"imageIOStatus", statusText(corrupt->status())}});
    if (error.kind() == platform::PlatformError::Kind::corruptData)
        return sourceDamage::error(
            decoderMessage::incompleteOrCorrupt,
            {{"type", type}, {"imageIOStatus", statusText(platform::ImageStatus::invalidData)}});
    return EngineError(Category::invalidInput, decoderMessage::cannotDecode, {{"type", type}});
}

// Why frame 0 could not be described: its headers are damaged when the
// decoder says their bytes do not decode.
EngineError undescribedFrame(const platform::ImageSource& source, const std::string& type)
{
    // The description is asked for again just to learn the reason: imageAtIndex0 gives an empty
    // result, while this call throws. Should it succeed, or fail for a reason other than damage,
    // the frame is reported as invalid input.
    try {
        (void)platform::platformDecoder::describeFrame0(type, source.data());
    } catch (const platform::PlatformError& error) {
        if (error.kind() == platform::PlatformError::Kind::corruptData)
            return sourceDamage::error(decoderMessage::cannotDecode, {{"type", type}});
    }
    return EngineError(Category::invalidInput, decoderMessage::cannotDecode, {{"type", type}});
}

} // namespace

std::int64_t ImageDecoder::orientationToApply(const SourceInspection& inspection)
{
    if (inspection.format == ImageFormat::heic)
        return 1;
    // An absent or malformed orientation has no known value and counts as upright.
    return inspection.orientation.knownValue().value_or(1);
}

// Works from the inspection alone and calls no decoder. The order of the tests decides which
// refusal a source with several problems gets: format, frame count, side length, memory, then
// colour model.
void ImageDecoder::preflight(const SourceInspection& inspection, const ResourceLimits& limits, OrientationPolicy policy)
{
    if (!inspection.format)
        throw EngineError(Category::unsupportedFormat, decoderMessage::notV1Input,
                          {{"type", inspection.typeIdentifier}});
    if (inspection.frameCount != 1)
        throw EngineError(
            Category::unsupportedFormat, decoderMessage::multiFrame,
            {{"type", inspection.typeIdentifier}, {"frameCount", numberText::integer(inspection.frameCount)}});
    const std::int64_t width = inspection.encodedPixelSize.width;
    const std::int64_t height = inspection.encodedPixelSize.height;
    // The limit holds for each side by itself, not for the area; the area is bounded by the memory
    // test below.
    if (std::max(width, height) > limits.maxPixelDimension)
        throw EngineError(Category::resourceLimitExceeded, decoderMessage::dimensionsExceedLimit,
                          {{"pixelWidth", numberText::integer(width)},
                           {"pixelHeight", numberText::integer(height)},
                           {"maxPixelDimension", numberText::integer(limits.maxPixelDimension)}});
    std::optional<std::int64_t> estimate = inspection.estimatedDecodedBytes;
    // The inspector leaves the estimate empty when its arithmetic overflows or the layout gives no
    // positive bits per pixel.
    if (!estimate)
        memoryLimitExceeded(width, height, std::nullopt, limits);
    // The same condition as normalising in open(), so the doubling is applied to the sources that
    // will be turned. The two must change together.
    if (policy == OrientationPolicy::normalize && orientationToApply(inspection) != 1) {
        if (*estimate >= doublingLimit)
            memoryLimitExceeded(width, height, std::nullopt, limits);
        estimate = *estimate * 2;
    }
    if (*estimate > limits.maxDecodedBytes)
        memoryLimitExceeded(width, height, estimate, limits);
    // A colour model that is not known passes here; open() still refuses a frame without a colour
    // space.
    if (const auto& model = inspection.colourModel.knownValue();
        model && *model != platform::colourModelName::rgb && *model != platform::colourModelName::gray)
        throw EngineError(Category::unsupportedFormat, decoderMessage::colourModel, {{"colourModel", *model}});
}

void ImageDecoder::checkFrame0(const std::string& typeIdentifier, std::span<const std::uint8_t> bytes)
{
    // Structure goes first, so a PNG damaged in both ways is reported by its structure fault. The
    // call stands outside the try block because it already throws engine errors.
    if (typeIdentifier == platform::typeIdentifier::png)
        validatePNGStructure(bytes);
    try {
        platform::platformDecoder::checkFrame0(typeIdentifier, bytes, [] { Cancellation::check(); });
    } catch (const platform::PlatformError& error) {
        throw decodingFailure(error, typeIdentifier);
    }
}

PlatformImage ImageDecoder::turnUpright(const PlatformImage& image, std::int64_t orientation)
{
    // Orientation 1 is refused as well; decode() passes an upright image on without copying it.
    if (orientation < 2 || orientation > 8)
        throw EngineError(Category::internalFailure, decoderMessage::notWrapped);
    // The turn addresses pixels by byte, so a 1-bit or 4-bit pixel has no address of its own to
    // move.
    if (image.bitsPerPixel() % 8 != 0)
        throw EngineError(Category::unsupportedFormat, decoderMessage::subBytePixels,
                          {{"bitsPerPixel", numberText::integer(image.bitsPerPixel())}});
    const std::int64_t p = image.bitsPerPixel() / 8;
    const bool transposes = orientation >= 5;
    // Depth, bitmap information and the other format fields carry over; just the width, height and
    // row length change.
    PlatformImage::Layout layout = image.layout();
    layout.width = transposes ? image.height() : image.width();
    layout.height = transposes ? image.width() : image.height();
    // A 4000 by 3000 image of 24 bits under orientation 6 becomes 3000 by 4000, with rows of 9000
    // bytes and 36000000 bytes in all. An overflow in either product leaves total empty.
    const auto rowBytes = checked::multiply(layout.width, p);
    const auto total = checked::multiply(rowBytes, std::optional<std::int64_t>(layout.height));
    if (!rowBytes || !total)
        throw EngineError(Category::internalFailure, decoderMessage::notWrapped);
    layout.bytesPerRow = *rowBytes;
    // Every destination pixel is written by exactly one source pixel, so the
    // buffer needs no clearing first.
    std::shared_ptr<platform::PixelBuffer> buffer;
    try {
        buffer = std::make_shared<platform::PixelBuffer>(static_cast<std::size_t>(*total));
    } catch (const platform::PlatformError&) {
        throw EngineError(Category::internalFailure, decoderMessage::notWrapped);
    }
    const std::uint8_t* source = image.row(0);
    std::uint8_t* destination = buffer->data();
    const std::int64_t w = image.width();
    const std::int64_t h = image.height();
    const std::int64_t r = image.bytesPerRow();
    // The listed pixel sizes take the fixed-size copy; any other whole number of bytes goes
    // through memcpy with the length known at run time. The pixels come out the same, so a missing
    // case costs speed and not correctness.
    switch (p) {
    case 1:
        turnFixed<1>(source, w, h, r, destination, orientation);
        break;
    case 2:
        turnFixed<2>(source, w, h, r, destination, orientation);
        break;
    case 3:
        turnFixed<3>(source, w, h, r, destination, orientation);
        break;
    case 4:
        turnFixed<4>(source, w, h, r, destination, orientation);
        break;
    case 6:
        turnFixed<6>(source, w, h, r, destination, orientation);
        break;
    case 8:
        turnFixed<8>(source, w, h, r, destination, orientation);
        break;
    case 12:
        turnFixed<12>(source, w, h, r, destination, orientation);
        break;
    case 16:
        turnFixed<16>(source, w, h, r, destination, orientation);
        break;
    default:
        turn(source, w, h, r, static_cast<int>(p), destination, orientation,
             [p](std::uint8_t* to, const std::uint8_t* from) { std::memcpy(to, from, static_cast<std::size_t>(p)); });
    }
    try {
        return PlatformImage(layout, image.colourSpace(), std::move(buffer));
    } catch (const platform::PlatformError&) {
        throw EngineError(Category::internalFailure, decoderMessage::notWrapped);
    }
}

DecodedImage ImageDecoder::decode(const std::filesystem::path& url, const ResourceLimits& limits,
                                  OrientationPolicy policy) const
{
    // The decoded-bytes limit also caps the size of the file that is read. Just the last path
    // component goes on as the name.
    return decode(ImageInspector::readSource(url, limits.maxDecodedBytes), url.filename().string(), limits, policy);
}

OpenedFrame ImageDecoder::open(const std::filesystem::path& url, const ResourceLimits& limits,
                               OrientationPolicy policy) const
{
    return open(ImageInspector::readSource(url, limits.maxDecodedBytes), url.filename().string(), limits, policy);
}

DecodedImage ImageDecoder::decode(platform::SharedBytes data, const std::string& fileName, const ResourceLimits& limits,
                                  OrientationPolicy policy) const
{
    return decode(open(std::move(data), fileName, limits, policy));
}

OpenedFrame ImageDecoder::open(platform::SharedBytes data, const std::string& fileName, const ResourceLimits& limits,
                               OrientationPolicy policy) const
{
    // A PNG's structure is tested before it is opened, so that a broken stream
    // is not walked chunk by chunk for descriptive names; its fault is still
    // raised only where the decode reaches the structure test, after the
    // opening's and the preflight's own refusals.
    std::optional<EngineError> structureFault;
    // Sniffed from the bytes themselves, since no inspection exists yet to tell the type.
    const bool pngBytes = ImageSource::typeIdentifierOf(*data) == platform::typeIdentifier::png;
    if (pngBytes) {
        try {
            validatePNGStructure(*data);
        } catch (const EngineError& fault) {
            structureFault = fault;
        }
    }
    OpenedSource opened = inspector_.open(
        data, fileName, structureFault ? ImageInspector::ContainerWalk::skipped : ImageInspector::ContainerWalk::full);
    // Both references point into opened, whose inspection is moved out by the return statement, so
    // nothing may read them after that.
    const SourceInspection& inspection = opened.inspection;
    const std::string& type = inspection.typeIdentifier;
    preflight(inspection, limits, policy);
    Cancellation::check();
    const std::span<const std::uint8_t> bytes = opened.imageSource->data();
    // The inspected format has the last word. When the sniff did not say PNG but the inspection
    // does, the structure is tested here, so the decoder does not get an untested PNG; otherwise
    // the earlier result is used and the test is not repeated.
    if (inspection.format == ImageFormat::png) {
        if (structureFault)
            throw *structureFault;
        if (!pngBytes)
            validatePNGStructure(bytes);
    }
    Cancellation::check();

    const std::int64_t orientation = orientationToApply(inspection);
    const bool normalising = policy == OrientationPolicy::normalize && orientation != 1;

    // The frame-0 layout from headers: the colour space and the decoded size are
    // checked before a pixel buffer exists.
    const auto description = opened.imageSource->imageAtIndex0();
    // An empty description carries no reason, so undescribedFrame asks the decoder for one.
    if (!description)
        throw undescribedFrame(*opened.imageSource, type);
    if (!description->colourSpace)
        throw EngineError(Category::unsupportedFormat, decoderMessage::noColourSpace, {{"type", type}});
    // The preflight measured the dimensions held in the inspection; this measures the width and
    // height of the layout that decode() later insists on.
    checkDecodedSize(description->layout, normalising, limits);
    return OpenedFrame{
        std::move(opened.imageSource), std::move(opened.inspection), *description, policy, orientation, normalising};
}

DecodedImage ImageDecoder::decode(OpenedFrame frame)
{
    const std::string& type = frame.inspection.typeIdentifier;
    std::optional<PlatformImage> decoded;
    try {
        decoded =
            platform::platformDecoder::decodeFrame0(type, frame.imageSource->data(), [] { Cancellation::check(); });
    } catch (const platform::PlatformError& error) {
        throw decodingFailure(error, type);
    }
    const auto& layout = decoded->layout();
    // A layout other than the opened one would escape the size limit applied at opening, and a
    // buffer shorter than its rows would make turnUpright read past the end.
    if (layout != frame.description.layout ||
        static_cast<std::int64_t>(decoded->bytes().size()) < layout.bytesPerRow * layout.height)
        throw sourceDamage::error(decoderMessage::shorterThanDimensions, {{"type", type}});
    Cancellation::check();

    PlatformImage image = frame.normalising ? turnUpright(*decoded, frame.orientation) : std::move(*decoded);
    // After a turn this gives up the hold on the first of the two buffers counted by
    // checkDecodedSize; without one the image has already been moved out.
    decoded.reset();
    // Taken before the image is moved into the result on the next line.
    const PixelSize size{image.width(), image.height()};
    return DecodedImage{std::move(image), std::move(frame.inspection), size, frame.orientationTag(), frame.policy,
                        frame.normalising};
}

// A null result is no error: it tells the caller to decode the frame whole. Damage is thrown
// instead.
std::unique_ptr<DecodedRows> ImageDecoder::decodeRows(const OpenedFrame& frame)
{
    // Rows arrive top to bottom, while a turn may need the last one first, as orientation 3 does.
    if (frame.normalising)
        return nullptr;
    const platform::PlatformImage::Layout& layout = frame.description.layout;
    const platform::PixelFormat format{layout.bitsPerComponent, layout.bitsPerPixel, frame.description.colourSpace,
                                       layout.bitmapInfo, layout.renderingIntent};
    // Tested on the header description, so a format that cannot be converted is turned away before
    // the decoder is started.
    if (layout.bitsPerPixel % 8 != 0 || !format.isSupported())
        return nullptr;
    const std::string& type = frame.inspection.typeIdentifier;
    // The caller's cancellation, for whichever thread reads the rows.
    auto poll = [token = Cancellation::current()] {
        const Cancellation::Scope scope(token);
        Cancellation::check();
    };
    std::unique_ptr<platform::FrameRows> rows;
    try {
        rows = platform::platformDecoder::openFrame0Rows(type, frame.imageSource->data(), std::move(poll));
    } catch (const platform::PlatformError& error) {
        throw decodingFailure(error, type);
    }
    if (!rows)
        return nullptr;
    // DecodedRows reports its width and height from the opened frame, so rows of another layout
    // must not pass under those figures.
    if (rows->description().layout != layout)
        throw sourceDamage::error(decoderMessage::shorterThanDimensions, {{"type", type}});
    // The constructor is private and open to ImageDecoder as a friend; std::make_unique could not
    // call it. The frame is copied, so the caller's frame need not outlive the rows.
    return std::unique_ptr<DecodedRows>(new DecodedRows(frame, std::move(rows), format));
}

PixelSize OpenedFrame::pixelSize() const noexcept
{
    // A stored 4000 by 3000 frame with orientation 6 gives 3000 by 4000 when normalising. Under
    // preserveTag it stays 4000 by 3000 and the tag carries the turn.
    const PixelSize stored{description.layout.width, description.layout.height};
    return normalising && orientation >= 5 ? PixelSize{stored.height, stored.width} : stored;
}

std::int64_t OpenedFrame::orientationTag() const noexcept
{
    // For HEIC this is 1 under either policy, since orientationToApply gives 1 for that format.
    return policy == OrientationPolicy::preserveTag ? orientation : 1;
}

std::int64_t OpenedFrame::pixelBytes() const noexcept
{
    // For a frame from open() this product has already been held to maxDecodedBytes by
    // checkDecodedSize.
    return description.layout.bytesPerRow * description.layout.height;
}

// The frame is declared ahead of the rows and so destroyed after them, which keeps the source's
// bytes alive for as long as the rows exist.
DecodedRows::DecodedRows(OpenedFrame frame, std::unique_ptr<platform::FrameRows> rows, platform::PixelFormat format)
    : frame_(std::move(frame)), rows_(std::move(rows)), format_(std::move(format))
{
}

DecodedRows::~DecodedRows() = default;

std::int64_t DecodedRows::width() const noexcept { return frame_.description.layout.width; }
std::int64_t DecodedRows::height() const noexcept { return frame_.description.layout.height; }
// Asked of the platform rows, which also carry out keepColumns(); width() stays the frame's own
// width.
std::int64_t DecodedRows::rowWidth() const noexcept { return rows_->rowWidth(); }

// A step of the decoder with decode()'s errors; after a failure or the end,
// nothing more is read.
template <typename Step> void DecodedRows::run(Step&& step)
{
    // A call after a failure or after finish() is a caller's mistake and gives internalFailure.
    // The flag is set before an error leaves, whatever its type, so a failed decoder is not asked
    // again. Success leaves the flag alone, which is why finish() sets it itself.
    if (ended_)
        throw EngineError(Category::internalFailure, decoderMessage::notWrapped);
    try {
        step();
    } catch (const platform::PlatformError& error) {
        ended_ = true;
        throw decodingFailure(error, frame_.inspection.typeIdentifier);
    } catch (...) {
        ended_ = true;
        throw;
    }
}

std::int64_t DecodedRows::keepColumns(std::int64_t x, std::int64_t width)
{
    std::int64_t first = 0;
    run([&] { first = rows_->keepColumns(x, width); });
    return first;
}

void DecodedRows::read(std::uint8_t* out, std::int64_t bytesPerRow, std::int64_t rows)
{
    run([&] { rows_->read(out, bytesPerRow, rows); });
}

void DecodedRows::skip(std::int64_t rows)
{
    run([&] { rows_->skip(rows); });
}

void DecodedRows::finish()
{
    run([&] { rows_->finish(); });
    // Set before the cancellation check, so the rows count as ended even when that check throws.
    ended_ = true;
    Cancellation::check();
}

} // namespace veltrane
