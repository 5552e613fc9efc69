#pragma once
// Image files made at test time with ImageMagick, exiftool and heif-enc, and
// small byte-level edits of them.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace veltrane::testing {

// Runs ImageMagick's convert with the arguments, writing to path; fails the test on error.
std::filesystem::path makeImage(const std::filesystem::path& path, const std::string& convertArguments);
// Sets the EXIF orientation (any number, valid or not) with exiftool.
void setOrientation(const std::filesystem::path& path, int value);
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path);
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// A 32-bit floating-point RGB TIFF.
void writeFloatTIFF(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height);
// An animated GIF of frames 1 × 1 frames on a canvas of the given size.
std::string gifAnimation(int frames, std::uint16_t width, std::uint16_t height);

// The bytes of a JPEG with one more marker segment right after its start-of-image marker.
std::string withSegmentAfterStart(const std::string& jpeg, const std::string& segment);
// A multi-picture JPEG: the first picture with an index (an APP2 "MPF" segment
// right after its start of image) listing itself and the second, which follows
// it; the index's TIFF structure big-endian unless asked otherwise.
std::string multiPictureJPEG(const std::string& first, const std::string& second, bool littleEndian = false);
// One more picture a multi-picture index lists: where it lies in the bytes
// after the first picture, and the size its entry states.
struct PictureListing {
    std::size_t at = 0;
    std::uint32_t size = 0;
};
// The first picture with an index listing itself and then each listing in turn,
// followed by tail, which holds the pictures listed.
std::string indexedJPEG(const std::string& first, const std::vector<PictureListing>& listings, const std::string& tail,
                        bool littleEndian = false);

} // namespace veltrane::testing
