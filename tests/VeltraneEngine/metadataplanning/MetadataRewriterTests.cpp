// The metadata-only rewrite: the byte-level clean-ups, the payload and pixel
// comparisons, the rebuilt JPEG and PNG containers under every policy, and the
// refusals.

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <utility>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/ImageDestination.h"
#include "Platform/imageio/MultiPictureIndex.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/system/ByteCountFormat.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/metadataplanning/JPEGSegments.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/metadataplanning/MetadataPlanner.h"
#include "VeltraneEngine/metadataplanning/MetadataRewriter.h"
#include "VeltraneEngine/metadataplanning/PNGChunks.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/EncoderFixtures.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::string_literals;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Brace initialisation makes a string of exactly two bytes, so zero bytes survive; bits above the
// low sixteen are dropped by the casts. be16(0x0112) gives 01 12.
std::string be16(std::uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<std::uint8_t> markersOf(const Bytes& jpeg)
{
    std::vector<std::uint8_t> markers;
    for (const auto& segment : jpegSegments::segments(jpeg))
        markers.push_back(segment.marker);
    return markers;
}

bool hasMarker(const Bytes& jpeg, std::uint8_t marker)
{
    const auto markers = markersOf(jpeg);
    return std::find(markers.begin(), markers.end(), marker) != markers.end();
}

std::vector<std::string> chunkTypes(const Bytes& png)
{
    std::vector<std::string> types;
    for (const auto& chunk : pngChunks::chunks(png))
        types.push_back(chunk.type);
    return types;
}

// Fails when work returns normally, and otherwise compares the whole error: category, message and
// context. Just EngineError is caught, so another exception type leaves the helper and fails the
// test by itself. `what` names the case, since one test may call this many times.
void expectRefused(const std::function<void()>& work, EngineError::Category category, const std::string& message,
                   const EngineError::Context& context, const std::string& what)
{
    try {
        work();
        ADD_FAILURE() << what << ": no error";
    } catch (const EngineError& error) {
        EXPECT_EQ(error, EngineError(category, message, context)) << what << ": " << error.what();
    }
}

// The context expected when a file of a supported format has a structure that cannot be rewritten;
// a format that is not supported carries "metadataOnlyFormat" instead.
const EngineError::Context copyRefusal{{"issue", "metadataOnly"}};

// An EXIF APP1 body: IFD0 with one entry linking to IFD1, whose entries 513
// and 514 locate a thumbnail of `thumbnail` bytes after it.
std::string exifWithThumbnail(std::uint32_t ifd1Offset, std::uint16_t ifd1Entries, const std::string& thumbnail)
{
    // The s suffix keeps the zero byte inside the literal. The eight header bytes are the
    // big-endian mark, the TIFF magic number and the offset of IFD0, which is 8, straight after
    // the header.
    std::string tiff = "MM\0*"s + be32(8);
    // The entry is the orientation tag as a SHORT of value 6, padded to fill its four-byte value
    // field. Count, entry and link take 2 + 12 + 4 = 18 bytes, and 8 + 18 = 26.
    tiff += be16(1) + be16(0x0112) + be16(3) + be32(1) + be16(6) + be16(0) + be32(ifd1Offset); // IFD0 at 8, ends at 26
    // Assumes IFD1 lies at 26 whatever ifd1Offset says, so a test can pass a wrong link and still
    // have the directory in its usual place. With three entries the thumbnail starts at 26 + 2 +
    // 36 + 4 = 68, with none at 32.
    const std::uint32_t thumbnailAt = 26 + 2 + 12 * ifd1Entries + 4;
    tiff += be16(ifd1Entries);
    // The first entry gives the thumbnail's offset and the second its length; further ones are
    // plain compression tags that locate nothing. With zero entries the thumbnail bytes are
    // present but nothing points at them.
    for (std::uint16_t i = 0; i < ifd1Entries; ++i) {
        const std::uint16_t tag = i == 0 ? 513 : i == 1 ? 514 : 0x0103;
        const std::uint32_t value = i == 0 ? thumbnailAt : i == 1 ? static_cast<std::uint32_t>(thumbnail.size()) : 6;
        tiff += be16(tag) + be16(4) + be32(1) + be32(value);
    }
    tiff += be32(0) + thumbnail;
    // The offsets above count from the TIFF header, so a reader of the whole body has to add the
    // six bytes of this prefix.
    return "Exif\0\0"s + tiff;
}

} // namespace

TEST(MetadataRewriterCleanUp, SegmentFilterStopsAtTheScanAndLeavesMalformedInputAlone)
{
    const std::string soi = "\xFF\xD8";
    const std::string app13 = jpegSegment(0xED, "Photoshop 3.0\0"s);
    const std::string dqt = jpegSegment(0xDB, "tables");
    // The APP13 here sits inside the scan data, after the SOS segment. It must survive, which
    // shows that the filter stops at SOS and copies the rest as it is.
    const std::string scan = jpegSegment(0xDA, "sos") + "\x12\x34" + app13 + "\xFF\xD9";
    EXPECT_EQ(text(metadataRewriter::removeJPEGSegments(asSpan(soi + app13 + dqt + app13 + scan), 0xED)),
              soi + dqt + scan);
    // A segment length counts its own two bytes, so 1 is too small; 0x40 claims 64 bytes where two
    // follow. In both inputs a removable APP13 stands before the bad length, and the input must
    // still come back whole, with that segment in it.
    for (const std::string& malformed :
         {soi + app13 + "\xFF\xDB\x00\x01"s + scan, soi + app13 + "\xFF\xDB\x00\x40zz"s}) {
        const Bytes input = toBytes(malformed);
        EXPECT_EQ(metadataRewriter::removeJPEGSegments(input, 0xED), input);
    }
    // A byte other than a marker ends the walk; the rest is copied as it is.
    EXPECT_EQ(text(metadataRewriter::removeJPEGSegments(asSpan(soi + app13 + "junk" + app13), 0xED)),
              soi + "junk" + app13);
}

TEST(MetadataRewriterCleanUp, EXIFThumbnailIsBlankedInPlace)
{
    const std::string soi = "\xFF\xD8";
    const std::string tail = jpegSegment(0xDA, "sos") + "\xFF\xD9";
    const std::string thumbnail = "\xFF\xD8thumbnail bytes\xFF\xD9";
    const std::string exif = exifWithThumbnail(26, 3, thumbnail);
    const std::string jpeg = soi + jpegSegment(0xE1, exif) + tail;
    const Bytes cleaned = metadataRewriter::removeEXIFThumbnail(asSpan(jpeg));
    // Equal size means that blanking moves nothing: the segment length and the offsets inside the
    // EXIF stay true.
    ASSERT_EQ(cleaned.size(), jpeg.size());
    // Skips SOI, marker and length, 2 + 2 + 2 bytes. The next line skips the six-byte Exif prefix,
    // so `tiff` is indexed by the same offsets the directories use.
    const std::string body = text(cleaned).substr(6, exif.size());
    const std::string tiff = body.substr(6);
    // The boundaries follow from the fixture: header 8, count 2 and entry 12 reach 22; the link
    // fills 22 to 26; IFD1 begins at 26 and the thumbnail runs to the end.
    EXPECT_EQ(tiff.substr(0, 22), exif.substr(6, 22));               // header and IFD0's entry untouched
    EXPECT_EQ(tiff.substr(22, 4), std::string(4, '\0'));             // IFD0 links nowhere
    EXPECT_EQ(tiff.substr(26), std::string(tiff.size() - 26, '\0')); // IFD1 and the thumbnail blanked
    EXPECT_FALSE(metadataInspector::exifHasThumbnail(asSpan(body)));
    // Shows that the inspector finds the thumbnail in the untouched block, so the line before is
    // not satisfied for want of one.
    EXPECT_TRUE(metadataInspector::exifHasThumbnail(asSpan(exif)));

    // An empty IFD1: nothing blanked as a thumbnail, but the directory and the link are.
    const std::string empty = exifWithThumbnail(26, 0, "keep");
    const Bytes emptyCleaned = metadataRewriter::removeEXIFThumbnail(asSpan(soi + jpegSegment(0xE1, empty) + tail));
    // Six bytes of JPEG framing and six of prefix come before the TIFF offsets. The link is at 22,
    // the empty directory's count and link fill 26 to 32, and the "keep" bytes at 32 stay because
    // no entry locates them.
    EXPECT_EQ(text(emptyCleaned).substr(6 + 6 + 22, 4), std::string(4, '\0'));
    EXPECT_EQ(text(emptyCleaned).substr(6 + 6 + 26, 6), std::string(6, '\0'));
    EXPECT_EQ(text(emptyCleaned).substr(6 + 6 + 32, 4), "keep");

    // IFD1 offset of 8 or less: that block stays, the next one is still cleaned.
    const std::string low = exifWithThumbnail(8, 3, thumbnail);
    const std::string two = soi + jpegSegment(0xE1, low) + jpegSegment(0xE1, exif) + tail;
    const Bytes twoCleaned = metadataRewriter::removeEXIFThumbnail(asSpan(two));
    // The compared stretch is SOI, marker, length and the whole first body, so the inequality on
    // the next line can come only from what follows that block.
    EXPECT_EQ(text(twoCleaned).substr(0, 6 + low.size()), two.substr(0, 6 + low.size()));
    EXPECT_NE(text(twoCleaned), two);

    // IFD0 outside the segment: the input comes back unchanged, earlier edits discarded.
    std::string outside = exif;
    // 6 + 4 is the IFD0 offset field: past the prefix and the first half of the TIFF header.
    // 0x4000 is 16384, far beyond this small segment.
    outside.replace(6 + 4, 4, be32(0x4000));
    const std::string broken = soi + jpegSegment(0xE1, exif) + jpegSegment(0xE1, outside) + tail;
    EXPECT_EQ(text(metadataRewriter::removeEXIFThumbnail(asSpan(broken))), broken);
}

