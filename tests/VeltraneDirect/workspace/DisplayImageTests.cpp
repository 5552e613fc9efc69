// Images made ready for the screen: decoded by the engine, upright, in 8-bit
// sRGB; and files that must be refused without reading them whole or waiting
// on them (a FIFO, a device, a decompression bomb, a file too large to be an image).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <fstream>

#include "VeltraneDirect/workspace/DisplayImage.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using veltrane::testing::TemporaryDirectory;

namespace {

using Category = EngineError::Category;

// Decodes small generated images, from bytes or straight from a path, and checks the size, pixel
// layout and colour values that come out. The helpers load a file into a shared buffer and find a
// pixel in the decoded result. Refusals go through a table of prepared paths, each with the error
// category it must raise within a time limit. The last test compares the version recorded during a
// decode with the one read from the path afterwards.
std::shared_ptr<const std::vector<std::uint8_t>> bytesOf(const std::filesystem::path& path)
{
    return std::make_shared<const std::vector<std::uint8_t>>(veltrane::testing::readBytes(path));
}

// Steps by the image's own pixel width, so the same helper serves 24-bit and 32-bit results: x = 5
// is byte 15 of a row in the first and byte 20 in the second. Coordinates are not checked against
// the size, and the pointer must not outlive the image.
const std::uint8_t* pixel(const DisplayImage& image, std::int64_t x, std::int64_t y)
{
    return image.image.row(y) + x * image.image.layout().bytesPerPixel();
}

} // namespace

TEST(DisplayImage, OpaqueAndTransparentImagesIn8BitSRGB)
{
    const TemporaryDirectory folder;
    const auto jpeg = veltrane::testing::makeImage(folder / "red.jpg", "-size 40x20 xc:'rgb(250,10,10)' -quality 95");
    const DisplayImage opaque = DisplayImage::decode(bytesOf(jpeg), "red.jpg");
    EXPECT_EQ(opaque.pixelSize(), (PixelSize{40, 20}));
    EXPECT_FALSE(opaque.hasAlpha());
    EXPECT_EQ(opaque.image.bitsPerPixel(), 24); // shown as decoded
    EXPECT_EQ(opaque.image.alphaInfo(), platform::AlphaInfo::none);
    // JPEG is lossy, so colours are compared within a few steps and not exactly.
    EXPECT_NEAR(pixel(opaque, 5, 5)[0], 250, 3);
    EXPECT_NEAR(pixel(opaque, 5, 5)[1], 10, 3);

    // Grey needs converting: R G B X.
    const auto grey = veltrane::testing::makeImage(folder / "grey.jpg", "-size 8x8 xc:'gray(60)' -colorspace Gray");
    const DisplayImage converted = DisplayImage::decode(bytesOf(grey), "grey.jpg");
    EXPECT_EQ(converted.image.bitsPerPixel(), 32);
    EXPECT_EQ(converted.image.alphaInfo(), platform::AlphaInfo::noneSkipLast);
    EXPECT_NEAR(pixel(converted, 2, 2)[0], 60, 3);
    EXPECT_EQ(pixel(converted, 2, 2)[0], pixel(converted, 2, 2)[2]);

    // 16-bit with half-transparent pixels: 8 bits, premultiplied.
    const auto png = veltrane::testing::makeImage(folder / "half.png", "-size 8x8 xc:'rgba(200,100,0,0.5)' -depth 16");
    const DisplayImage transparent = DisplayImage::decode(bytesOf(png), "half.png");
    EXPECT_TRUE(transparent.hasAlpha());
    EXPECT_EQ(transparent.image.alphaInfo(), platform::AlphaInfo::premultipliedLast);
    // Half of 255 is 127.5, so alpha may land on either side of it.
    EXPECT_NEAR(pixel(transparent, 3, 3)[3], 128, 1);
    EXPECT_NEAR(pixel(transparent, 3, 3)[0], 100, 2); // 200 × 0.5
}

TEST(DisplayImage, TurnedUpright)
{
    const TemporaryDirectory folder;
    const auto jpeg = veltrane::testing::makeImage(folder / "turned.jpg", "-size 40x20 xc:gray");
    veltrane::testing::setOrientation(jpeg, 6);
    // Orientation 6 asks for a quarter turn, so the stored 40 × 20 must come out as 20 × 40.
    EXPECT_EQ(DisplayImage::decode(bytesOf(jpeg), "turned.jpg").pixelSize(), (PixelSize{20, 40}));
}

TEST(DisplayImage, FilesThatAreRefused)
{
    const TemporaryDirectory folder;
    const auto fifo = folder / "replaced-by-a-fifo.jpg";
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto bomb = folder / "bomb.png";
    // The header states 1.6 billion pixels, about 6.4 GB at four bytes each, so the refusal has to
    // come from the stated size.
    veltrane::testing::writeFile(bomb, veltrane::testing::minimalPNG(40000, 40000));
    const auto huge = folder / "huge.jpg";
    {
        // Sparse: 600 MB stated, nothing written, so a test cannot fill the disk.
        std::ofstream(huge).close();
        std::filesystem::resize_file(huge, 600'000'000);
    }
    const auto text = folder / "notes.jpg";
    veltrane::testing::writeFile(text, "These are notes, not an image.");
    const auto empty = folder / "empty.png";
    veltrane::testing::writeFile(empty, "");

    struct Case {
        std::string name;
        std::filesystem::path path;
        Category category;
        std::string message; // empty: any message of the category
    };
    const Case cases[] = {
        {"fifo", fifo, Category::invalidInput, displayImageMessage::notRegularFile},
        {"device", "/dev/zero", Category::invalidInput, displayImageMessage::notRegularFile},
        {"directory", folder.path(), Category::invalidInput, displayImageMessage::notRegularFile},
        {"missing", folder / "missing.jpg", Category::invalidInput, ""},
        {"bomb", bomb, Category::resourceLimitExceeded, ""},
        {"larger than any image", huge, Category::resourceLimitExceeded, displayImageMessage::tooLarge},
        {"no image", text, Category::invalidInput, ""},
        {"empty", empty, Category::invalidInput, ""},
    };
    // All cases run in one test, and the trace names the one that failed. Only EngineError is
    // caught, so an exception of another type ends the test as a failure.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto started = std::chrono::steady_clock::now();
        try {
            (void)DisplayImage::decodeFile(c.path);
            // Reached only when the decode returned normally, which is wrong for every row.
            ADD_FAILURE() << "decoded";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.category(), c.category) << error.message();
            if (!c.message.empty()) {
                EXPECT_EQ(error.message(), c.message);
            }
        }
        // Reading /dev/zero to its end would never finish, so the outcome alone is not enough: the
        // refusal must also be quick.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
    }
}

TEST(DisplayImage, FileVersionTellsReplacementsAndRewrites)
{
    const TemporaryDirectory folder;
    const auto path = veltrane::testing::makeImage(folder / "a.png", "-size 4x4 xc:red");
    // Filled in by the decode itself, so it describes the file that was read.
    FileVersion read;
    (void)DisplayImage::decodeFile(path, &read);
    EXPECT_EQ(FileVersion::at(path), read);

    veltrane::testing::makeImage(folder / "b.png", "-size 4x4 xc:blue");
    // The rename puts a different file of the same pixel size under the same path, so neither the
    // name nor the dimensions can tell the two apart.
    std::filesystem::rename(folder / "b.png", path);
    EXPECT_NE(FileVersion::at(path), read);
    EXPECT_EQ(FileVersion::at(folder / "gone.png"), std::nullopt);
}
