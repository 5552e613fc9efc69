// Whether a source's pixels carry transparency, on files made with ImageMagick:
// an alpha channel whose every sample is full says nothing transparent, and a
// single pixel below full opacity anywhere, in the first band of rows or far
// below it, says it is.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "VeltraneEngine/sources/SourceOpacity.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;

// Each case runs from an ImageMagick recipe to a file, to its bytes in memory, to
// everyPixelOpaque. The images are 200 rows high, and the clear pixels at rows 170, 150 and 120
// are missed by a search that stops after the first rows.
TEST(SourceOpacity, EveryPixelIsSearchedAndOnlyFullOpacityCounts)
{
    // PNG32 and PNG64 make ImageMagick write an alpha channel even when all of it is full, so
    // those opaque cases do test the samples. The alpha of 0.996 becomes 254, since 0.996 × 255 =
    // 253.98, one step below full.
    const struct {
        const char* name;
        const char* file;
        std::string convert;
        bool opaque;
    } cases[] = {
        {"RGBA, every alpha 255", "rgba.png", "-size 40x200 xc:teal -alpha opaque PNG32:", true},
        {"RGBA, one transparent pixel far down", "rgba-hole.png",
         "-size 40x200 xc:teal -alpha opaque -fill none -draw 'color 37,170 point' PNG32:", false},
        {"RGBA, one pixel at 254", "rgba-254.png",
         "-size 40x200 xc:teal -alpha opaque -fill 'rgba(0,128,128,0.996)' -draw 'color 2,3 point' PNG32:", false},
        {"16-bit RGBA, every alpha full", "rgba16.png", "-size 40x200 xc:teal -alpha opaque PNG64:", true},
        {"grey and alpha, opaque", "grey-alpha.png",
         "-size 40x200 xc:gray50 -alpha opaque -define png:color-type=4 -depth 8", true},
        {"RGB without alpha", "rgb.png", "-size 40x200 xc:teal PNG24:", true},
        {"palette with a transparent entry in use", "palette.png",
         "-size 40x200 xc:teal -fill none -draw 'color 3,150 point' PNG8:", false},
        {"JPEG", "photo.jpg", "-size 40x200 xc:teal", true},
        {"lossless WebP with a transparent pixel", "hole.webp",
         "-size 40x200 xc:teal -alpha opaque -fill none -draw 'color 20,120 point' -define webp:lossless=true", false},
    };
    const veltrane::testing::TemporaryDirectory folder;
    const ImageDecoder decoder(ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>()));
    for (const auto& c : cases) {
        const auto path = veltrane::testing::makeImage(folder / c.file, c.convert);
        auto bytes = std::make_shared<const std::vector<std::uint8_t>>(veltrane::testing::readBytes(path));
        // The file name goes along with the bytes, because the decoder is given memory and not a
        // path.
        EXPECT_EQ(sourceOpacity::everyPixelOpaque(decoder, bytes, c.file, ResourceLimits::defaults()), c.opaque)
            << c.name;
    }
}

// The name ends in .png while the content is plain text, so the extension alone must not get it
// accepted. The answer has to be an EngineError, since either true or false would be a claim about
// pixels that were never read.
TEST(SourceOpacity, ASourceThatCannotBeDecodedThrows)
{
    const ImageDecoder decoder(ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>()));
    const std::string text = "not an image at all";
    auto bytes = std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
    EXPECT_THROW((void)sourceOpacity::everyPixelOpaque(decoder, bytes, "notes.png", ResourceLimits::defaults()),
                 EngineError);
}