TEST(MetadataRewriterCleanUp, PNGTextChunksGoTheXMPPacketStays)
{
    // The same chunk type as the Title chunk below: the keyword before the first zero byte is what
    // tells the packet from ordinary text.
    const std::string xmp = pngChunk("iTXt", "XML:com.adobe.xmp\0\0\0\0\0<x/>"s);
    const std::string png =
        minimalPNG(2, 2,
                   pngChunk("tEXt", "Comment\0a"s) + pngChunk("zTXt", "Author\0\0x"s) + pngChunk("tIME", "1234567") +
                       pngChunk("iTXt", "Title\0\0\0\0\0t"s) + xmp + pngChunk("IDAT", "data"));
    const Bytes cleaned = metadataRewriter::removePNGText(asSpan(png + "trailing"));
    EXPECT_EQ(chunkTypes(cleaned), (std::vector<std::string>{"IHDR", "iTXt", "IDAT", "IEND"}));
    EXPECT_EQ(text(cleaned), minimalPNG(2, 2, xmp + pngChunk("IDAT", "data")));
    // A chunk running past the end leaves the input as it was; a cut end
    // chunk (fewer than 12 bytes left) is simply not copied.
    const std::string cut = png.substr(0, png.size() - 13);
    // The IEND chunk takes 12 bytes, so cutting 13 also takes the last byte of IDAT's checksum,
    // and IDAT now claims more than is left.
    EXPECT_EQ(text(metadataRewriter::removePNGText(asSpan(cut))), cut);
    // Shorter than the PNG signature, so there is no chunk to walk and the bytes come back as they
    // were.
    EXPECT_EQ(text(metadataRewriter::removePNGText(asSpan("\x89PNG"))), "\x89PNG");
}

TEST(MetadataRewriterComparison, PayloadAndPixels)
{
    const std::string soi = "\xFF\xD8";
    const std::string frame = jpegSegment(0xDB, "tables") + jpegSegment(0xC0, "frame");
    const std::string scan = jpegSegment(0xDA, "sos") + "entropy\xFF\xD9";
    // a and b share tables, frame and scan and differ in the segments around them, application
    // data and a comment, which lie outside the payload.
    const std::string a = soi + jpegSegment(0xE0, "JFIF\0"s) + frame + jpegSegment(0xFE, "comment") + scan;
    const std::string b = soi + jpegSegment(0xE1, "Exif\0\0"s) + frame + jpegSegment(0xEB, "JP") + scan;
    EXPECT_EQ(metadataRewriter::comparePayload(asSpan(a), asSpan(b), "public.jpeg"), PayloadComparison::identical);
    // Leaving out the metadata segments would be accepted, but the "x" after the end of the image
    // is not in the source, so the payloads differ.
    EXPECT_EQ(metadataRewriter::comparePayload(asSpan(a), asSpan(soi + frame + scan + "x"), "public.jpeg"),
              PayloadComparison::different);
    // A zero byte stands where a marker should start, so the file cannot be walked. The answer is
    // then notComparable, not a verdict of different.
    EXPECT_EQ(metadataRewriter::comparePayload(asSpan(a), asSpan(soi + "\x00"s + scan), "public.jpeg"),
              PayloadComparison::notComparable);
    const std::string png = minimalPNG(2, 2, pngChunk("IDAT", "data"));
    EXPECT_EQ(
        metadataRewriter::comparePayload(
            asSpan(png), asSpan(minimalPNG(2, 2, pngChunk("tEXt", "a\0b"s) + pngChunk("IDAT", "data"))), "public.png"),
        PayloadComparison::identical);
    EXPECT_EQ(
        metadataRewriter::comparePayload(asSpan(png), asSpan(minimalPNG(2, 2, pngChunk("IDAT", "date"))), "public.png"),
        PayloadComparison::different);
    // A bare signature has no image data to compare, so even two equal files do not count as
    // identical.
    EXPECT_EQ(metadataRewriter::comparePayload(asSpan(pngSignature()), asSpan(pngSignature()), "public.png"),
              PayloadComparison::notComparable);
    // A WebP's payload is its bitstream and alpha chunks, wherever the others lie.
    const std::string webp = webpContainer(webpChunk("VP8L", "x"));
    EXPECT_EQ(metadataRewriter::comparePayload(
                  asSpan(webp), asSpan(webpContainer(webpChunk("EXIF", "MM") + webpChunk("VP8L", "x"))),
                  "org.webmproject.webp"),
              PayloadComparison::identical);
    EXPECT_EQ(metadataRewriter::comparePayload(asSpan(webp), asSpan(webpContainer(webpChunk("VP8L", "y"))),
                                               "org.webmproject.webp"),
              PayloadComparison::different);
    // The last two bytes go while the size fields still count them, so the copy no longer walks.
    EXPECT_EQ(metadataRewriter::comparePayload(asSpan(webp), asSpan(webp.substr(0, webp.size() - 2)),
                                               "org.webmproject.webp"),
              PayloadComparison::notComparable);

    const Bytes pixels = toBytes(std::string(4 * 4 * 3, '\x40'));
    const Bytes encoded = platform::ImageDestination::write("public.png", {4, 4, 3, false, 8, pixels}, {}).bytes;
    EXPECT_TRUE(metadataRewriter::pixelsIdentical(encoded, encoded));
    // The same bytes on both sides are not enough: "entropy" is no scan a decoder can read, and
    // here pixels count as identical only when they decode.
    EXPECT_FALSE(metadataRewriter::pixelsIdentical(toBytes(a), toBytes(a)));
    EXPECT_FALSE(metadataRewriter::pixelsIdentical(encoded, toBytes(png)));
}

namespace {

// Builds the two source files and keeps their bytes in memory. The constructor runs ImageMagick
// and exiftool, so a test has to check toolAvailable for both before it makes one.
struct Fixtures {
    TemporaryDirectory dir;
    Bytes jpeg; // orientation 6, ICC profile, EXIF with GPS and a thumbnail, IPTC (APP13), XMP, comment
    Bytes png;  // text, time and XMP chunks

    Fixtures()
    {
        const auto profile = dir / "srgb.icc";
        const auto icc = platform::ColourSpace::named("kCGColorSpaceSRGB")->iccData();
        writeBytes(profile, Bytes(icc.begin(), icc.end()));
        const auto thumb = makeImage(dir / "thumb.jpg", "-size 16x12 gradient:red-blue");
        const auto photo =
            makeImage(dir / "photo.jpg", "-size 64x48 plasma:fractal -profile '" + profile.string() + "' -quality 90");
        // EXPECT_TRUE, since a constructor cannot use the ASSERT macros; a failure here is
        // reported and the test goes on with an incomplete fixture.
        EXPECT_TRUE(runTool("exiftool -q -overwrite_original -n -Make=Maker -Model=Camera -Orientation=6 "
                            "-DateTimeOriginal='2024:01:02 03:04:05' -GPSLatitude=48.2 -GPSLatitudeRef=N "
                            "-Keywords=one -City=Vienna -Artist=Someone -Comment='a comment' '-XMP-dc:Title=A title' "
                            "-XMP-iptcExt:DigitalSourceType=http://cv.iptc.org/newscodes/digitalsourcetype/"
                            "digitalCapture '-ThumbnailImage<=" +
                            thumb.string() + "' " + photo.string()));
        jpeg = readBytes(photo);
        const auto plain = makeImage(dir / "plain.png", "-size 40x30 gradient:navy-gold");
        EXPECT_TRUE(
            runTool("exiftool -q -overwrite_original -XMP-dc:Creator=Someone -XMP-dc:Title=Title " + plain.string()));
        std::string bytes = text(readBytes(plain));
        // A chunk begins with its four-byte length, so it starts four bytes before its type.
        // Inserting there, and not at the type, keeps IDAT whole.
        const std::size_t idat = bytes.find("IDAT") - 4;
        // Text in the three chunk kinds that hold it, a time, and a provenance chunk. The bodies
        // of zTXt and caBX are mere placeholders, because the test looks at whether the chunks
        // survive, not at what they say.
        bytes.insert(idat, pngChunk("tEXt", "parameters\0steps"s) + pngChunk("zTXt", "Comment\0\0x"s) +
                               pngChunk("tIME", "1234567") + pngChunk("iTXt", "Title\0\0\0\0\0t"s) +
                               pngChunk("caBX", "jumb"));
        png = toBytes(bytes);
    }
};

} // namespace

