#include "Platform/imageio/ImageDestination.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>
#include <png.h>

#include "Platform/system/PlatformError.h"

namespace veltrane::platform {

namespace {

constexpr std::string_view jpegType = "public.jpeg";
constexpr std::string_view pngType = "public.png";
constexpr std::string_view xmpSignature{"http://ns.adobe.com/xap/1.0/\0", 29};

// A big-endian TIFF block with one IFD0 entry: Orientation (0x0112), SHORT, 1 value.
std::array<std::uint8_t, 26> exifOrientationBlock(std::int64_t orientation)
{
    const auto value = static_cast<std::uint16_t>(orientation);
    return {'M',
            'M',
            0,
            42,
            0,
            0,
            0,
            8, // header, IFD0 at offset 8
            0,
            1, // one entry
            0x01,
            0x12,
            0,
            3,
            0,
            0,
            0,
            1, // tag, type SHORT, count 1
            static_cast<std::uint8_t>(value >> 8),
            static_cast<std::uint8_t>(value),
            0,
            0,
            0,
            0,
            0,
            0}; // no next IFD
}

void checkPixels(const ImageDestination::Pixels& pixels, const ImageDestination::RowSource* rows)
{
    if (pixels.width < 1 || pixels.height < 1 || (pixels.colourChannels != 1 && pixels.colourChannels != 3) ||
        (pixels.bitDepth != 8 && pixels.bitDepth != 16))
        throw PlatformError(PlatformError::Kind::unsupported, "The image destination cannot take this pixel shape.");
    const std::int64_t channels = pixels.colourChannels + (pixels.hasAlpha ? 1 : 0);
    std::int64_t rowBytes = 0;
    std::int64_t total = 0;
    if (__builtin_mul_overflow(pixels.width, channels * (pixels.bitDepth / 8), &rowBytes) ||
        __builtin_mul_overflow(rowBytes, pixels.height, &total) ||
        (!rows && static_cast<std::uint64_t>(total) > pixels.samples.size()))
        throw PlatformError(PlatformError::Kind::invalidArgument, "Sample data is shorter than the image.");
}

std::int64_t bytesPerRow(const ImageDestination::Pixels& pixels)
{
    return pixels.width * (pixels.colourChannels + (pixels.hasAlpha ? 1 : 0)) * (pixels.bitDepth / 8);
}

// Where a writer finds the rows: the samples, or a row source read into one row's buffer.
struct RowAccess {
    const ImageDestination::Pixels& pixels;
    const ImageDestination::RowSource* source; // null: rows lie in pixels.samples
    std::int64_t rowBytes;
    std::vector<std::uint8_t> buffer;

    RowAccess(const ImageDestination::Pixels& pixels, const ImageDestination::RowSource* source)
        : pixels(pixels), source(source), rowBytes(bytesPerRow(pixels)),
          buffer(source ? static_cast<std::size_t>(rowBytes) : 0)
    {
    }

    // Row y: in place in the samples, or read into the buffer (valid until the next row).
    const std::uint8_t* row(std::int64_t y)
    {
        if (!source)
            return pixels.samples.data() + y * rowBytes;
        (*source)(y, buffer);
        return buffer.data();
    }
};

// ---------------------------------------------------------------- JPEG

// libjpeg's output, in a buffer this object owns. libjpeg is handed only the
// free tail of it and never a pointer it could replace, so the bytes are released
// exactly once however the compression ends: finished, failed inside the
// library, or stopped by an exception from the row source. (libjpeg's own memory
// destination reallocates as the stream grows but tells the caller its pointer
// only when the compression finishes; a stop after the first growth would then
// free a buffer the library had already freed.)
struct JpegOutput : jpeg_destination_mgr {
    std::vector<std::uint8_t> bytes;
    // The buffer never grows past this; the stream stops when it would. libjpeg
    // asks for room as soon as the buffer is full, so this is one byte more
    // than the largest stream allowed: filled, the stream is too large.
    std::size_t limit = std::numeric_limits<std::size_t>::max();
    bool stopped = false;

