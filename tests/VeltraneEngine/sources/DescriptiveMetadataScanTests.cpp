/*
 * Feeds hand-built JPEG, PNG and WebP byte strings to the container scans and compares the names
 * they return, in order, with the expected ones. Structural parts give no name; descriptive or
 * unknown parts give one name per kind, however often they occur. The small builders at the top
 * make Photoshop resources and scan data, and the shared container helpers wrap them into segments
 * and chunks. Further cases cover input that is cut short, followed by other data, or large enough
 * to make an uncapped list of names costly.
 */
#include <gtest/gtest.h>

#include "VeltraneEngine/sources/DescriptiveMetadataScan.h"
#include "tests/support/ContainerBytes.h"

using namespace veltrane;
using namespace veltrane::testing;
using Names = std::vector<std::string>;

namespace {

// The two-byte markers that open and close a JPEG image.
const std::string soi = "\xFF\xD8";
const std::string eoi = "\xFF\xD9";

// Builds one resource: signature, big-endian id, empty name, big-endian size, then the data. Id
// 1028 is 0x0404 and gives the bytes 04 04. The size is a parameter of its own, so a test can
// declare more data than it supplies.
std::string photoshopResource(std::uint16_t id, const std::string& data, std::uint32_t declaredSize)
{
    std::string r = "8BIM";
    r += static_cast<char>(id >> 8);
    r += static_cast<char>(id & 0xFF);
    r += std::string("\0\0", 2); // empty name, padded to even length
    r += {static_cast<char>(declaredSize >> 24), static_cast<char>(declaredSize >> 16),
          static_cast<char>(declaredSize >> 8), static_cast<char>(declaredSize)};
    r += data;
    // Padding follows the real length of the data, not the declared one, so a following resource
    // starts at an even offset.
    if (data.size() % 2)
        r += '\0';
    return r;
}

// The explicit count of 14 keeps the zero byte that ends the header; built from the bare literal,
// the string would stop after 13 characters.
std::string photoshop(const std::string& resources) { return std::string("Photoshop 3.0\0", 14) + resources; }

// A start-of-scan segment followed by entropy-coded bytes with a stuffed 0xFF
// and a restart marker, as a real scan has.
std::string scan()
{
    // In the second string FF 00 stands for a data byte of 0xFF and FF D0 is a restart marker. A
    // walk that took either for the start of a segment would read the bytes after it as a length.
    return jpegSegment(0xDA, std::string("\x01\x01\x00\x00\x3F\x00", 6)) +
           std::string("\x12\xFF\x00\x34\xFF\xD0\x56", 7);
}

} // namespace