// Inspects, plans and rewrites, then inspects the output afresh and verifies that against the
// plan, so the result is judged by reading it and not just by what the rewriter reports.
TEST(MetadataRewrite, CameraJPEGAndPNGUnderEveryPolicy)
{
    if (!toolAvailable("convert") || !toolAvailable("exiftool"))
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    const Fixtures fixtures;
    for (const MetadataPolicy policy : metadataPolicyNames.allCases()) {
        for (const Bytes* source : {&fixtures.jpeg, &fixtures.png}) {
            const bool jpeg = source == &fixtures.jpeg;
            const std::string what = std::string(rawValue(policy)) + (jpeg ? " JPEG" : " PNG");
            // Taken before the calls, to show below that the rewrite leaves its input alone.
            const Bytes before = *source;
            const MetadataInspection inspection = metadataInspector::readMetadata(*source);
            const OutputMetadata plan = metadataPlanner::plan(*source, inspection, policy);
            const MetadataRewrite rewrite = metadataRewriter::rewrite(*source, plan);
            EXPECT_EQ(*source, before) << what;
            EXPECT_EQ(rewrite.payload, PayloadComparison::identical) << what;
            EXPECT_TRUE(rewrite.pixelsIdentical) << what;
            const MetadataInspection output = metadataInspector::readMetadata(rewrite.data);
            const MetadataVerification verification = metadataPlanner::verify(output, plan);
            EXPECT_TRUE(verification.passed()) << what << verification.toJson().dump();
            EXPECT_TRUE(verification.missing.empty()) << what << verification.toJson().dump();
            // This holds under preserve as well: plans list a manifest as not carried whatever the
            // policy, so a rewritten file must show none.
            EXPECT_TRUE(output.provenance.empty()) << what;
            const auto has = [&](const std::string& name) {
                return std::any_of(output.items.begin(), output.items.end(),
                                   [&](const MetadataItem& item) { return item.name == name; });
            };
            if (jpeg) {
                // The profile and the orientation stay, in the places readers look for them.
                EXPECT_TRUE(has("ICC profile")) << what;
                // The default 0 makes a lost orientation fail against 6 instead of throwing.
                const auto orientation = platform::ImageSource::create(std::make_shared<const Bytes>(rewrite.data))
                                             ->propertiesAtIndex0()
                                             .value("Orientation", 0);
                EXPECT_EQ(orientation, 6) << what;
                EXPECT_FALSE(output.hasThumbnail) << what;
                EXPECT_FALSE(hasMarker(rewrite.data, jpegSegments::comment)) << what;
                // APP13 holds the fixture's IPTC, and a policy other than preserve drops the
                // segment as a whole.
                EXPECT_EQ(hasMarker(rewrite.data, jpegSegments::app13), policy == MetadataPolicy::preserve) << what;
                EXPECT_EQ(has("exif:GPSLatitude"), policy == MetadataPolicy::preserve) << what;
                // A kept EXIF tag stays in the EXIF block, never moved into the packet.
                const std::string written = text(rewrite.data);
                // "Camera" is the value of the Model tag, whose category professional and preserve
                // carry. The search covers the whole file, so it would also find the text in a
                // packet; the next two checks rule that out by looking for the XMP names.
                EXPECT_EQ(written.find("Camera") != std::string::npos,
                          policy == MetadataPolicy::professional || policy == MetadataPolicy::preserve)
                    << what;
                EXPECT_EQ(written.find("tiff:Model"), std::string::npos) << what;
                EXPECT_EQ(written.find("exif:GPSLatitude"), std::string::npos) << what;
            } else {
                const auto types = chunkTypes(rewrite.data);
                const bool textKept = std::find(types.begin(), types.end(), "tEXt") != types.end();
                EXPECT_EQ(textKept, policy == MetadataPolicy::preserve) << what;
                EXPECT_EQ(std::count(types.begin(), types.end(), "tIME") > 0, policy == MetadataPolicy::preserve)
                    << what;
                EXPECT_EQ(std::count(types.begin(), types.end(), "caBX"), 0) << what;
                // One iTXt chunk is the XMP packet, present when the plan has one, and one is the
                // Title text, which preserve alone leaves. So preserve ends with 2, privacy with
                // 1, and clean, which keeps nothing of this PNG, with 0.
                EXPECT_EQ(std::count(types.begin(), types.end(), "iTXt"),
                          (plan.xmp ? 1 : 0) + (policy == MetadataPolicy::preserve ? 1 : 0))
                    << what;
                EXPECT_EQ(types.back(), "IEND") << what;
            }
        }
    }
}

// Both checks of a rewrite still refuse one that changed what the decoder
// reads, whether or not it is decoded to find out: a JPEG that hands the
// decoder the same bytes is judged without decoding, anything else is decoded.
TEST(MetadataRewrite, TheChecksRefuseARewriteWhosePixelsChanged)
{
    if (!toolAvailable("convert") || !toolAvailable("exiftool"))
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    const Fixtures fixtures;
    const Bytes& source = fixtures.jpeg;
    const MetadataInspection inspection = metadataInspector::readMetadata(source);
    const MetadataRewrite rewrite =
        metadataRewriter::rewrite(source, metadataPlanner::plan(source, inspection, MetadataPolicy::privacy));
    // The cases below mean something only if the rewrite they start from passes both checks.
    ASSERT_EQ(rewrite.payload, PayloadComparison::identical);
    ASSERT_TRUE(rewrite.pixelsIdentical);
    const std::string rewritten = text(rewrite.data);
    // Inside scan data an FF byte is followed by a zero or a restart marker, so a search for FF DA
    // does not stop in the entropy data. rfind gives the last SOS, and find on the next line the
    // first quantisation table.
    const std::size_t sos = rewritten.rfind("\xFF\xDA");
    const std::size_t dqt = rewritten.find("\xFF\xDB");
    ASSERT_NE(sos, std::string::npos);
    ASSERT_NE(dqt, std::string::npos);

    // The two expectations are separate because the last case changes the pixels without touching
    // the payload.
    struct Case {
        const char* name;
        std::function<std::string(std::string)> tamper;
        PayloadComparison payload;
        bool pixelsIdentical;
    };
    const Case cases[] = {
        {"a comment added", [](std::string bytes) { return bytes.insert(2, jpegSegment(0xFE, "words")); },
         PayloadComparison::identical, true},
        {"one bit of the scan flipped",
         [sos](std::string bytes) {
             // Starts in the middle of the scan and steps past bytes whose flip could upset the
             // marker structure: 0xFB ^ 0x04 is 0xFF, which would begin a marker, and a byte after
             // 0xFF is stuffing or a marker code. The damage therefore stays within the coded
             // image data.
             std::size_t at = sos + (bytes.size() - sos) / 2;
             while (static_cast<unsigned char>(bytes[at]) >= 0xF0 || static_cast<unsigned char>(bytes[at - 1]) == 0xFF)
                 ++at;
             bytes[at] = static_cast<char>(bytes[at] ^ 0x04);
             return bytes;
         },
         PayloadComparison::different, false},
        {"a quantisation step changed",
         [dqt](std::string bytes) {
             // Marker 2, length 2 and table id 1 make 5 bytes; index 10 after them is the eleventh
             // step of the table. Raising it by one changes the decoded samples while the scan
             // stays as it was.
             bytes[dqt + 5 + 10] = static_cast<char>(bytes[dqt + 5 + 10] + 1);
             return bytes;
         },
         PayloadComparison::different, false},
        // Outside the payload, yet without JFIF's word it tells the decoder the samples are RGB, not YCbCr.
        {"JFIF's segment swapped for an Adobe one that turns the colour transform off",
         [](std::string bytes) {
             // Removes the JFIF segment if it stands right after SOI. Its length, in bytes 4 and
             // 5, counts itself but not the two marker bytes, hence the added 2.
             if (bytes.compare(2, 2, "\xFF\xE0") == 0)
                 bytes.erase(2, 2 + ((static_cast<unsigned char>(bytes[4]) << 8) | static_cast<unsigned char>(bytes[5])));
             // The final zero of the twelve-byte Adobe body is the transform flag: for three
             // components, 0 means that the samples are RGB and need no conversion from YCbCr.
             return bytes.insert(2, jpegSegment(0xEE, "Adobe\x00\x64\x00\x00\x00\x00\x00"s));
         },
         PayloadComparison::identical, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes tampered = toBytes(c.tamper(rewritten));
        EXPECT_EQ(metadataRewriter::comparePayload(source, tampered, "public.jpeg"), c.payload);
        // Both ways of asking must agree on each case. `checked` says that the caller already
        // knows the first file decodes, which may not change the verdict on a tampered second one.
        EXPECT_EQ(metadataRewriter::pixelsIdentical(source, tampered), c.pixelsIdentical);
        EXPECT_EQ(metadataRewriter::pixelsIdentical(source, tampered, metadataRewriter::FirstDecodes::checked),
                  c.pixelsIdentical);
    }

    // A source cut short hands the decoder the same bytes as its own copy, and
    // still nothing decodes: unless the caller has checked it, it is found.
    const Bytes cut(source.begin(), source.end() - static_cast<std::ptrdiff_t>(source.size() / 3));
    // Called without FirstDecodes::checked, so equal bytes are not taken as proof that the picture
    // decodes.
    EXPECT_FALSE(metadataRewriter::pixelsIdentical(cut, cut));
}

// The inputs get further one after another: unreadable bytes, a known kind that is not supported,
// a supported kind with broken structure, and last a good file whose result fails its own check.
// The message and context tell which stage refused.
TEST(MetadataRewrite, RefusalsComeInOrderAndWriteNothing)
{
    const OutputMetadata clean{MetadataPolicy::clean, std::nullopt, {}, {}, {}};
    expectRefused([&] { (void)metadataRewriter::rewrite(asSpan("no image"), clean); },
                  EngineError::Category::invalidInput, "The source could not be read for a metadata-only rewrite.", {},
                  "garbage");
    const std::string riff = webpContainer(webpChunk("VP8L", "x"));
    const std::string tiff = "II*\0"s + std::string(12, '\0');
    const std::string heic = "\0\0\0\x18"
                             "ftypheic\0\0\0\0mif1heic"s;
    // The three hold just enough to be recognised by kind: the HEIC one is a single ftyp box of
    // 0x18 = 24 bytes. The WebP one is refused because this call does not ask for WebP.
    for (const std::string& other : {riff, tiff, heic})
        expectRefused([&] { (void)metadataRewriter::rewrite(asSpan(other), clean); },
                      EngineError::Category::invalidRequest, "Metadata-only rewriting supports JPEG and PNG.",
                      {{"issue", "metadataOnlyFormat"}}, other.substr(0, 4));
    // Structure the rebuilder cannot walk.
    expectRefused([&] { (void)metadataRewriter::rewrite(asSpan("\xFF\xD8\xFF\xE1\x00\x01"), clean); },
                  EngineError::Category::unsupportedFormat,
                  "Veltrane could not rewrite this file's metadata without re-encoding.", copyRefusal, "cut JPEG");
    expectRefused([&] { (void)metadataRewriter::rewrite(asSpan(minimalPNG(2, 2)), clean); },
                  EngineError::Category::unsupportedFormat,
                  "Veltrane could not rewrite this file's metadata without re-encoding.", copyRefusal,
                  "PNG without image data");

    if (!toolAvailable("convert") || !toolAvailable("exiftool"))
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    const Fixtures fixtures;
    // A plan whose packet holds what its policy removes: the residue is found.
    OutputMetadata withTitle = clean;
    // Clean carries AI disclosure alone, while the privacy packet also holds the title. The
    // rewriter writes the packet it is given, so its check of the output against the policy has to
    // catch the title.
    withTitle.xmp =
        metadataPlanner::plan(fixtures.jpeg, metadataInspector::readMetadata(fixtures.jpeg), MetadataPolicy::privacy)
            .xmp;
    ASSERT_TRUE(withTitle.xmp);
    try {
        (void)metadataRewriter::rewrite(fixtures.jpeg, withTitle);
        ADD_FAILURE() << "residue not found";
    } catch (const EngineError& error) {
        // The fields are checked one by one and not through expectRefused, because the count
        // depends on the fixture's tags; it need only differ from "0".
        EXPECT_EQ(error.category(), EngineError::Category::verificationFailed);
        EXPECT_EQ(error.message(), "Metadata the policy removes survived a metadata-only rewrite.");
        EXPECT_EQ(error.context().at("issue"), "metadataOnlyResidue");
        EXPECT_NE(error.context().at("count"), "0");
    }
}

namespace {

struct WebPChunkSeen {
    std::string type;
    std::uint32_t size;
};

// The top-level chunks of a RIFF file, read without trusting it further than its end.
std::vector<WebPChunkSeen> riffChunks(const Bytes& bytes)
{
    std::vector<WebPChunkSeen> chunks;
    const auto le32 = [&](std::size_t at) {
        return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 | std::uint32_t{bytes[at + 2]} << 16 |
               std::uint32_t{bytes[at + 3]} << 24;
    };
    // Chunks start at 12, after "RIFF", the size and "WEBP". A body of odd length is followed by a
    // pad byte that its size leaves out: size 5 advances 8 + 5 + 1 = 14. The walk ends when fewer
    // than eight bytes are left for a header.
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = le32(at + 4);
        chunks.push_back({std::string(bytes.begin() + at, bytes.begin() + at + 4), size});
        at += 8 + size + (size & 1);
    }
    return chunks;
}

// Reads the little-endian size field at offset 4, which counts what follows it, hence the file
// length minus 8. The input must hold at least eight bytes.
std::uint32_t riffSize(const Bytes& bytes)
{
    return std::uint32_t{bytes[4]} | std::uint32_t{bytes[5]} << 8 | std::uint32_t{bytes[6]} << 16 |
           std::uint32_t{bytes[7]} << 24;
}

} // namespace