    JpegOutput();
};

// Large enough for the markers of most outputs; the stream doubles it as it grows.
constexpr std::size_t firstJpegOutputBytes = 16 * 1024;

// Makes the buffer `size` bytes, keeping the first `used`, and hands libjpeg the
// rest. Called from libjpeg: a failed allocation becomes libjpeg's own
// out-of-memory error (a longjmp), never an exception through its frames.
void offerJpegOutput(j_compress_ptr cinfo, std::size_t used, std::size_t size)
{
    auto& output = static_cast<JpegOutput&>(*cinfo->dest);
    bool grown = false;
    try {
        output.bytes.resize(size);
        grown = true;
    } catch (...) {
    }
    if (!grown)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
    output.next_output_byte = output.bytes.data() + used;
    output.free_in_buffer = output.bytes.size() - used;
}

void startJpegOutput(j_compress_ptr cinfo)
{
    const std::size_t limit = static_cast<JpegOutput&>(*cinfo->dest).limit;
    offerJpegOutput(cinfo, 0, std::min(firstJpegOutputBytes, limit));
}

// Called when the free tail is used up: the whole buffer holds stream bytes.
// At the largest size allowed the stream stops, as a library error does.
boolean growJpegOutput(j_compress_ptr cinfo)
{
    auto& output = static_cast<JpegOutput&>(*cinfo->dest);
    const std::size_t used = output.bytes.size();
    if (used >= output.limit) {
        output.stopped = true;
        ERREXIT(cinfo, JERR_BUFFER_SIZE);
    }
    offerJpegOutput(cinfo, used, std::min(std::max<std::size_t>(used * 2, 1), output.limit));
    return TRUE;
}

void endJpegOutput(j_compress_ptr cinfo)
{
    auto& output = static_cast<JpegOutput&>(*cinfo->dest);
    output.bytes.resize(output.bytes.size() - output.free_in_buffer);
}

JpegOutput::JpegOutput() : jpeg_destination_mgr{nullptr, 0, startJpegOutput, growJpegOutput, endJpegOutput} { }

struct JpegSession {
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr errors{};
    JpegOutput output;
    std::jmp_buf jump{};
    char message[JMSG_LENGTH_MAX]{};
    bool created = false;

    JpegSession() = default;
    JpegSession(const JpegSession&) = delete;
    JpegSession& operator=(const JpegSession&) = delete;
    ~JpegSession()
    {
        // libjpeg's own memory only: the output goes with the session.
        if (created)
            jpeg_destroy_compress(&cinfo);
    }
};

[[noreturn]] void onJpegError(j_common_ptr cinfo)
{
    auto* session = static_cast<JpegSession*>(cinfo->client_data);
    (*cinfo->err->format_message)(cinfo, session->message);
    std::longjmp(session->jump, 1);
}

void ignoreJpegMessage(j_common_ptr, int) { }

struct JpegPlan {
    const ImageDestination::Pixels* pixels;
    RowAccess* rows;
    int quality;
    bool fullResolutionChroma;
    const std::uint8_t* exif; // with its "Exif\0\0" prefix; null for none
    std::size_t exifLength;
    const std::uint8_t* xmp; // with its namespace prefix; null for none
    std::size_t xmpLength;
    const std::uint8_t* icc;
    std::size_t iccLength;
    std::uint8_t* row; // width × colour channels bytes
};

// Runs under setjmp: only trivially destructible objects live in this frame.
bool runJpeg(JpegSession& session, const JpegPlan& plan)
{
    if (setjmp(session.jump))
        return false;
    jpeg_compress_struct& cinfo = session.cinfo;
    cinfo.err = jpeg_std_error(&session.errors);
    session.errors.error_exit = onJpegError;
    session.errors.emit_message = ignoreJpegMessage;
    cinfo.client_data = &session;
    jpeg_create_compress(&cinfo);
    session.created = true;
    cinfo.dest = &session.output;

    const ImageDestination::Pixels& pixels = *plan.pixels;
    cinfo.image_width = static_cast<JDIMENSION>(pixels.width);
    cinfo.image_height = static_cast<JDIMENSION>(pixels.height);
    cinfo.input_components = pixels.colourChannels;
    cinfo.in_color_space = pixels.colourChannels == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, plan.quality, TRUE);
    if (plan.fullResolutionChroma && cinfo.num_components == 3) {
        // The defaults sample luma 2 × 2 against chroma; 1 × 1 keeps chroma whole.
        cinfo.comp_info[0].h_samp_factor = 1;
        cinfo.comp_info[0].v_samp_factor = 1;
    }
    cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    if (plan.exif)
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, plan.exif, static_cast<unsigned>(plan.exifLength));
    if (plan.xmp)
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, plan.xmp, static_cast<unsigned>(plan.xmpLength));
    if (plan.icc)
        jpeg_write_icc_profile(&cinfo, plan.icc, static_cast<unsigned>(plan.iccLength));

    const int channels = pixels.colourChannels + (pixels.hasAlpha ? 1 : 0);
    const int sampleBytes = pixels.bitDepth / 8;
    JSAMPROW rows[1] = {plan.row};
    // Rows of 8-bit colour without alpha are already what libjpeg takes; it only reads them.
    const bool rowsAsTheyAre = sampleBytes == 1 && !pixels.hasAlpha;
    for (std::int64_t y = 0; y < pixels.height; ++y) {
        const std::uint8_t* source = plan.rows->row(y);
        if (rowsAsTheyAre) {
            rows[0] = const_cast<JSAMPROW>(source);
            jpeg_write_scanlines(&cinfo, rows, 1);
            continue;
        }
        std::uint8_t* out = plan.row;
        for (std::int64_t x = 0; x < pixels.width; ++x) {
            for (int c = 0; c < pixels.colourChannels; ++c) {
                const std::uint8_t* sample = source + (x * channels + c) * sampleBytes;
                if (sampleBytes == 1) {
                    *out++ = sample[0];
                } else {
                    const unsigned value = (unsigned(sample[0]) << 8) | sample[1];
                    *out++ = static_cast<std::uint8_t>((value * 255u + 32767u) / 65535u);
                }
            }
        }
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    return true;
}

