/*
 * Decodes small images made by command-line tools and compares layout, pixels and colour space
 * with what another reader or a formula gives, then feeds the decoder cut, damaged or hostile
 * bytes and checks how it refuses them. The fixture class builds one source picture per suite and
 * turns it into files in a temporary directory. Tests take those files as byte strings, alter them
 * in memory and pass them to the describe, decode or check function. Describing must agree with
 * decoding wherever both are run on the same bytes. File names are shared across tests, so a name
 * in the layout table must keep the same content.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <webp/encode.h>
#include <zlib.h>

#include "Platform/colour/ColourSpace.h"
#include "Platform/colour/GreyColourSpaces.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/pixels/PixelConverter.h"
#include "Platform/system/PlatformError.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane::platform;
using veltrane::testing::asSpan;
using veltrane::testing::readFile;
using veltrane::testing::runTool;
using veltrane::testing::TemporaryDirectory;

namespace {

// Every fixture is made from one colourful source with a vertical alpha ramp, at
// an odd size so that rows, strips and tiles end part-way.
class PlatformDecoderTest : public ::testing::Test {
protected:
    // GoogleTest runs this once before the first test of the suite, so the source picture is made
    // a single time. The fixed seed makes the plasma repeatable. It is written with 16 bits per
    // channel and alpha so that the deeper fixtures have real low bits to lose, and the commands
    // in the table reduce it as they need.
    static void SetUpTestSuite()
    {
        directory_ = new TemporaryDirectory;
        runTool("convert -seed 7 -size 37x23 plasma: \\( -size 37x23 gradient: \\) -alpha off -compose copy_opacity "
                "-composite -depth 16 PNG64:" +
                (*directory_ / "source.png").string());
    }
    // Runs after the last test of the suite. Fixtures that tests left in the directory stay
    // available until then, which is what lets one test reuse a file that another made.
    static void TearDownTestSuite()
    {
        delete directory_;
        directory_ = nullptr;
    }

    // {src} and {out} are replaced by the source and the fixture path.
    static std::string make(const std::string& name, std::string command)
    {
        // The result is the content of the output file, not its path, so a later call may
        // overwrite the same name without changing bytes already returned. A command that never
        // writes to {out} gives the caller nothing to read, which is why callers check for an
        // empty string.
        const std::string out = (*directory_ / name).string();
        for (auto [key, value] : {std::pair<std::string, std::string>{"{src}", (*directory_ / "source.png").string()},
                                  std::pair<std::string, std::string>{"{out}", out}}) {
            // Replaces each occurrence, since a HEIC command names {out} several times: for an
            // intermediate PNG, as the encoder's input and as its output. The search starts again
            // from the beginning after each replacement, so a substituted path must not itself
            // contain the placeholder.
            for (std::size_t at; (at = command.find(key)) != std::string::npos;)
                command.replace(at, key.size(), value);
        }
        runTool(command);
        return readFile(out);
    }

    // Only builds the name; nothing is created. Tests use it for side files such as profiles and
    // raw references, and to reach a fixture again after it was made.
    static std::string path(const std::string& name) { return (*directory_ / name).string(); }
    // The free function needs this because the helpers that make and locate files are protected.
    // Both it and this class live in the same unnamed namespace, so the friend and the later
    // definition are one function.
    friend std::string fixture(const std::string& file);

    // A pointer, so that the directory is created in the suite's set-up and removed in its
    // tear-down, not during static initialisation and destruction.
    static TemporaryDirectory* directory_;
};

TemporaryDirectory* PlatformDecoderTest::directory_ = nullptr;

// One row of the format table: how to make the file, and the layout the decoder must give it. The
// expectations describe decoded pixels, not what the file stores: a bilevel PNG holds 1 bit per
// sample but is expected as 8, and a 10-bit HEIC as 16.
struct LayoutCase {
    const char* file;
    const char* command;
    const char* type;
    // Samples per decoded pixel, alpha included. A palette PNG with transparency expands to 4,
    // while an opaque palette stays at 1, the index.
    int channels;
    int bits;
    AlphaInfo alpha;
    bool floating;
    // ImageMagick's own reading as raw samples ("rgba" or "cmyk"), and the
    // largest difference allowed per sample; -1 skips the comparison.
    const char* reference;
    // Counted in units of the compared depth: out of 65535 for 16-bit rows, out of 255 for 8-bit
    // and float ones. Lossless formats mostly allow 0; JPEG and lossy WebP allow a little because
    // two decoders may round differently.
    int tolerance;
};

// Besides driving the layout test, the table is where fixture() looks up how to make a file by
// name. Renaming or removing a row therefore also affects the damage, chunk and poll tests that
// ask for it.
const std::vector<LayoutCase> layoutCases = {
    {"rgb.png", "convert {src} -alpha off -depth 8 -define png:color-type=2 {out}", "public.png", 3, 8, AlphaInfo::none,
     false, "rgba", 0},
    {"rgba.png", "convert {src} -depth 8 PNG32:{out}", "public.png", 4, 8, AlphaInfo::last, false, "rgba", 0},
    {"grey.png", "convert {src} -alpha off -colorspace gray -depth 8 -define png:color-type=0 {out}", "public.png", 1,
     8, AlphaInfo::none, false, "rgba", 0},
    {"greyalpha.png", "convert {src} -colorspace gray -depth 8 -define png:color-type=4 {out}", "public.png", 2, 8,
     AlphaInfo::last, false, "rgba", 0},
    {"rgb16.png", "convert {src} -alpha off -depth 16 PNG48:{out}", "public.png", 3, 16, AlphaInfo::none, false, "rgba",
     0},
    {"rgba16.png", "convert {src} -depth 16 PNG64:{out}", "public.png", 4, 16, AlphaInfo::last, false, "rgba", 0},
    {"palette.png", "convert {src} -colors 12 PNG8:{out}", "public.png", 4, 8, AlphaInfo::last, false, "rgba", 0},
    // Without tRNS a palette stays indices over an indexed space.
    {"opaque-palette.png", "convert {src} -alpha off -colors 12 PNG8:{out}", "public.png", 1, 8, AlphaInfo::none, false,
     "rgba", 0},
    {"bilevel.png",
     "convert {src} -alpha off -colorspace gray -threshold 50% -type bilevel -define png:bit-depth=1 {out}",
     "public.png", 1, 8, AlphaInfo::none, false, "rgba", 0},
    {"interlaced.png", "convert {src} -depth 8 -interlace PNG PNG32:{out}", "public.png", 4, 8, AlphaInfo::last, false,
     "rgba", 0},
    {"rgb.jpg", "convert {src} -alpha off -quality 90 {out}", "public.jpeg", 3, 8, AlphaInfo::none, false, "rgba", 1},
    {"progressive.jpg", "convert {src} -alpha off -quality 90 -interlace JPEG {out}", "public.jpeg", 3, 8,
     AlphaInfo::none, false, "rgba", 1},
    {"grey.jpg", "convert {src} -alpha off -colorspace gray {out}", "public.jpeg", 1, 8, AlphaInfo::none, false, "rgba",
     1},
    {"cmyk.jpg", "convert {src} -alpha off -colorspace cmyk {out}", "public.jpeg", 4, 8, AlphaInfo::none, false,
     nullptr, -1},
    {"lossy.webp", "convert {src} -alpha off -quality 80 {out}", "org.webmproject.webp", 3, 8, AlphaInfo::none, false,
     "rgba", 2},
    {"lossless.webp", "convert {src} -depth 8 -define webp:lossless=true {out}", "org.webmproject.webp", 4, 8,
     AlphaInfo::last, false, "rgba", 0},
    {"rgb.heic", "convert {src} -alpha off -depth 8 PNG24:{out}.png && heif-enc -q 90 {out}.png -o {out}",
     "public.heic", 3, 8, AlphaInfo::none, false, "rgba", 0},
    {"rgba.heic", "convert {src} -depth 8 PNG32:{out}.png && heif-enc -q 90 {out}.png -o {out}", "public.heic", 4, 8,
     AlphaInfo::last, false, "rgba", 0},
    {"deep.heic", "convert {src} -alpha off -depth 16 PNG48:{out}.png && heif-enc -b 10 -q 90 {out}.png -o {out}",
     "public.heic", 3, 16, AlphaInfo::none, false, nullptr, -1},
    {"rgb.tif", "convert {src} -alpha off -depth 8 -compress lzw {out}", "public.tiff", 3, 8, AlphaInfo::none, false,
     "rgba", 0},
    {"rgba.tif", "convert {src} -depth 8 {out}", "public.tiff", 4, 8, AlphaInfo::last, false, "rgba", 0},
    {"rgba16.tif", "convert {src} -depth 16 -compress zip {out}", "public.tiff", 4, 16, AlphaInfo::last, false, "rgba",
     0},
    {"planar.tif", "convert {src} -depth 8 -interlace plane {out}", "public.tiff", 4, 8, AlphaInfo::last, false, "rgba",
     0},
    {"tiled.tif", "convert {src} -alpha off -depth 8 -define tiff:tile-geometry=16x16 {out}", "public.tiff", 3, 8,
     AlphaInfo::none, false, "rgba", 0},
    {"palette.tif", "convert {src} -alpha off -colors 12 -type palette {out}", "public.tiff", 1, 8, AlphaInfo::none,
     false, "rgba", 1},
    {"bilevel.tif", "convert {src} -alpha off -threshold 50% -type bilevel -compress group4 {out}", "public.tiff", 1, 8,
     AlphaInfo::none, false, "rgba", 0},
    {"grey.tif", "convert {src} -alpha off -colorspace gray -depth 8 {out}", "public.tiff", 1, 8, AlphaInfo::none,
     false, "rgba", 0},
    {"cmyk.tif", "convert {src} -alpha off -colorspace cmyk -depth 8 {out}", "public.tiff", 4, 8, AlphaInfo::none,
     false, "cmyk", 0},
    {"float.tif", "convert {src} -alpha off -depth 32 -define quantum:format=floating-point {out}", "public.tiff", 3,
     32, AlphaInfo::none, true, "rgba", 1},
    {"jpeg.tif", "convert {src} -alpha off -depth 8 -compress jpeg -quality 95 {out}", "public.tiff", 3, 8,
     AlphaInfo::none, false, "rgba", 3},
};

// The bytes of a fixture of the table, made on first use.
std::string fixture(const std::string& file);

// Reads one sample of a decoded image as an integer at its own depth; float
// samples as 8-bit values.
int sampleOf(const PlatformImage& image, std::int64_t x, std::int64_t y, int channel)
{
    // The channel count is derived from the layout, not passed in: 96 bits per pixel over 32 per
    // component gives 3. The byte offset follows from it. For 16-bit RGBA, x = 2 and channel 3, it
    // is (2 * 4 + 3) * 2 = 22 bytes into the row.
    const auto& layout = image.layout();
    const int channels = static_cast<int>(layout.bitsPerPixel / layout.bitsPerComponent);
    const std::uint8_t* at = image.row(y) + (x * channels + channel) * (layout.bitsPerComponent / 8);
    if (layout.bitmapInfo.floatComponents) {
        float f;
        // Copied instead of read through a cast pointer, which would break the aliasing rules and
        // could be misaligned.
        std::memcpy(&f, at, 4);
        // Clamping comes before scaling so that a value slightly outside 0 to 1 still lands in 0
        // to 255, as the 8-bit reference does. Rounding turns 0.5 into 128, where truncation would
        // give 127.
        return static_cast<int>(std::lround(std::clamp(f, 0.0f, 1.0f) * 255.0f));
    }
    if (layout.bitsPerComponent == 16) {
        std::uint16_t v;
        std::memcpy(&v, at, 2); // little-endian, the host's order
        return v;
    }
    return *at;
}

std::string fixture(const std::string& file)
{
    // Relies on a file that does not exist reading as empty. A file left by an earlier test is
    // reused; otherwise the table's command makes it. That way a test works the same alone or
    // after the others.
    const std::string existing = readFile(PlatformDecoderTest::path(file));
    if (!existing.empty())
        return existing;
    for (const LayoutCase& c : layoutCases)
        if (file == c.file)
            return PlatformDecoderTest::make(c.file, c.command);
    // A name outside the table gives an empty string, not a failure here; the calling test has to
    // notice it.
    return {};
}

} // namespace

// For each row of the table, checks that describing predicts the decoded layout exactly, that the
// layout is the expected one, and that the pixels match another program's reading of the same
// file. The row is made afresh here, not taken from an earlier run.
TEST_F(PlatformDecoderTest, DecodesEachFormatToTheLayoutItDescribesWithTheReferencePixels)
{
    for (const LayoutCase& c : layoutCases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = make(c.file, c.command);
        ASSERT_FALSE(bytes.empty());
        const auto description = platformDecoder::describeFrame0(c.type, asSpan(bytes));
        // Counts calls of the poll callback. Even an image of 23 rows must poll at least once, or
        // a caller could not stop a decode.
        int polls = 0;
        const PlatformImage image = platformDecoder::decodeFrame0(c.type, asSpan(bytes), [&] { ++polls; });
        EXPECT_EQ(image.layout(), description.layout);
        EXPECT_GE(polls, 1);
        EXPECT_EQ(image.width(), 37);
        EXPECT_EQ(image.height(), 23);
        EXPECT_EQ(image.bitsPerComponent(), c.bits);
        EXPECT_EQ(image.bitsPerPixel(), c.bits * c.channels);
        // Rows are expected without padding. For 16-bit RGBA that is 37 * 16 * 4 / 8 = 296 bytes,
        // for three floats 444.
        EXPECT_EQ(image.bytesPerRow(), 37 * c.bits * c.channels / 8);
        EXPECT_EQ(image.alphaInfo(), c.alpha);
        EXPECT_EQ(image.bitmapInfo().floatComponents, c.floating);
        // Byte order is only stated where a sample spans several bytes; 8-bit samples carry the
        // default order.
        const ByteOrder order =
            c.floating ? ByteOrder::order32Little : (c.bits == 16 ? ByteOrder::order16Little : ByteOrder::defaultOrder);
        EXPECT_EQ(image.bitmapInfo().byteOrder, order);
        if (!c.reference)
            continue;

        // Float files are compared at 8 bits, matching how sampleOf reduces their samples.
        const int depth = c.bits == 16 ? 16 : 8;
        const std::string raw = path(c.file) + ".raw";
        // ImageMagick drops HEIF alpha; libheif's own tool reads it.
        std::string input = path(c.file);
        if (std::string(c.type) == "public.heic") {
            runTool("heif-convert " + input + " " + input + ".png");
            input += ".png";
        }
        // Least significant byte first, so that 16-bit samples can be copied straight into a host
        // integer below. Both raw formats have four samples per pixel, whatever the file has,
        // which fixes the size: 37 * 23 * 4 = 3404 bytes at 8 bits and 6808 at 16. The size check
        // must pass before the loops index into the data.
        runTool("convert " + input + " -depth " + std::to_string(depth) + " -endian LSB " + c.reference + ":" + raw);
        const std::string reference = readFile(raw);
        ASSERT_EQ(reference.size(), std::size_t(37 * 23 * 4 * depth / 8));
        const bool hasAlpha = c.alpha != AlphaInfo::none;
        // Palette indices are compared through their table, as red, green and blue.
        const bool indexed = image.colourSpace() && image.colourSpace()->model() == ColourModel::indexed;
        const std::span<const std::uint8_t> table =
            indexed ? image.colourSpace()->colourTable() : std::span<const std::uint8_t>();
        // The number of colour samples, which is also the position of alpha when there is one: 1
        // for grey with alpha, 3 for RGBA. CMYK has no alpha here, so its count stays 4 and its
        // fourth sample is compared as a colour.
        const int colours = indexed ? 3 : c.channels - (hasAlpha ? 1 : 0);
        const int compared = indexed ? 3 : c.channels;
        const auto sample = [&](std::int64_t x, std::int64_t y, int channel) {
            if (!indexed)
                return sampleOf(image, x, y, channel);
            // The table holds three bytes per entry, so green of index 5 is at 5 * 3 + 1 = 16. An
            // index past the table gives -1, which no reference sample equals, instead of a read
            // out of bounds.
            const std::size_t at =
                static_cast<std::size_t>(sampleOf(image, x, y, 0)) * 3 + static_cast<std::size_t>(channel);
            return at < table.size() ? static_cast<int>(table[at]) : -1;
        };
        int worst = 0;
        for (std::int64_t y = 0; y < 23; ++y) {
            for (std::int64_t x = 0; x < 37; ++x) {
                for (int channel = 0; channel < compared; ++channel) {
                    // Grey compares with the reference's red; alpha with its fourth sample.
                    const int referenceChannel = channel == colours ? 3 : channel;
                    // The reference always has four samples per pixel, hence the factor 4 even for
                    // grey. Pixel x = 2 of row y = 1 starts at (37 + 2) * 4 = 156.
                    const std::size_t index = static_cast<std::size_t>((y * 37 + x) * 4 + referenceChannel);
                    int expected;
                    if (depth == 16) {
                        std::uint16_t v;
                        std::memcpy(&v, reference.data() + index * 2, 2);
                        expected = v;
                    } else {
                        expected = static_cast<std::uint8_t>(reference[index]);
                    }
                    // Files without alpha get a constant 1 so that none of their pixels is
                    // skipped. Under zero alpha the alpha sample itself is still compared; only
                    // the colours are passed over.
                    const int alpha = hasAlpha ? sampleOf(image, x, y, colours) : 1;
                    if (alpha == 0 && channel != colours)
                        continue; // colours under full transparency are not kept by every writer
                    // Only the largest difference is kept, so a wrong file reports one number
                    // instead of thousands of failures.
                    worst = std::max(worst, std::abs(sample(x, y, channel) - expected));
                }
            }
        }
        EXPECT_LE(worst, c.tolerance);
    }
}

// Pure white is the 10-bit value 1023, which must become exactly 65535. A plain shift by six bits
// would give 65472 and leave white slightly dark. Lossless encoding keeps the codec from moving
// the value.
TEST_F(PlatformDecoderTest, TenBitHeifSamplesFillTheSixteenBitRange)
{
    const std::string bytes = make(
        "white.heic", "convert -size 16x16 xc:white -depth 16 PNG48:{out}.png && heif-enc -b 10 -L {out}.png -o {out}");
    const PlatformImage image = platformDecoder::decodeFrame0("public.heic", asSpan(bytes), {});
    ASSERT_EQ(image.bitsPerComponent(), 16);
    EXPECT_EQ(sampleOf(image, 5, 5, 0), 65535);
    EXPECT_EQ(sampleOf(image, 5, 5, 2), 65535);
}

// Cuts files at a fraction of their length and requires both the full decode and the check without
// pixels to refuse them. Only CorruptImageError is caught, so another exception type fails the
// test as well.
TEST_F(PlatformDecoderTest, TruncatedOrDamagedDataFailsAsCorrupt)
{
    struct Damage {
        const char* file;
        const char* type;
        double keep; // the fraction of the file kept
        // Empty where any status is accepted, as for HEIC and TIFF: there the kind of exception is
        // fixed, but not the reason it states.
        std::optional<ImageStatus> status;
    };
    const auto endedEarly = ImageStatus::unexpectedEOF;
    const std::vector<Damage> cases = {
        {"rgb.jpg", "public.jpeg", 0.6, endedEarly},
        {"progressive.jpg", "public.jpeg", 0.6, endedEarly},
        {"rgb.jpg", "public.jpeg", 0.995, endedEarly}, // only the very end is missing
        {"rgba.png", "public.png", 0.6, endedEarly},
        {"interlaced.png", "public.png", 0.8, endedEarly},
        {"lossy.webp", "org.webmproject.webp", 0.6, endedEarly},
        {"lossless.webp", "org.webmproject.webp", 0.6, endedEarly},
        {"rgb.heic", "public.heic", 0.7, std::nullopt},
        {"rgb.tif", "public.tiff", 0.5, std::nullopt},
        {"tiled.tif", "public.tiff", 0.5, std::nullopt},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(std::string(d.file) + " kept " + std::to_string(d.keep));
        std::string bytes = fixture(d.file);
        ASSERT_FALSE(bytes.empty());
        // Shortens the copy from its end: a file of 1000 bytes kept at 0.6 becomes its first 600.
        // The headers are untouched, so they still promise the whole picture.
        bytes.resize(static_cast<std::size_t>(static_cast<double>(bytes.size()) * d.keep));
        try {
            platformDecoder::decodeFrame0(d.type, asSpan(bytes), {});
            ADD_FAILURE() << "decoded a damaged file";
        } catch (const CorruptImageError& error) {
            if (d.status) {
                EXPECT_EQ(error.status(), *d.status) << error.what();
            }
        }
        // The check that keeps no pixel refuses the same bytes the same way.
        try {
            platformDecoder::checkFrame0(d.type, asSpan(bytes), [] {});
            ADD_FAILURE() << "checked a damaged file as sound";
        } catch (const CorruptImageError& error) {
            if (d.status) {
                EXPECT_EQ(error.status(), *d.status) << error.what();
            }
        }
    }
}

// Chunks the decoder never reads (text, EXIF) are passed over whatever they
// hold: a large padded packet, a wrong checksum, text after the image data.
// Layout and pixels are the file's without them; one cut short by the end of
// the data still ends it early.
TEST_F(PlatformDecoderTest, ChunksTheDecoderNeverReadsAreOnlyPassedOver)
{
    using veltrane::testing::pngChunk;
    // The length is given explicitly because the literal holds zero bytes, at which a plain C
    // string would end: seven letters, the terminator and a zero compression method make 9. What
    // follows is not a compressed stream, so a decoder that tried to inflate this text would
    // stumble.
    std::string badChecksum = pngChunk("zTXt", std::string("Comment\0\0", 9) + "xyz");
    // A PNG chunk ends with its checksum, so changing the last byte spoils the checksum and leaves
    // the length and content alone.
    badChecksum.back() = static_cast<char>(badChecksum.back() ^ 0x55);
    const std::string before =
        pngChunk("iTXt", std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + "<x:xmpmeta/>" + std::string(300000, ' ')) +
        badChecksum + pngChunk("eXIf", std::string("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14)) +
        pngChunk("tEXt", std::string("k\0v", 3));
    const std::string after = pngChunk("tEXt", std::string("Title\0t", 7));
    for (const char* file : {"rgba.png", "interlaced.png", "palette.png", "rgb16.png"}) {
        SCOPED_TRACE(file);
        const std::string plain = fixture(file);
        // The cuts below need these sizes: the 8-byte signature and the 25-byte header chunk make
        // 33, and the end chunk takes the last 12. Together they are 45, so a longer file has
        // something between them.
        ASSERT_GT(plain.size(), 45u);
        // After the header chunk, and before the end chunk.
        std::string bytes =
            plain.substr(0, 33) + before + plain.substr(33, plain.size() - 45) + after + plain.substr(plain.size() - 12);
        const platformDecoder::FrameDescription expected = platformDecoder::describeFrame0("public.png", asSpan(plain));
        const platformDecoder::FrameDescription described = platformDecoder::describeFrame0("public.png", asSpan(bytes));
        EXPECT_EQ(described.layout.width, expected.layout.width);
        EXPECT_EQ(described.layout.height, expected.layout.height);
        EXPECT_EQ(described.layout.bitsPerPixel, expected.layout.bitsPerPixel);
        EXPECT_EQ(described.layout.bytesPerRow, expected.layout.bytesPerRow);
        const PlatformImage plainPixels = platformDecoder::decodeFrame0("public.png", asSpan(plain), {});
        const PlatformImage pixels = platformDecoder::decodeFrame0("public.png", asSpan(bytes), {});
        // Sizes must agree first, because the comparison below takes its length from one image
        // only and would read past a shorter second one.
        ASSERT_EQ(pixels.bytes().size(), plainPixels.bytes().size());
        EXPECT_TRUE(std::equal(pixels.bytes().begin(), pixels.bytes().end(), plainPixels.bytes().begin()));
        // The padded packet is the first chunk after the header and holds over 300,000 bytes, so
        // its stated length now runs far past the end. No image data remains, and describing has
        // to refuse the file just as decoding does.
        bytes.resize(33 + 100000); // inside the padded packet
        for (const bool decode : {false, true})
            try {
                if (decode)
                    (void)platformDecoder::decodeFrame0("public.png", asSpan(bytes), {});
                else
                    (void)platformDecoder::describeFrame0("public.png", asSpan(bytes));
                ADD_FAILURE() << "read a PNG cut short";
            } catch (const CorruptImageError& error) {
                EXPECT_EQ(error.status(), ImageStatus::unexpectedEOF) << error.what();
            }
    }
}

// Damage inside a JPEG's entropy-coded data, where the file keeps its length
// and its end of image: the check without pixels reads every code as the
// whole decode does, and a sound file passes both.
TEST_F(PlatformDecoderTest, CheckingAJPEGFindsTheDamageItsDecodeFinds)
{
    for (const char* file : {"rgb.jpg", "progressive.jpg"}) {
        SCOPED_TRACE(file);
        const std::string sound = fixture(file);
        ASSERT_FALSE(sound.empty());
        EXPECT_NO_THROW(platformDecoder::checkFrame0("public.jpeg", asSpan(sound), [] {}));
        // Turns a refusal into its status and success into an empty optional, so that the outcomes
        // of decoding and checking can be compared directly. Exceptions of other types pass
        // through and fail the test.
        const auto refused = [&](const std::string& bytes, auto&& run) {
            try {
                run(asSpan(bytes));
            } catch (const CorruptImageError& error) {
                return std::optional<ImageStatus>(error.status());
            }
            return std::optional<ImageStatus>();
        };
        // A run of ones (0xFF stuffed with 0x00) in the middle of the last scan: no code is that long.
        std::string damaged = sound;
        // The last start-of-scan marker. Searching for the two bytes is sound because inside
        // entropy-coded data 0xFF is followed by a stuffed zero or a restart marker, never by
        // 0xDA. A progressive file has several scans, and the last one runs to the end of the
        // image.
        const std::size_t scan = damaged.rfind("\xFF\xDA");
        ASSERT_NE(scan, std::string::npos);
        const std::size_t middle = scan + (damaged.size() - scan) / 2;
        // Overwrites 64 bytes as 32 stuffed pairs instead of inserting them, so the file keeps its
        // length. The stuffing matters: a bare 0xFF followed by another value would read as a
        // marker and end the scan, which is a different kind of damage.
        for (std::size_t i = middle; i < middle + 64; i += 2) {
            damaged[i] = static_cast<char>(0xFF);
            damaged[i + 1] = 0;
        }
        const auto decoded = refused(
            damaged, [](std::span<const std::uint8_t> b) { platformDecoder::decodeFrame0("public.jpeg", b, {}); });
        const auto checked = refused(
            damaged, [](std::span<const std::uint8_t> b) { platformDecoder::checkFrame0("public.jpeg", b, [] {}); });
        // The decode must have refused the bytes; otherwise the comparison below would also hold
        // for two empty results, with neither having found the damage.
        ASSERT_TRUE(decoded);
        EXPECT_EQ(checked, decoded);
    }
}

// libheif's own HEVC plugin decodes a damaged stream to green blocks without an
// error, strict or not; libde265 warns about it, and the warning refuses the file.
// The fixture is the same bytes on every run (the plasma's seed comes first, and
// heif-enc is deterministic), so the damaged copies are too.
TEST_F(PlatformDecoderTest, DamagedHEVCDataFailsAsCorrupt)
{
    const std::string intact = make("photo.heic", "convert -seed 4 -size 1024x768 plasma:fractal -blur 0x1 "
                                                  "PNG24:{out}.png && heif-enc -q 80 {out}.png -o {out}");
    // Leaves room for the 64 KiB zeroed from the middle on: that needs half the file to be at
    // least 65,536 bytes. The intact file is then decoded first, so that a later refusal can only
    // come from the damage.
    ASSERT_GT(intact.size(), std::size_t{3 * 65536});
    const PlatformImage decoded = platformDecoder::decodeFrame0("public.heic", asSpan(intact), {});
    EXPECT_EQ(decoded.width(), 1024);

    std::vector<std::pair<std::string, std::string>> damaged;
    for (unsigned seed = 1; seed <= 6; ++seed) {
        // Sixteen flipped bits anywhere past the first tenth, where the picture's data lies.
        std::mt19937 random(seed);
        std::string flipped = intact;
        std::uniform_int_distribution<std::size_t> position(flipped.size() / 10, flipped.size() - 1);
        // Each turn flips one bit of one byte by exclusive or. The right side of a compound
        // assignment is evaluated first since C++17, so the bit is drawn before the position and
        // the sequence for a seed is well defined.
        for (int bit = 0; bit < 16; ++bit)
            flipped[position(random)] ^= static_cast<char>(1 << (random() % 8));
        damaged.emplace_back("16 bits flipped, seed " + std::to_string(seed), flipped);
    }
    std::string zeroed = intact;
    std::fill_n(zeroed.begin() + static_cast<std::ptrdiff_t>(zeroed.size() / 2), 65536, '\0');
    damaged.emplace_back("64 KiB zeroed in the middle", zeroed);

    for (const auto& [what, bytes] : damaged) {
        SCOPED_TRACE(what);
        EXPECT_THROW(platformDecoder::decodeFrame0("public.heic", asSpan(bytes), {}), CorruptImageError);
    }
}

// libwebp decodes damaged but present data (zeroed, or with flipped bits) to a
// picture without an error; only a stream that ends early fails in it. The copies
// are damaged at test time, the same way on every run, beside the intact file.
TEST_F(PlatformDecoderTest, DamagedWebPDataFailsAsCorrupt)
{
    // Noise keeps the lossy file large enough for 64 KiB to be zeroed in its middle.
    const std::string photo =
        "convert -seed 4 -size 1024x768 plasma:fractal -blur 0x1 -attenuate 0.6 +noise Gaussian -strip ";
    // Four token partitions, which ImageMagick cannot ask for: libwebp's own encoder.
    const auto partitioned = [&] {
        // Raw pixels without a header, 1024 * 768 * 3 = 2,359,296 bytes, because the encoder's
        // import function takes plain rows and a stride.
        const std::string rgb = make("partitioned.rgb", photo + "-depth 8 RGB:{out}");
        WebPConfig config;
        // These checks are the non-fatal kind because the fatal ones return without a value, which
        // a lambda returning a string cannot do.
        EXPECT_TRUE(WebPConfigInit(&config));
        config.quality = 85;
        // The setting is a base-2 logarithm: 2 asks for 2^2 = 4 token partitions.
        config.partitions = 2;
        WebPPicture picture;
        EXPECT_TRUE(WebPPictureInit(&picture));
        picture.width = 1024;
        picture.height = 768;
        EXPECT_TRUE(WebPPictureImportRGB(&picture, reinterpret_cast<const std::uint8_t*>(rgb.data()), 1024 * 3));
        WebPMemoryWriter writer;
        WebPMemoryWriterInit(&writer);
        picture.writer = WebPMemoryWrite;
        picture.custom_ptr = &writer;
        EXPECT_TRUE(WebPEncode(&config, &picture));
        // Copies the encoded bytes out before the writer's memory is released below. The picture
        // owns buffers of its own from the import, so both must be freed.
        std::string bytes(reinterpret_cast<const char*>(writer.mem), writer.size);
        WebPPictureFree(&picture);
        WebPMemoryWriterClear(&writer);
        return bytes;
    };
    // The plain lossy file has to stay first: the malformed headers further down are built from
    // the first entry.
    const std::vector<std::pair<std::string, std::string>> intact = {
        {"lossy", make("photo.webp", photo + "-quality 85 {out}")},
        {"lossy with alpha", make("alpha.webp", photo + "\\( -size 1024x768 gradient: \\) -alpha off "
                                                        "-compose copy_opacity -composite -quality 85 {out}")},
        {"four partitions", partitioned()},
        {"lossless", make("photo-lossless.webp", photo + "-define webp:lossless=true {out}")},
    };
    for (const auto& [name, bytes] : intact) {
        SCOPED_TRACE(name);
        ASSERT_GT(bytes.size(), std::size_t{3 * 65536});
        const PlatformImage decoded = platformDecoder::decodeFrame0("org.webmproject.webp", asSpan(bytes), {});
        EXPECT_EQ(decoded.width(), 1024);
        EXPECT_EQ(decoded.height(), 768);

        std::vector<std::pair<std::string, std::string>> damaged;
        std::string tail = bytes;
        // Zeroes in place and keeps the length, so the RIFF and chunk sizes still agree with the
        // file. With 400,000 bytes the zeros start at 300,000.
        std::fill(tail.begin() + static_cast<std::ptrdiff_t>(tail.size() - tail.size() / 4), tail.end(), '\0');
        damaged.emplace_back("last quarter zeroed", tail);
        std::string middle = bytes;
        std::fill_n(middle.begin() + static_cast<std::ptrdiff_t>(middle.size() / 2), 65536, '\0');
        damaged.emplace_back("64 KiB zeroed in the middle", middle);
        // A lossless stream's prefix codes usually fall back in step a few symbols after a
        // flipped bit: the damage stays local, and without a checksum in the format
        // nothing tells it from a sound picture.
        for (unsigned seed = 1; seed <= 6 && name != "lossless"; ++seed) {
            std::mt19937 random(seed);
            std::string flipped = bytes;
            std::uniform_int_distribution<std::size_t> position(flipped.size() / 10, flipped.size() - 1);
            for (int bit = 0; bit < 16; ++bit)
                flipped[position(random)] ^= static_cast<char>(1 << (random() % 8));
            damaged.emplace_back("16 bits flipped, seed " + std::to_string(seed), flipped);
        }
        for (const auto& [what, copy] : damaged) {
            SCOPED_TRACE(what);
            EXPECT_THROW(platformDecoder::decodeFrame0("org.webmproject.webp", asSpan(copy), {}), CorruptImageError);
        }
    }

    // Headers that disagree with the data they frame.
    const std::string& lossy = intact[0].second;
    // The offsets below hold only for a file whose first chunk is the lossy frame: 12 bytes of
    // RIFF header, then the chunk's name at 12, its size at 16 and its data at 20. An extended
    // file would have another chunk here.
    ASSERT_EQ(lossy.substr(12, 4), "VP8 ");
    // Reads the frame's 3-byte little-endian tag and drops its five low flag bits, leaving the
    // 19-bit size of the first partition. Bytes 0x50, 0x0C, 0x00 make 0x0C50 = 3152, and 3152 >> 5
    // = 98. The casts to unsigned keep a byte of 0x80 or more from spreading its sign over the
    // result.
    const auto firstPartitionBytes = [](const std::string& bytes) {
        return (static_cast<std::uint8_t>(bytes[20]) | static_cast<std::uint8_t>(bytes[21]) << 8 |
                static_cast<std::uint8_t>(bytes[22]) << 16) >>
               5;
    };
    std::string overrun = partitioned();
    // The table of token partition sizes follows the first partition, which itself starts after
    // the chunk data's 10-byte frame header: tag, start code and dimensions. Each entry is three
    // bytes, lowest first, so changing the third raises the size the most. A frame with a single
    // token partition has no such table, hence the specially encoded file.
    const std::size_t sizeTable = 20 + 10 + static_cast<std::size_t>(firstPartitionBytes(overrun));
    overrun[sizeTable + 2] = static_cast<char>(0x7f); // the first token partition declared 8 MiB long
    std::string shortened = lossy;                    // a chunk that ends inside its first partition
    // Keeps the frame header and half of the first partition: for a partition of 1000 bytes, 510.
    // The sizes are then rewritten to match the shorter file, so that only the partition's own
    // size disagrees. The RIFF size counts all but its first 8 bytes, which is 20 + chunk - 8 =
    // chunk + 12.
    const std::uint32_t chunkBytes = 10 + firstPartitionBytes(lossy) / 2;
    shortened.resize(20 + chunkBytes);
    for (int at = 0; at < 4; ++at) {
        shortened[16 + at] = static_cast<char>(chunkBytes >> (8 * at));
        shortened[4 + at] = static_cast<char>((chunkBytes + 12) >> (8 * at));
    }
    const std::vector<std::pair<std::string, std::string>> malformed = {
        {"partition past the chunk", overrun},
        {"chunk inside the first partition", shortened},
        {"riff longer than the file", lossy.substr(0, lossy.size() - 2)},
    };
    for (const auto& [what, copy] : malformed) {
        SCOPED_TRACE(what);
        EXPECT_THROW(platformDecoder::decodeFrame0("org.webmproject.webp", asSpan(copy), {}), CorruptImageError);
    }
}

// A VP8L stream's end is checked bit-exactly: libwebp, holding the whole chunk,
// reads its last symbols past the end as zeros, so a stream cut one or two bytes
// short used to decode with its last pixels made up. Every encoder's stream must
// still decode: cwebp at each effort and quality, ImageMagick, libwebp's own API,
// with a profile and metadata around the frame. (Flipped bits are another matter:
// a prefix code swapped for another of its length decodes in step, and nothing in
// the format tells that from a sound picture.)
TEST_F(PlatformDecoderTest, LosslessWebPCutShortIsRefusedAndEveryEncodersStreamDecodes)
{
    // Skipping returns from the test at once, before a command that needs the tool is run.
    if (!veltrane::testing::toolAvailable("cwebp"))
        GTEST_SKIP() << "cwebp makes the fixtures";
    make("photo.png", "convert -seed 9 -size 160x90 plasma:fractal -blur 0x1 -attenuate 0.3 +noise Gaussian -strip "
                      "-depth 8 {out}");
    const auto p3 = ColourSpace::displayP3()->iccData();
    veltrane::testing::writeFile(path("p3.icc"), std::string(reinterpret_cast<const char*>(p3.data()), p3.size()));
    std::vector<std::pair<std::string, std::string>> intact;
    for (int effort = 0; effort <= 9; ++effort)
        intact.emplace_back("cwebp -z " + std::to_string(effort),
                            make("z" + std::to_string(effort) + ".webp",
                                 "cwebp -quiet -z " + std::to_string(effort) + " " + path("photo.png") + " -o {out}"));
    // One file name serves all fifteen combinations, since each result is read into memory before
    // the next command overwrites the file.
    for (int quality = 0; quality <= 100; quality += 25)
        for (int method : {0, 4, 6})
            intact.emplace_back(
                "cwebp -lossless -q " + std::to_string(quality) + " -m " + std::to_string(method),
                make("q.webp", "cwebp -quiet -lossless -q " + std::to_string(quality) + " -m " +
                                   std::to_string(method) + " " + path("photo.png") + " -o {out}"));
    intact.emplace_back("ImageMagick", make("im.webp", "convert " + path("photo.png") +
                                                           " -define webp:lossless=true {out}"));
    intact.emplace_back("ImageMagick with alpha", make("alpha.webp", "convert {src} -depth 8 -define "
                                                                     "webp:lossless=true {out}"));
    intact.emplace_back("with a profile", make("tagged.webp", "convert " + path("photo.png") +
                                                                           " -profile " + path("p3.icc") +
                                                                           " -define webp:lossless=true {out}"));
    {
        std::vector<std::uint8_t> rgb(64 * 48 * 3);
        std::mt19937 random(3);
        // A horizontal ramp with a little noise: the column, i / 3 % 64, times 4 gives 0 to 252,
        // and the noise adds 0 to 2. The sum is at most 254, so the narrowing never wraps.
        for (std::size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = static_cast<std::uint8_t>(i / 3 % 64 * 4 + random() % 3);
        std::uint8_t* out = nullptr;
        // The encoder allocates the output and returns its length, 0 on failure. The bytes are
        // copied before they are freed, and an empty result is caught by the size check in the
        // loop below.
        const std::size_t size = WebPEncodeLosslessRGB(rgb.data(), 64, 48, 64 * 3, &out);
        intact.emplace_back("libwebp", std::string(reinterpret_cast<const char*>(out), size));
        WebPFree(out);
    }
    // Reads from the highest byte down: 10 01 00 00 in hexadecimal gives 0x110 = 272. Without the
    // unsigned cast, a byte of 0x80 or more would be sign-extended and spoil the bits above it.
    const auto le32 = [](const std::string& bytes, std::size_t at) {
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i)
            value = value << 8 | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
        return value;
    };
    const auto put32 = [](std::string& bytes, std::size_t at, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i)
            bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    for (const auto& [name, bytes] : intact) {
        SCOPED_TRACE(name);
        ASSERT_GT(bytes.size(), 40u);
        EXPECT_NO_THROW(platformDecoder::decodeFrame0("org.webmproject.webp", asSpan(bytes), {}));
        // The first chunk starts after the 12-byte RIFF header. Each step skips the 8-byte chunk
        // header, the data and the padding byte that follows an odd size; leaving the padding out
        // would lose step after an odd-sized profile. A 10-byte chunk at 12 leads to 30.
        std::size_t at = 12;
        while (at + 8 <= bytes.size() && bytes.compare(at, 4, "VP8L") != 0)
            at += 8 + le32(bytes, at + 4) + (le32(bytes, at + 4) & 1);
        // Fails when the walk ran to the end without finding a lossless frame, before a size is
        // read from the wrong place.
        ASSERT_LT(at + 8, bytes.size());
        const std::uint32_t size = le32(bytes, at + 4);
        // The frame cut short, its chunk and the RIFF sizes rewritten to agree.
        for (std::uint32_t cut = 1; cut <= 12; ++cut) {
            SCOPED_TRACE("cut by " + std::to_string(cut));
            // Drops the last bytes of the frame and anything stored after it, such as metadata.
            // The container is made consistent again below, so the only thing left to object to is
            // the stream itself.
            std::string shortened = bytes.substr(0, at + 8 + size - cut);
            // Chunks are padded to an even length and the padding is not counted in the chunk's
            // own size, though the RIFF size does include it. A frame cut to 99 bytes thus states
            // 99 and takes up 100.
            if ((size - cut) & 1)
                shortened.push_back('\0');
            put32(shortened, at + 4, size - cut);
            put32(shortened, 4, static_cast<std::uint32_t>(shortened.size() - 8));
            EXPECT_THROW(platformDecoder::decodeFrame0("org.webmproject.webp", asSpan(shortened), {}),
                         CorruptImageError);
        }
    }
}

TEST_F(PlatformDecoderTest, AnExceptionFromPollStopsTheDecodeAndPassesThrough)
{
    // A type of the test's own, unrelated to the decoder's errors. Expecting exactly this type
    // means that a decoder which swallowed the exception, or turned it into one of its own, would
    // fail.
    struct Stop : std::runtime_error {
        Stop() : std::runtime_error("stop") { }
    };
    const std::vector<std::pair<const char*, const char*>> cases = {
        {"rgb.jpg", "public.jpeg"},  {"progressive.jpg", "public.jpeg"},
        {"rgba.png", "public.png"},  {"lossy.webp", "org.webmproject.webp"},
        {"rgb.heic", "public.heic"}, {"tiled.tif", "public.tiff"},
    };
    for (const auto& [file, type] : cases) {
        SCOPED_TRACE(file);
        const std::string bytes = fixture(file);
        ASSERT_FALSE(bytes.empty());
        // The callback throws the first time it is called, so this also needs each decode in the
        // list to poll at least once before it finishes.
        EXPECT_THROW(platformDecoder::decodeFrame0(type, asSpan(bytes), [] { throw Stop(); }), Stop);
    }
}

// Two kinds of refusal are kept apart: a type with no decoder is unsupported whatever the bytes
// are, while a supported type given noise or nothing at all is corrupt data. Callers can tell the
// two cases apart only through this kind.
TEST(PlatformDecoder, RefusesTypesWithoutADecoderAndBytesThatAreNoImage)
{
    const std::string noise(64, '\x5a');
    for (const char* type : {"com.compuserve.gif", "public.jpeg2000", ""}) {
        try {
            platformDecoder::describeFrame0(type, asSpan(noise));
            ADD_FAILURE() << type;
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.kind(), PlatformError::Kind::unsupported);
        }
    }
    for (const char* type : {"public.jpeg", "public.png", "org.webmproject.webp", "public.heic", "public.tiff"}) {
        SCOPED_TRACE(type);
        for (const std::string& bytes : {noise, std::string()}) {
            try {
                platformDecoder::decodeFrame0(type, asSpan(bytes), {});
                ADD_FAILURE() << "decoded noise";
            } catch (const PlatformError& error) {
                EXPECT_EQ(error.kind(), PlatformError::Kind::corruptData) << error.what();
            }
        }
    }
}

// A header alone states the width; describing must not size buffers by a
// hostile one (libpng's row buffers for 2^31 - 1 pixels are gigabytes).
TEST(PlatformDecoder, PngHeadersClaimingVastRowsAreRefusedWhenDescribed)
{
    // A header's claim and whether describing should accept it. Width decides, not height: the
    // accepted case claims the largest height of all but a row of only 65535 * 8 = 524,280 bytes,
    // while the first case has a single row of over 6 GB.
    struct Case {
        std::uint32_t width;
        std::uint32_t height;
        int bitDepth;
        int colourType;
        bool described;
    };
    const Case cases[] = {
        {0x7FFFFFFF, 1, 8, 2, false},
        {0x7FFFFFFF, 0x7FFFFFFF, 16, 6, false},
        {65535, 0x7FFFFFFF, 16, 6, true}, // the widest row the default limits admit
    };
    const std::string emptyData =
        veltrane::testing::pngChunk("IDAT", std::string("\x78\x9c\x03\x00\x00\x00\x00\x01", 8));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const std::string png = veltrane::testing::pngSignature() +
                                veltrane::testing::pngHeaderChunk(c.width, c.height, c.bitDepth, c.colourType) +
                                emptyData + veltrane::testing::pngChunk("IEND", "");
        // One block serves both outcomes: returning is right only for a case marked as described,
        // throwing only for the others, and then as unsupported, not as corrupt.
        try {
            const auto description = platformDecoder::describeFrame0("public.png", asSpan(png));
            EXPECT_TRUE(c.described);
            EXPECT_EQ(description.layout.width, c.width);
            EXPECT_EQ(description.layout.height, c.height);
        } catch (const PlatformError& error) {
            EXPECT_FALSE(c.described) << error.what();
            EXPECT_EQ(error.kind(), PlatformError::Kind::unsupported) << error.what();
        }
    }
}

namespace {

// A PNG with a cICP chunk placed right after its header chunk.
std::string withCodePointsChunk(const std::string& png, std::uint8_t primaries, std::uint8_t transfer)
{
    // A chunk is its length, its type, its data and a checksum. The length counts only the four
    // data bytes. The checksum covers type and data, so it starts at byte 4 and spans 8 bytes, and
    // it is written highest byte first as PNG requires.
    std::string chunk("\0\0\0\4cICP", 8);
    chunk += std::string{static_cast<char>(primaries), static_cast<char>(transfer), 0, 1};
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4), 8);
    for (int shift = 24; shift >= 0; shift -= 8)
        chunk += static_cast<char>((crc >> shift) & 0xFF);
    // The signature and the header chunk take 33 bytes. Inserting there puts the chunk ahead of
    // any palette and the image data, where a reader expects colour information.
    return png.substr(0, 33) + chunk + png.substr(33);
}

} // namespace

// Checks which colour space a file is given, from its profile or, without one, from its format,
// and that describing and decoding agree on it. A last part inserts code points into an untagged
// PNG and looks at the space they select.
TEST_F(PlatformDecoderTest, ColourSpacesComeFromEmbeddedProfilesAndCodePointsElseTheFormatDefault)
{
    const auto p3 = ColourSpace::displayP3()->iccData();
    veltrane::testing::writeFile(path("p3.icc"), std::string(reinterpret_cast<const char*>(p3.data()), p3.size()));
    struct ColourCase {
        const char* file;
        std::string command;
        const char* type;
        std::string_view name; // empty: the space has no name
        bool hdr;
    };
    const std::vector<ColourCase> cases = {
        {"untagged.jpg", "convert {src} -alpha off -strip {out}", "public.jpeg", colourSpaceNames::sRGB, false},
        {"untagged-grey.png", "convert {src} -alpha off -colorspace gray -strip -define png:color-type=0 {out}",
         "public.png", "", false},
        {"p3.jpg", "convert {src} -alpha off -profile " + path("p3.icc") + " {out}", "public.jpeg",
         colourSpaceNames::displayP3, false},
        {"p3.png", "convert {src} -profile " + path("p3.icc") + " {out}", "public.png", colourSpaceNames::displayP3,
         false},
        {"p3.webp", "convert {src} -profile " + path("p3.icc") + " {out}", "org.webmproject.webp",
         colourSpaceNames::displayP3, false},
        {"p3.tif", "convert {src} -profile " + path("p3.icc") + " {out}", "public.tiff", colourSpaceNames::displayP3,
         false},
        {"untagged.heic", "convert {src} -alpha off -strip PNG24:{out}.png && heif-enc {out}.png -o {out}",
         "public.heic", colourSpaceNames::sRGB, false},
    };
    for (const ColourCase& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string bytes = make(c.file, c.command);
        const auto description = platformDecoder::describeFrame0(c.type, asSpan(bytes));
        ASSERT_TRUE(description.colourSpace);
        ASSERT_FALSE(bytes.empty());
        // A space without a name compares as the empty text, so the untagged grey case also fails
        // if a name turns up.
        EXPECT_EQ(description.colourSpace->name().value_or(""), c.name);
        EXPECT_EQ(description.colourSpace->isHDR(), c.hdr);
        const PlatformImage image = platformDecoder::decodeFrame0(c.type, asSpan(bytes), {});
        ASSERT_TRUE(image.colourSpace());
        // Compares the spaces by value, since the two calls may each hold an object of their own.
        EXPECT_TRUE(*image.colourSpace() == *description.colourSpace);
    }

    const std::string png = make("plain.png", "convert {src} -alpha off -strip PNG24:{out}");
    // The primaries stay the same and only the transfer code changes, so a difference in the HDR
    // answer comes from the transfer alone. The code is also expected back unchanged from the
    // resulting space.
    for (auto [transfer, hdr] : {std::pair{16, true}, std::pair{18, true}, std::pair{13, false}}) {
        SCOPED_TRACE(transfer);
        const auto description = platformDecoder::describeFrame0(
            "public.png", asSpan(withCodePointsChunk(png, 9, static_cast<std::uint8_t>(transfer))));
        ASSERT_TRUE(description.colourSpace);
        EXPECT_EQ(description.colourSpace->isHDR(), hdr);
        ASSERT_TRUE(description.colourSpace->cicp());
        EXPECT_EQ(description.colourSpace->cicp()->transferCharacteristics, transfer);
    }
}

namespace {

// Linear-light red of every pixel of a decoded image, through its own colour space.
std::vector<float> linearRed(const PlatformImage& image)
{
    const auto source = PixelFormat::of(image);
    EXPECT_TRUE(source);
    // The expectation above only records a failure and carries on, so this return is needed before
    // the format is used.
    if (!source)
        return {};
    // Four 32-bit samples per pixel, 128 bits in all. The buffer below therefore holds width *
    // height * 4 floats in rows of width * 16 bytes: 24 floats and 48-byte rows for the 3 by 2
    // fixtures. These numbers have to change together.
    const PixelFormat destination{32, 128, ColourSpace::named(colourSpaceNames::extendedLinearSRGB),
                                  *BitmapInfo::fromRawValue(0x2103), RenderingIntent::defaultIntent};
    std::vector<float> pixels(static_cast<std::size_t>(image.width() * image.height() * 4));
    PixelConverter::make(*source, destination)
        ->convert({image.row(0), image.width(), image.height(), image.bytesPerRow()},
                  {reinterpret_cast<std::uint8_t*>(pixels.data()), image.width(), image.height(), image.width() * 16});
    std::vector<float> red;
    // Red is the first of each pixel's four samples. A grey image converts to equal colour
    // samples, so one of them is enough.
    for (std::size_t i = 0; i < pixels.size(); i += 4)
        red.push_back(pixels[i]);
    return red;
}

} // namespace

// Grey samples mean what the file's colour chunk says: under an sRGB chunk they
// are sRGB-encoded (128 is 0.2159 in linear light, where gamma 2.2 would give
// 0.2195), under an iCCP chunk they follow its profile, and with no chunk they
// stay grey gamma 2.2.
TEST_F(PlatformDecoderTest, GreyPngSamplesReadInTheEncodingTheirColourChunkNames)
{
    const auto& sRGBGrey = greyColourSpaces::sRGBToneCurve();
    ASSERT_TRUE(sRGBGrey);
    EXPECT_EQ(sRGBGrey->model(), ColourModel::monochrome);
    const std::string sRGBChunk = veltrane::testing::pngChunk("sRGB", std::string(1, '\0'));
    // An iCCP chunk of the built-in linear grey profile.
    const auto linearGreyICC = ColourSpace::named(colourSpaceNames::linearGray)->iccData();
    // The buffer starts at the worst-case size. The call then replaces the size with the number of
    // bytes written, and the string is cut to it, because the unused tail would otherwise end up
    // in the chunk.
    uLongf packedSize = compressBound(static_cast<uLong>(linearGreyICC.size()));
    std::string packed(packedSize, '\0');
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(packed.data()), &packedSize, linearGreyICC.data(),
                        static_cast<uLong>(linearGreyICC.size()), 9),
              Z_OK);
    packed.resize(packedSize);
    // Profile name, its terminator and a zero compression method: 11 + 1 + 1 = 13 bytes, counted
    // explicitly because of the zeros. The compressed profile follows directly.
    const std::string linearChunk = veltrane::testing::pngChunk("iCCP", std::string("ICC profile\0\0", 13) + packed);

    const double sRGB128 = std::pow((128.0 / 255 + 0.055) / 1.055, 2.4), gamma128 = std::pow(128.0 / 255, 2.2);
    struct GreyCase {
        const char* file;
        std::string command;
        char colourType;
        std::string colourChunk; // placed right after the header
        std::span<const std::uint8_t> expectedICC;
        double expectedLinear;
    };
    const std::string grey = "convert -size 3x2 xc:'gray(128)' -colorspace gray -strip ";
    const std::vector<GreyCase> cases = {
        {"grey-srgb.png", grey + "-define png:color-type=0 {out}", 0, sRGBChunk, sRGBGrey->iccData(), sRGB128},
        {"grey-alpha-srgb.png", grey + "-alpha on -define png:color-type=4 {out}", 4, sRGBChunk, sRGBGrey->iccData(),
         sRGB128},
        {"grey-16-srgb.png", grey + "-depth 16 -define png:color-type=0 {out}", 0, sRGBChunk, sRGBGrey->iccData(),
         sRGB128},
        {"grey-untagged.png", grey + "-define png:color-type=0 {out}", 0, "", ColourSpace::deviceGrey()->iccData(),
         gamma128},
        {"grey-linear-iccp.png", grey + "-define png:color-type=0 {out}", 0, linearChunk, linearGreyICC, 128.0 / 255},
    };
    for (const GreyCase& c : cases) {
        SCOPED_TRACE(c.file);
        std::string bytes = make(c.file, c.command);
        // Confirms that the tool wrote the colour type asked for, as it may pick another. The
        // field is at 25: 8 bytes of signature, 8 of chunk length and type, 8 of width and height,
        // and 1 of bit depth.
        ASSERT_EQ(bytes[25], c.colourType);
        bytes = bytes.substr(0, 33) + c.colourChunk + bytes.substr(33);
        const PlatformImage image = platformDecoder::decodeFrame0("public.png", asSpan(bytes), {});
        ASSERT_TRUE(image.colourSpace());
        EXPECT_EQ(image.row(0)[0], 0x80); // 128, or 128 × 257 in little-endian 16 bits
        EXPECT_EQ(image.colourSpace()->model(), ColourModel::monochrome);
        // Comparing whole profiles tells apart spaces that share the monochrome model, and does so
        // independently of the converted value checked below.
        EXPECT_TRUE(std::ranges::equal(image.colourSpace()->iccData(), c.expectedICC));
        EXPECT_TRUE(*platformDecoder::describeFrame0("public.png", asSpan(bytes)).colourSpace == *image.colourSpace());
        for (const float red : linearRed(image))
            EXPECT_NEAR(red, c.expectedLinear, 0.0005);
    }
    // The curves differ by far more than the tolerance: these cases tell them apart.
    EXPECT_GT(gamma128 - sRGB128, 0.003);
}

// Edits a lossless HEIC in place so that it asks for a rotation or mirror, then checks that the
// decoded picture is turned exactly once and that the description names the orientation already
// applied. The unedited file's pixels serve as the reference.
TEST_F(PlatformDecoderTest, HeifRotationAndMirrorAreAppliedOnceAndReported)
{
    const std::string plain =
        make("plain.heic", "convert {src} -alpha off -depth 8 PNG24:{out}.png && heif-enc -L {out}.png -o {out}");
    const PlatformImage stored = platformDecoder::decodeFrame0("public.heic", asSpan(plain), {});
    EXPECT_EQ(platformDecoder::describeFrame0("public.heic", asSpan(plain)).appliedOrientation, 1);
    // Finds the type field of the box, which lies four bytes after the box's start, behind its
    // size.
    const std::size_t pixi = plain.find("pixi");
    ASSERT_NE(pixi, std::string::npos);
    // The pixel-information property (16 bytes) becomes a rotation or mirror
    // property of the same size, still associated with the primary image.
    struct Transform {
        const char* box;
        char value;
        int orientation; // the EXIF orientation that displays the stored pixels the same way
    };
    const Transform transforms[] = {{"irot", 1, 8}, {"irot", 2, 3}, {"irot", 3, 6}, {"imir", 0, 4}, {"imir", 1, 2}};
    const std::int64_t W = stored.width(), H = stored.height();
    for (const Transform& t : transforms) {
        SCOPED_TRACE(std::string(t.box) + " " + std::to_string(t.value));
        std::string bytes = plain;
        // Replaces type, value and remaining bytes, 4 + 1 + 7 = 12, and leaves the 4-byte size in
        // front as it was. Because the box stays 16 bytes long, no offset elsewhere in the file
        // has to change.
        bytes.replace(pixi, 12, std::string(t.box, 4) + std::string(1, t.value) + std::string(7, '\0'));
        const auto description = platformDecoder::describeFrame0("public.heic", asSpan(bytes));
        EXPECT_EQ(description.appliedOrientation, t.orientation);
        const PlatformImage turned = platformDecoder::decodeFrame0("public.heic", asSpan(bytes), {});
        ASSERT_EQ(turned.layout(), description.layout);
        // EXIF orientations 5 to 8 swap the axes, so the 37 by 23 picture must come out 23 wide
        // and 37 high.
        const bool transposed = t.orientation >= 5;
        ASSERT_EQ(turned.width(), transposed ? H : W);
        // Each stored pixel must sit where the reported orientation puts it.
        int mismatches = 0;
        for (std::int64_t y = 0; y < H; ++y)
            for (std::int64_t x = 0; x < W; ++x) {
                // Maps a stored position to its place in the turned picture. For orientation 6 the
                // top-left pixel goes to X = 22, Y = 0, the top right; for 8 it goes to X = 0, Y =
                // 36, the bottom left. A transform applied twice, or not at all, puts pixels
                // elsewhere and shows as mismatches.
                std::int64_t X = x, Y = y;
                switch (t.orientation) {
                case 2:
                    X = W - 1 - x;
                    break;
                case 3:
                    X = W - 1 - x;
                    Y = H - 1 - y;
                    break;
                case 4:
                    Y = H - 1 - y;
                    break;
                case 6:
                    X = H - 1 - y;
                    Y = x;
                    break;
                case 8:
                    X = y;
                    Y = W - 1 - x;
                    break;
                default:
                    break;
                }
                // Compares the three 8-bit samples of one pixel and only counts differences, so a
                // wrong turn reports one total. Reading the turned image is within bounds because
                // its layout and width were checked before the loop.
                mismatches += std::memcmp(stored.row(y) + x * 3, turned.row(Y) + X * 3, 3) != 0;
            }
        EXPECT_EQ(mismatches, 0);
    }
}