TEST(JPEGSegmentScan, NamesOnlyDescriptiveSegments)
{
    const std::string jfif = jpegSegment(0xE0, std::string("JFIF\0\x01\x01", 7));
    const std::string exif = jpegSegment(0xE1, std::string("Exif\0\0II*\0", 10));
    const std::string icc = jpegSegment(0xE2, std::string("ICC_PROFILE\0\x01\x01", 14));
    const std::string adobe = jpegSegment(0xEE, "Adobe\x00\x64");
    const std::string xmp = jpegSegment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 42));
    const std::string resolution = photoshopResource(1005, std::string(16, '\1'), 16);
    const std::string digest = photoshopResource(1061, std::string(16, '\2'), 16);
    // An IPTC resource without data describes nothing, so it is expected to count as structural.
    const std::string emptyIptc = photoshopResource(1028, "", 0);
    const std::string iptc = photoshopResource(1028,
                                               "\x1C\x02\x78\x00\x03"
                                               "abc",
                                               8);
    const std::string oddIptc = photoshopResource(1028,
                                                  "\x1C\x02\x78\x00\x02"
                                                  "ab",
                                                  7);

    struct Case {
        const char* name;
        std::string bytes;
        Names expected;
    };
    // Segment names carry the number from the marker's low four bits, so 0xE3 is APP3 and 0xEF is
    // APP15. A length field counts its own two bytes, which makes 1 impossible and ends the walk
    // before the comment behind it. The segment cut to 8 bytes keeps its marker, its length and
    // four bytes of body, and that is enough for it to be named.
    const std::vector<Case> cases = {
        {"structural segments only", soi + jfif + exif + icc + adobe + scan() + eoi, {}},
        {"XMP packet", soi + jfif + xmp + scan() + eoi, {"JPEG XMP segment"}},
        {"APP0 that is not JFIF", soi + jpegSegment(0xE0, "JFXX\0") + eoi, {"JPEG APP0 segment"}},
        {"EXIF mark without its zero byte", soi + jpegSegment(0xE1, "Exif") + eoi, {"JPEG APP1 segment"}},
        {"other application segments",
         soi + jpegSegment(0xE3, "x") + jpegSegment(0xEF, "y") + eoi,
         {"JPEG APP3 segment", "JPEG APP15 segment"}},
        {"two comments", soi + jpegSegment(0xFE, "a") + jpegSegment(0xFE, "b") + eoi, {"JPEG comment"}},
        {"structural Photoshop resources",
         soi + jpegSegment(0xED, photoshop(resolution + digest + emptyIptc)) + eoi,
         {}},
        {"IPTC record with data", soi + jpegSegment(0xED, photoshop(resolution + iptc)) + eoi, {"JPEG APP13 segment"}},
        {"odd-sized IPTC record", soi + jpegSegment(0xED, photoshop(oddIptc)) + eoi, {"JPEG APP13 segment"}},
        {"Photoshop header alone", soi + jpegSegment(0xED, photoshop("")) + eoi, {}},
        {"resource that is not 8BIM",
         soi + jpegSegment(0xED, photoshop("8BIX" + resolution.substr(4))) + eoi,
         {"JPEG APP13 segment"}},
        // A structural resource declaring more data than the segment holds hides
        // whatever bytes follow it from a walk that trusts the size.
        {"resource size past the segment",
         soi + jpegSegment(0xED, photoshop(photoshopResource(1005, std::string(8, '\1'), 4000))) + eoi,
         {"JPEG APP13 segment"}},
        {"comment between scans", soi + jfif + scan() + jpegSegment(0xFE, "between") + scan() + eoi, {"JPEG comment"}},
        {"segment after the last scan", soi + scan() + jpegSegment(0xE4, "late") + eoi, {"JPEG APP4 segment"}},
        {"data after the end of the image",
         soi + jfif + scan() + eoi + soi + jpegSegment(0xE2, "MPF") + eoi,
         {std::string(jpegDataAfterEndName)}},
        {"zero padding after the end", soi + jfif + scan() + eoi + std::string(64, '\0'), {}},
        {"length below 2 ends the walk", soi + std::string("\xFF\xFE\x00\x01", 4) + jpegSegment(0xFE, "x") + eoi, {}},
        {"no marker at offset 2", soi + std::string(2, '\0') + jpegSegment(0xFE, "x"), {}},
        {"segment cut short", soi + jpegSegment(0xE3, "truncated body").substr(0, 8), {"JPEG APP3 segment"}},
        {"scan without end", soi + jpegSegment(0xFE, "c") + scan(), {"JPEG comment"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scanJPEGSegments(asSpan(c.bytes)), c.expected) << c.name;
}

TEST(PNGChunkScan, NamesUnknownChunksAndTrailingData)
{
    const std::string text = pngChunk("tEXt", std::string("Comment\0hello", 13));
    const std::string itxt = pngChunk("iTXt", std::string("XML:com.adobe.xmp\0\0\0\0\0<x/>", 22));
    // An eXIf chunk is among the known ones here, just as an Exif segment is structural in the
    // JPEG cases.
    const std::string known = pngChunk("gAMA", std::string(4, '\0')) + pngChunk("eXIf", "II*") + pngChunk("IDAT", "zz");
    struct Case {
        const char* name;
        std::string bytes;
        Names expected;
    };
    // The short case has 8 signature bytes and 9 more, 17 in all, so its tEXt chunk goes unnamed.
    // The cut case keeps the signature (8), the header chunk (25) and 14 bytes of the text chunk,
    // which are its 8-byte header and 6 bytes of data; the type has been read by then, so the name
    // is given. Data after the end chunk gets one general name instead of its chunk type.
    const std::vector<Case> cases = {
        {"known chunks", minimalPNG(2, 2, known), {}},
        {"text chunks", minimalPNG(2, 2, text + known + itxt), {"PNG tEXt chunk", "PNG iTXt chunk"}},
        {"chunk after the end", minimalPNG(2, 2, known) + text, {std::string(pngDataAfterEndName)}},
        {"zero padding after the end", minimalPNG(2, 2, known) + std::string(100, '\0'), {}},
        {"fewer than 20 bytes", pngSignature() + std::string("\0\0\0\x01tEXtz", 9), {}},
        {"cut inside a chunk", (minimalPNG(2, 2, text)).substr(0, 8 + 25 + 14), {"PNG tEXt chunk"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scanPNGChunks(asSpan(c.bytes)), c.expected) << c.name;
}

TEST(WebPChunkScan, NamesUnknownChunksTrimmed)
{
    const std::string image =
        webpChunk("VP8X", std::string(10, '\0')) + webpChunk("ICCP", "abc") + webpChunk("VP8 ", "pixels");
    struct Case {
        const char* name;
        std::string bytes;
        Names expected;
    };
    // Chunk types are four characters wide, so "XMP " loses its trailing space in the name. RIFF
    // pads odd-sized chunks to an even length; a walk that missed the pad byte after "a" would
    // read the next type one byte too early. The last case is 19 bytes long, one below the
    // minimum.
    const std::vector<Case> cases = {
        {"known chunks", webpContainer(image), {}},
        {"XMP and EXIF",
         webpContainer(image + webpChunk("EXIF", "II*") + webpChunk("XMP ", "<x/>")),
         {"WebP XMP chunk"}},
        {"odd sizes are padded",
         webpContainer(webpChunk("ICCP", "a") + webpChunk("abcd", "b") + webpChunk("VP8L", "c")),
         {"WebP abcd chunk"}},
        {"fewer than 20 bytes", std::string("RIFF\0\0\0\0WEBPXMP \x01\0\0", 19), {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scanWebPChunks(asSpan(c.bytes)), c.expected) << c.name;
}

TEST(ContainerScan, OnlyJPEGPNGAndWebPAreWalked)
{
    const std::string png = minimalPNG(1, 1, pngChunk("tEXt", "a"));
    EXPECT_EQ(scanContainerStructure(asSpan(png), ImageFormat::png), Names{"PNG tEXt chunk"});
    // The same bytes gave a name as PNG, so the empty result comes from the format passed in: the
    // scan does not look at the signature to choose a walk.
    for (auto format : {std::optional<ImageFormat>(ImageFormat::tiff), std::optional<ImageFormat>(ImageFormat::heic),
                        std::optional<ImageFormat>()})
        EXPECT_TRUE(scanContainerStructure(asSpan(png), format).empty());
    EXPECT_EQ(structuralTagNames().size(), 11u);
    EXPECT_TRUE(structuralTagNames().contains("tiff:Orientation"));
}

TEST(ContainerScan, HostileContainersGiveEachNameOnceAndAtMostTheCap)
{
    // A few MiB of the shapes that once cost a name per chunk: empty comment
    // segments, zeros after a PNG header (empty chunks of type 0 0 0 0), and
    // chunks of ever new types.
    std::string comments = soi + jpegSegment(0xC0, std::string("\x08\x00\x30\x00\x40\x01\x01\x11\x00", 9));
    // About a million comments of four bytes each, a marker and the smallest legal length, 2.
    for (int i = 0; i < (1 << 20); ++i)
        comments += std::string("\xFF\xFE\x00\x02", 4);
    EXPECT_EQ(scanJPEGSegments(asSpan(comments + eoi)), Names{"JPEG comment"});

    // Each run of 12 zero bytes reads as a chunk of length 0, type 0 0 0 0 and checksum 0, so
    // there are some 349,000 of them. The expected name holds four real zero bytes, hence the
    // string built by count.
    const std::string zeros = pngSignature() + pngHeaderChunk(64, 48) + std::string(4 << 20, '\0');
    EXPECT_EQ(scanPNGChunks(asSpan(zeros)), Names{"PNG " + std::string(4, '\0') + " chunk"});

    std::string manyTypes = pngSignature() + pngHeaderChunk(64, 48);
    std::string manyWebPTypes;
    for (int i = 0; i < 5000; ++i) {
        // The last three letters are base-26 digits of i, lowest first: 0 gives qaaa, 27 gives
        // qbba and 4999 gives qhkh. Three digits reach 17,576 values, so all 5000 types differ.
        const std::string type = {'q', static_cast<char>('a' + i % 26), static_cast<char>('a' + i / 26 % 26),
                                  static_cast<char>('a' + i / 676)};
        manyTypes += pngChunk(type, "");
        manyWebPTypes += webpChunk(type, "");
    }
    const Names png = scanPNGChunks(asSpan(manyTypes + pngChunk("IEND", "")));
    // The list stops growing at maxChunkTypeNames and ends with one extra entry that stands for
    // the remaining types.
    ASSERT_EQ(png.size(), maxChunkTypeNames + 1);
    EXPECT_EQ(png.front(), "PNG qaaa chunk");
    EXPECT_EQ(png.back(), pngFurtherChunksName);
    const Names webp = scanWebPChunks(asSpan(webpContainer(manyWebPTypes)));
    ASSERT_EQ(webp.size(), maxChunkTypeNames + 1);
    EXPECT_EQ(webp.back(), webpFurtherChunksName);
}