ImageDestination::Written writeJpeg(const ImageDestination::Pixels& pixels, RowAccess& rows,
                                    const ImageDestination::Options& options)
{
    if (pixels.width > JPEG_MAX_DIMENSION || pixels.height > JPEG_MAX_DIMENSION)
        throw PlatformError(PlatformError::Kind::unsupported, "JPEG cannot store an image this large.");
    const double q = std::clamp(options.lossyQuality.value_or(0.75), 0.0, 1.0);
    ImageDestination::Written written;

    std::vector<std::uint8_t> exif;
    if (options.orientation) {
        const std::string_view prefix{"Exif\0\0", 6};
        exif.assign(prefix.begin(), prefix.end());
        const auto block = exifOrientationBlock(*options.orientation);
        exif.insert(exif.end(), block.begin(), block.end());
    }
    std::vector<std::uint8_t> xmp;
    if (options.xmp && options.xmp->size() <= ImageDestination::largestJPEGXMPPacket) {
        xmp.assign(xmpSignature.begin(), xmpSignature.end());
        xmp.insert(xmp.end(), options.xmp->begin(), options.xmp->end());
        written.xmpWritten = true;
    }
    std::vector<std::uint8_t> row(static_cast<std::size_t>(pixels.width * pixels.colourChannels));

    JpegSession session;
    if (options.largestBytes)
        session.output.limit = static_cast<std::size_t>(std::max<std::int64_t>(0, *options.largestBytes)) + 1;
    const JpegPlan plan{&pixels,
                        &rows,
                        std::max(1, static_cast<int>(q * 100.0 + 0.5)),
                        options.fullResolutionChroma,
                        exif.empty() ? nullptr : exif.data(),
                        exif.size(),
                        xmp.empty() ? nullptr : xmp.data(),
                        xmp.size(),
                        options.iccProfile.empty() ? nullptr : options.iccProfile.data(),
                        options.iccProfile.size(),
                        row.data()};
    if (!runJpeg(session, plan)) {
        if (session.output.stopped) {
            written.stopped = true;
            return written;
        }
        throw PlatformError(PlatformError::Kind::corruptData, std::string("JPEG encoding failed: ") + session.message);
    }
    written.bytes = std::move(session.output.bytes);
    return written;
}

// ---------------------------------------------------------------- PNG

struct PngSession {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::vector<std::uint8_t> output;
    bool outOfMemory = false;
    char message[256]{};

    PngSession() = default;
    PngSession(const PngSession&) = delete;
    PngSession& operator=(const PngSession&) = delete;
    ~PngSession()
    {
        if (png)
            png_destroy_write_struct(&png, info ? &info : nullptr);
    }
};

void onPngError(png_structp png, png_const_charp text)
{
    auto* session = static_cast<PngSession*>(png_get_error_ptr(png));
    std::snprintf(session->message, sizeof session->message, "%s", text);
    png_longjmp(png, 1);
}

void ignorePngWarning(png_structp, png_const_charp) { }

void appendPngBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* session = static_cast<PngSession*>(png_get_io_ptr(png));
    bool failed = false;
    try {
        session->output.insert(session->output.end(), data, data + length);
    } catch (...) {
        failed = true;
    }
    if (failed) {
        session->outOfMemory = true;
        png_error(png, "out of memory");
    }
}

void flushNothing(png_structp) { }

struct PngPlan {
    const ImageDestination::Pixels* pixels;
    RowAccess* rows;
    const std::uint8_t* exif; // bare TIFF block; null for none
    int exifLength;
    png_text* text; // null for none
    const std::uint8_t* icc;
    std::size_t iccLength;
};

