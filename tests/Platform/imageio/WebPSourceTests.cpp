#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include <webp/decode.h>
#include <webp/encode.h>

#include "Platform/imageio/PlatformDecoder.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane::platform;
using namespace veltrane::testing;

namespace {

constexpr const char* webp = "org.webmproject.webp";

// A photograph-like picture with an alpha ramp, encoded losslessly by libwebp
// and framed as an extended file that says it has alpha.
std::string losslessWithAlpha(const TemporaryDirectory& dir, int width, int height)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string rgba = (dir / "source.rgba").string();
    runTool("convert -seed 11 -size " + size + " plasma:fractal -blur 0x1 \\( -size " + size +
            " gradient: \\) -alpha off -compose copy_opacity -composite -depth 8 RGBA:" + rgba);
    const std::string pixels = readFile(rgba);
    WebPConfig config;
    EXPECT_TRUE(WebPConfigInit(&config));
    config.lossless = 1;
    config.exact = 1;
    WebPPicture picture;
    EXPECT_TRUE(WebPPictureInit(&picture));
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    EXPECT_TRUE(WebPPictureImportRGBA(&picture, reinterpret_cast<const std::uint8_t*>(pixels.data()), width * 4));
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    EXPECT_TRUE(WebPEncode(&config, &picture));
    const std::string simple(reinterpret_cast<const char*>(writer.mem), writer.size);
    WebPPictureFree(&picture);
    WebPMemoryWriterClear(&writer);
    EXPECT_EQ(simple.substr(12, 4), "VP8L");
    const auto le24 = [](int value) {
        return std::string{static_cast<char>(value), static_cast<char>(value >> 8), static_cast<char>(value >> 16)};
    };
    const std::string extended = std::string("\x10\0\0\0", 4) + le24(width - 1) + le24(height - 1);
    return webpContainer(webpChunk("VP8X", extended) + simple.substr(12));
}

double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b)
{
    double squares = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        squares += (double(a[i]) - double(b[i])) * (double(a[i]) - double(b[i]));
    return squares == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 * double(a.size()) / squares);
}

// The decode of a whole stream by libwebp's plain decoder; empty when it fails.
std::vector<std::uint8_t> plainDecode(const std::string& bytes)
{
    int width = 0, height = 0;
    std::uint8_t* pixels =
        WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &width, &height);
    if (!pixels)
        return {};
    std::vector<std::uint8_t> copy(pixels, pixels + std::size_t(width) * height * 4);
    WebPFree(pixels);
    return copy;
}

// The offset of the last byte of the lossless stream, the file's last chunk.
std::size_t lastStreamByte(const std::string& bytes)
{
    const std::size_t chunk = bytes.find("VP8L");
    const std::size_t size = static_cast<std::uint8_t>(bytes[chunk + 4]) |
                             static_cast<std::uint8_t>(bytes[chunk + 5]) << 8 |
                             static_cast<std::uint8_t>(bytes[chunk + 6]) << 16;
    return chunk + 8 + size - 1;
}

// How many low bits of the stream's last byte the decoder reads; libwebp's
// writer pads the rest of it with zeros.
int bitsReadOfLastByte(const std::string& bytes)
{
    const std::size_t last = lastStreamByte(bytes);
    const std::vector<std::uint8_t> decoded = plainDecode(bytes);
    for (int bit = 7; bit >= 0; --bit) {
        std::string probe = bytes;
        probe[last] ^= static_cast<char>(1 << bit);
        if (plainDecode(probe) != decoded)
            return bit + 1;
    }
    return 0;
}

} // namespace

// A seeded table of 100 one-bit flips of a lossless WebP with alpha, each
// decoded as a source is. None may give a picture below 30 dB against the
// sound one unless nothing in the file can tell it from a sound stream: the
// damaged stream decodes every pixel, ends within its last byte, and leaves
// that byte's remaining bits zero as the writer pads them. A lossless stream
// carries no checksum, and a flipped bit inside a prefix code's codeword most
// often gives another codeword of the same length (in a canonical code the
// codewords of one length are consecutive numbers), so the stream stays a
// valid one of exactly its length, with one wrong symbol that prediction
// carries into the pixels after it.
TEST(WebPSourceDamage, OneBitFlipsOfALosslessStream)
{
    const TemporaryDirectory dir;
    const std::string intact = losslessWithAlpha(dir, 320, 240);
    const PlatformImage reference = platformDecoder::decodeFrame0(webp, asSpan(intact), {});
    ASSERT_EQ(reference.bytesPerRow(), 320 * 4);
    ASSERT_EQ(bitsReadOfLastByte(intact), 1);

    std::mt19937 random(90);
    std::uniform_int_distribution<std::size_t> position(0, intact.size() - 1);
    int refused = 0, identical = 0, above = 0, indistinguishable = 0;
    for (int flip = 0; flip < 100; ++flip) {
        const std::size_t at = position(random);
        const int bit = static_cast<int>(random() % 8);
        SCOPED_TRACE("flip " + std::to_string(flip) + ": byte " + std::to_string(at) + " bit " + std::to_string(bit));
        std::string damaged = intact;
        damaged[at] ^= static_cast<char>(1 << bit);
        std::optional<PlatformImage> decoded;
        try {
            decoded = platformDecoder::decodeFrame0(webp, asSpan(damaged), {});
        } catch (const CorruptImageError&) {
            ++refused;
            continue;
        }
        ASSERT_EQ(decoded->layout(), reference.layout());
        const double quality = psnr(decoded->bytes(), reference.bytes());
        if (std::isinf(quality)) {
            ++identical;
        } else if (quality >= 30) {
            ++above;
        } else {
            const int bits = bitsReadOfLastByte(damaged);
            EXPECT_GE(bits, 1);
            EXPECT_EQ(static_cast<std::uint8_t>(damaged[lastStreamByte(damaged)]) >> bits, 0)
                << "a damaged stream whose end tells it apart was decoded";
            ++indistinguishable;
        }
    }
    RecordProperty("refused", refused);
    RecordProperty("identical", identical);
    RecordProperty("damagedAtLeast30dB", above);
    RecordProperty("damagedBelow30dBIndistinguishable", indistinguishable);
    std::printf("100 one-bit flips: %d refused, %d decode identically, %d damaged at 30 dB or more, %d damaged below "
                "30 dB and indistinguishable from a sound stream\n",
                refused, identical, above, indistinguishable);
    EXPECT_EQ(refused + identical + above + indistinguishable, 100);

    // The header's flags against what they announce: a cleared alpha flag would
    // drop the transparency the stream carries.
    std::string noAlpha = intact;
    noAlpha[20] = 0;
    EXPECT_THROW(platformDecoder::decodeFrame0(webp, asSpan(noAlpha), {}), CorruptImageError);
    std::string profile = intact;
    profile[20] |= 0x20; // a profile announced, none there
    EXPECT_THROW(platformDecoder::decodeFrame0(webp, asSpan(profile), {}), CorruptImageError);
}
