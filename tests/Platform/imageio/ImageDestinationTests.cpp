/*
 * Writes pictures through ImageDestination::write and decodes the bytes again with plain libjpeg
 * and libpng, so that the writer is judged by decoders it does not control. readJpeg and readPng
 * turn a file into a struct of facts, which the tests compare with the samples, profile, packet
 * and orientation they passed in. Samples come from gradient or from a seeded generator, so the
 * expected bytes can be made again at will. The options refer to the caller's profile and packet,
 * so the tests hold both in named vectors until the write returns. A JPEG that does not decode
 * ends in an exception, a PNG in a recorded test failure.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <jpeglib.h>
#include <png.h>

#include "Platform/imageio/ImageDestination.h"
#include "Platform/system/PlatformError.h"

namespace veltrane::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The XMP packet the tests ask writers to carry.
constexpr std::string_view xmpPacket = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";

// Gives a new vector on each call. Keep it in a named variable: the options hold only a span of
// it, which would dangle if the temporary died first.
Bytes xmpPacketBytes() { return Bytes(xmpPacket.begin(), xmpPacket.end()); }

// Options carrying every kind of metadata; they refer to icc and xmp, which must outlive them.
ImageDestination::Options taggedOptions(double quality, int orientation, const Bytes& icc, const Bytes& xmp)
{
    ImageDestination::Options options;
    options.lossyQuality = quality;
    options.orientation = orientation;
    options.iccProfile = icc;
    options.xmp = std::span<const std::uint8_t>(xmp);
    return options;
}

// libjpeg calls error_exit on a fatal error and requires that it never return; its default handler
// ends the process. Throwing instead lets readJpeg free the decompressor and fails just the one
// test, with libjpeg's own message.
[[noreturn]] void throwJpegError(j_common_ptr cinfo)
{
    // format_message fills a buffer of this fixed size, and the exception copies the text before
    // the array goes out of scope.
    char message[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, message);
    throw std::runtime_error(message);
}

// Pixels are packed rows of width * components bytes with no padding. The icc field stays empty
// when the file has no profile that can be put together.
struct JpegFacts {
    int width = 0, height = 0, components = 0;
    std::vector<std::pair<int, Bytes>> markers; // APP1 and APP2 in file order
    Bytes icc;
    Bytes pixels;
};

// Decodes a whole JPEG held in memory. The source and the markers to keep are set before
// jpeg_read_header, because that call is the one that reads and stores them. Throws
// std::runtime_error when libjpeg reports a fatal error.
JpegFacts readJpeg(const Bytes& file)
{
    jpeg_decompress_struct cinfo{};
    jpeg_error_mgr errors{};
    // jpeg_std_error fills in every default handler, so our error_exit must be set after it. Both
    // come before jpeg_create_decompress, which can itself report an error.
    cinfo.err = jpeg_std_error(&errors);
    errors.error_exit = throwJpegError;
    jpeg_create_decompress(&cinfo);
    JpegFacts facts;
    try {
        jpeg_mem_src(&cinfo, file.data(), file.size());
        // libjpeg does not keep APP1 and APP2 bodies unless asked, and jpeg_read_icc_profile works
        // from the saved APP2 ones. The limit of 0xFFFF is above the longest body a segment can
        // have, 65,533 bytes, so none is cut short.
        jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
        jpeg_read_header(&cinfo, TRUE);
        // The saved data leaves out the marker code and the two length bytes, so each body begins
        // with its signature, such as Exif.
        for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next)
            facts.markers.emplace_back(m->marker, Bytes(m->data, m->data + m->data_length));
        JOCTET* icc = nullptr;
        unsigned int iccLength = 0;
        // Joins the profile from its numbered APP2 chunks. It returns false when there is none or
        // the chunks do not fit together, and then allocates nothing.
        if (jpeg_read_icc_profile(&cinfo, &icc, &iccLength)) {
            facts.icc.assign(icc, icc + iccLength);
            // The joined profile is allocated with malloc and belongs to the caller, hence free
            // and not delete.
            std::free(icc);
        }
        jpeg_start_decompress(&cinfo);
        // The output sizes are settled by jpeg_start_decompress, so they are read only after it.
        facts.width = static_cast<int>(cinfo.output_width);
        facts.height = static_cast<int>(cinfo.output_height);
        facts.components = cinfo.output_components;
        facts.pixels.resize(static_cast<std::size_t>(facts.width * facts.height * facts.components));
        while (cinfo.output_scanline < cinfo.output_height) {
            // libjpeg moves output_scanline on by itself after each read, and the target follows
            // it: in a picture 40 wide with 3 components, row 5 starts at byte 5 * 40 * 3 = 600.
            JSAMPROW row = facts.pixels.data() + cinfo.output_scanline * facts.width * facts.components;
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
    } catch (...) {
        // The decompressor is C memory that no destructor frees, so it is released here before the
        // error goes on to the test.
        jpeg_destroy_decompress(&cinfo);
        throw;
    }
    jpeg_destroy_decompress(&cinfo);
    return facts;
}

// The size is compared first, so memcmp never reads past a short body. The prefix carries its own
// length and may contain NULs.
bool startsWith(const Bytes& bytes, std::string_view prefix)
{
    return bytes.size() >= prefix.size() && std::memcmp(bytes.data(), prefix.data(), prefix.size()) == 0;
}

// Rows are kept as libpng gives them with no conversion asked for, so 16-bit samples stay in PNG's
// order, high byte first. hasXMP tells a missing packet from an empty one.
struct PngFacts {
    int colourType = 0, bitDepth = 0;
    Bytes icc;
    Bytes exif;
    std::string xmp;
    bool hasXMP = false;
    Bytes rows;
};

// Reads the chunks ahead of the pixel data, then the rows, and stops there without png_read_end.
// Metadata written after the pixels would therefore not be found, and the tests would fail.
PngFacts readPng(const Bytes& file)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    PngFacts facts;
    // A read position in the file. It must outlive the reads, since libpng keeps only its address
    // and passes that to the callback.
    struct Source {
        const Bytes* bytes;
        std::size_t at;
    } source{&file, 0};
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, png_size_t n) {
        auto* s = static_cast<Source*>(png_get_io_ptr(p));
        std::memcpy(out, s->bytes->data() + s->at, n);
        s->at += n;
    });
    // libpng reports a fatal error by jumping back here, where setjmp then returns non-zero. The
    // jump target has to be set before png_read_info, the first call that looks at the file's
    // bytes.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        ADD_FAILURE() << "PNG does not decode";
        return facts;
    }
    png_read_info(png, info);
    facts.colourType = png_get_color_type(png, info);
    facts.bitDepth = png_get_bit_depth(png, info);
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 profileLength = 0;
    // Returns zero when the chunk is absent, leaving the field empty. The profile, like the Exif
    // block and the texts below, still belongs to info, so it is copied before the structs are
    // destroyed.
    if (png_get_iCCP(png, info, &name, &compression, &profile, &profileLength))
        facts.icc.assign(profile, profile + profileLength);
    png_bytep exif = nullptr;
    png_uint_32 exifLength = 0;
    if (png_get_eXIf_1(png, info, &exifLength, &exif))
        facts.exif.assign(exif, exif + exifLength);
    png_textp texts = nullptr;
    int count = 0;
    png_get_text(png, info, &texts, &count);
    for (int i = 0; i < count; ++i)
        if (std::string(texts[i].key) == "XML:com.adobe.xmp") {
            facts.hasXMP = true;
            // libpng puts the length of an iTXt text in itxt_length and leaves it zero for the
            // older text chunks, so a packet stored as tEXt would come out empty and fail the
            // comparison.
            facts.xmp.assign(texts[i].text, texts[i].itxt_length);
        }
    // The packed length of one row: 23 pixels of 16-bit grey with alpha take 23 * 2 * 2 = 92
    // bytes, and 7 rows of them 644.
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    facts.rows.resize(rowBytes * height);
    for (png_uint_32 y = 0; y < height; ++y)
        png_read_row(png, facts.rows.data() + y * rowBytes, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return facts;
}

// Fills the buffer from the byte index alone, so equal arguments give equal bytes. The i / 91 term
// keeps the pattern from repeating every 256 bytes: byte 91 is (3367 + 1) & 0xFF = 40. A 16-bit
// sample is just two bytes in a row.
Bytes gradient(int width, int height, int channels, int bytesPerSample)
{
    Bytes samples(static_cast<std::size_t>(width * height * channels * bytesPerSample));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint8_t>((i * 37 + i / 91) & 0xFF);
    return samples;
}

// Expects at least three saved segments: Exif, XMP and the profile, whose 3,000 bytes fit in a
// single APP2.
TEST(ImageDestination, JPEGCarriesOrientationXMPAndProfileInItsMarkers)
{
    const Bytes samples = gradient(40, 30, 3, 1);
    const Bytes icc(3000, 0x5A);
    const Bytes xmp = xmpPacketBytes();
    const ImageDestination::Options options = taggedOptions(0.85, 6, icc, xmp);
    const auto written = ImageDestination::write("public.jpeg", {40, 30, 3, false, 8, samples}, options);
    EXPECT_TRUE(written.xmpWritten);
    const JpegFacts facts = readJpeg(written.bytes);
    EXPECT_EQ(facts.width, 40);
    EXPECT_EQ(facts.height, 30);
    EXPECT_EQ(facts.components, 3);
    EXPECT_EQ(facts.icc, icc);
    ASSERT_GE(facts.markers.size(), 3u);
    // Exif first, with orientation 6 as a big-endian SHORT in IFD0, then the XMP packet.
    EXPECT_EQ(facts.markers[0].first, JPEG_APP0 + 1);
    // The length is given because the literal contains NULs: six bytes of Exif signature, then the
    // four that open a big-endian TIFF header.
    ASSERT_TRUE(startsWith(facts.markers[0].second, std::string_view("Exif\0\0MM\0\x2a", 10)));
    // Offsets count from the TIFF header, 6 bytes into the body. Eight header bytes and a two-byte
    // entry count put the first entry at 10: its tag 0x0112 at 10 and 11, type at 12, count at 14,
    // value at 18. As a big-endian SHORT, 6 is stored as 00 06, so it shows at 19.
    EXPECT_EQ(facts.markers[0].second[6 + 10], 0x01);
    EXPECT_EQ(facts.markers[0].second[6 + 11], 0x12);
    EXPECT_EQ(facts.markers[0].second[6 + 19], 6);
    EXPECT_EQ(facts.markers[1].first, JPEG_APP0 + 1);
    // The 29 bytes include the closing NUL, which a view made from the literal alone would lose.
    // The packet starts right after it.
    const std::string_view prefix{"http://ns.adobe.com/xap/1.0/\0", 29};
    ASSERT_TRUE(startsWith(facts.markers[1].second, prefix));
    EXPECT_EQ(std::string(facts.markers[1].second.begin() + 29, facts.markers[1].second.end()), xmpPacket);
}

// JPEG here has no alpha and eight bits a sample, so the writer must drop the one and reduce the
// other while keeping grey as a single component.
TEST(ImageDestination, JPEGPixelShapes)
{
    struct Case {
        const char* name;
        int colourChannels;
        bool hasAlpha;
        int bitDepth;
        int components;
    };
    const Case cases[] = {
        {"grey stays one component", 1, false, 8, 1},
        {"alpha is dropped", 3, true, 8, 3},
        {"16-bit grey with alpha", 1, true, 16, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int channels = c.colourChannels + (c.hasAlpha ? 1 : 0);
        // A flat mid grey survives JPEG almost exactly in any shape.
        Bytes samples(static_cast<std::size_t>(16 * 16 * channels * c.bitDepth / 8), 0x80);
        ImageDestination::Options options;
        options.lossyQuality = 1.0;
        const auto written = ImageDestination::write(
            "public.jpeg", {16, 16, c.colourChannels, c.hasAlpha, c.bitDepth, samples}, options);
        const JpegFacts facts = readJpeg(written.bytes);
        EXPECT_EQ(facts.components, c.components);
        // Every input byte is 0x80, so a 16-bit sample is 0x8080 = 128 * 257 and comes to 128
        // whether its high byte is kept or it is scaled down. The tolerance of 1 is for JPEG's own
        // rounding.
        for (std::uint8_t v : facts.pixels)
            ASSERT_NEAR(v, 0x80, 1);
        // No orientation, profile or packet was asked for, so neither APP1 nor APP2 may appear.
        EXPECT_TRUE(facts.markers.empty());
    }
}

// Tries the largest packet that fits and one byte more. Refusing the packet is not an error: the
// picture is still written and decodes, with xmpWritten false and no marker.
TEST(ImageDestination, JPEGRefusesAnXMPPacketLargerThanOneSegment)
{
    const Bytes samples(8 * 8 * 3, 10);
    for (std::size_t size : {ImageDestination::largestJPEGXMPPacket, ImageDestination::largestJPEGXMPPacket + 1}) {
        SCOPED_TRACE(size);
        const Bytes xmp(size, ' ');
        ImageDestination::Options options;
        options.lossyQuality = 0.5;
        options.xmp = std::span<const std::uint8_t>(xmp);
        const auto written = ImageDestination::write("public.jpeg", {8, 8, 3, false, 8, samples}, options);
        const bool fits = size <= ImageDestination::largestJPEGXMPPacket;
        EXPECT_EQ(written.xmpWritten, fits);
        EXPECT_EQ(readJpeg(written.bytes).markers.size(), fits ? 1u : 0u);
    }
}

// A caller that can use only a stream of at most so many bytes: the stream
// is the whole one when it fits, to the very byte, and nothing otherwise.
TEST(ImageDestination, JPEGStopsOnceItsStreamGrowsPastTheLargestSizeAllowed)
{
    const Bytes samples = gradient(300, 200, 3, 1);
    ImageDestination::Options options;
    options.lossyQuality = 1.0;
    // Top quality and unreduced chroma make the stream long, so that the limits below cut it at
    // different stages.
    options.fullResolutionChroma = true;
    const auto whole = ImageDestination::write("public.jpeg", {300, 200, 3, false, 8, samples}, options);
    ASSERT_FALSE(whole.stopped);
    const auto size = static_cast<std::int64_t>(whole.bytes.size());
    ASSERT_GT(size, 20000);
    // The limit is inclusive: size itself passes and size - 1 stops. Zero is a real limit that no
    // stream meets, not a way to say there is none.
    for (const std::int64_t largest : {size + 1, size, size - 1, size / 2, std::int64_t{100}, std::int64_t{0}}) {
        SCOPED_TRACE(largest);
        options.largestBytes = largest;
        const auto written = ImageDestination::write("public.jpeg", {300, 200, 3, false, 8, samples}, options);
        EXPECT_EQ(written.stopped, largest < size);
        // A stopped write hands back no bytes at all, never the part written so far.
        EXPECT_EQ(written.bytes, largest < size ? Bytes{} : whole.bytes);
    }
}

// PNG is lossless, so the decoded rows must equal the input byte for byte, in each mix of grey or
// colour, alpha and depth listed.
TEST(ImageDestination, PNGKeepsEverySampleAndItsMetadata)
{
    struct Case {
        const char* name;
        int colourChannels;
        bool hasAlpha;
        int bitDepth;
        int colourType;
    };
    const Case cases[] = {
        {"rgb", 3, false, 8, PNG_COLOR_TYPE_RGB},
        {"rgba", 3, true, 8, PNG_COLOR_TYPE_RGB_ALPHA},
        {"grey 16", 1, false, 16, PNG_COLOR_TYPE_GRAY},
        {"grey alpha 16", 1, true, 16, PNG_COLOR_TYPE_GRAY_ALPHA},
    };
    const Bytes xmp = xmpPacketBytes();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int channels = c.colourChannels + (c.hasAlpha ? 1 : 0);
        const Bytes samples = gradient(23, 7, channels, c.bitDepth / 8);
        ImageDestination::Options options;
        options.orientation = 3;
        options.xmp = std::span<const std::uint8_t>(xmp);
        const auto written =
            ImageDestination::write("public.png", {23, 7, c.colourChannels, c.hasAlpha, c.bitDepth, samples}, options);
        EXPECT_TRUE(written.xmpWritten);
        const PngFacts facts = readPng(written.bytes);
        EXPECT_EQ(facts.colourType, c.colourType);
        EXPECT_EQ(facts.bitDepth, c.bitDepth);
        EXPECT_EQ(facts.rows, samples);
        EXPECT_TRUE(facts.hasXMP);
        EXPECT_EQ(facts.xmp, xmpPacket);
        // A TIFF block with one entry: 8 header bytes, 2 for the count, 12 for the entry and 4 for
        // the next-directory offset make 26. PNG stores it without JPEG's six signature bytes, so
        // the low byte of the orientation is at 19 itself.
        ASSERT_EQ(facts.exif.size(), 26u);
        EXPECT_EQ(facts.exif[19], 3);
    }
}

// Checks the two overloads of write against each other, byte for byte, and that the row source is
// asked for rows 0 to 40 once each, in order.
TEST(ImageDestination, RowsFromARowSourceWriteTheSameFileAsTheWholeSamples)
{
    struct Case {
        const char* name;
        std::string_view type;
        int colourChannels;
        bool hasAlpha;
        int bitDepth;
    };
    const Case cases[] = {
        {"jpeg rgb", "public.jpeg", 3, false, 8},       {"jpeg rgba 16", "public.jpeg", 3, true, 16},
        {"jpeg grey alpha", "public.jpeg", 1, true, 8}, {"png rgba", "public.png", 3, true, 8},
        {"png grey 16", "public.png", 1, false, 16},    {"png rgb 16", "public.png", 3, false, 16},
    };
    const Bytes icc(700, 0x33);
    const Bytes xmp = xmpPacketBytes();
    const ImageDestination::Options options = taggedOptions(0.7, 8, icc, xmp);
    // More than one JPEG MCU row and an odd height, so that chroma rows pair across the last one.
    const int width = 37, height = 41;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int channels = c.colourChannels + (c.hasAlpha ? 1 : 0);
        // For 16-bit colour with alpha this is 37 * 4 * 16 / 8 = 296 bytes, so row 2 is copied
        // from byte 592.
        const std::size_t rowBytes = static_cast<std::size_t>(width * channels * c.bitDepth / 8);
        const Bytes samples = gradient(width, height, channels, c.bitDepth / 8);
        // Describes the picture with its samples left empty, since the rows come from the
        // callback. The copy named whole differs only in having them filled in.
        const ImageDestination::Pixels shape{width, height, c.colourChannels, c.hasAlpha, c.bitDepth, {}};
        std::vector<std::int64_t> asked;
        const ImageDestination::RowSource rows = [&](std::int64_t y, std::span<std::uint8_t> row) {
            asked.push_back(y);
            // A failed ASSERT leaves just this lambda, not the test, but it does so before the
            // copy could overrun a row of the wrong size.
            ASSERT_EQ(row.size(), rowBytes);
            std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(y * rowBytes), rowBytes, row.begin());
        };
        const auto streamed = ImageDestination::write(c.type, shape, rows, options);
        ImageDestination::Pixels whole = shape;
        whole.samples = samples;
        const auto copied = ImageDestination::write(c.type, whole, options);
        EXPECT_EQ(streamed.bytes, copied.bytes);
        EXPECT_EQ(streamed.xmpWritten, copied.xmpWritten);
        std::vector<std::int64_t> eachRowOnceInOrder(height);
        std::iota(eachRowOnceInOrder.begin(), eachRowOnceInOrder.end(), 0);
        EXPECT_EQ(asked, eachRowOnceInOrder);
    }
}

// A stop thrown by the row source, as a cancelled task's is, at the first row,
// a middle one and the last, on a photograph-sized picture of noise whose
// output has long outgrown its first buffer by then: JPEG's markers (a large
// profile and packet) are written before the first row, and PNG's compressed
// rows as they come. The stop passes unchanged and every row before it was read
// once; the same write without a stop, its output grown many times over, is
// whole. Under the address sanitizer a buffer freed twice, or kept after the
// stop, fails here.
TEST(ImageDestination, AStopFromTheRowSourceAtAnyRowPassesAndLeavesNothingHeld)
{
    // A type of its own, so that the catch below cannot mistake an error raised by the writer for
    // the stop.
    struct Stop : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    const std::int64_t width = 4000, height = 3000;
    const ImageDestination::Pixels shape{width, height, 3, false, 8, {}};
    const Bytes icc(300'000, 0x5A); // five APP2 segments: the output passes 256 KiB before any row
    Bytes xmp = xmpPacketBytes();
    xmp.resize(ImageDestination::largestJPEGXMPPacket, ' ');
    const ImageDestination::Options options = taggedOptions(0.9, 1, icc, xmp);
    // Rows count from 0, so no row ever equals -1 and the write runs to its end.
    constexpr std::int64_t noStop = -1;

    for (std::string_view type : {"public.jpeg", "public.png"}) {
        for (const std::int64_t stopRow : {std::int64_t{0}, height / 2, height - 1, noStop}) {
            SCOPED_TRACE(std::string(type) + " stopped at row " + std::to_string(stopRow));
            std::int64_t next = 0;
            constexpr std::uint32_t seed = 2463534242u;
            std::uint32_t state = seed;
            const auto fill = [&state](std::span<std::uint8_t> samples) {
                for (std::uint8_t& sample : samples) {
                    // A xorshift generator. Zero would map to itself for ever, so the seed must
                    // not be zero; from any other state it never gets there.
                    state ^= state << 13, state ^= state >> 17, state ^= state << 5;
                    sample = static_cast<std::uint8_t>(state);
                }
            };
            const ImageDestination::RowSource noise = [&](std::int64_t y, std::span<std::uint8_t> row) {
                // Checks the order and counts the row before the stop is looked at, so the stopped
                // row is counted too: a stop at row 1,500 leaves next at 1,501.
                EXPECT_EQ(y, next++);
                if (y == stopRow)
                    throw Stop("stopped at row " + std::to_string(y));
                fill(row);
            };
            if (stopRow == noStop) {
                const ImageDestination::Written written = ImageDestination::write(type, shape, noise, options);
                EXPECT_EQ(next, height);
                if (type == "public.jpeg") {
                    const JpegFacts facts = readJpeg(written.bytes);
                    EXPECT_EQ(facts.width, width);
                    EXPECT_EQ(facts.height, height);
                    // JPEG is lossy, so the noise itself is not compared. The profile must come
                    // back whole from its several segments.
                    EXPECT_EQ(facts.icc, icc);
                } else {
                    const PngFacts facts = readPng(written.bytes);
                    EXPECT_EQ(facts.xmp.size(), xmp.size());
                    // Every sample of the noise, drawn again from the same seed.
                    Bytes expected(static_cast<std::size_t>(width * height * 3));
                    // fill works on state by reference, so resetting it replays the sequence. One
                    // call for all 36,000,000 bytes draws the same values as 3,000 calls for rows
                    // of 12,000.
                    state = seed;
                    fill(expected);
                    EXPECT_TRUE(facts.rows == expected);
                }
                continue;
            }
            try {
                (void)ImageDestination::write(type, shape, noise, options);
                ADD_FAILURE() << "no stop";
            } catch (const Stop& stop) {
                // The text shows that the very exception thrown at this row came through. An
                // exception of another type is not caught here and fails the test.
                EXPECT_EQ(stop.what(), "stopped at row " + std::to_string(stopRow));
            }
            EXPECT_EQ(next, stopRow + 1);
        }
    }
}

TEST(ImageDestination, RefusesWhatItCannotWrite)
{
    const Bytes samples(4 * 4 * 3, 0);
    EXPECT_FALSE(ImageDestination::canWrite("org.webmproject.webp"));
    EXPECT_TRUE(ImageDestination::canWrite("public.png"));
    // Gives the kind of error a write raises. Without an error it records a failure and returns a
    // kind that none of the expectations below ask for.
    const auto kindOf = [&](std::string_view type, ImageDestination::Pixels pixels) {
        try {
            ImageDestination::write(type, pixels, {});
        } catch (const PlatformError& error) {
            return error.kind();
        }
        ADD_FAILURE() << "no error";
        return PlatformError::Kind::corruptData;
    };
    // One reason for refusal each: a type that cannot be written, a count of two colour channels,
    // and 48 bytes of samples where 4 * 5 * 3 = 60 are needed.
    EXPECT_EQ(kindOf("public.tiff", {4, 4, 3, false, 8, samples}), PlatformError::Kind::unsupported);
    EXPECT_EQ(kindOf("public.png", {4, 4, 2, false, 8, samples}), PlatformError::Kind::unsupported);
    EXPECT_EQ(kindOf("public.png", {4, 5, 3, false, 8, samples}), PlatformError::Kind::invalidArgument);
}

} // namespace
} // namespace veltrane::platform