// A lossy WebP with alpha, a profile, EXIF (orientation 6, camera, location),
// XMP and a chunk of unknown kind, rewritten for an optimisation that keeps it:
// under every policy the bitstream and alpha chunks and the profile stay byte
// for byte and decode to the same pixels, the orientation stays as a tag, the
// EXIF, XMP and unknown chunks of the source are gone, and the extended header's
// flags and the RIFF size describe exactly what was written.
TEST(MetadataRewrite, StillWebPKeepsItsBitstreamProfileAndOrientationUnderEveryPolicy)
{
    if (!toolAvailable("convert") || !toolAvailable("exiftool") || !toolAvailable("cwebp") ||
        !toolAvailable("webpmux"))
        GTEST_SKIP() << "ImageMagick, exiftool, cwebp and webpmux make the fixture";
    TemporaryDirectory dir;
    const auto profile = dir / "adobe.icc";
    const auto icc = platform::ColourSpace::named("kCGColorSpaceAdobeRGB1998")->iccData();
    writeBytes(profile, Bytes(icc.begin(), icc.end()));
    const auto png = makeImage(dir / "cut.png", "-size 64x48 plasma:fractal -alpha set -channel A -evaluate set 60% "
                                                "+channel -depth 8");
    const auto webp = dir / "cut.webp";
    // webpmux writes the profile into a second file, so plain.webp stays without profile and
    // metadata and can serve the refusal cases at the end of this test.
    ASSERT_TRUE(runTool("cwebp -quiet -q 70 " + png.string() + " -o " + (dir / "plain.webp").string() +
                        " && webpmux -set icc " + profile.string() + " " + (dir / "plain.webp").string() + " -o " +
                        webp.string()));
    ASSERT_TRUE(runTool("exiftool -q -overwrite_original -n -Make=Maker -Model=Camera -Orientation=6 "
                        "-GPSLatitude=48.2 -GPSLatitudeRef=N -XMP-dc:Creator=Someone '-XMP-dc:Title=A title' " +
                        webp.string()));
    // A chunk of a kind no reader knows, after the image.
    std::string withUnknown = text(readBytes(webp)) + webpChunk("zzzz", "secret");
    // The RIFF size leaves out the first eight bytes. The appended chunk lies beyond the old size,
    // so the field is written again, low byte first; otherwise the container would end before the
    // new chunk.
    const std::uint32_t size = static_cast<std::uint32_t>(withUnknown.size() - 8);
    for (int i = 0; i < 4; ++i)
        withUnknown[4 + i] = static_cast<char>(size >> (8 * i));
    const Bytes source = toBytes(withUnknown);
    ASSERT_EQ(riffChunks(source).front().type, "VP8X");
    ASSERT_EQ(riffChunks(source).back().type, "zzzz");

    // Finds the type by searching from offset 12, past the RIFF header, reads the little-endian
    // size after it and returns the body without a pad byte. An absent chunk gives an empty
    // string.
    const auto chunkData = [](const Bytes& bytes, const std::string& type) {
        const std::string all = text(bytes);
        const std::size_t at = all.find(type, 12);
        if (at == std::string::npos)
            return std::string();
        const Bytes header(bytes.begin() + at + 4, bytes.begin() + at + 8);
        const std::uint32_t length = std::uint32_t{header[0]} | std::uint32_t{header[1]} << 8 |
                                     std::uint32_t{header[2]} << 16 | std::uint32_t{header[3]} << 24;
        return all.substr(at + 8, length);
    };
    for (const MetadataPolicy policy : metadataPolicyNames.allCases()) {
        const std::string what(rawValue(policy));
        const MetadataInspection inspection = metadataInspector::readMetadata(source);
        const OutputMetadata plan = metadataPlanner::plan(source, inspection, policy);
        // WebP has to be asked for with Formats::withWebP: by default the same source and plan are
        // refused.
        expectRefused([&] { (void)metadataRewriter::rewrite(source, plan); }, EngineError::Category::invalidRequest,
                      "Metadata-only rewriting supports JPEG and PNG.", {{"issue", "metadataOnlyFormat"}},
                      "the metadata-only route's rewrite");
        const MetadataRewrite rewrite = metadataRewriter::rewrite(source, plan, metadataRewriter::Formats::withWebP);
        EXPECT_EQ(rewrite.payload, PayloadComparison::identical) << what;
        EXPECT_TRUE(rewrite.pixelsIdentical) << what;
        const Bytes& out = rewrite.data;
        // 30 is the RIFF header of 12, a chunk header of 8 and the VP8X body of 10, so reading the
        // flags byte at index 20 stays in range. The expected flags come to 0x38, or 0x3C with an
        // XMP packet.
        ASSERT_GE(out.size(), 30u) << what;
        EXPECT_EQ(riffSize(out), out.size() - 8) << what;
        std::vector<std::string> types;
        for (const auto& chunk : riffChunks(out))
            types.push_back(chunk.type);
        // Order matters as much as presence: header, profile, alpha, bitstream, then metadata.
        // EXIF is there under clean too, since the orientation stays a tag.
        std::vector<std::string> expected{"VP8X", "ICCP", "ALPH", "VP8 ", "EXIF"};
        if (plan.xmp)
            expected.push_back("XMP ");
        EXPECT_EQ(types, expected) << what;
        // Profile, alpha, with EXIF, and XMP when the plan writes a packet.
        EXPECT_EQ(static_cast<int>(out[20]), 0x20 | 0x10 | 0x08 | (plan.xmp ? 0x04 : 0)) << what;
        // The first four bytes are flags and reserved bytes, and the flags may change, so only the
        // six after them, the canvas width and height, are compared.
        EXPECT_EQ(chunkData(out, "VP8X").substr(4), chunkData(source, "VP8X").substr(4)) << what << ": canvas";
        EXPECT_EQ(chunkData(out, "ICCP"), chunkData(source, "ICCP")) << what;
        const auto reread = platform::ImageSource::create(std::make_shared<const Bytes>(out));
        ASSERT_TRUE(reread) << what;
        EXPECT_EQ(reread->propertiesAtIndex0().value("Orientation", 0), 6) << what;
        const std::string written = text(out);
        EXPECT_EQ(written.find("secret"), std::string::npos) << what;
        // Clean and Privacy keep no camera; the others keep it in the EXIF chunk it came from.
        if (policy == MetadataPolicy::clean || policy == MetadataPolicy::privacy) {
            EXPECT_EQ(written.find("Camera"), std::string::npos) << what;
        } else {
            EXPECT_NE(chunkData(out, "EXIF").find("Camera"), std::string::npos) << what;
            EXPECT_EQ(written.find("tiff:Model"), std::string::npos) << what;
        }
        const MetadataVerification verification = metadataPlanner::verify(metadataInspector::readMetadata(out), plan);
        EXPECT_TRUE(verification.passed()) << what << verification.toJson().dump();
    }

    // A profile inspection judges damaged (its first tag past its end) reads as
    // sRGB, and is not carried, so the output reads as it was verified.
    {
        std::string damaged = text(source);
        // The type and the size field take eight bytes, so this is where the profile itself
        // starts.
        const std::size_t profileAt = damaged.find("ICCP", 12) + 8;
        const auto byteAt = [&](std::size_t at) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(damaged[at])); };
        // A profile's first four bytes are its own size, big-endian. Adding 64 gives an offset
        // beyond its end: a size of 560 would give 624.
        const std::uint32_t past = (byteAt(profileAt) << 24 | byteAt(profileAt + 1) << 16 | byteAt(profileAt + 2) << 8 |
                                    byteAt(profileAt + 3)) + 64;
        // 136 is where the first tag's data offset lies: after the header of 128 bytes, the tag
        // count of 4 and the tag signature of 4. No length changes, so the container still walks.
        for (int at = 0; at < 4; ++at)
            damaged[profileAt + 136 + static_cast<std::size_t>(at)] = static_cast<char>(past >> (24 - 8 * at));
        const Bytes bytes = toBytes(damaged);
        ASSERT_TRUE(platform::ImageSource::create(std::make_shared<const Bytes>(bytes))
                        ->propertiesAtIndex0()
                        .value("ProfileDamaged", false));
        const OutputMetadata plan =
            metadataPlanner::plan(bytes, metadataInspector::readMetadata(bytes), MetadataPolicy::privacy);
        const MetadataRewrite rewrite = metadataRewriter::rewrite(bytes, plan, metadataRewriter::Formats::withWebP);
        EXPECT_TRUE(rewrite.pixelsIdentical);
        EXPECT_EQ(rewrite.payload, PayloadComparison::identical);
        for (const auto& chunk : riffChunks(rewrite.data))
            EXPECT_NE(chunk.type, "ICCP");
        // The profile bit has to fall together with the chunk, or the header would announce a
        // profile the file does not hold.
        EXPECT_EQ(static_cast<int>(rewrite.data[20]) & 0x20, 0);
        const auto items = metadataInspector::readMetadata(rewrite.data).items;
        EXPECT_TRUE(std::none_of(items.begin(), items.end(),
                                 [](const MetadataItem& item) { return item.name == "ICC profile"; }));
    }

    // Containers that do not walk are refused, never rebuilt from a guess.
    const OutputMetadata clean{MetadataPolicy::clean, std::nullopt, {}, {}, {}};
    const std::string good = text(readBytes(dir / "plain.webp"));
    const auto withRIFFSize = [](std::string bytes, std::uint32_t size) {
        for (int i = 0; i < 4; ++i)
            bytes[4 + i] = static_cast<char>(size >> (8 * i));
        return bytes;
    };
    // The trailing space keeps the search from matching "VP8X". From there to the end of the file
    // is the bitstream chunk with its header, ready to be put into other containers.
    const std::string vp8 = good.substr(good.find("VP8 "));
    struct Broken {
        const char* what;
        std::string bytes;
    };
    // The correct RIFF size is good.size() - 8, so good.size() overruns by 8. The cut file lost 9
    // bytes and gets good.size() - 9 - 8 = good.size() - 17, which fits the container and leaves
    // just its last chunk overlong. In the last case the canvas is stored as size minus one, so
    // 0x10 means 17 by 17 against a 64 by 48 picture.
    const Broken broken[] = {
        {"RIFF size past the end", withRIFFSize(good, static_cast<std::uint32_t>(good.size()))},
        {"cut inside a chunk", withRIFFSize(good.substr(0, good.size() - 9), static_cast<std::uint32_t>(good.size() - 17))},
        {"chunk size past the RIFF", good.substr(0, 16) + "\xFF\xFF\xFF\x7F" + good.substr(20)},
        {"animation", webpContainer(webpChunk("VP8X", "\x02"s + std::string(9, '\0')) + webpChunk("ANIM", std::string(6, '\0')) +
                                    webpChunk("ANMF", std::string(16, '\0')))},
        {"two bitstreams", webpContainer(vp8 + vp8)},
        {"no bitstream", webpContainer(webpChunk("EXIF", "MM"))},
        {"canvas other than the bitstream's",
         webpContainer(webpChunk("VP8X", "\0\0\0\0"s + "\x10\0\0\x10\0\0"s) + vp8)},
    };
    for (const Broken& file : broken) {
        SCOPED_TRACE(file.what);
        EXPECT_THROW((void)metadataRewriter::rewrite(asSpan(file.bytes), clean, metadataRewriter::Formats::withWebP),
                     EngineError);
    }
    // The same bitstream in a container that walks is rebuilt, simple as it came.
    const MetadataRewrite simple =
        metadataRewriter::rewrite(asSpan(webpContainer(vp8)), clean, metadataRewriter::Formats::withWebP);
    // The bitstream alone brings no profile, orientation or packet to carry, so no extended header
    // is needed and the output equals the input byte for byte.
    EXPECT_EQ(text(simple.data), webpContainer(vp8));
    EXPECT_TRUE(simple.pixelsIdentical);
}

