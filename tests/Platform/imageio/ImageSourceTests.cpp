/*
 * Opens pictures of many formats from memory with ImageSource and checks what it states: type,
 * frame count, the properties and tags of frame 0, gain maps and the decoded size. Inputs are
 * built byte by byte with the container helpers or made by ImageMagick, heif-enc and exiftool, and
 * a test is skipped when its tools are missing. Each sourceOf overload ends in
 * ImageSource::create, which gives null for an unknown type, so the pointer is checked before use.
 * Some tests measure work instead of results, taking the difference of a running count of XMP
 * parses or JPEG segments around a call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <tuple>
#include <thread>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/JpegSegmentWalker.h"
#include "Platform/imageio/XMPToolkit.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane::platform;
using namespace veltrane::testing;
using Json = nlohmann::json;

namespace {

// Copies the bytes into a shared vector handed to the source, so the caller's buffer need not
// outlive it.
std::shared_ptr<const ImageSource> sourceOf(const std::vector<std::uint8_t>& bytes)
{
    return ImageSource::create(std::make_shared<const std::vector<std::uint8_t>>(bytes));
}

// A string is taken as the contents of a file, never as its name; a file to be read must be passed
// as a std::filesystem::path.
std::shared_ptr<const ImageSource> sourceOf(const std::string& bytes) { return sourceOf(toBytes(bytes)); }

std::shared_ptr<const ImageSource> sourceOf(const std::filesystem::path& path) { return sourceOf(readBytes(path)); }

// Prefix and name are optional in a tag, and an empty optional equals no string, so a tag lacking
// either is never a match.
bool hasTag(const ImageSource& source, const std::string& prefix, const std::string& name)
{
    const auto& tags = source.metadataTagsAtIndex0();
    return std::any_of(tags.begin(), tags.end(),
                       [&](const MetadataTag& tag) { return tag.prefix == prefix && tag.name == name; });
}

} // namespace

TEST(ImageSourceType, SniffedFromLeadingBytes)
{
    // A box size of 0x18 = 24 covers the 4 size bytes, ftyp, a 4-byte brand, a 4-byte version and
    // two compatible brands, which the cases append. The literal is split because the f of ftyp
    // would otherwise be read as another hex digit of \x18, and the length is given because of the
    // NULs.
    const std::string ftyp = std::string("\0\0\0\x18"
                                         "ftyp",
                                         8);
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> type;
    };
    // A bitmap needs more than its two letters: after 14 bytes of file header comes the DIB header
    // size, here 0x28 = 40 in little-endian order, and text that merely starts with BM has no such
    // value there. A generic HEIF brand counts as HEIC only when a compatible brand says so.
    const std::vector<Case> cases = {
        {"JPEG", "\xFF\xD8\xFF\xE0", "public.jpeg"},
        {"PNG", pngSignature(), "public.png"},
        {"WebP", webpContainer(""), "org.webmproject.webp"},
        {"GIF87a", "GIF87a", "com.compuserve.gif"},
        {"GIF89a", "GIF89a", "com.compuserve.gif"},
        {"TIFF little-endian", std::string("II*\0", 4), "public.tiff"},
        {"TIFF big-endian", std::string("MM\0*", 4), "public.tiff"},
        {"BMP", "BM" + std::string(12, '\0') + std::string("\x28\0\0\0", 4), "com.microsoft.bmp"},
        {"HEIC brand", ftyp + "heic" + std::string(4, '\0') + "mif1heic", "public.heic"},
        {"HEIF brand with HEVC compatible", ftyp + "mif1" + std::string(4, '\0') + "mif1heic", "public.heic"},
        {"HEIF brand alone", ftyp + "mif1" + std::string(4, '\0') + "mif1miaf", "public.heif"},
        {"AVIF brand", ftyp + "avif" + std::string(4, '\0') + "mif1avif", "public.avif"},
        {"MP4 video", ftyp + "isom" + std::string(4, '\0') + "isomavc1", std::nullopt},
        {"text", "hello, world", std::nullopt},
        {"BM without a DIB header size", "BM" + std::string(16, 'x'), std::nullopt},
        {"RIFF that is not WebP", "RIFF\0\0\0\0WAVE", std::nullopt},
        {"two JPEG bytes", "\xFF\xD8", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ImageSource::typeIdentifierOf(asSpan(c.bytes)), c.type) << c.name;
        // Creation and sniffing must agree: there is no source exactly when there is no type. A
        // known signature is enough for a source, even with no picture behind it.
        EXPECT_EQ(sourceOf(c.bytes) == nullptr, !c.type.has_value()) << c.name;
    }
}

// Runs one small file per format or colour layout through the source and compares the stated
// properties, then the size of the decoded frame.
TEST(ImageSourceProperties, StatedByEachFormat)
{
    if (!toolAvailable("convert") || !toolAvailable("heif-enc"))
        GTEST_SKIP() << "needs ImageMagick and heif-enc";
    TemporaryDirectory dir;
    const auto png = makeImage(dir / "rgb.png", "-size 40x30 gradient:red-blue");
    // Paths are put in single quotes because the command goes through a shell.
    runTool("heif-enc -q 60 '" + png.string() + "' -o '" + (dir / "photo.heic").string() + "'");
    writeFloatTIFF(dir / "float.tif", 4, 4);
    writeFile(dir / "frames.gif", gifAnimation(12, 12, 10));

    // Only the listed properties are compared, so a format may state more than a case names; what
    // must not be stated goes in absent.
    struct Case {
        std::filesystem::path file;
        const char* type;
        std::int64_t count;
        Json expected; // properties that must be stated with these values
        std::vector<const char*> absent;
    };
    // The first JPEG is stripped of metadata, so it can prove that profile name, orientation and
    // the metadata dictionaries are left out when the file has none, and not filled with defaults.
    const std::vector<Case> cases = {
        {makeImage(dir / "a.jpg", "-size 64x48 gradient:red-blue -strip"),
         "public.jpeg",
         1,
         {{"PixelWidth", 64}, {"PixelHeight", 48}, {"Depth", 8}, {"ColorModel", "RGB"}, {"HasAlpha", false}},
         {"ProfileName", "Orientation", "{Exif}", "{TIFF}"}},
        {makeImage(dir / "grey.jpg", "-size 10x20 gradient: -colorspace Gray -strip"),
         "public.jpeg",
         1,
         {{"PixelWidth", 10}, {"PixelHeight", 20}, {"ColorModel", "Gray"}},
         {}},
        {makeImage(dir / "cmyk.jpg", "-size 8x8 xc:cyan -colorspace CMYK"),
         "public.jpeg",
         1,
         {{"ColorModel", "CMYK"}},
         {}},
        {makeImage(dir / "deep.png", "-size 8x6 gradient: -depth 16 PNG48:"),
         "public.png",
         1,
         {{"PixelWidth", 8},
          {"PixelHeight", 6},
          {"Depth", 16},
          {"ColorModel", "RGB"},
          {"HasAlpha", false},
          {"IsIndexed", false}},
         {}},
        {makeImage(dir / "alpha.png", "-size 5x5 xc:'rgba(255,0,0,0.5)' PNG32:"),
         "public.png",
         1,
         {{"HasAlpha", true}, {"ColorModel", "RGB"}},
         {}},
        {makeImage(dir / "palette.png", "-size 5x5 xc:red PNG8:"), "public.png", 1, {{"IsIndexed", true}}, {}},
        {makeImage(dir / "a.webp", "-size 33x17 xc:blue"),
         "org.webmproject.webp",
         1,
         {{"PixelWidth", 33}, {"PixelHeight", 17}, {"HasAlpha", false}},
         {}},
        {makeImage(dir / "pages.tif", "-size 9x7 xc:red xc:green xc:blue"),
         "public.tiff",
         3,
         {{"PixelWidth", 9}, {"PixelHeight", 7}, {"ColorModel", "RGB"}, {"IsFloat", false}},
         {}},
        {dir / "float.tif", "public.tiff", 1, {{"IsFloat", true}, {"Depth", 32}}, {}},
        {makeImage(dir / "cmyk.tif", "-size 4x4 xc:cyan -colorspace CMYK"),
         "public.tiff",
         1,
         {{"ColorModel", "CMYK"}},
         {}},
        {dir / "frames.gif",
         "com.compuserve.gif",
         12,
         {{"PixelWidth", 12}, {"PixelHeight", 10}, {"IsIndexed", true}},
         {}},
        {makeImage(dir / "a.bmp", "-size 21x13 xc:green"),
         "com.microsoft.bmp",
         1,
         {{"PixelWidth", 21}, {"PixelHeight", 13}},
         {}},
        {dir / "photo.heic",
         "public.heic",
         1,
         {{"PixelWidth", 40}, {"PixelHeight", 30}, {"ColorModel", "RGB"}, {"HasAlpha", false}},
         {}},
    };
    for (const Case& c : cases) {
        const auto source = sourceOf(c.file);
        ASSERT_TRUE(source) << c.file;
        EXPECT_EQ(source->typeIdentifier(), c.type) << c.file;
        EXPECT_EQ(source->count(), c.count) << c.file;
        const Json& properties = source->propertiesAtIndex0();
        // A missing key reads as JSON null, which equals none of the expected values, so it fails
        // like a wrong one, and the message prints all the properties.
        for (const auto& [key, value] : c.expected.items())
            EXPECT_EQ(properties.value(key, Json()), value) << c.file << " " << key << " in " << properties.dump();
        for (const char* key : c.absent)
            EXPECT_FALSE(properties.contains(key)) << c.file << " " << key;
        // The decoder's frame 0 has the size the properties state.
        const auto image = source->imageAtIndex0();
        // GIF and BMP sources state their properties but give no image. The type is compared
        // through a std::string so that the text is compared and not two pointers.
        const bool decodable =
            c.type != std::string("com.compuserve.gif") && c.type != std::string("com.microsoft.bmp");
        EXPECT_EQ(image.has_value(), decodable) << c.file;
        if (image) {
            EXPECT_EQ(image->layout.width, properties.value("PixelWidth", 0)) << c.file;
            EXPECT_EQ(image->layout.height, properties.value("PixelHeight", 0)) << c.file;
        }
    }
}

// Exif defines orientations 1 to 8. The values 0 and 9 lie outside, and must still be stated as
// the file holds them, neither dropped nor changed to 1.
TEST(ImageSourceProperties, OrientationIsKeptAsStated)
{
    if (!toolAvailable("convert") || !toolAvailable("exiftool"))
        GTEST_SKIP() << "needs ImageMagick and exiftool";
    TemporaryDirectory dir;
    for (int value : {1, 6, 0, 9}) {
        const auto jpeg = makeImage(dir / ("o" + std::to_string(value) + ".jpg"), "-size 40x30 xc:white");
        setOrientation(jpeg, value);
        const auto source = sourceOf(jpeg);
        ASSERT_TRUE(source);
        EXPECT_EQ(source->propertiesAtIndex0().value("Orientation", Json()), value);
        EXPECT_TRUE(source->propertiesAtIndex0().contains("{TIFF}"));
    }
}

// Covers three ways into the properties: a profile embedded in a JPEG, a PNG that only declares
// sRGB, and a JPEG with Exif, GPS, IPTC and XMP data together.
TEST(ImageSourceProperties, ProfilesAndDictionaries)
{
    if (!toolAvailable("convert") || !toolAvailable("exiftool"))
        GTEST_SKIP() << "needs ImageMagick and exiftool";
    TemporaryDirectory dir;
    const auto p3 = ColourSpace::displayP3()->iccData();
    writeBytes(dir / "p3.icc", std::vector<std::uint8_t>(p3.begin(), p3.end()));
    const auto tagged = makeImage(dir / "tagged.jpg", "-size 8x8 xc:red -profile '" + (dir / "p3.icc").string() + "'");
    const std::string plainPNG = readFile(makeImage(dir / "plain.png", "-size 8x8 xc:red -strip"));
    // The first 33 bytes of a PNG are its 8-byte signature and the IHDR chunk: 4 for length, 4 for
    // type, 13 of data and 4 of checksum. The sRGB chunk goes right after them because it must
    // come before the pixel data. Its single byte is the rendering intent.
    writeFile(dir / "srgb.png", plainPNG.substr(0, 33) + pngChunk("sRGB", std::string(1, '\0')) + plainPNG.substr(33));
    const auto srgbChunk = dir / "srgb.png";
    const auto described = makeImage(dir / "described.jpg", "-size 8x8 xc:red");
    runTool("exiftool -q -overwrite_original -Model=Camera -GPSLatitude=10 -GPSLatitudeRef=N -IPTC:Keywords=sky "
            "-XMP-dc:Creator=Ann -DateTimeOriginal='2024:01:02 03:04:05' '" +
            described.string() + "'");

    const auto taggedSource = sourceOf(tagged);
    ASSERT_TRUE(taggedSource);
    EXPECT_EQ(taggedSource->propertiesAtIndex0().value("ProfileName", Json()), "Display P3")
        << taggedSource->propertiesAtIndex0().dump();

    const auto pngSource = sourceOf(srgbChunk);
    ASSERT_TRUE(pngSource);
    // The file embeds no profile; the name has to follow from the sRGB chunk alone.
    EXPECT_EQ(pngSource->propertiesAtIndex0().value("ProfileName", Json()), "sRGB IEC61966-2.1");

    const auto source = sourceOf(described);
    ASSERT_TRUE(source);
    const Json& p = source->propertiesAtIndex0();
    for (const char* key : {"{Exif}", "{GPS}", "{IPTC}", "{TIFF}"})
        EXPECT_TRUE(p.contains(key)) << key << " in " << p.dump();
    // The tags form one list whatever their origin: creator was written as XMP, while Model and
    // GPSLatitude were written to the Exif directories and must appear under XMP prefixes.
    EXPECT_TRUE(hasTag(*source, "dc", "creator"));
    EXPECT_TRUE(hasTag(*source, "tiff", "Model"));
    EXPECT_TRUE(hasTag(*source, "exif", "GPSLatitude"));
    EXPECT_TRUE(hasTag(*source, "dc", "subject")); // the IPTC keywords in their XMP form
    for (const auto& tag : source->metadataTagsAtIndex0())
        EXPECT_NE(tag.name, "NativeDigest");
}

// A JPEG's XMP packet is parsed apart from the rest of its metadata, holding the
// toolkit for the whole parse: read on eight threads at once, and written back
// as packets meanwhile, every reading gives the tags one reading alone gives.
TEST(ImageSourceProperties, XMPReadOnManyThreadsAtOnceIsTheSame)
{
    if (!toolAvailable("convert") || !toolAvailable("exiftool"))
        GTEST_SKIP() << "needs ImageMagick and exiftool";
    TemporaryDirectory dir;
    const auto described = makeImage(dir / "described.jpg", "-size 8x8 xc:red");
    // Gives the packet one tag of each form: a plain list of creators, a subject with two entries,
    // a title in two languages, a structure for the location and a list of structures for the
    // history.
    ASSERT_TRUE(runTool("exiftool -q -overwrite_original -Model=Camera -XMP-dc:Creator=Ann -XMP-dc:Subject=sky "
                        "-XMP-dc:Subject=sea '-XMP-dc:Title-fr=Ciel' '-XMP-dc:Title=Sky' "
                        "'-XMP-iptcExt:LocationCreated={City=Paris,CountryName=France}' "
                        "'-XMP-xmpMM:History={Action=saved,When=2024:01:02 03:04:05}' '" +
                        described.string() + "'"));
    const std::vector<std::uint8_t> bytes = readBytes(described);
    // Read before any thread starts, this result is the reference. The check of its tags below
    // makes sure that the threads do not merely agree on an empty list.
    const auto alone = sourceOf(bytes);
    ASSERT_TRUE(alone);
    const std::vector<MetadataTag> expected = alone->metadataTagsAtIndex0();
    for (const auto& [prefix, name] : std::vector<std::pair<std::string, std::string>>{
             {"dc", "creator"}, {"dc", "subject"}, {"dc", "title"}, {"Iptc4xmpExt", "LocationCreated"},
             {"xmpMM", "History"}, {"tiff", "Model"}})
        EXPECT_TRUE(hasTag(*alone, prefix, name)) << prefix << ":" << name;

    // Threads only add to these counters, and the expectations are made after all of them have
    // joined.
    std::atomic<int> different = 0;
    std::atomic<int> unwritten = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            // Eight threads of 25 rounds make 200 readings, each from a source of its own, mixed
            // with as many packets written.
            for (int round = 0; round < 25; ++round) {
                const auto source = sourceOf(bytes);
                // A null source counts as different, and the test for it comes first so that it is
                // not dereferenced.
                if (!source || source->metadataTagsAtIndex0() != expected)
                    ++different;
                XMPPacketBuilder builder;
                // The four fields are optional, so a tag lacking one is passed over before
                // anything is dereferenced. The namespace has to be registered before a tag in it
                // is set, and a refused registration skips the tag.
                for (const MetadataTag& tag : expected)
                    if (tag.namespaceURI && tag.prefix && tag.name && tag.value &&
                        builder.registerNamespace(*tag.namespaceURI, *tag.prefix))
                        (void)builder.setTag(*tag.namespaceURI, *tag.name, *tag.value);
                const auto packet = builder.serialise();
                // The packet is checked only for being written and parsing; whether it gives the
                // same tags is the subject of the next test.
                if (!packet || !xmpToolkit::parses(*packet))
                    ++unwritten;
            }
        });
    // The threads hold references to the locals of this test, so they must all have ended before
    // the counters are read and the locals go away.
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(different, 0);
    EXPECT_EQ(unwritten, 0);
}

// A packet the builder writes is not parsed again: its parse is the tags it
// was given, which must be what the toolkit reads back from the text, for every
// form a tag takes (arrays, language alternatives, structures, values merged
// in from EXIF), in whatever order.
TEST(ImageSourceProperties, ABuiltPacketReadsBackAsTheTagsItWasBuiltFrom)
{
    if (!toolAvailable("convert") || !toolAvailable("exiftool"))
        GTEST_SKIP() << "needs ImageMagick and exiftool";
    TemporaryDirectory dir;
    const auto described = makeImage(dir / "built.jpg", "-size 8x8 xc:blue");
    ASSERT_TRUE(runTool("exiftool -q -overwrite_original -Model=Camera '-DateTimeOriginal=2024:05:01 10:00:00' "
                        "-XMP-dc:Creator=Bo -XMP-dc:Subject=lake -XMP-dc:Subject=hill '-XMP-dc:Title-de=See' "
                        "'-XMP-dc:Title=Lake' '-XMP-iptcExt:LocationCreated={City=Oslo,CountryName=Norway}' "
                        "'-XMP-xmpMM:History={Action=saved,When=2024:01:02 03:04:05}' '" +
                        described.string() + "'"));
    const auto source = sourceOf(readBytes(described));
    ASSERT_TRUE(source);
    XMPPacketBuilder builder;
    for (const MetadataTag& tag : source->metadataTagsAtIndex0())
        if (tag.namespaceURI && tag.prefix && tag.name && tag.value &&
            builder.registerNamespace(*tag.namespaceURI, *tag.prefix))
            (void)builder.setTag(*tag.namespaceURI, *tag.name, *tag.value);
    const auto packet = builder.serialise();
    ASSERT_TRUE(packet);
    // The toolkit's writer orders the tags its own way (simple values first);
    // nothing reads their order, so they are compared as sets.
    const auto byName = [](std::vector<MetadataTag> tags) {
        // Orders by prefix and then by name, which brings both lists into one order before they
        // are compared.
        std::sort(tags.begin(), tags.end(), [](const MetadataTag& a, const MetadataTag& b) {
            return std::tie(a.prefix, a.name) < std::tie(b.prefix, b.name);
        });
        return tags;
    };
    // The count is compared with this value after each step, so an unexpected parse shows at the
    // step that caused it.
    const std::uint64_t before = xmpToolkit::parseCount();
    const std::vector<MetadataTag> served = ImageSource::metadataTagsOfPacket(*packet);
    EXPECT_EQ(xmpToolkit::parseCount(), before);
    // A space after the trailer is set aside before any parse: it is served too.
    std::vector<std::uint8_t> spaced = *packet;
    // The added space makes the bytes differ from the packet the builder wrote, yet the count must
    // stay the same.
    spaced.push_back(' ');
    EXPECT_EQ(byName(ImageSource::metadataTagsOfPacket(spaced)), byName(served));
    EXPECT_EQ(xmpToolkit::parseCount(), before);
    // A comment after it changes no tag, but is a text not parsed before.
    std::vector<std::uint8_t> commented = *packet;
    // Forces a real parse to compare with: a comment changes the text but not its tags, so the
    // count rises by exactly one and the toolkit's own reading can be set against the served tags.
    for (const char c : std::string_view("<!-- -->"))
        commented.push_back(static_cast<std::uint8_t>(c));
    const std::vector<MetadataTag> parsed = ImageSource::metadataTagsOfPacket(commented);
    EXPECT_EQ(xmpToolkit::parseCount(), before + 1);
    EXPECT_EQ(byName(served), byName(parsed));
    // Catches tags lost on the way in. One skipped by the building loop would be missing from both
    // lists compared above, but not from the source's own.
    EXPECT_EQ(served.size(), source->metadataTagsAtIndex0().size());
}

// A source's packet kept whole is written as the file holds it, less its
// padding and closing NULs, and its parse serves the bytes written; bytes no
// output may carry as text are not kept whole.
TEST(ImageSourceProperties, APacketKeptWholeIsTheSourcesOwnBytes)
{
    const std::string body = "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
                             "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
                             "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>image/kept"
                             "</dc:format></rdf:Description></rdf:RDF></x:xmpmeta>";
    const std::string trailer = "<?xpacket end=\"w\"?>";
    const auto bytes = [](const std::string& text) { return std::vector<std::uint8_t>(text.begin(), text.end()); };
    struct Case {
        // An empty written field means that the packet must be refused, so that packetAsWritten
        // returns nothing.
        const char* name;
        std::string packet;
        std::optional<std::string> written;
    };
    // In the padded case a newline, 2,000 spaces and another newline shrink to one newline before
    // the trailer. NULs are dropped only at the very end: one ahead of the trailer makes the
    // packet unfit, as does the byte 0xFF, which cannot occur in UTF-8.
    const Case cases[] = {
        {"plain", body + trailer, body + trailer},
        {"padded", body + "\n" + std::string(2000, ' ') + "\n" + trailer, body + "\n" + trailer},
        {"ending in NULs", body + trailer + std::string(3, '\0'), body + trailer},
        {"a NUL inside", body + std::string(1, '\0') + trailer, std::nullopt},
        {"not UTF-8", body + "\xff" + trailer, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> packet = bytes(c.packet);
        (void)xmpToolkit::parses(packet);
        // Taken after the source's packet has been parsed once, so that parse is not counted.
        // Neither making the written form nor asking whether that parses may then add another,
        // even where the bytes differ from the source's.
        const std::uint64_t before = xmpToolkit::parseCount();
        const auto written = xmpToolkit::packetAsWritten(packet);
        ASSERT_EQ(written.has_value(), c.written.has_value());
        if (!written)
            continue;
        EXPECT_EQ(*written, bytes(*c.written));
        EXPECT_TRUE(xmpToolkit::parses(*written));
        EXPECT_EQ(xmpToolkit::parseCount(), before);
    }
}

namespace {

// The picture with an XMP packet naming Apple's gain-map namespace.
std::string markedAsGainMap(const std::string& jpeg)
{
    // Puts an APP1 segment straight after the start-of-image marker. The 29 bytes of signature
    // include the closing NUL. The element is empty: declaring the namespace is all that marks the
    // picture.
    return withSegmentAfterStart(
        jpeg, jpegSegment(0xE1, std::string("http://ns.adobe.com/xap/1.0/\0", 29) +
                                    "<x xmlns:HDRGainMap=\"http://ns.apple.com/HDRGainMap/1.0/\"/>"));
}

} // namespace

// Each kind of marker must set its own flag and leave the other alone.
TEST(ImageSourceAuxiliaryData, GainMapMarkersOfJPEG)
{
    if (!toolAvailable("convert"))
        GTEST_SKIP() << "needs ImageMagick";
    TemporaryDirectory dir;
    const std::string jpeg = readFile(makeImage(dir / "base.jpg", "-size 8x8 xc:red"));
    const std::string gainMapImage = markedAsGainMap(jpeg);
    // An APP2 body of 30 bytes: 27 characters of identifier and three NULs, which is why the
    // length is given.
    const std::string iso = jpegSegment(0xE2, std::string("urn:iso:std:iso:ts:21496:-1\0\0\0", 30));

    struct Case {
        const char* name;
        std::string bytes;
        bool hdr;
        bool isoMap;
    };
    const std::vector<Case> cases = {
        {"plain", jpeg, false, false},
        {"multi-picture with a gain-map picture", multiPictureJPEG(jpeg, gainMapImage), true, false},
        // A camera's large preview is a second picture too, but not a gain map.
        {"multi-picture with a preview", multiPictureJPEG(jpeg, jpeg), false, false},
        {"ISO gain-map metadata", withSegmentAfterStart(jpeg, iso), false, true},
    };
    for (const Case& c : cases) {
        const auto source = sourceOf(c.bytes);
        ASSERT_TRUE(source) << c.name;
        EXPECT_EQ(source->hasAuxiliaryData(AuxiliaryDataType::hdrGainMap), c.hdr) << c.name;
        EXPECT_EQ(source->hasAuxiliaryData(AuxiliaryDataType::isoGainMap), c.isoMap) << c.name;
    }
}

// However many entries an index holds, the gain-map search walks each segment
// of the file a bounded number of times: an index naming one picture 4,000
// times, or 4,000 pictures each inside a comment of the one before, ahead of
// a long run of empty comments, costs about what naming the picture once does.
TEST(ImageSourceAuxiliaryData, AManyEntryIndexIsWalkedOncePerSegment)
{
    if (!toolAvailable("convert"))
        GTEST_SKIP() << "needs ImageMagick";
    TemporaryDirectory dir;
    const std::string jpeg = readFile(makeImage(dir / "base.jpg", "-size 8x8 xc:red"));
    const std::string gainMapImage = markedAsGainMap(jpeg);
    constexpr std::size_t entries = 4000;
    // A picture made costly to walk: a start marker, 20,000 empty comments, and only then the
    // gain-map picture without its own two-byte start marker. The segment naming the gain map thus
    // lies behind all the comments.
    std::string run = "\xFF\xD8";
    for (int i = 0; i < 20000; ++i)
        run += std::string("\xFF\xFE\x00\x02", 4);
    run += gainMapImage.substr(2);
    // The length from a picture's start to the end of the data, so every listed picture reaches
    // through the long run.
    const auto size = [](const std::string& tail, std::size_t at) { return static_cast<std::uint32_t>(tail.size() - at); };
    std::string nested;
    std::vector<PictureListing> nestedListings;
    // Each round adds a start marker and the head of a comment of length 4: two length bytes and a
    // two-byte body, which is the next picture's start marker. Picture i begins at byte 6 * i, and
    // a walk from it steps over that marker onto the next comment. All 4,000 walks thus run
    // through the same segments, and the last comment swallows the start marker of run.
    for (std::size_t i = 0; i < entries; ++i) {
        nestedListings.push_back({nested.size(), 0});
        nested += std::string("\xFF\xD8\xFF\xFE\x00\x04", 6);
    }
    nested += run;
    // Filled in afterwards, because a size reaches to the end of the data and that is known only
    // once run has been appended.
    for (PictureListing& listing : nestedListings)
        listing.size = size(nested, listing.at);

    // Counts the segments that one search is given on this thread. The gain map must also be
    // found, so a low count cannot come from giving up early.
    const auto walked = [](const std::string& bytes) {
        const std::uint64_t before = JpegSegmentWalker::segmentsGivenOnThisThread();
        const auto source = sourceOf(bytes);
        EXPECT_TRUE(source && source->hasAuxiliaryData(AuxiliaryDataType::hdrGainMap));
        return JpegSegmentWalker::segmentsGivenOnThisThread() - before;
    };
    const std::uint64_t once = walked(indexedJPEG(jpeg, {{0, size(run, 0)}}, run));
    const std::uint64_t named = walked(indexedJPEG(jpeg, std::vector<PictureListing>(entries, {0, size(run, 0)}), run));
    // Allows three more segments per entry, 12,000 in all. Walking the run again for each entry
    // would add about 4,000 * 20,000 = 80 million.
    EXPECT_LE(named, once + 3 * entries) << "one picture named 4,000 times";
    const std::uint64_t nestedWalk = walked(indexedJPEG(jpeg, nestedListings, nested));
    EXPECT_LE(nestedWalk, once + 3 * entries) << "4,000 pictures nested in comments";
}

// Each stream has a good signature and then breaks off or holds no picture. The source must still
// be made, and state less, instead of being null.
TEST(ImageSourceProperties, DamagedStreamsStateLess)
{
    // The APP0 segment claims 16 bytes but the data ends after its name, before any frame header
    // that could give a size.
    const auto cut = sourceOf(std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10));
    ASSERT_TRUE(cut);
    EXPECT_FALSE(cut->propertiesAtIndex0().contains("PixelWidth"));
    EXPECT_FALSE(cut->imageAtIndex0());

    // A complete GIF with nothing in it: 6 signature bytes, a 7-byte screen descriptor for 2 x 3
    // pixels and the closing semicolon. The screen size alone does not count as a frame.
    const auto gif = sourceOf(std::string("GIF89a\x02\0\x03\0\0\0\0;", 14));
    ASSERT_TRUE(gif);
    EXPECT_EQ(gif->count(), 0);

    // The type box alone, all 24 bytes of it, with no box that describes an item; the brand is
    // enough for a type but not for a picture.
    const auto heif = sourceOf(std::string("\0\0\0\x18"
                                           "ftypheic\0\0\0\0mif1heic",
                                           24));
    ASSERT_TRUE(heif);
    EXPECT_EQ(heif->count(), 0);
    EXPECT_FALSE(heif->imageAtIndex0());
}