// Runs under setjmp: only trivially destructible objects live in this frame.
bool runPng(PngSession& session, const PngPlan& plan)
{
    if (setjmp(png_jmpbuf(session.png)))
        return false;
    png_structp png = session.png;
    png_infop info = session.info;
    const ImageDestination::Pixels& pixels = *plan.pixels;
    png_set_write_fn(png, &session, appendPngBytes, flushNothing);
    png_set_benign_errors(png, 1);
    png_set_option(png, PNG_SKIP_sRGB_CHECK_PROFILE, PNG_OPTION_ON);
    png_set_compression_level(png, 6);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    const int colourType = pixels.colourChannels == 1
                               ? (pixels.hasAlpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                               : (pixels.hasAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    png_set_IHDR(png, info, static_cast<png_uint_32>(pixels.width), static_cast<png_uint_32>(pixels.height),
                 pixels.bitDepth, colourType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (plan.icc)
        png_set_iCCP(png, info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, plan.icc,
                     static_cast<png_uint_32>(plan.iccLength));
    if (plan.exif)
        png_set_eXIf_1(png, info, static_cast<png_uint_32>(plan.exifLength), const_cast<png_bytep>(plan.exif));
    if (plan.text)
        png_set_text(png, info, plan.text, 1);
    png_write_info(png, info);
    for (std::int64_t y = 0; y < pixels.height; ++y)
        png_write_row(png, plan.rows->row(y));
    png_write_end(png, info);
    return true;
}

ImageDestination::Written writePng(const ImageDestination::Pixels& pixels, RowAccess& rows,
                                   const ImageDestination::Options& options)
{
    if (pixels.width > PNG_UINT_31_MAX || pixels.height > PNG_UINT_31_MAX)
        throw PlatformError(PlatformError::Kind::unsupported, "PNG cannot store an image this large.");
    ImageDestination::Written written;
    std::array<std::uint8_t, 26> exif{};
    if (options.orientation)
        exif = exifOrientationBlock(*options.orientation);

    std::string key = "XML:com.adobe.xmp";
    std::string language;
    std::string translatedKey;
    std::string packet;
    png_text text{};
    if (options.xmp) {
        packet.assign(options.xmp->begin(), options.xmp->end());
        text.compression = PNG_ITXT_COMPRESSION_NONE;
        text.key = key.data();
        text.text = packet.data();
        text.text_length = 0;
        text.itxt_length = packet.size();
        text.lang = language.data();
        text.lang_key = translatedKey.data();
        written.xmpWritten = true;
    }

    PngSession session;
    session.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &session, onPngError, ignorePngWarning);
    if (!session.png)
        throw PlatformError(PlatformError::Kind::outOfMemory, "PNG encoder could not be created.");
    session.info = png_create_info_struct(session.png);
    if (!session.info)
        throw PlatformError(PlatformError::Kind::outOfMemory, "PNG encoder could not be created.");
    const PngPlan plan{&pixels,
                       &rows,
                       options.orientation ? exif.data() : nullptr,
                       static_cast<int>(exif.size()),
                       options.xmp ? &text : nullptr,
                       options.iccProfile.empty() ? nullptr : options.iccProfile.data(),
                       options.iccProfile.size()};
    if (!runPng(session, plan)) {
        if (session.outOfMemory)
            throw PlatformError(PlatformError::Kind::outOfMemory, "PNG output could not grow.");
        throw PlatformError(PlatformError::Kind::corruptData, std::string("PNG encoding failed: ") + session.message);
    }
    written.bytes = std::move(session.output);
    return written;
}

ImageDestination::Written writeRows(std::string_view typeIdentifier, const ImageDestination::Pixels& pixels,
                                    const ImageDestination::RowSource* source, const ImageDestination::Options& options)
{
    if (!ImageDestination::canWrite(typeIdentifier))
        throw PlatformError(PlatformError::Kind::unsupported, "The image destination cannot write this type.");
    checkPixels(pixels, source);
    RowAccess rows(pixels, source);
    return typeIdentifier == jpegType ? writeJpeg(pixels, rows, options) : writePng(pixels, rows, options);
}

} // namespace

bool ImageDestination::canWrite(std::string_view typeIdentifier) noexcept
{
    return typeIdentifier == jpegType || typeIdentifier == pngType;
}

ImageDestination::Written ImageDestination::write(std::string_view typeIdentifier, const Pixels& pixels,
                                                  const Options& options)
{
    return writeRows(typeIdentifier, pixels, nullptr, options);
}

ImageDestination::Written ImageDestination::write(std::string_view typeIdentifier, const Pixels& pixels,
                                                  const RowSource& rows, const Options& options)
{
    return writeRows(typeIdentifier, pixels, &rows, options);
}

} // namespace veltrane::platform