TEST(MetadataRewrite, MetadataBetweenScanAndEndIsRefusedUnlessPreserved)
{
    if (!toolAvailable("convert"))
        GTEST_SKIP() << "ImageMagick makes the fixtures";
    TemporaryDirectory dir;
    const std::string primary = text(readBytes(makeImage(dir / "primary.jpg", "-size 48x32 plasma:fractal")));
    // The next line cuts the last two bytes on the strength of this: they are the end-of-image
    // marker.
    ASSERT_EQ(primary.substr(primary.size() - 2), "\xFF\xD9");
    const std::string beforeEnd = primary.substr(0, primary.size() - 2);
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The segments sit after the scan data and before the end marker, so they are neither among
    // the segments ahead of the scan nor data after the picture.
    const std::vector<Case> refused = {
        {"comment between scan and end", beforeEnd + jpegSegment(0xFE, "hidden") + "\xFF\xD9"},
        {"APP1 between scan and end", beforeEnd + jpegSegment(0xE1, "Exif\0\0"s) + "\xFF\xD9"},
    };
    // The three policies that would have to remove the segment refuse the file; preserve has
    // nothing to remove there, so the same bytes go through.
    for (const Case& c : refused) {
        for (const MetadataPolicy policy :
             {MetadataPolicy::clean, MetadataPolicy::privacy, MetadataPolicy::professional})
            expectRefused(
                [&] {
                    (void)metadataRewriter::rewrite(asSpan(c.bytes), {policy, std::nullopt, {}, {}, {}});
                },
                EngineError::Category::unsupportedFormat,
                "Veltrane could not rewrite this file's metadata without re-encoding.", copyRefusal, c.name);
        const MetadataRewrite kept =
            metadataRewriter::rewrite(asSpan(c.bytes), {MetadataPolicy::preserve, std::nullopt, {}, {}, {}});
        EXPECT_EQ(kept.payload, PayloadComparison::identical) << c.name;
    }
}

