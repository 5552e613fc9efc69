/*
 * Converts rectangles of an image between pixel formats and resamples them through a working
 * format of four samples per pixel, taking the source either as a decoded image or as rows read in
 * sequence. The paths share one course: build the converters, check the rectangle, bring source
 * rows into the working format, count out-of-range colours there if asked, then filter or convert
 * into the destination. Image sources stream row by row when pixels are whole bytes and the
 * rectangle lies inside, and otherwise pass through an OwnedBuffer. Bands of rows run on several
 * threads, so totals are merged under a mutex and bands poll the caller's cancellation. Platform
 * errors from conversion and resampling calls are rethrown as EngineError.
 */
#include "VeltraneEngine/pixels/PixelConversion.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>

#include "Platform/pixels/LanczosResampler.h"
#include "Platform/system/PlatformError.h"
#include "Platform/system/RowBands.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/CheckedArithmetic.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/pixels/RegionRows.h"

namespace veltrane {

namespace {

using Category = EngineError::Category;
using platform::AlphaInfo;
using platform::PlatformError;

// Used for a size that cannot be expressed as well as for a failed allocation; the code attached
// to the error tells them apart.
constexpr const char* workingBufferNotAllocated = "A working buffer could not be allocated.";
// The platform's sentence named its graphics framework; here Little CMS does the colour work.
constexpr const char* noConverter = "Little CMS cannot convert between these pixel formats.";
// Thrown without a numeric code when the image's own layout cannot be described. A layout that is
// described but cannot be paired with the destination gives noConverter instead.
constexpr const char* formatNotSupported = "The decoded pixel format is not supported for conversion.";
constexpr const char* regionNotExtracted = "The region could not be extracted.";
constexpr const char* conversionFailed = "Pixel conversion failed.";
constexpr const char* resamplingFailed = "Resampling failed.";

// Builds the error and leaves the throwing to the caller, so that each failure keeps its throw at
// the place where it happens. The code travels as text in the error's details.
EngineError withCode(Category category, const char* message, std::int64_t code)
{
    return EngineError(category, message, {{"vImageError", numberText::integer(code)}});
}

// Folds the platform's error kinds into the numeric codes of pixelConversion. Kinds other than the
// two named here become invalidParameter, and so would a kind added later.
std::int64_t codeOf(const PlatformError& error)
{
    switch (error.kind()) {
    case PlatformError::Kind::outOfMemory:
        return pixelConversion::memoryAllocationError;
    case PlatformError::Kind::unsupported:
        return pixelConversion::unsupportedConversion;
    default:
        return pixelConversion::invalidParameter;
    }
}

// The caller's cancellation, tested from whichever thread runs a band.
std::function<void()> cancellationPoll()
{
    // The token is taken when the function is made, so cancellationPoll() must be called on the
    // caller's thread and not inside a band. The scope then puts that token in force on the
    // polling thread for the length of the check.
    return [token = Cancellation::current()] {
        const Cancellation::Scope scope(token);
        Cancellation::check();
    };
}

// Rows per band: at least one block, so that a band polls and converts as a
// single pass would.
constexpr std::int64_t minimumBandRows = pixelConversion::blockRows;

// Every half float's value: one look-up per sample instead of a conversion call.
const float* halfTable()
{
    // Filled on first use; initialisation of a local static is thread-safe, so bands may race to
    // the first call. The table takes 256 KiB and the returned pointer stays valid until the
    // program ends.
    static const std::unique_ptr<float[]> table = [] {
        auto values = std::make_unique<float[]>(65536);
        for (std::uint32_t bits = 0; bits < 65536; ++bits) {
            const std::uint16_t half = static_cast<std::uint16_t>(bits);
            _Float16 h;
            // The bit pattern is copied, not converted: 0x3C00 must become 1.0 and 0xC000 must
            // become -2.0, where a numeric cast would give 15360 and 49152. Infinities and NaNs
            // get their entries in the same way.
            std::memcpy(&h, &half, 2);
            values[bits] = static_cast<float>(h);
        }
        return values;
    }();
    return table.get();
}

// One row of samples widened to 32-bit floats.
void widenRow(const std::uint8_t* row, std::int64_t samples, bool half, std::vector<float>& out)
{
    // Callers pass the same vector for row after row, so after the first row of a given width this
    // allocates nothing.
    out.resize(static_cast<std::size_t>(samples));
    if (half) {
        const float* table = halfTable();
        for (std::int64_t i = 0; i < samples; ++i) {
            std::uint16_t bits;
            // Copied byte by byte because a row pointer need not be aligned for 16-bit access.
            std::memcpy(&bits, row + 2 * i, 2);
            out[static_cast<std::size_t>(i)] = table[bits];
        }
    } else {
        // The samples are 32-bit floats already, four bytes each, so the row is copied unchanged.
        std::memcpy(out.data(), row, static_cast<std::size_t>(samples) * 4);
    }
}

// Four floats handled as one value through the compiler's vector extension. Comparisons give a
// mask per lane and ?: chooses lane by lane, which countRow relies on to avoid branches per
// channel.
typedef float Pixel4 __attribute__((vector_size(16)));

} // namespace

// Splits height rows into consecutive blocks, the last one shortened to what is left. Were
// blockRows 64, a height of 150 would give rows 0 to 63, 64 to 127 and 128 to 149. A height of
// zero or less gives no blocks.
std::vector<pixelConversion::RowBlock> pixelConversion::rowBlocks(std::int64_t height)
{
    std::vector<RowBlock> blocks;
    for (std::int64_t first = 0; first < height; first += blockRows)
        blocks.push_back({first, std::min(height - first, blockRows)});
    return blocks;
}

pixelConversion::OwnedBuffer::OwnedBuffer(platform::PixelMemory memory, Buffer buffer, platform::PixelFormat format)
    : memory_(std::move(memory)), buffer_(buffer), format_(std::move(format))
{
    // make passes a null data pointer, and the address is taken here from the member once the
    // memory has been moved in. The buffer's pointer thus refers to memory this object owns and is
    // valid only as long as the object lives.
    buffer_.data = memory_.data();
}

// Allocates a tightly packed buffer for the given format. A width or height of zero is accepted
// and gives zero bytes; negative sizes and formats without bits are refused before any arithmetic
// is done.
std::shared_ptr<pixelConversion::OwnedBuffer> pixelConversion::OwnedBuffer::make(std::int64_t width,
                                                                                 std::int64_t height,
                                                                                 const platform::PixelFormat& format)
{
    if (width < 0 || height < 0 || format.bitsPerPixel <= 0)
        throw withCode(Category::resourceLimitExceeded, workingBufferNotAllocated, invalidParameter);
    // Bits are rounded up to whole bytes per row by adding 7 before the division. A width of 100
    // at 128 bits gives 12800 bits and 1600 bytes; 3 pixels at 1 bit give 3 + 7 = 10, divided by
    // 8, so 1 byte. An overflow in one step leaves the later values empty as well.
    const auto rowBits = checked::multiply(width, format.bitsPerPixel);
    const auto rowBytes = rowBits ? checked::add(*rowBits, 7) : std::nullopt;
    const auto bytes = rowBytes ? checked::multiply(*rowBytes / 8, height) : std::nullopt;
    // An empty value means that the size overflowed 64 bits. The second test matters where size_t
    // is narrower than that, since the cast below would otherwise shorten the size silently.
    if (!bytes || static_cast<std::uint64_t>(*bytes) > SIZE_MAX)
        throw withCode(Category::resourceLimitExceeded, workingBufferNotAllocated, memoryAllocationError);
    try {
        platform::PixelMemory memory(static_cast<std::size_t>(*bytes));
        // Height stands before width in Buffer, the reverse of this function's parameters.
        const Buffer buffer{nullptr, height, width, *rowBytes / 8};
        return std::shared_ptr<OwnedBuffer>(new OwnedBuffer(std::move(memory), buffer, format));
    } catch (const PlatformError& error) {
        throw withCode(Category::resourceLimitExceeded, workingBufferNotAllocated, codeOf(error));
    }
}

// The caller names the sample precision, and half must agree with the buffer's format because it
// decides how many bytes of each row are read. Pixels are taken as four samples with alpha last
// and colour premultiplied.
pixelConversion::OwnedBuffer::GamutExcursion pixelConversion::OwnedBuffer::outOfGamutCount(bool half,
                                                                                           float tolerance) const
{
    // Counted per band; counts add and the largest excursion is the largest of
    // the bands', so the bands never change the result.
    std::mutex mutex;
    GamutExcursion total;
    const auto poll = cancellationPoll();
    platform::rowBands::run(buffer_.height, 64, [&](std::int64_t first, std::int64_t rows) {
        const GamutExcursion band = countOutOfGamut(first, rows, half, tolerance, poll);
        // Only the merge is locked. The counting above works on the band's own result, so bands
        // wait for each other just for these few additions.
        const std::lock_guard lock(mutex);
        total.count += band.count;
        total.maxExcursion = std::max(total.maxExcursion, band.maxExcursion);
    });
    return total;
}

// Counts one band into a result of its own. The widening buffer is shared by the band's rows,
// which keeps allocation to one per band.
pixelConversion::OwnedBuffer::GamutExcursion pixelConversion::OwnedBuffer::countOutOfGamut(
    std::int64_t first, std::int64_t rows, bool half, float tolerance, const std::function<void()>& poll) const
{
    GamutExcursion result;
    std::vector<float> row;
    for (std::int64_t y = first; y < first + rows; ++y) {
        // Measured from the band's start, so that a band polls before its first row wherever it
        // begins. A band starting at row 96 polls at 96, 160, 224 and so on.
        if ((y - first) % 64 == 0)
            poll();
        countRow(buffer_.data + y * buffer_.rowBytes, buffer_.width, half, tolerance, row, result);
    }
    return result;
}

// Adds to into and never resets it, so one accumulator can be passed for many rows. A pixel counts
// once however many channels are out of range. For example (0.6, 0.2, -0.1) with alpha 0.5 divides
// to (1.2, 0.4, -0.2); the excursions are 0.2, 0 and 0.2, so with a tolerance of 0.1 the count
// rises by one and the largest excursion is at least 0.2.
void pixelConversion::OwnedBuffer::countRow(const std::uint8_t* bytes, std::int64_t width, bool half, float tolerance,
                                            std::vector<float>& row, GamutExcursion& into)
{
    widenRow(bytes, width * 4, half, row);
    // One pixel per vector: colour divided by alpha, excursions on either side.
    const Pixel4 zero = {0, 0, 0, 0};
    const Pixel4 one = {1, 1, 1, 1};
    std::int64_t count = 0;
    // Starts from the maximum already gathered, so storing it back at the end cannot lower it.
    float largest = into.maxExcursion;
    for (std::int64_t x = 0; x < width; ++x) {
        Pixel4 p;
        std::memcpy(&p, row.data() + 4 * x, 16);
        const float a = p[3];
        // Nearly transparent pixels are passed over, as dividing by such an alpha would turn
        // rounding noise into large excursions. The negated comparison also skips an alpha that is
        // NaN, which a plain a <= 0.000001f would let through.
        if (!(a > 0.000001f))
            continue;
        const Pixel4 alpha = {a, a, a, a};
        const Pixel4 q = p / alpha;
        // For each lane, -q is the distance below 0 and q - 1 the distance above 1. At most one of
        // them is positive, so taking the larger gives the excursion, and a negative result means
        // the value is in range. The next line turns those into 0, and a NaN too, because its
        // comparison is false.
        Pixel4 e = -q > q - one ? -q : q - one;
        e = e > zero ? e : zero;
        e[3] = 0;
        const float excursion = std::max(std::max(e[0], e[1]), e[2]);
        // The tolerance itself is still accepted. Excursions within it do not enter the maximum
        // either, so a maximum of 0 goes with a count of 0.
        if (excursion > tolerance) {
            ++count;
            largest = std::max(largest, excursion);
        }
    }
    into.count += count;
    into.maxExcursion = largest;
}

// Filters the whole buffer into a new one of the same format, leaving this one unchanged.
// Allocation, cancellation and format are checked in that order, the same order resampledRegion
// keeps on its streaming path, so both report the same failure first.
std::shared_ptr<pixelConversion::OwnedBuffer> pixelConversion::OwnedBuffer::resampled(std::int64_t width,
                                                                                      std::int64_t height,
                                                                                      bool threeLobe, bool half) const
{
    std::shared_ptr<OwnedBuffer> result = make(width, height, format_);
    Cancellation::check();
    // Four samples per pixel in the precision the caller names.
    if (format_.bitsPerPixel != (half ? 64 : 128) || format_.bitsPerComponent != (half ? 16 : 32))
        throw withCode(Category::internalFailure, resamplingFailed, invalidImageFormat);
    namespace lanczosResampler = platform::lanczosResampler;
    try {
        lanczosResampler::resample({buffer_.data, buffer_.width, buffer_.height, buffer_.rowBytes},
                                   {result->buffer_.data, width, height, result->buffer_.rowBytes},
                                   threeLobe ? lanczosResampler::Lobes::three : lanczosResampler::Lobes::five,
                                   half ? lanczosResampler::Precision::float16 : lanczosResampler::Precision::float32,
                                   cancellationPoll());
    } catch (const PlatformError& error) {
        // The failure's category is internalFailure even when the resampler ran out of memory; the
        // code still shows which kind it was.
        throw withCode(Category::internalFailure, resamplingFailed, codeOf(error));
    }
    // A task cancelled after the resampler's last poll throws here instead of handing back a
    // result.
    Cancellation::check();
    return result;
}

// Converts the buffer into memory owned by the caller, which must hold one row of bytesPerRow
// bytes for each row of the buffer. One converter serves the bands at once, and each band writes
// only its own destination rows.
void pixelConversion::OwnedBuffer::write(std::uint8_t* destination, std::int64_t bytesPerRow,
                                         const platform::PixelFormat& format) const
{
    const auto converter = makeConverter(format_, format);
    const auto poll = cancellationPoll();
    platform::rowBands::run(buffer_.height, minimumBandRows, [&](std::int64_t first, std::int64_t rows) {
        for (const RowBlock& block : rowBlocks(rows)) {
            poll();
            // Blocks are numbered from the band's start, so the band's first row is added to reach
            // the row in the buffer.
            const std::int64_t y = first + block.first;
            try {
                converter->convert({buffer_.data + y * buffer_.rowBytes, buffer_.width, block.count, buffer_.rowBytes},
                                   {destination + y * bytesPerRow, buffer_.width, block.count, bytesPerRow});
            } catch (const PlatformError& error) {
                throw withCode(Category::internalFailure, conversionFailed, codeOf(error));
            }
        }
    });
}

// Reports each platform failure here as an unsupported pair of formats, whatever its kind. Callers
// build their converters before touching pixels, so such a failure leaves the destination
// unwritten.
std::shared_ptr<const platform::PixelConverter> pixelConversion::makeConverter(const platform::PixelFormat& source,
                                                                               const platform::PixelFormat& destination)
{
    try {
        return platform::PixelConverter::make(source, destination);
    } catch (const PlatformError& error) {
        throw withCode(Category::unsupportedFormat, noConverter, codeOf(error));
    }
}

// Converts a rectangle straight into the caller's memory. The source format and the converter are
// checked before the rectangle, so an unsupported format is reported even when the rectangle is
// wrong as well.
void pixelConversion::convertRegion(const platform::PlatformImage& image, std::int64_t x, std::int64_t y,
                                    std::int64_t width, std::int64_t height, std::uint8_t* destination,
                                    std::int64_t bytesPerRow, const platform::PixelFormat& format)
{
    const std::optional<platform::PixelFormat> sourceFormat = platform::PixelFormat::of(image);
    if (!sourceFormat)
        throw EngineError(Category::unsupportedFormat, formatNotSupported);
    const auto converter = makeConverter(*sourceFormat, format);

    // Never read outside the image: callers pass rectangles inside it.
    const bool inside =
        x >= 0 && y >= 0 && width >= 0 && height >= 0 && x <= image.width() - width && y <= image.height() - height;

    // With whole bytes per pixel, column x starts on a byte and the converter can be pointed into
    // the row. At 4 bits per pixel, pixel 3 begins at bit 12, halfway through a byte, so such
    // images take the branch further down.
    if (image.bitsPerPixel() % 8 == 0) {
        // The order of these tests decides what an empty region does. A height of zero or less
        // returns quietly wherever the rectangle lies, a width of zero returns quietly only inside
        // the image, and a negative width throws.
        if (height <= 0)
            return;
        if (!inside)
            throw EngineError(Category::internalFailure, regionNotExtracted);
        if (width == 0)
            return;
        const std::int64_t pixelBytes = image.bitsPerPixel() / 8;
        const auto poll = cancellationPoll();
        platform::rowBands::run(height, minimumBandRows, [&](std::int64_t first, std::int64_t rows) {
            for (const RowBlock& block : rowBlocks(rows)) {
                poll();
                const std::int64_t row = first + block.first;
                try {
                    // The source keeps the image's own row stride, so the pixels beside the
                    // rectangle are stepped over. With x at 10 and 4 bytes per pixel, each row is
                    // read from byte 40 on.
                    converter->convert({image.row(y + row) + x * pixelBytes, width, block.count, image.bytesPerRow()},
                                       {destination + row * bytesPerRow, width, block.count, bytesPerRow});
                } catch (const PlatformError& error) {
                    throw withCode(Category::internalFailure, conversionFailed, codeOf(error));
                }
            }
        });
        return;
    }

    // Samples that do not start on a byte: convert the image, then copy the rectangle.
    Cancellation::check();
    // An empty rectangle is an error on this branch, whereas the whole-byte branch above returns
    // for it.
    if (!inside || width == 0 || height == 0)
        throw EngineError(Category::internalFailure, regionNotExtracted);
    std::optional<platform::PlatformImage> converted;
    try {
        converted = platform::PixelConverter::convertImage(image, format, cancellationPoll());
    } catch (const PlatformError& error) {
        throw withCode(Category::internalFailure, conversionFailed, codeOf(error));
    }
    // The copy works on the converted image, so its offsets use the destination format's pixel
    // size and not the source's. That format must have whole bytes per pixel.
    const std::int64_t pixelBytes = format.bitsPerPixel / 8;
    for (std::int64_t row = 0; row < height; ++row)
        std::memcpy(destination + row * bytesPerRow, converted->row(y + row) + x * pixelBytes,
                    static_cast<std::size_t>(width * pixelBytes));
}

namespace {

namespace lanczosResampler = platform::lanczosResampler;

// The region's rows converted into the working format as the resampler reads
// them, counted into gamut on the way (each row once), and resampled by
// resample(rows, lobes, precision) into wherever it sends the rows.
void streamRegion(const platform::PlatformImage& image, std::int64_t x, std::int64_t y, std::int64_t width,
                  std::int64_t height, const platform::PixelConverter& converter, std::int64_t workingRowBytes,
                  bool threeLobe, bool half, pixelConversion::GamutCount* gamut,
                  const std::function<void(const lanczosResampler::RowSource&, lanczosResampler::Lobes,
                                           lanczosResampler::Precision)>& resample)
{
    using GamutExcursion = pixelConversion::OwnedBuffer::GamutExcursion;
    // The division is exact because callers come here only after streamable() has accepted the
    // image.
    const std::int64_t pixelBytes = image.bitsPerPixel() / 8;
    // Rows are numbered from the top of the region and converted one at a time. Worker threads may
    // run this at once, each with its own output row.
    auto convertRow = [&](std::int64_t row, std::uint8_t* out) {
        try {
            converter.convert({image.row(y + row) + x * pixelBytes, width, 1, image.bytesPerRow()},
                              {out, width, 1, workingRowBytes});
        } catch (const PlatformError& error) {
            throw withCode(Category::internalFailure, conversionFailed, codeOf(error));
        }
    };
    // Rows a band boundary splits are read twice; each row is counted by its
    // first reader only, and counts add and maxima max, so the bands never
    // change the count.
    std::vector<std::atomic<bool>> counted(gamut ? static_cast<std::size_t>(height) : 0);
    std::mutex countMutex;
    GamutExcursion total;
    auto countRow = [&](std::int64_t row, const std::uint8_t* converted) {
        // exchange returns the former value, so of two bands reading the same row just one sees
        // false and counts it. A separate test and set would let both through.
        if (counted[static_cast<std::size_t>(row)].exchange(true))
            return;
        // Each thread keeps its own widening buffer between rows, which avoids both sharing and an
        // allocation per row.
        thread_local std::vector<float> scratch;
        GamutExcursion own;
        pixelConversion::OwnedBuffer::countRow(converted, width, half, gamut->tolerance, scratch, own);
        const std::lock_guard lock(countMutex);
        total.count += own.count;
        total.maxExcursion = std::max(total.maxExcursion, own.maxExcursion);
    };
    // The resampler pulls rows through this callback. The count is taken from the converted row
    // before filtering, so it describes the region's own pixels and not the blended ones.
    const lanczosResampler::RowSource rows{width, height, [&](std::int64_t row, std::uint8_t* out) {
                                               convertRow(row, out);
                                               if (gamut)
                                                   countRow(row, out);
                                           }};
    try {
        resample(rows, threeLobe ? lanczosResampler::Lobes::three : lanczosResampler::Lobes::five,
                 half ? lanczosResampler::Precision::float16 : lanczosResampler::Precision::float32);
    } catch (const PlatformError& error) {
        throw withCode(Category::internalFailure, resamplingFailed, codeOf(error));
    }
    if (gamut) {
        // Rows no filter window reached still belong to the region's count.
        std::vector<std::uint8_t> spare;
        // The resampler has returned by now, so this loop runs alone on the calling thread. It
        // converts the remaining rows merely to count them, and the spare row is then discarded.
        for (std::int64_t row = 0; row < height; ++row) {
            if (counted[static_cast<std::size_t>(row)])
                continue;
            if (row % 64 == 0)
                Cancellation::check();
            spare.resize(static_cast<std::size_t>(workingRowBytes));
            convertRow(row, spare.data());
            countRow(row, spare.data());
        }
        // Written only after everything above has succeeded; an exception leaves the caller's
        // earlier result as it was.
        gamut->result = total;
    }
}

// The resampler's 8-bit reading holds the values the converter would write.
bool readsCodesAsResamplerDoes(const platform::PixelConverter::OpaqueCodes& codes)
{
    // A single differing code is enough to refuse the 8-bit path, as pixels with that code would
    // come out different from the general path.
    for (int code = 0; code < 256; ++code)
        if (codes.halves[static_cast<std::size_t>(code)] !=
            lanczosResampler::halfOfCode(static_cast<std::uint8_t>(code)))
            return false;
    return true;
}

// Rows stream only from whole-byte samples of a rectangle inside the image; anything
// else takes the buffered form, which reports its own errors.
bool streamable(const platform::PlatformImage& image, std::int64_t x, std::int64_t y, std::int64_t width,
                std::int64_t height)
{
    // Once the size is known to be at least 1, comparing x with image.width() - width cannot
    // overflow, as x + width could. For an image 100 wide and a region 30 wide, the last accepted
    // x is 70.
    return image.bitsPerPixel() % 8 == 0 && x >= 0 && y >= 0 && width >= 1 && height >= 1 &&
           x <= image.width() - width && y <= image.height() - height;
}

std::shared_ptr<const platform::PixelConverter> converterFrom(const platform::PlatformImage& image,
                                                              const platform::PixelFormat& format)
{
    // Fails in the same two ways and in the same order as convertRegion, so the streaming and
    // buffered forms report a bad format alike.
    const std::optional<platform::PixelFormat> sourceFormat = platform::PixelFormat::of(image);
    if (!sourceFormat)
        throw EngineError(Category::unsupportedFormat, formatNotSupported);
    return pixelConversion::makeConverter(*sourceFormat, format);
}

// Each resampled row, in the working format, converted straight into its row
// of the destination.
lanczosResampler::RowSink destinationSink(const platform::PixelConverter& toDestination,
                                          const platform::PixelFormat& workingFormat, std::int64_t targetWidth,
                                          std::int64_t targetHeight, std::uint8_t* destination,
                                          std::int64_t bytesPerRow)
{
    // Resampled rows arrive tightly packed: 100 pixels at 64 bits are 800 bytes.
    const std::int64_t targetRowBytes = targetWidth * workingFormat.bitsPerPixel / 8;
    // The sink holds the converter by reference and the destination by pointer, so both must
    // outlive it. Each call writes only the destination row it is given, which lets rows arrive in
    // whatever order the resampler finishes them.
    return {targetWidth, targetHeight,
            [&toDestination, targetWidth, targetRowBytes, destination, bytesPerRow](std::int64_t row,
                                                                                    const std::uint8_t* resampled) {
                try {
                    toDestination.convert({resampled, targetWidth, 1, targetRowBytes},
                                          {destination + row * bytesPerRow, targetWidth, 1, bytesPerRow});
                } catch (const PlatformError& error) {
                    throw withCode(Category::internalFailure, conversionFailed, codeOf(error));
                }
            }};
}

} // namespace

// Converts a rectangle to the working format and resamples it into a new buffer. The streaming
// path never holds the whole converted region; the buffered path does, and serves the cases
// streamable() turns down.
std::shared_ptr<pixelConversion::OwnedBuffer> pixelConversion::resampledRegion(
    const platform::PlatformImage& image, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height,
    const platform::PixelFormat& format, std::int64_t targetWidth, std::int64_t targetHeight, bool threeLobe, bool half,
    GamutCount* gamut)
{
    if (!streamable(image, x, y, width, height)) {
        const auto region = OwnedBuffer::make(width, height, format);
        convertRegion(image, x, y, width, height, region->buffer().data, region->buffer().rowBytes, format);
        // Counted before resampling, since filtering mixes neighbouring pixels and would change
        // both the count and the maximum.
        if (gamut)
            gamut->result = region->outOfGamutCount(half, gamut->tolerance);
        return region->resampled(targetWidth, targetHeight, threeLobe, half);
    }
    const auto converter = converterFrom(image, format);
    std::shared_ptr<OwnedBuffer> result = OwnedBuffer::make(targetWidth, targetHeight, format);
    Cancellation::check();
    // The resampler is told the precision through half alone, so the format has to agree: 4
    // samples of 16 bits make 64, and 4 of 32 bits make 128. A mismatch would have it step through
    // rows at the wrong width.
    if (format.bitsPerPixel != (half ? 64 : 128) || format.bitsPerComponent != (half ? 16 : 32))
        throw withCode(Category::internalFailure, resamplingFailed, invalidImageFormat);
    streamRegion(image, x, y, width, height, *converter, width * format.bitsPerPixel / 8, threeLobe, half, gamut,
                 [&](const lanczosResampler::RowSource& rows, lanczosResampler::Lobes lobes,
                     lanczosResampler::Precision precision) {
                     lanczosResampler::resample(
                         rows, {result->buffer().data, targetWidth, targetHeight, result->buffer().rowBytes}, lobes,
                         precision, cancellationPoll());
                 });
    Cancellation::check();
    return result;
}

// Resamples a rectangle straight into the destination format. It takes one of three routes:
// through buffers when streaming is not possible, directly on 8-bit samples when that gives the
// same values, or row by row through the working format.
void pixelConversion::resampleRegionInto(const platform::PlatformImage& image, std::int64_t x, std::int64_t y,
                                         std::int64_t width, std::int64_t height,
                                         const platform::PixelFormat& workingFormat, std::int64_t targetWidth,
                                         std::int64_t targetHeight, bool threeLobe, bool half,
                                         std::uint8_t* destination, std::int64_t bytesPerRow,
                                         const platform::PixelFormat& destinationFormat, GamutCount* gamut)
{
    if (!streamable(image, x, y, width, height) || targetWidth < 1 || targetHeight < 1) {
        resampledRegion(image, x, y, width, height, workingFormat, targetWidth, targetHeight, threeLobe, half, gamut)
            ->write(destination, bytesPerRow, destinationFormat);
        return;
    }
    // Both converters are made before the first row is read, so a destination format that cannot
    // be reached fails with nothing written.
    const auto toWorking = converterFrom(image, workingFormat);
    const auto toDestination = makeConverter(workingFormat, destinationFormat);
    Cancellation::check();
    if (workingFormat.bitsPerPixel != (half ? 64 : 128) || workingFormat.bitsPerComponent != (half ? 16 : 32))
        throw withCode(Category::internalFailure, resamplingFailed, invalidImageFormat);
    // The 8-bit route never produces working rows, and those are what the gamut is counted on, so
    // a requested count rules it out. It also stands in for half precision only.
    if (half && !gamut) {
        const std::optional<platform::PixelConverter::OpaqueCodes> codes = toWorking->opaqueCodes();
        const std::optional<int> destinationPixelBytes = toDestination->opaqueBytesFromHalves();
        // The source must offer its table of codes, the destination must be writable from opaque
        // halves, and the table must equal the resampler's own. If one condition fails, the
        // general route below does the work.
        if (codes && destinationPixelBytes && readsCodesAsResamplerDoes(*codes)) {
            // Opaque 8-bit samples without a colour change: the resampler reads
            // and writes them as they are, with the values the half rows would hold.
            const std::int64_t pixelBytes = image.bitsPerPixel() / 8;
            try {
                lanczosResampler::resampleEightBit(
                    {width, height, codes->sourceBytesPerPixel,
                     [&](std::int64_t row) { return image.row(y + row) + x * pixelBytes; }},
                    {destination, targetWidth, targetHeight, bytesPerRow, *destinationPixelBytes},
                    threeLobe ? lanczosResampler::Lobes::three : lanczosResampler::Lobes::five, cancellationPoll());
            } catch (const PlatformError& error) {
                throw withCode(Category::internalFailure, resamplingFailed, codeOf(error));
            }
            Cancellation::check();
            return;
        }
    }
    const lanczosResampler::RowSink sink =
        destinationSink(*toDestination, workingFormat, targetWidth, targetHeight, destination, bytesPerRow);
    // Rows pass through the working format on both sides of the filter: streamRegion converts them
    // on the way in and the sink converts them on the way out.
    streamRegion(image, x, y, width, height, *toWorking, width * workingFormat.bitsPerPixel / 8, threeLobe, half, gamut,
                 [&](const lanczosResampler::RowSource& rows, lanczosResampler::Lobes lobes,
                     lanczosResampler::Precision precision) {
                     lanczosResampler::resample(rows, sink, lobes, precision, cancellationPoll());
                 });
    Cancellation::check();
}

// Converts without resampling but by way of the working format, which gives a place to count
// out-of-range colours between the two conversions. With gamut null the two conversions still take
// place.
void pixelConversion::convertRegionThrough(const platform::PlatformImage& image, std::int64_t x, std::int64_t y,
                                           std::int64_t width, std::int64_t height,
                                           const platform::PixelFormat& workingFormat, bool half,
                                           std::uint8_t* destination, std::int64_t bytesPerRow,
                                           const platform::PixelFormat& destinationFormat, GamutCount* gamut)
{
    if (!streamable(image, x, y, width, height)) {
        const auto region = OwnedBuffer::make(width, height, workingFormat);
        convertRegion(image, x, y, width, height, region->buffer().data, region->buffer().rowBytes, workingFormat);
        if (gamut)
            gamut->result = region->outOfGamutCount(half, gamut->tolerance);
        region->write(destination, bytesPerRow, destinationFormat);
        return;
    }
    const auto toWorking = converterFrom(image, workingFormat);
    const auto toDestination = makeConverter(workingFormat, destinationFormat);
    const std::int64_t pixelBytes = image.bitsPerPixel() / 8;
    const std::int64_t workingRowBytes = width * workingFormat.bitsPerPixel / 8;
    std::mutex countMutex;
    OwnedBuffer::GamutExcursion total;
    const auto poll = cancellationPoll();
    platform::rowBands::run(height, minimumBandRows, [&](std::int64_t first, std::int64_t rows) {
        // A few working rows at a time, small enough to stay in the cache; the
        // cancellation test still comes every 64 rows.
        constexpr std::int64_t stripRows = 16;
        // Each band has a strip of its own, sized for 16 rows or for fewer if the band is shorter.
        // At 1000 pixels of 64 bits a row takes 8000 bytes and a full strip 128000.
        platform::PixelMemory strip(static_cast<std::size_t>(workingRowBytes * std::min(rows, stripRows)));
        std::vector<float> scratch;
        OwnedBuffer::GamutExcursion own;
        for (std::int64_t done = 0; done < rows; done += stripRows) {
            // The strips advance by 16, which divides 64, so this holds at 0, 64, 128 and so on. A
            // strip height that does not divide 64 would make the polls rarer.
            if (done % 64 == 0)
                poll();
            const std::int64_t row = first + done;
            const std::int64_t count = std::min(stripRows, rows - done);
            try {
                toWorking->convert({image.row(y + row) + x * pixelBytes, width, count, image.bytesPerRow()},
                                   {strip.data(), width, count, workingRowBytes});
                // Counted between the two conversions, because an integer destination format
                // cannot hold values below 0 or above 1 and the excursions would be lost.
                if (gamut)
                    for (std::int64_t r = 0; r < count; ++r)
                        OwnedBuffer::countRow(strip.data() + r * workingRowBytes, width, half, gamut->tolerance,
                                              scratch, own);
                toDestination->convert({strip.data(), width, count, workingRowBytes},
                                       {destination + row * bytesPerRow, width, count, bytesPerRow});
            } catch (const PlatformError& error) {
                throw withCode(Category::internalFailure, conversionFailed, codeOf(error));
            }
        }
        // Merged once per band and not per row, which keeps the lock out of the loop.
        const std::lock_guard lock(countMutex);
        total.count += own.count;
        total.maxExcursion = std::max(total.maxExcursion, own.maxExcursion);
    });
    if (gamut)
        gamut->result = total;
}

namespace {

// Rows per band of a block's conversion.
constexpr std::int64_t streamedBandRows = 8;
// The resampler's fetches are passed on to RegionRows::want unchanged, so the build must stop if a
// fetch could be larger than a block.
static_assert(lanczosResampler::fetchedRows <= RegionRows::blockRows);

// Adds one band's count to the total.
void addCount(std::mutex& mutex, pixelConversion::OwnedBuffer::GamutExcursion& total,
              const pixelConversion::OwnedBuffer::GamutExcursion& band)
{
    const std::lock_guard lock(mutex);
    total.count += band.count;
    total.maxExcursion = std::max(total.maxExcursion, band.maxExcursion);
}

// Counts rowCount converted working rows, rowBytes apart, into the total.
void countRows(const std::uint8_t* converted, std::int64_t rowCount, std::int64_t rowBytes, std::int64_t width,
               bool half, float tolerance, std::mutex& mutex, pixelConversion::OwnedBuffer::GamutExcursion& total)
{
    // Reused by later calls on the same thread; these calls often cover a single row, where a
    // fresh buffer each time would be costly.
    thread_local std::vector<float> scratch;
    pixelConversion::OwnedBuffer::GamutExcursion own;
    for (std::int64_t row = 0; row < rowCount; ++row)
        pixelConversion::OwnedBuffer::countRow(converted + row * rowBytes, width, half, tolerance, scratch, own);
    addCount(mutex, total, own);
}

// Row sources accept only a rectangle of at least one pixel. An empty region, which convertRegion
// can let pass for an image, is an error here.
void requireInside(const SourceRows& rows, std::int64_t x, std::int64_t y, std::int64_t width, std::int64_t height)
{
    if (!(x >= 0 && y >= 0 && width >= 1 && height >= 1 && x <= rows.width() - width && y <= rows.height() - height))
        throw EngineError(Category::internalFailure, regionNotExtracted);
}

// Runs work over the region's rows. When it fails while the rows were read
// ahead, a fault the source met meanwhile is thrown instead: had the rows been
// read in step, the caller's finishing of the source would have met it.
template <class Work> void overRegion(RegionRows& region, Work&& work)
{
    // Catches everything, cancellation included. If stop() throws, its fault replaces the one in
    // flight; otherwise the first is rethrown unchanged. On success the work itself must have
    // called finish().
    try {
        work();
    } catch (...) {
        region.stop();
        throw;
    }
}

// The region's rows a block at a time, converted over the worker threads by
// convert(source, first, count), where source holds the block's first row.
template <class Convert> void convertBlocks(RegionRows& region, std::int64_t height, Convert&& convert)
{
    // Blocks are taken one after another on the calling thread, and only the rows within a block
    // are spread over bands. The rows are requested before their address is taken, and the bands
    // are done with them before the next request.
    for (std::int64_t done = 0; done < height; done += RegionRows::blockRows) {
        Cancellation::check();
        const std::int64_t count = std::min(RegionRows::blockRows, height - done);
        region.want(done, count);
        const std::uint8_t* source = region.row(done);
        platform::rowBands::run(count, streamedBandRows, [&](std::int64_t first, std::int64_t bandRows) {
            // The source pointer moves within the block while the row number counts from the
            // region's top. With done at 64 and first at 8, the band reads from the block's ninth
            // row and is told row 72.
            convert(source + first * region.rowBytes(), done + first, bandRows);
        });
    }
}

} // namespace

// The counterpart of the image form for a source that delivers rows in sequence, so it needs no
// decoded image. The converter is made before the rectangle is checked and before reading begins.
void pixelConversion::convertRegion(SourceRows& rows, std::int64_t x, std::int64_t y, std::int64_t width,
                                    std::int64_t height, std::uint8_t* destination, std::int64_t bytesPerRow,
                                    const platform::PixelFormat& format)
{
    const auto converter = makeConverter(rows.format(), format);
    requireInside(rows, x, y, width, height);
    RegionRows region(rows, x, y, width, height);
    overRegion(region, [&] {
        convertBlocks(region, height, [&](const std::uint8_t* source, std::int64_t row, std::int64_t count) {
            try {
                converter->convert({source, width, count, region.rowBytes()},
                                   {destination + row * bytesPerRow, width, count, bytesPerRow});
            } catch (const PlatformError& error) {
                throw withCode(Category::internalFailure, conversionFailed, codeOf(error));
            }
        });
        // Called inside overRegion, so that a failure while finishing also goes through stop().
        region.finish();
    });
}

// Does the same work as the image form, but there is no buffered fallback: a bad target size or
// rectangle is refused here. All checks that need no pixels come before a RegionRows is created.
void pixelConversion::resampleRegionInto(SourceRows& rows, std::int64_t x, std::int64_t y, std::int64_t width,
                                         std::int64_t height, const platform::PixelFormat& workingFormat,
                                         std::int64_t targetWidth, std::int64_t targetHeight, bool threeLobe, bool half,
                                         std::uint8_t* destination, std::int64_t bytesPerRow,
                                         const platform::PixelFormat& destinationFormat, GamutCount* gamut)
{
    const auto toWorking = makeConverter(rows.format(), workingFormat);
    const auto toDestination = makeConverter(workingFormat, destinationFormat);
    Cancellation::check();
    if (workingFormat.bitsPerPixel != (half ? 64 : 128) || workingFormat.bitsPerComponent != (half ? 16 : 32))
        throw withCode(Category::internalFailure, resamplingFailed, invalidImageFormat);
    // A target without pixels is an error straight away, so the resampler and the sink can count
    // on at least one row and column.
    if (targetWidth < 1 || targetHeight < 1)
        throw withCode(Category::internalFailure, resamplingFailed, invalidParameter);
    const auto lobes = threeLobe ? lanczosResampler::Lobes::three : lanczosResampler::Lobes::five;
    requireInside(rows, x, y, width, height);

    // The same conditions as in the image form: half precision, no count wanted, and tables that
    // agree code for code.
    if (half && !gamut) {
        const std::optional<platform::PixelConverter::OpaqueCodes> codes = toWorking->opaqueCodes();
        const std::optional<int> destinationPixelBytes = toDestination->opaqueBytesFromHalves();
        if (codes && destinationPixelBytes && readsCodesAsResamplerDoes(*codes)) {
            // The resampler widens each 8-bit row itself.
            RegionRows region(rows, x, y, width, height);
            overRegion(region, [&] {
                try {
                    // The resampler announces a range of rows through the second callback and then
                    // reads them through the first. Both number rows from the region's top.
                    lanczosResampler::resampleEightBit(
                        {width, height, codes->sourceBytesPerPixel, [&](std::int64_t row) { return region.row(row); },
                         [&](std::int64_t first, std::int64_t count) { region.want(first, count); }},
                        {destination, targetWidth, targetHeight, bytesPerRow, *destinationPixelBytes}, lobes,
                        cancellationPoll());
                } catch (const PlatformError& error) {
                    throw withCode(Category::internalFailure, resamplingFailed, codeOf(error));
                }
                region.finish();
            });
            Cancellation::check();
            return;
        }
    }

    // The resampler fetches a block of rows at a time and converts each row
    // into the working format as it filters it, each row once (and counts it
    // into the gamut then). Rows it passes over are counted on their own.
    RegionRows region(rows, x, y, width, height);
    const std::int64_t workingRowBytes = width * workingFormat.bitsPerPixel / 8;
    std::mutex countMutex;
    OwnedBuffer::GamutExcursion counted;
    // Reads gamut without testing it, so it may be called only when a count was asked for.
    const auto countInto = [&](const std::uint8_t* converted, std::int64_t rowCount) {
        countRows(converted, rowCount, workingRowBytes, width, half, gamut->tolerance, countMutex, counted);
    };
    // Used by the filter for single rows and by passOver for whole bands, possibly on several
    // threads, so the output must belong to the calling thread.
    const auto convert = [&](const std::uint8_t* source, std::int64_t rowCount, std::uint8_t* out) {
        try {
            toWorking->convert({source, width, rowCount, region.rowBytes()}, {out, width, rowCount, workingRowBytes});
        } catch (const PlatformError& error) {
            throw withCode(Category::internalFailure, conversionFailed, codeOf(error));
        }
    };
    // Rows from to end, which no filter reads: counted when there is a gamut.
    std::int64_t handedOver = 0;
    const auto passOver = [&](std::int64_t end) {
        // Without a gamut the skipped rows have no use, so they are neither requested nor
        // converted here.
        if (!gamut || handedOver >= end)
            return;
        platform::PixelMemory block(
            static_cast<std::size_t>(workingRowBytes * std::min(end - handedOver, RegionRows::blockRows)));
        while (handedOver < end) {
            // The first piece is cut so that later ones start on multiples of blockRows. Were
            // blockRows 64, passing from row 50 to 200 would take pieces of 14, 64, 64 and 8 rows,
            // each of which fits the block allocated above.
            const std::int64_t count =
                std::min(end - handedOver, RegionRows::blockRows - handedOver % RegionRows::blockRows);
            region.want(handedOver, count);
            const std::uint8_t* source = region.row(handedOver);
            platform::rowBands::run(count, streamedBandRows, [&](std::int64_t first, std::int64_t bandRows) {
                // Bands share one block of working rows, each writing only the part that belongs
                // to its own rows.
                std::uint8_t* converted = block.data() + first * workingRowBytes;
                convert(source + first * region.rowBytes(), bandRows, converted);
                countInto(converted, bandRows);
            });
            handedOver += count;
        }
    };
    overRegion(region, [&] {
        const lanczosResampler::RowSink sink =
            destinationSink(*toDestination, workingFormat, targetWidth, targetHeight, destination, bytesPerRow);
        const lanczosResampler::RowSource source{width, height,
                                                 [&](std::int64_t row, std::uint8_t* out) {
                                                     convert(region.row(row), 1, out);
                                                     if (gamut)
                                                         countInto(out, 1);
                                                 },
                                                 [&](std::int64_t first, std::int64_t count) {
                                                     // Skipped rows are dealt with before the new range
                                                     // is requested, which keeps requests in rising
                                                     // order. handedOver moves only after want() has
                                                     // returned.
                                                     passOver(first);
                                                     region.want(first, count);
                                                     handedOver = first + count;
                                                 }};
        try {
            lanczosResampler::resample(
                source, sink, lobes, half ? lanczosResampler::Precision::float16 : lanczosResampler::Precision::float32,
                cancellationPoll());
        } catch (const PlatformError& error) {
            throw withCode(Category::internalFailure, resamplingFailed, codeOf(error));
        }
        // Rows no filter window reached still belong to the region's count.
        passOver(height);
        region.finish();
    });
    if (gamut)
        gamut->result = counted;
    Cancellation::check();
}

// Converts sequential rows through the working format in one pass, a block at a time. Memory for
// working rows is bounded by one block, however tall the region is.
void pixelConversion::convertRegionThrough(SourceRows& rows, std::int64_t x, std::int64_t y, std::int64_t width,
                                           std::int64_t height, const platform::PixelFormat& workingFormat, bool half,
                                           std::uint8_t* destination, std::int64_t bytesPerRow,
                                           const platform::PixelFormat& destinationFormat, GamutCount* gamut)
{
    const auto toWorking = makeConverter(rows.format(), workingFormat);
    const auto toDestination = makeConverter(workingFormat, destinationFormat);
    requireInside(rows, x, y, width, height);
    RegionRows region(rows, x, y, width, height);
    const std::int64_t workingRowBytes = width * workingFormat.bitsPerPixel / 8;
    // Allocated once and overwritten by each block in turn; a region shorter than a block gets
    // only the rows it needs.
    platform::PixelMemory block(static_cast<std::size_t>(workingRowBytes * std::min(height, RegionRows::blockRows)));
    std::mutex countMutex;
    OwnedBuffer::GamutExcursion counted;
    overRegion(region, [&] {
        convertBlocks(region, height, [&](const std::uint8_t* source, std::int64_t row, std::int64_t count) {
            // Blocks start at multiples of blockRows, so the remainder is the row's place within
            // the block. Were blockRows 64, row 72 would use the ninth working row. Bands of one
            // block therefore never overlap.
            std::uint8_t* working = block.data() + row % RegionRows::blockRows * workingRowBytes;
            try {
                toWorking->convert({source, width, count, region.rowBytes()}, {working, width, count, workingRowBytes});
                // The count needs the working values, so it comes before the second conversion,
                // while this band's rows are still in the block.
                if (gamut)
                    countRows(working, count, workingRowBytes, width, half, gamut->tolerance, countMutex, counted);
                toDestination->convert({working, width, count, workingRowBytes},
                                       {destination + row * bytesPerRow, width, count, bytesPerRow});
            } catch (const PlatformError& error) {
                throw withCode(Category::internalFailure, conversionFailed, codeOf(error));
            }
        });
        region.finish();
    });
    if (gamut)
        gamut->result = counted;
}

// Tells whether a colour sample lies outside 0 to 1 by more than the tolerance, and stops at the
// first one found. Samples are judged as stored, without the division by alpha that countRow
// makes, so premultiplied colour is tested in its premultiplied form.
bool pixelConversion::hasExtendedRangeValues(const platform::PlatformImage& image, float tolerance)
{
    const platform::BitmapInfo info = image.bitmapInfo();
    const std::int64_t bits = image.bitsPerComponent();
    // Integer samples cannot leave the range, so they answer false without a scan. The same answer
    // is given for float sizes widenRow cannot read and for pixels that are not a whole number of
    // samples.
    if (!info.floatComponents || (bits != 16 && bits != 32) || image.bitsPerPixel() % bits != 0)
        return false;
    const std::int64_t samplesPerPixel = image.bitsPerPixel() / bits;
    // Stays at -1 when the layout names no alpha. A remainder is never negative, so in that case
    // no sample is skipped.
    std::int64_t alphaSample = -1;
    switch (info.alphaInfo) {
    case AlphaInfo::premultipliedLast:
    case AlphaInfo::last:
        alphaSample = samplesPerPixel - 1;
        break;
    case AlphaInfo::premultipliedFirst:
    case AlphaInfo::first:
        alphaSample = 0;
        break;
    default:
        break;
    }
    std::vector<float> row;
    for (std::int64_t y = 0; y < image.height(); ++y) {
        if (y % 64 == 0)
            Cancellation::check();
        widenRow(image.row(y), image.width() * samplesPerPixel, bits == 16, row);
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Alpha is not colour and is left out. With four samples and alpha last, alphaSample
            // is 3, so samples 3, 7, 11 and so on are skipped.
            if (static_cast<std::int64_t>(i) % samplesPerPixel == alphaSample)
                continue;
            const float s = row[i];
            // With a tolerance of 0.01, both 1.02 and -0.02 end the scan, while 1.005 does not. A
            // NaN fails both comparisons and is treated as in range.
            if (s < -tolerance || s > 1.0f + tolerance)
                return true;
        }
    }
    return false;
}

} // namespace veltrane
