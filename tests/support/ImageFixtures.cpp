/*
 * Makes image files and image bytes for tests in two ways: by running command line tools through
 * runTool, or by writing the format directly. The JPEG helpers build on one another:
 * multiPictureJPEG describes a single extra picture to indexedJPEG, which computes the index and
 * has withSegmentAfterStart insert it. These return bytes in a string and touch no file.
 */
#include "tests/support/ImageFixtures.h"

#include <fstream>
#include <iterator>
#include <memory>

#include <tiffio.h>

#include "tests/support/TemporaryDirectory.h"

namespace veltrane::testing {

std::filesystem::path makeImage(const std::filesystem::path& path, const std::string& convertArguments)
{
    // An output coder prefix such as "PNG48:" is joined to the path.
    const bool prefixed = !convertArguments.empty() && convertArguments.back() == ':';
    // Arguments ending in "PNG48:" give PNG48:'/tmp/a.png', while others are separated from the
    // path by a space. The quotes keep a path with spaces whole, so the path itself must hold no
    // single quote.
    runTool("convert " + convertArguments + (prefixed ? "'" : " '") + path.string() + "'");
    return path;
}

void setOrientation(const std::filesystem::path& path, int value)
{
    // With -n exiftool takes the value as a number instead of a description, and
    // -overwrite_original leaves no backup copy beside the file.
    runTool("exiftool -q -n -overwrite_original -Orientation=" + std::to_string(value) + " '" + path.string() + "'");
}

// A file that cannot be opened reads as no bytes.
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeFloatTIFF(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height)
{
    // Closing on scope exit also writes out the TIFF directory, so the file is complete only after
    // the function returns.
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff(TIFFOpen(path.c_str(), "w"), &TIFFClose);
    TIFFSetField(tiff.get(), TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff.get(), TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff.get(), TIFFTAG_BITSPERSAMPLE, 32);
    TIFFSetField(tiff.get(), TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_IEEEFP);
    TIFFSetField(tiff.get(), TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff.get(), TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Puts the whole picture into one strip.
    TIFFSetField(tiff.get(), TIFFTAG_ROWSPERSTRIP, height);
    // One row of mid-level samples serves for each line. The width is widened first so that the
    // product is computed in size_t.
    std::vector<float> row(std::size_t{width} * 3, 0.5f);
    for (std::uint32_t y = 0; y < height; ++y)
        TIFFWriteScanline(tiff.get(), row.data(), y, 0);
}

std::string gifAnimation(int frames, std::uint16_t width, std::uint16_t height)
{
    std::string gif = "GIF89a";
    // GIF stores sides low byte first: a width of 300 becomes 2C 01.
    gif += {static_cast<char>(width & 0xFF), static_cast<char>(width >> 8), static_cast<char>(height & 0xFF),
            static_cast<char>(height >> 8)};
    // The lengths are given explicitly because a plain literal would end at its first zero byte.
    gif += std::string("\x80\0\0", 3);                               // a global table of two colours
    gif += std::string("\xFF\0\0\0\0\xFF", 6);                       // red, blue
    gif += std::string("\x21\xFF\x0BNETSCAPE2.0\x03\x01\0\0\0", 19); // loop forever
    for (int i = 0; i < frames; ++i) {
        gif += std::string("\x21\xF9\x04\x04\x0A\0\0\0", 8);  // 0.1 s, no transparency
        gif += std::string("\x2C\0\0\0\0\x01\0\x01\0\0", 10); // a 1 × 1 frame
        gif += std::string("\x02\x02\x44\x01\0", 5);          // LZW: clear, index 0, end
    }
    return gif + ";";
}

std::string withSegmentAfterStart(const std::string& jpeg, const std::string& segment)
{
    // The start-of-image marker is two bytes long, so the JPEG must have at least those.
    return jpeg.substr(0, 2) + segment + jpeg.substr(2);
}

std::string indexedJPEG(const std::string& first, const std::vector<PictureListing>& listings, const std::string& tail,
                        bool littleEndian)
{
    // Writes a number in the byte order chosen for the index: 8 in four bytes is 08 00 00 00 when
    // little-endian and 00 00 00 08 otherwise.
    const auto ordered = [littleEndian](std::uint32_t value, int bytes) {
        std::string text;
        for (int i = 0; i < bytes; ++i) {
            const int shift = 8 * (littleEndian ? i : bytes - 1 - i);
            text += static_cast<char>(value >> shift);
        }
        return text;
    };
    // For the segment's own length, which JPEG keeps big-endian whatever order the index uses.
    const auto be = [](std::uint32_t value, int bytes) {
        std::string text;
        for (int i = bytes - 1; i >= 0; --i)
            text += static_cast<char>(value >> (8 * i));
        return text;
    };
    // The index's TIFF header lies ten bytes into the file (after the start of
    // image, the segment's marker and length, and "MPF\0"); its one directory
    // holds the entries' tag, whose 16-byte entries follow at offset 26.
    const auto listBytes = static_cast<std::uint32_t>(16 * (listings.size() + 1));
    // Marker, length, "MPF\0", TIFF header, directory, then the entries: 66 bytes for two
    // pictures. It is worked out before the index is built because the first picture's entry
    // states a size that includes this segment.
    const std::uint32_t segmentBytes = 2 + 2 + 4 + 8 + 18 + listBytes;
    const auto firstBytes = static_cast<std::uint32_t>(first.size() + segmentBytes);
    const std::string byteOrder = littleEndian ? std::string("II*\0", 4) : std::string("MM\0*", 4);
    std::string index = std::string("MPF\0", 4) + byteOrder + ordered(8, 4) + ordered(1, 2) + ordered(0xB002, 2) +
                        ordered(7, 2) + ordered(listBytes, 4) + ordered(26, 4) + ordered(0, 4) +
                        ordered(0x20030000, 4) + ordered(firstBytes, 4) + ordered(0, 4) + ordered(0, 4);
    // Offsets count from the TIFF header, hence the 10 taken off. With a first picture of 1000
    // bytes and one listing at 0, firstBytes is 1066 and the offset 1056.
    for (const PictureListing& listing : listings)
        index += ordered(0, 4) + ordered(listing.size, 4) +
                 ordered(static_cast<std::uint32_t>(firstBytes - 10 + listing.at), 4) + ordered(0, 4);
    // The length covers its own two bytes but not the marker, and must fit in 16 bits, which
    // allows up to 4092 listings.
    const std::string segment =
        std::string("\xFF\xE2", 2) + be(static_cast<std::uint32_t>(index.size() + 2), 2) + index;
    return withSegmentAfterStart(first, segment) + tail;
}

std::string multiPictureJPEG(const std::string& first, const std::string& second, bool littleEndian)
{
    // The second picture is the whole tail, so it lies at 0.
    return indexedJPEG(first, {{0, static_cast<std::uint32_t>(second.size())}}, second, littleEndian);
}

} // namespace veltrane::testing