// Data after the end of the picture (a second JPEG, a motion photo's video
// box, padding, text; past the last picture of a multi-picture file) is left
// out under every policy but preserve, which keeps it byte for byte; the
// inspection names it with its size, and the payload comparison accepts it
// left out or kept but not changed.
TEST(MetadataRewrite, DataAfterTheEndOfThePictureIsLeftOutUnlessPreserved)
{
    if (!toolAvailable("convert"))
        GTEST_SKIP() << "ImageMagick makes the fixtures";
    TemporaryDirectory dir;
    const std::string primary = text(readBytes(makeImage(dir / "primary.jpg", "-size 48x32 plasma:fractal")));
    const std::string secondary = text(readBytes(makeImage(dir / "secondary.jpg", "-size 24x16 gradient:red-blue")));
    const std::string indexed = multiPictureJPEG(primary, secondary, false);
    // The source is `pictures` followed by `trailer`; `entry` is the name inspection gives the
    // trailer, its size included.
    struct Case {
        const char* name;
        std::string pictures;
        std::string trailer;
        std::string entry;
    };
    // The entry texts follow the trailer lengths: "vendor trailer text" is 19 bytes, and 3000 zero
    // bytes are shown as 3 KB, so the unit counts in thousands. The second JPEG's size depends on
    // the encoder, so its text is formatted at run time.
    const std::vector<Case> cases = {
        {"a second JPEG", primary, secondary,
         "Data after the end of the picture (" +
             platform::byteCountFormat::file(static_cast<std::int64_t>(secondary.size())) + ")"},
        {"text", primary, "vendor trailer text", "Data after the end of the picture (19 bytes)"},
        {"zeros", primary, std::string(3000, '\0'), "Data after the end of the picture (3 KB)"},
        {"text after a multi-picture file's last picture", indexed, "vendor trailer text",
         "Data after the end of the picture (19 bytes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string source = c.pictures + c.trailer;
        const MetadataInspection inspection = metadataInspector::readMetadata(asSpan(source));
        const MetadataItem entry{c.entry, MetadataCategory::unknown, "container"};
        EXPECT_NE(std::find(inspection.items.begin(), inspection.items.end(), entry), inspection.items.end());
        // Without it, nothing is named.
        const MetadataInspection pictures = metadataInspector::readMetadata(asSpan(c.pictures));
        EXPECT_TRUE(std::none_of(pictures.items.begin(), pictures.items.end(),
                                 [](const MetadataItem& item) { return item.name.starts_with("Data after"); }));

        for (const MetadataPolicy policy : {MetadataPolicy::privacy, MetadataPolicy::clean,
                                            MetadataPolicy::professional, MetadataPolicy::preserve}) {
            SCOPED_TRACE(std::string(rawValue(policy)));
            const OutputMetadata plan = metadataPlanner::plan(asSpan(source), inspection, policy);
            const MetadataRewrite rewrite = metadataRewriter::rewrite(asSpan(source), plan);
            EXPECT_EQ(rewrite.payload, PayloadComparison::identical);
            EXPECT_TRUE(rewrite.pixelsIdentical);
            const std::string written = text(rewrite.data);
            if (policy == MetadataPolicy::preserve) {
                // Guards the subtraction on the next line, which would wrap for an output shorter
                // than the trailer.
                ASSERT_GE(written.size(), c.trailer.size());
                EXPECT_EQ(written.substr(written.size() - c.trailer.size()), c.trailer);
            } else {
                // An output that ends in the end marker and is no longer than the pictures alone
                // has no room for the trailer, and the plan's removed list has to name it.
                EXPECT_EQ(written.substr(written.size() - 2), "\xFF\xD9");
                EXPECT_LE(written.size(), c.pictures.size());
                EXPECT_NE(std::find(plan.removed.begin(), plan.removed.end(), entry), plan.removed.end());
            }
        }
    }

    // A second picture the index lists is no data after the picture: it stays, cleaned.
    const MetadataInspection listed = metadataInspector::readMetadata(asSpan(indexed));
    const OutputMetadata plan = metadataPlanner::plan(asSpan(indexed), listed, MetadataPolicy::clean);
    const Bytes written = metadataRewriter::rewrite(asSpan(indexed), plan).data;
    const platform::ListedPictures pictures = platform::ListedPictures::locate(written);
    // The list leaves out the first picture, so one entry stands for the secondary. Its end at the
    // file's end shows that nothing follows it and that the index fits the cleaned file.
    ASSERT_EQ(pictures.pictures.size(), 1u);
    EXPECT_EQ(pictures.pictures[0].end, written.size());

    // A trailer kept but changed is a payload change, as is a changed picture.
    const std::string source = primary + "vendor trailer text";
    EXPECT_EQ(metadataRewriter::comparePayload(asSpan(source), asSpan(primary + "vendor trailer TEXT"), "public.jpeg"),
              PayloadComparison::different);
    std::string changedPicture = primary;
    // The last two bytes are the end marker, so the third from the end is the last byte of the
    // scan data.
    changedPicture[changedPicture.size() - 3] ^= 0x01;
    EXPECT_EQ(metadataRewriter::comparePayload(asSpan(source), asSpan(changedPicture), "public.jpeg"),
              PayloadComparison::different);
    EXPECT_EQ(metadataRewriter::comparePayload(asSpan(source), asSpan(primary), "public.jpeg"),
              PayloadComparison::identical);
}

TEST(MetadataRewrite, MultiPictureIndexStillLocatesItsSecondaryImage)
{
    if (!toolAvailable("convert") || !toolAvailable("exiftool"))
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    TemporaryDirectory dir;
    const auto primaryPath = makeImage(dir / "primary.jpg", "-size 48x32 plasma:fractal");
    ASSERT_TRUE(
        runTool("exiftool -q -overwrite_original -Make=Maker -Comment=hidden -Keywords=k " + primaryPath.string()));
    const std::string primary = text(readBytes(primaryPath));
    const std::string secondary = text(readBytes(makeImage(dir / "secondary.jpg", "-size 24x16 gradient:red-blue")));

    // The index right after SOI, then the primary's own segments (EXIF, IPTC, a
    // comment: all dropped or moved by the rewrite), its scan, and the secondary image.
    const auto indexSegment = [&](std::uint32_t secondaryOffset, std::uint32_t primarySize) {
        // The index is a TIFF structure with its directory at 8: B000 is the version, B001 the
        // number of pictures, B002 the picture entries. The 32 bytes of entries do not fit a value
        // field, so they lie after the directory, at 8 + 2 + 3 * 12 + 4 = 50.
        std::string tiff = "MM\0*"s + be32(8) + be16(3);
        tiff += be16(0xB000) + be16(7) + be32(4) + "0100";
        tiff += be16(0xB001) + be16(4) + be32(1) + be32(2);
        tiff += be16(0xB002) + be16(7) + be32(32) + be32(50);
        tiff += be32(0);
        // Sixteen bytes per picture: attribute, size, offset and two dependent-picture numbers.
        // The first picture's offset is 0; the second's counts from the index's TIFF header, not
        // from the start of the file.
        tiff += be32(0x20030000) + be32(primarySize) + be32(0) + be32(0);
        tiff += be32(0x00010001) + be32(static_cast<std::uint32_t>(secondary.size())) + be32(secondaryOffset) + be32(0);
        return jpegSegment(0xE2, "MPF\0"s + tiff);
    };
    // The fields have fixed widths, so a trial segment filled with zeros already has the final
    // length, which is needed before the real offset can be computed.
    const std::size_t indexLength = indexSegment(0, 0).size();
    // SOI takes 2 bytes, then comes the index, then the primary without its own SOI.
    const std::size_t secondaryAt = 2 + indexLength + primary.size() - 2;
    // The file position of the index's TIFF header: SOI 2, marker and length 4, and "MPF" with its
    // zero byte 4, so 10. The stored offset is therefore secondaryAt - 10.
    const std::uint32_t header = 2 + 4 + 4;
    const std::string file =
        "\xFF\xD8" +
        indexSegment(static_cast<std::uint32_t>(secondaryAt - header), static_cast<std::uint32_t>(secondaryAt)) +
        primary.substr(2) + secondary;
    ASSERT_EQ(file.substr(secondaryAt, 2), "\xFF\xD8");

    for (const MetadataPolicy policy : {MetadataPolicy::clean, MetadataPolicy::preserve}) {
        const Bytes source = toBytes(file);
        const OutputMetadata plan = metadataPlanner::plan(source, metadataInspector::readMetadata(source), policy);
        const MetadataRewrite rewrite = metadataRewriter::rewrite(source, plan);
        EXPECT_EQ(rewrite.payload, PayloadComparison::identical);
        EXPECT_TRUE(rewrite.pixelsIdentical);
        const std::string out = text(rewrite.data);
        const std::size_t mpf = out.find("MPF\0"s);
        ASSERT_NE(mpf, std::string::npos);
        const std::size_t outHeader = mpf + 4;
        // The second entry lies 16 bytes after the first, which starts at 50, and its bytes 8 to
        // 11 are the offset, read big-endian as the source wrote it. The index itself is searched
        // for anew, so the test does not depend on where the rewrite puts it.
        const std::string entry = out.substr(outHeader + 50 + 16, 16);
        const std::uint32_t offset = (std::uint32_t(std::uint8_t(entry[8])) << 24) |
                                     (std::uint32_t(std::uint8_t(entry[9])) << 16) |
                                     (std::uint32_t(std::uint8_t(entry[10])) << 8) | std::uint8_t(entry[11]);
        // Following the written offset must give the secondary byte for byte. Dropping metadata
        // from the primary shortens the file, so an offset left as it was would point elsewhere.
        const std::string extracted = out.substr(outHeader + offset, secondary.size());
        EXPECT_EQ(extracted, secondary) << rawValue(policy);
        const auto image = platform::platformDecoder::decodeFrame0("public.jpeg", asSpan(extracted), [] {});
        EXPECT_EQ(image.width(), 24);
        EXPECT_EQ(image.height(), 16);
        // The comment goes under preserve as well, where a plan lists it as not carried and not as
        // kept.
        EXPECT_FALSE(hasMarker(rewrite.data, jpegSegments::comment));
    }
}

// A second picture (a camera's preview, a stereo pair's other eye) with its own
// EXIF: location, a serial, a make and a thumbnail. Inspection names what it
// holds as the second picture's; every policy but preserve cleans it as the
// first picture is cleaned and points the index at it again; preserve keeps
// it byte for byte; an index that cannot be followed refuses the rewrite.
TEST(MetadataRewrite, EveryPictureOfAMultiPictureFileIsCleanedAsTheFirstIs)
{
    if (!toolAvailable("convert") || !toolAvailable("exiftool"))
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    TemporaryDirectory dir;
    const auto primaryPath = makeImage(dir / "primary.jpg", "-seed 2 -size 48x32 plasma:fractal");
    ASSERT_TRUE(runTool("exiftool -q -overwrite_original -Make=Maker -GPSLatitude=46.5 -GPSLatitudeRef=N " +
                        primaryPath.string()));
    const auto secondaryPath = makeImage(dir / "secondary.jpg", "-size 24x16 gradient:red-blue");
    const auto thumbnailPath = makeImage(dir / "thumbnail.jpg", "-size 8x8 xc:gray");
    ASSERT_TRUE(runTool("exiftool -q -overwrite_original -Make=Maker -SerialNumber=4711 -GPSLatitude=46.5 "
                        "-GPSLatitudeRef=N -Orientation#=6 '-ThumbnailImage<=" +
                        thumbnailPath.string() + "' -Comment=second " + secondaryPath.string()));
    const std::string primary = text(readBytes(primaryPath));
    const std::string secondary = text(readBytes(secondaryPath));

    // Gives the second picture only if the index can be relied on: state sound, one listed
    // picture, not cut short, and the first entry's size equal to the second picture's start. The
    // last condition means that the two pictures adjoin without a gap.
    const auto secondPicture = [](const Bytes& file) -> std::optional<Bytes> {
        const platform::ListedPictures listed = platform::ListedPictures::locate(file);
        if (listed.state != platform::ListedPictures::State::sound || listed.pictures.size() != 1)
            return std::nullopt;
        const auto& picture = listed.pictures[0];
        if (picture.cut || listed.index.entries[0].size != picture.start)
            return std::nullopt;
        return Bytes(file.begin() + static_cast<std::ptrdiff_t>(picture.start),
                     file.begin() + static_cast<std::ptrdiff_t>(picture.end));
    };
    // An entry without a picture number belongs to the first picture, so value_or(1) lets a caller
    // ask for 1 or 2 alike.
    const auto inPicture = [](const std::vector<MetadataItem>& items, MetadataCategory category, int picture) {
        return std::any_of(items.begin(), items.end(), [&](const MetadataItem& item) {
            return item.category == category && item.picture.value_or(1) == picture;
        });
    };

    for (const bool littleEndian : {false, true}) {
        const Bytes source = toBytes(multiPictureJPEG(primary, secondary, littleEndian));
        const MetadataInspection inspection = metadataInspector::readMetadata(source);
        for (const MetadataCategory held :
             {MetadataCategory::location, MetadataCategory::deviceIdentity, MetadataCategory::deviceModel,
              MetadataCategory::thumbnail, MetadataCategory::descriptive})
            EXPECT_TRUE(inPicture(inspection.items, held, 2)) << rawValue(held);
        // The serial was written to the second picture alone, so this shows that its tags are not
        // attributed to the first. The same goes for hasThumbnail, which speaks of the first
        // picture.
        EXPECT_FALSE(inPicture(inspection.items, MetadataCategory::deviceIdentity, 1));
        EXPECT_FALSE(inspection.hasThumbnail) << "the first picture holds none";

        for (const MetadataPolicy policy :
             {MetadataPolicy::clean, MetadataPolicy::privacy, MetadataPolicy::professional, MetadataPolicy::preserve}) {
            SCOPED_TRACE(std::string(rawValue(policy)) + (littleEndian ? ", little-endian" : ", big-endian"));
            const OutputMetadata plan = metadataPlanner::plan(source, inspection, policy);
            const MetadataRewrite rewrite = metadataRewriter::rewrite(source, plan);
            EXPECT_EQ(rewrite.payload, PayloadComparison::identical);
            EXPECT_TRUE(rewrite.pixelsIdentical);
            const auto second = secondPicture(rewrite.data);
            ASSERT_TRUE(second) << "the index locates the second picture";
            const MetadataInspection written = metadataInspector::readMetadata(*second);
            if (policy == MetadataPolicy::preserve) {
                EXPECT_EQ(text(*second), secondary);
                EXPECT_TRUE(inPicture(plan.kept, MetadataCategory::location, 2));
                EXPECT_TRUE(metadataPlanner::verify(rewrite.data, plan).passed());
                continue;
            }
            EXPECT_TRUE(inPicture(plan.removed, MetadataCategory::location, 2));
            EXPECT_TRUE(inPicture(plan.removed, MetadataCategory::deviceIdentity, 2));
            EXPECT_TRUE(inPicture(plan.removed, MetadataCategory::thumbnail, 2));
            EXPECT_TRUE(inPicture(plan.removed, MetadataCategory::location, 1));
            // What remains of the second picture may concern its structure and rendering only, as
            // its orientation does.
            for (const MetadataItem& item : written.items)
                EXPECT_TRUE(item.category == MetadataCategory::technical ||
                            item.category == MetadataCategory::renderingCritical)
                    << item.name;
            EXPECT_FALSE(written.hasThumbnail);
            EXPECT_EQ(text(*second).find("4711"), std::string::npos);
            EXPECT_FALSE(hasMarker(*second, jpegSegments::comment));
            // Its orientation stays a tag of its own, and it still decodes.
            const auto reread = platform::ImageSource::create(std::make_shared<const Bytes>(*second));
            ASSERT_TRUE(reread);
            EXPECT_EQ(reread->propertiesAtIndex0().value(platform::imageProperty::orientation, 0), 6);
            const auto image = platform::platformDecoder::decodeFrame0("public.jpeg", *second, [] {});
            EXPECT_EQ(image.width(), 24);
            EXPECT_EQ(image.height(), 16);
        }

        // An index that cannot be followed: named, and no metadata-only rewrite but preserve's copy.
        const std::uint32_t past = 0x7FFFFFF0;
        Bytes damaged = source;
        const std::size_t offsetField = 10 + 50;
        // The four bytes are written in the byte order of the index, so both variants hold
        // 0x7FFFFFF0, a little under 2 GiB and far past the end of this file.
        for (int i = 0; i < 4; ++i)
            damaged[offsetField + static_cast<std::size_t>(i)] =
                static_cast<std::uint8_t>(past >> (8 * (littleEndian ? i : 3 - i)));
        const MetadataInspection unread = metadataInspector::readMetadata(damaged);
        EXPECT_TRUE(std::any_of(unread.items.begin(), unread.items.end(), [](const MetadataItem& item) {
            return item.name == metadataInspector::damagedIndexItem;
        }));
        EXPECT_NE(
            std::find(unread.warnings.begin(), unread.warnings.end(), metadataInspector::unreadableMetadataWarning),
            unread.warnings.end());
        const OutputMetadata plan = metadataPlanner::plan(damaged, unread, MetadataPolicy::privacy);
        // Inspection and planning go through on the damaged index; it is the rewrite that refuses,
        // since it cannot follow the index to the second picture and clean it.
        expectRefused([&] { (void)metadataRewriter::rewrite(damaged, plan); }, EngineError::Category::unsupportedFormat,
                      "Veltrane could not rewrite this file's metadata without re-encoding.", copyRefusal,
                      "a damaged index");
    }
}

// Crafted indexes through inspection, plan and rewrite: the plan lists each
// distinct picture once, by the entry that locates it; an index naming one
// picture thousands of times or listing more pictures than are read is
// damaged, named as such and refused by the rewrite; pictures apart behind a
// long run of padding are each cleaned. The first picture alone is rewritten
// from each.
TEST(MetadataRewrite, CraftedIndexesListEachDistinctPictureOnce)
{
    if (!toolAvailable("convert") || !toolAvailable("exiftool"))
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    TemporaryDirectory dir;
    const std::string primary = text(readBytes(makeImage(dir / "primary.jpg", "-size 48x32 plasma:fractal")));
    const auto secondaryPath = makeImage(dir / "secondary.jpg", "-size 24x16 gradient:red-blue");
    ASSERT_TRUE(runTool("exiftool -q -overwrite_original -SerialNumber=4711 -GPSLatitude=46.5 -GPSLatitudeRef=N " +
                        secondaryPath.string()));
    const std::string secondary = text(readBytes(secondaryPath));
    const auto length = static_cast<std::uint32_t>(secondary.size());
    const std::string padding(1 << 20, '\0');

    struct Case {
        const char* name;
        std::vector<PictureListing> listings;
        std::string tail;
        std::set<std::int64_t> pictures; // those the plan names; none when the index is damaged
    };
    std::vector<PictureListing> apart;
    std::string tiny;
    // With <= the loop appends one picture more than mostPictures. The offset is taken from `tiny`
    // before the picture is added, so a listing's offset counts from the start of the tail.
    for (std::size_t i = 0; i <= platform::ListedPictures::mostPictures; ++i) {
        apart.push_back({tiny.size(), length});
        tiny += secondary;
    }
    // In the padded case, with p bytes of padding and pictures of n bytes, the pictures start at
    // p, 2p + n and 3p + 2n in the tail. They are numbered 2, 3 and 4 because the first picture is
    // 1. The two damaged cases expect an empty set, which the checks below use as the mark of
    // damage.
    const std::vector<Case> cases = {
        {"one picture", {{0, length}}, secondary, {2}},
        {"one picture named 4,001 times, each claiming 4 GiB",
         std::vector<PictureListing>(4001, {0, 0xFFFFFFFF}),
         secondary,
         {}},
        {"three pictures behind a megabyte of padding each",
         {{padding.size(), length},
          {2 * padding.size() + length, length},
          {3 * padding.size() + 2 * length, length}},
         padding + secondary + padding + secondary + padding + secondary,
         {2, 3, 4}},
        {"one more picture than are read", apart, tiny, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes source = toBytes(indexedJPEG(primary, c.listings, c.tail));
        const MetadataInspection inspection = metadataInspector::readMetadata(source);
        const OutputMetadata plan = metadataPlanner::plan(source, inspection, MetadataPolicy::privacy);
        // Entries without a picture number stay out of `named` but are counted as picture 1's in
        // `listed`, so an entry of the first picture listed twice is caught as well.
        std::set<std::int64_t> named;
        std::map<std::pair<std::string, std::int64_t>, int> listed;
        for (const MetadataItem& item : plan.removed) {
            if (item.picture)
                named.insert(*item.picture);
            ++listed[{item.name, item.picture.value_or(1)}];
        }
        EXPECT_EQ(named, c.pictures);
        for (const auto& [entry, times] : listed)
            EXPECT_EQ(times, 1) << entry.first << " of picture " << entry.second;
        const bool damaged = std::any_of(inspection.items.begin(), inspection.items.end(), [](const MetadataItem& item) {
            return item.name == metadataInspector::damagedIndexItem;
        });
        EXPECT_EQ(damaged, c.pictures.empty());

        // Whatever its index says, the first picture alone is rewritten: no
        // index and nothing after its end of image, its image data and pixels
        // the source's first picture's, cleaned.
        const auto opened = platform::ImageSource::create(std::make_shared<const Bytes>(source));
        const Bytes first = metadataRewriter::rewriteMetadata(*opened, plan, metadataRewriter::Formats::jpegAndPNG,
                                                              nullptr, metadataRewriter::Pictures::firstAlone);
        EXPECT_EQ(platform::ListedPictures::locate(first).state, platform::ListedPictures::State::none);
        EXPECT_EQ(text(first).find("4711"), std::string::npos);
        // The bound leaves 64 bytes for small differences in metadata; a copied megabyte of
        // padding or another picture would exceed it.
        EXPECT_LT(first.size(), primary.size() + 64);
        EXPECT_EQ(metadataRewriter::comparePayload(source, first, platform::typeIdentifier::jpeg,
                                                   metadataRewriter::Pictures::firstAlone),
                  PayloadComparison::identical);
        EXPECT_TRUE(metadataRewriter::pixelsIdentical(source, first));
        // Compared so, a changed coefficient or data after the picture is caught.
        Bytes changed = first;
        // Forty bytes before the end is still ahead of the end marker, inside the scan data, so
        // the flip changes image data.
        changed[changed.size() - 40] ^= 0x10;
        Bytes followed = first;
        // A start marker directly followed by an end marker: a minimal stand-alone JPEG shell
        // placed after the first picture.
        followed.insert(followed.end(), {0xFF, 0xD8, 0xFF, 0xD9});
        for (const Bytes* other : {&changed, &followed})
            EXPECT_EQ(metadataRewriter::comparePayload(source, *other, platform::typeIdentifier::jpeg,
                                                       metadataRewriter::Pictures::firstAlone),
                      PayloadComparison::different);

        if (damaged) {
            expectRefused([&] { (void)metadataRewriter::rewrite(source, plan); },
                          EngineError::Category::unsupportedFormat,
                          "Veltrane could not rewrite this file's metadata without re-encoding.", copyRefusal, c.name);
            continue;
        }
        const MetadataRewrite rewrite = metadataRewriter::rewrite(source, plan);
        EXPECT_EQ(rewrite.payload, PayloadComparison::identical);
        EXPECT_EQ(text(rewrite.data).find("4711"), std::string::npos);
        const platform::ListedPictures written = platform::ListedPictures::locate(rewrite.data);
        EXPECT_EQ(written.state, platform::ListedPictures::State::sound);
        // The first picture is in neither count, so equal sizes mean that the rewritten index
        // lists as many further pictures as before.
        EXPECT_EQ(written.pictures.size(), c.pictures.size());
    }
}

// Each EXIF tag a policy keeps stays in the EXIF of the rewritten file, in every
// container that holds EXIF (a JPEG's APP1 segment, a PNG's eXIf chunk, a
// WebP's EXIF chunk), and none moves into an XMP packet; each tag the policy
// does not keep is gone from both. The tags are those of a camera: the Exif 2.3
// lens and serial tags, a date with its fraction of a second and time zone, the
// GPS position, date and time.
TEST(MetadataRewrite, KeptEXIFTagsStayInEXIFUnderEveryPolicyAndContainer)
{
    if (!toolAvailable("convert") || !toolAvailable("exiftool") || !toolAvailable("cwebp"))
        GTEST_SKIP() << "ImageMagick, exiftool and cwebp make the fixtures";
    using enum MetadataCategory;
    struct Tag {
        const char* written; // as exiftool writes it
        const char* read;    // exiftool's name of the EXIF tag
        MetadataCategory category;
    };
    // The category column is the expectation, set by hand and compared with what a policy carries.
    // Some rows are easy to misjudge: the GPS time and date are dateTime, so professional keeps
    // them while it drops the position; Software is editingHistory, kept by preserve alone;
    // OwnerName is deviceIdentity, so privacy drops it although it keeps Artist.
    const Tag tags[] = {
        {"-Make=Maker", "Make", deviceModel},
        {"-Model=Camera", "Model", deviceModel},
        {"-LensMake=LensMaker", "LensMake", deviceModel},
        {"-LensModel='Zoom 24-70'", "LensModel", deviceModel},
        {"-LensInfo='24 70 2.8 2.8'", "LensInfo", deviceModel},
        {"-ExifIFD:SerialNumber=4711", "SerialNumber", deviceIdentity},
        {"-LensSerialNumber=815", "LensSerialNumber", deviceIdentity},
        {"-OwnerName=Owner", "OwnerName", deviceIdentity},
        {"-ImageUniqueID=0123456789abcdef", "ImageUniqueID", deviceIdentity},
        {"-ExposureTime=0.01", "ExposureTime", captureSettings},
        {"-FNumber=2.8", "FNumber", captureSettings},
        {"-ISO=200", "ISO", captureSettings},
        {"-DateTimeOriginal='2024:05:06 07:08:09'", "DateTimeOriginal", dateTime},
        {"-SubSecTimeOriginal=123", "SubSecTimeOriginal", dateTime},
        {"-OffsetTimeOriginal=+02:00", "OffsetTimeOriginal", dateTime},
        {"-CreateDate='2024:05:06 07:08:09'", "CreateDate", dateTime},
        {"-ModifyDate='2024:05:07 10:11:12'", "ModifyDate", dateTime},
        {"-GPSTimeStamp=12:34:56", "GPSTimeStamp", dateTime},
        {"-GPSDateStamp=2024:05:06", "GPSDateStamp", dateTime},
        {"-GPSLatitude=48.85 -GPSLatitudeRef=N", "GPSLatitude", location},
        {"-GPSLongitude=2.35 -GPSLongitudeRef=E", "GPSLongitude", location},
        {"-GPSAltitude=35 -GPSAltitudeRef=0", "GPSAltitude", location},
        {"-Artist='Jo Photographer'", "Artist", authorshipRights},
        {"-Copyright='(c) Jo'", "Copyright", authorshipRights},
        {"-UserComment=Hello", "UserComment", authorshipRights},
        {"-ImageDescription='A harbour'", "ImageDescription", descriptive},
        {"-Software='Firmware 1.0'", "Software", editingHistory},
    };
    TemporaryDirectory dir;
    const auto jpeg = makeImage(dir / "camera.jpg", "-seed 3 -size 64x48 plasma:fractal -strip");
    const auto png = makeImage(dir / "camera.png", "-seed 3 -size 64x48 plasma:fractal -strip");
    const auto webp = dir / "camera.webp";
    // Converted before the tags are written, so the WebP gets them from exiftool directly, like
    // the other two files, and not by way of the PNG.
    ASSERT_TRUE(runTool("cwebp -quiet -q 80 " + png.string() + " -o " + webp.string()));
    std::string arguments = " -Orientation#=6";
    for (const Tag& tag : tags)
        arguments += std::string(" ") + tag.written;
    for (const auto& file : {jpeg, png, webp})
        ASSERT_TRUE(runTool("exiftool -q -overwrite_original" + arguments + " " + file.string()));

    // exiftool's reading of a file: its EXIF tag names, and its XMP tags.
    const auto tagsOf = [&](const Bytes& bytes, const std::string& extension) {
        const auto path = dir / ("read." + extension);
        const auto listing = dir / "read.json";
        std::filesystem::remove(path);
        writeBytes(path, bytes);
        // "-G1" puts the group before the name, as in "IFD0:Make", and the two "all" options limit
        // the listing to EXIF and XMP. Reading with exiftool gives a judgement that does not rest
        // on the inspector.
        EXPECT_TRUE(
            runTool("(exiftool -j -G1 -EXIF:all -XMP:all " + path.string() + " > " + listing.string() + ")"));
        std::set<std::string> exif, xmp;
        // The last argument turns parse exceptions off: bad text gives a discarded value, which is
        // no array, and the sets come back empty.
        const Json read = Json::parse(readFile(listing), nullptr, false);
        if (!read.is_array() || read.empty())
            return std::pair(exif, xmp);
        for (const auto& [key, value] : read[0].items()) {
            // A key without a colon, such as SourceFile, names no group and is skipped. XMP groups
            // start with "XMP", as "XMP-dc" does; the rest count as EXIF.
            const std::size_t colon = key.find(':');
            if (colon == std::string::npos)
                continue;
            (key.starts_with("XMP") ? xmp : exif).insert(key.substr(colon + 1));
        }
        return std::pair(exif, xmp);
    };

    for (const auto& [file, extension] : {std::pair(jpeg, "jpg"), std::pair(png, "png"), std::pair(webp, "webp")}) {
        const Bytes source = readBytes(file);
        const auto [sourceEXIF, sourceXMP] = tagsOf(source, extension);
        // Without this, a tag that exiftool failed to write would pass for one removed by the
        // policies that drop it.
        for (const Tag& tag : tags)
            ASSERT_TRUE(sourceEXIF.contains(tag.read)) << extension << " source lacks " << tag.read;
        // With no XMP in the source, XMP in an output could only have been put there by the
        // rewrite.
        ASSERT_TRUE(sourceXMP.empty()) << extension;
        const MetadataInspection inspection = metadataInspector::readMetadata(source);
        for (const MetadataPolicy policy : metadataPolicyNames.allCases()) {
            SCOPED_TRACE(std::string(extension) + " under " + std::string(rawValue(policy)));
            const OutputMetadata plan = metadataPlanner::plan(source, inspection, policy);
            const MetadataRewrite rewrite =
                metadataRewriter::rewrite(source, plan, metadataRewriter::Formats::withWebP);
            EXPECT_EQ(rewrite.payload, PayloadComparison::identical);
            const auto [exif, xmp] = tagsOf(rewrite.data, extension);
            // An equality that works both ways: a carried tag must be there, and one not carried
            // must be gone. Under privacy, for example, Artist stays and Make goes.
            for (const Tag& tag : tags)
                EXPECT_EQ(exif.contains(tag.read), carriedCategories(policy).contains(tag.category)) << tag.read;
            // Orientation is not in the table because it stays whatever the policy carries.
            EXPECT_TRUE(exif.contains("Orientation"));
            EXPECT_TRUE(xmp.empty()) << Json(xmp).dump();
            EXPECT_TRUE(metadataPlanner::verify(rewrite.data, plan).missing.empty())
                << metadataPlanner::verify(rewrite.data, plan).toJson().dump();
        }
    }
}

// A second picture whose EXIF is too large to read: the warning names that
// picture (the first picture's tags are read as ever), the segments that hold
// its tags are its entries, and the plan lists them as what every policy but
// preserve removes from it, which the rewrite does, location and serial with them.
TEST(MetadataRewrite, ASecondPictureWhoseMetadataIsTooLargeToReadIsNamedAndCleaned)
{
    if (!toolAvailable("convert") || !toolAvailable("exiftool"))
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    TemporaryDirectory dir;
    const auto primaryPath = makeImage(dir / "primary.jpg", "-seed 2 -size 48x32 plasma:fractal");
    ASSERT_TRUE(runTool("exiftool -q -overwrite_original -Make=Maker " + primaryPath.string()));
    const auto secondaryPath = makeImage(dir / "secondary.jpg", "-size 24x16 gradient:red-blue");
    ASSERT_TRUE(runTool("exiftool -q -overwrite_original -SerialNumber=4711 -GPSLatitude=46.5 -GPSLatitudeRef=N "
                        "-XMP-dc:Title=Second " +
                        secondaryPath.string()));
    const std::string repeated = repeatedValueEXIF(250, 40000);
    // The oversized EXIF goes right after the start of the image, beside the ordinary EXIF that
    // exiftool wrote, so the second picture holds both. The ordinary block carries 4711, which
    // later tells whether that block went too.
    const std::string secondary =
        withSegmentAfterStart(text(readBytes(secondaryPath)), jpegSegment(0xE1, "Exif\0\0"s + repeated));
    const Bytes source = toBytes(multiPictureJPEG(text(readBytes(primaryPath)), secondary));

    const MetadataInspection inspection = metadataInspector::readMetadata(source);
    const auto& warnings = inspection.warnings;
    EXPECT_NE(std::find(warnings.begin(), warnings.end(), metadataInspector::pictureMetadataTooLargeWarning(2)),
              warnings.end());
    EXPECT_EQ(metadataInspector::pictureMetadataTooLargeWarning(2),
              "The metadata of picture 2 in the file is too large to read; none of its tags were read.");
    // The general warning, without a picture number, must be absent, since the first picture's
    // tags were read; the next check finds one of them.
    EXPECT_EQ(std::find(warnings.begin(), warnings.end(), metadataInspector::metadataTooLargeWarning), warnings.end());
    const auto has = [](const std::vector<MetadataItem>& items, const MetadataItem& wanted) {
        return std::find(items.begin(), items.end(), wanted) != items.end();
    };
    const MetadataItem firstMake{"tiff:Make", MetadataCategory::deviceModel, "tag"};
    EXPECT_TRUE(has(inspection.items, firstMake));
    std::vector<MetadataItem> unread;
    // As no tags were read, the segments stand in as entries of unknown category and picture 2.
    // Preserve alone carries unknown, which is why the same entries are expected in kept under it
    // and in removed under the other policies.
    for (const std::string_view name : {metadataInspector::exifSegmentItem, metadataInspector::xmpSegmentItem}) {
        unread.push_back(MetadataItem{std::string(name), MetadataCategory::unknown, "container", 2});
        EXPECT_TRUE(has(inspection.items, unread.back())) << name;
    }

    for (const MetadataPolicy policy : metadataPolicyNames.allCases()) {
        SCOPED_TRACE(std::string(rawValue(policy)));
        const OutputMetadata plan = metadataPlanner::plan(source, inspection, policy);
        const bool preserve = policy == MetadataPolicy::preserve;
        for (const MetadataItem& item : unread)
            EXPECT_TRUE(has(preserve ? plan.kept : plan.removed, item)) << item.name;
        const MetadataRewrite rewrite = metadataRewriter::rewrite(source, plan);
        EXPECT_EQ(rewrite.payload, PayloadComparison::identical);
        const std::string written = text(rewrite.data);
        // The search covers the raw bytes of the file, so it does not depend on which block held
        // the value or on whether the inspector can read it. The oversized block is looked for as
        // a whole, so preserve must have copied it unchanged.
        EXPECT_EQ(written.find("4711") != std::string::npos, preserve);
        EXPECT_EQ(written.find(repeated) != std::string::npos, preserve);
        EXPECT_TRUE(metadataPlanner::verify(rewrite.data, plan).passed());
    }
}
