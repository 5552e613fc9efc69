// How coarsely a JPEG was coded, read from its headers alone: the writer's own
// streams at the qualities and samplings that matter, and headers that cannot
// be read to the end.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/imageio/ImageDestination.h"
#include "Platform/imageio/JpegQuantisation.h"
#include "tests/support/ContainerBytes.h"

using namespace veltrane::platform;
using namespace veltrane::testing;
using namespace std::string_literals;

namespace {

// Encodes a small image with the project's own writer and returns the finished stream, so the
// expected values below describe what the writer puts in its headers. Width and height are 32 and
// 24 throughout; the channel count, quality and chroma sampling are what a case varies.
std::vector<std::uint8_t> written(int channels, double quality, bool fullChroma)
{
    // The product is worked out in int before the cast: 32 * 24 * 3 = 2304 for colour, 768 for
    // grey.
    std::vector<std::uint8_t> samples(static_cast<std::size_t>(32 * 24 * channels));
    // The remainder stays within 0 to 250, so the cast to a byte loses nothing. Neighbouring
    // samples differ by 37, or by 214 where the remainder wraps, which keeps the image from being
    // flat.
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::uint8_t>(i * 37 % 251);
    ImageDestination::Pixels pixels{32, 24, channels, false, 8, samples};
    ImageDestination::Options options;
    options.lossyQuality = quality;
    options.fullResolutionChroma = fullChroma;
    return ImageDestination::write("public.jpeg", pixels, options).bytes;
}

// One 8-bit table in slot 0 whose steps are all `step`.
std::string table(char step) { return jpegSegment(0xDB, "\x00"s + std::string(64, step)); }

// A frame header of one component that uses table slot `slot`.
std::string frame(std::uint8_t marker, char slot)
{
    // The body gives 8 bits a sample, a height and width of 16, and one component with id 1 and
    // 1x1 sampling; the slot comes last. The s suffix matters: a plain literal would end at the
    // first zero byte.
    return jpegSegment(marker, "\x08\x00\x10\x00\x10\x01\x01\x11"s + slot);
}

const std::string soi = "\xFF\xD8";
// One component using entropy tables 0 and covering coefficients 0 to 63, then a few bytes
// standing where the coded data goes.
const std::string scan = jpegSegment(0xDA, "\x01\x01\x00\x00\x3F\x00"s) + "data";

} // namespace

TEST(JpegQuantisation, ReadsTheWritersStreamsAtTheirQualitiesAndSamplings)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        JpegQuantisation expected;
    };
    // The first value is the channel count. The second turns false at quality 100, where no step
    // is above one. The last two are true together for 4:2:0 colour; grey has no chroma, so they
    // stay false there although full chroma was not asked for.
    const Case cases[] = {
        {"quality 90, chroma 4:2:0", written(3, 0.9, false), {3, true, true, true}},
        {"quality 90, chroma whole", written(3, 0.9, true), {3, true, false, false}},
        {"quality 100, chroma 4:2:0", written(3, 1.0, false), {3, false, true, true}},
        {"quality 100, chroma whole", written(3, 1.0, true), {3, false, false, false}},
        {"grey at quality 100", written(1, 1.0, false), {1, false, false, false}},
        {"grey at quality 80", written(1, 0.8, false), {1, true, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JpegQuantisation::read(c.bytes), c.expected);
    }
}

TEST(JpegQuantisation, HeadersItCannotReadToTheirFirstScanSayNothing)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<JpegQuantisation> expected;
    };
    // Steps of 1 leave the second value false and steps of 2 make it true, which shows which table
    // won when a slot is filled twice. The 16-bit table is 127 zero bytes and a 1: its last step
    // is 1 with the high byte first, but would be 256 the other way round.
    const Case cases[] = {
        {"all ones, read", soi + table('\x01') + frame(0xC0, 0) + scan, JpegQuantisation{1, false, false, false}},
        {"a later table in the same slot replaces the first",
         soi + table('\x01') + table('\x02') + frame(0xC2, 0) + scan, JpegQuantisation{1, true, false, false}},
        {"16-bit steps", soi + jpegSegment(0xDB, "\x10"s + std::string(127, '\x00') + "\x01") + frame(0xC1, 0) + scan,
         JpegQuantisation{1, false, false, false}},
        {"a table cut short", soi + jpegSegment(0xDB, "\x00"s + std::string(63, '\x01')) + frame(0xC0, 0) + scan,
         std::nullopt},
        {"a component naming a slot no table fills", soi + table('\x01') + frame(0xC0, 1) + scan, std::nullopt},
        {"lossless coding", soi + table('\x02') + frame(0xC3, 0) + scan, std::nullopt},
        {"arithmetic coding", soi + table('\x02') + frame(0xC9, 0) + scan, std::nullopt},
        {"no scan after the headers", soi + table('\x02') + frame(0xC0, 0), std::nullopt},
        {"no frame header", soi + table('\x02') + scan, std::nullopt},
        {"no JPEG", "\x89PNG\r\n\x1A\n", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JpegQuantisation::read(toBytes(c.bytes)), c.expected);
    }
}
