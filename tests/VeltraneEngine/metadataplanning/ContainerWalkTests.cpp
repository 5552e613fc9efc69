// The metadata inspector's own walkers: PNG chunks, JPEG segments, WebP chunk
// types and the EXIF thumbnail test, each stopping quietly where the structure
// stops fitting.

#include <gtest/gtest.h>

#include "VeltraneEngine/metadataplanning/JPEGSegments.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/metadataplanning/PNGChunks.h"
#include "tests/support/ContainerBytes.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::string_literals;

namespace {

// Each cast keeps the low eight bits of the shifted value, so 0x01020304 becomes the bytes 01 02
// 03 04, the order PNG lengths use.
std::string be32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// RIFF sizes put the lowest byte first: 3 becomes 03 00 00 00.
std::string le32(std::uint32_t v)
{
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

std::vector<std::string> typesOf(const std::vector<pngChunks::Chunk>& chunks)
{
    std::vector<std::string> types;
    for (const auto& chunk : chunks)
        types.push_back(chunk.type);
    return types;
}

// The segments may view the caller's string, so the reference has to outlive the loop; the
// returned markers are copies.
std::vector<std::uint8_t> markersOf(const std::string& jpeg)
{
    std::vector<std::uint8_t> markers;
    for (const auto& segment : jpegSegments::segments(asSpan(jpeg)))
        markers.push_back(segment.marker);
    return markers;
}

} // namespace

TEST(PNGChunkWalk, KeywordsAreCutAndTheWalkStopsWhereTheStreamStops)
{
    const std::string header = pngSignature() + pngHeaderChunk(2, 2);
    const std::string longKeyword(100, 'k');
    // Literals with a zero byte carry the s suffix, since a plain literal would end at the first
    // zero. The zTXt keyword is written in octal because a hex escape before the letter e would
    // take that letter in as another digit.
    const std::string png = header + pngChunk("tEXt", "Comment\0hello"s) + pngChunk("iTXt", longKeyword + "\0x"s) +
                            pngChunk("zTXt", "no zero byte") + pngChunk("tEXt", "\xFF\xFEkey\0v"s) +
                            pngChunk("zTXt", "Gr\366\337e\0\0x"s) + pngChunk("iTXt", "\xFF\xC3\xBC\0x"s) +
                            pngChunk("IEND", "") + pngChunk("tIME", "1234567");
    // IEND is listed and ends the walk, so the tIME chunk behind it is missing from the types.
    const auto chunks = pngChunks::chunks(asSpan(png));
    ASSERT_EQ(typesOf(chunks),
              (std::vector<std::string>{"IHDR", "tEXt", "iTXt", "zTXt", "tEXt", "zTXt", "iTXt", "IEND"}));
    EXPECT_EQ(chunks[0].length, 13);
    EXPECT_EQ(chunks[0].keyword, std::nullopt);
    EXPECT_EQ(chunks[1].keyword, "Comment");
    // A keyword of 100 letters is cut to 79, the longest PNG allows, rather than dropped.
    EXPECT_EQ(chunks[2].keyword, std::string(79, 'k'));
    EXPECT_EQ(chunks[3].keyword, std::nullopt);
    // Plain text keywords are Latin-1; international ones UTF-8, with replacement.
    EXPECT_EQ(chunks[4].keyword, "\xC3\xBF\xC3\xBEkey");
    // Latin-1 bytes F6 and DF each become two UTF-8 bytes, C3 B6 and C3 9F. In the iTXt keyword
    // below, the stray FF is not UTF-8 and turns into the replacement character EF BF BD, while C3
    // BC stays.
    EXPECT_EQ(chunks[5].keyword, "Gr\303\266\303\237e");
    EXPECT_EQ(chunks[6].keyword, "\xEF\xBF\xBD\xC3\xBC");

    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> types;
    };
    const std::string truncated = pngChunk("tEXt", "a\0b"s);
    // A chunk takes at least 12 bytes: length, type and checksum. Eleven trailing bytes therefore
    // hold none, and a chunk lacking just the last byte of its checksum is left out. The length
    // 0xFFFFFFF0 tests the sum: the chunk starts at offset 33, and 33 + 12 + 0xFFFFFFF0 would wrap
    // to 29 in 32 bits and seem to fit.
    const std::vector<Case> cases = {
        {"eight bytes", pngSignature(), {}},
        {"signature not examined", "NOTAPNG!" + pngHeaderChunk(2, 2), {"IHDR"}},
        {"chunk past the end", header + truncated.substr(0, truncated.size() - 1), {"IHDR"}},
        {"length past the end", header + be32(0xFFFFFFF0) + "IDAT" + std::string(8, '\0'), {"IHDR"}},
        {"eleven trailing bytes", header + std::string(11, '\0'), {"IHDR"}},
        {"type bytes replaced", header + pngChunk("\x80\x81zz", ""), {"IHDR", "\xEF\xBF\xBD\xEF\xBF\xBDzz"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(typesOf(pngChunks::chunks(asSpan(c.bytes))), c.types) << c.name;
}

TEST(JPEGSegmentWalk, StopsAtTheFirstScanAndAtAnythingThatDoesNotFit)
{
    const std::string soi = "\xFF\xD8";
    const std::string app1 = jpegSegment(0xE1, "Exif\0\0"s);
    const std::string com = jpegSegment(0xFE, "note");
    const std::string jpeg = soi + app1 + com;
    const auto segments = jpegSegments::segments(asSpan(jpeg));
    ASSERT_EQ(segments.size(), 2u);
    // The length counts its own two bytes as well as the six of the body, while the body view
    // starts after them.
    EXPECT_EQ(segments[0].length, 8);
    EXPECT_EQ(std::string(segments[0].body.begin(), segments[0].body.end()), "Exif\0\0"s);

    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::uint8_t> markers;
    };
    const std::vector<Case> cases = {
        {"segments after the scan are never reached", soi + com + jpegSegment(0xDA, "sos") + com, {0xFE}},
        {"end of image", soi + "\xFF\xD9" + com, {}},
        {"fill bytes are not skipped", soi + "\xFF\xFF" + com, {}},
        {"byte other than 0xFF", soi + "\x00"s + com, {}},
        {"length below two", soi + "\xFF\xE1\x00\x01" + com, {}},
        {"segment past the end", soi + com + "\xFF\xE1\x00\x10zz", {0xFE}},
        {"three bytes left", soi + com + "\xFF\xE1\x00", {0xFE}},
        {"start not examined", "xx" + com, {0xFE}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(markersOf(c.bytes), c.markers) << c.name;
}

TEST(WebPChunkWalk, OddSizesArePaddedAndTheLastChunkIsListed)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::string> types;
    };
    const std::string riff = "RIFF" + le32(0) + "WEBP";
    // A chunk is listed once its 8-byte header fits, whatever its data does; after the 12-byte
    // RIFF header that takes 20 bytes, so 19 list nothing. In the unpadded row the walk lands on
    // "2PA" and a zero, then reads the size 0x45000000 from three zeros and the E of EXIF, which
    // ends it. The size 0xFFFFFFFF plus its pad byte would wrap to 0 in 32 bits and make
    // "abcdefgh" look like a header.
    const std::vector<Case> cases = {
        {"odd size padded",
         riff + "VP8X" + le32(3) + "abc" + "\0"s + "C2PA" + le32(0) + "EXIF" + le32(1) + "x",
         {"VP8X", "C2PA", "EXIF"}},
        // Without the pad byte the next header lands one byte early.
        {"odd size unpadded",
         riff + "VP8X" + le32(3) + "abc" + "C2PA" + le32(0) + "EXIF" + le32(0),
         {"VP8X", "2PA\0"s}},
        {"chunk whose data runs past the end is listed",
         riff + "VP8 " + le32(4) + "abcd" + "ICCP" + le32(2),
         {"VP8 ", "ICCP"}},
        {"next header beyond the end", riff + "VP8 " + le32(4) + "abcd" + "ICC", {"VP8 "}},
        {"huge size", riff + "VP8 " + le32(0xFFFFFFFF) + "abcdefgh", {"VP8 "}},
        {"nineteen bytes", riff + "VP8 " + "abc", {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(metadataInspector::webPChunkTypes(asSpan(c.bytes)), c.types) << c.name;
}

TEST(EXIFThumbnailTest, NeedsASecondDirectoryWithEntriesInsideTheBlock)
{
    // A TIFF block: header, IFD0 with one entry at 8, its next offset, then IFD1 at 26.
    const auto block = [](bool big, std::uint32_t next, std::uint16_t secondCount, std::size_t pad) {
        const auto u16 = [big](std::uint16_t v) {
            return big ? std::string{static_cast<char>(v >> 8), static_cast<char>(v)}
                       : std::string{static_cast<char>(v), static_cast<char>(v >> 8)};
        };
        const auto u32 = [big](std::uint32_t v) { return big ? be32(v) : le32(v); };
        // Offsets count from the byte-order mark, not from the six EXIF signature bytes put in
        // front at the end. IFD0 takes 2 + 12 + 4 bytes from offset 8, which puts IFD1 at 26.
        std::string tiff = (big ? "MM" : "II") + u16(42) + u32(8);
        tiff += u16(1) + std::string(12, '\0') + u32(next);
        tiff += u16(secondCount) + std::string(pad, '\0');
        return "Exif\0\0"s + tiff;
    };
    struct Case {
        const char* name;
        std::string body;
        bool thumbnail;
    };
    // With 16 bytes of padding the block ends at 26 + 2 + 16 = 44, so a next offset of 44 points
    // just past it. At 27 with no padding only one byte of the two-byte count remains. An offset
    // of 8 leads back to IFD0, whose single entry must not pass for a thumbnail directory.
    const std::vector<Case> cases = {
        {"little-endian", block(false, 26, 1, 16), true},
        {"big-endian", block(true, 26, 2, 16), true},
        {"second directory empty", block(false, 26, 0, 16), false},
        {"next offset eight", block(false, 8, 1, 16), false},
        {"next offset at the end of the block", block(false, 44, 1, 16), false},
        {"count cut by the block's end", block(false, 27, 1, 0), false},
        {"no byte-order mark", "Exif\0\0XX"s + std::string(40, '\0'), false},
        {"not EXIF", "Exig\0\0"s + block(false, 26, 1, 16).substr(6), false},
        {"thirteen bytes", "Exif\0\0II*\0\x08\0\0"s, false},
        {"first directory past the end", "Exif\0\0II*\0"s + le32(0x1000) + std::string(8, '\0'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(metadataInspector::exifHasThumbnail(asSpan(c.body)), c.thumbnail) << c.name;
}
