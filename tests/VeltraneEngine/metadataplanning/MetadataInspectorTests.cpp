// The metadata inventory: tag classification, the items made from the image
// source's facts and the container, provenance, thumbnails, and real files
// made with ImageMagick and exiftool.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <system_error>

#include <zlib.h>

#include "Platform/imageio/MetadataBudget.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/EngineErrorOf.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::string_literals;
using Category = MetadataCategory;

namespace {

// Prefix and name are optional because the inventory has to cope with tags lacking either one; the
// two remaining members stay empty, as these tests look at names only.
platform::MetadataTag tag(std::optional<std::string> prefix, std::optional<std::string> name)
{
    return platform::MetadataTag{std::move(prefix), std::move(name), std::nullopt, nullptr};
}

// The default source suits items made from tags; those found by walking the container must pass
// "container", since the source takes part in the comparison.
MetadataItem item(std::string name, Category category, std::string source = "tag")
{
    return MetadataItem{std::move(name), category, std::move(source)};
}

std::string le32(std::uint32_t v)
{
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}

} // namespace

TEST(MetadataClassification, FirstMatchingRuleWinsAndComparisonsAreExact)
{
    struct Case {
        const char* prefix;
        const char* name;
        Category category;
    };
    // The rows pin the order of the rules as well as their content. GPSDateStamp and GPSTimeStamp
    // must be taken as dates before the GPS prefix makes them locations. A name no other rule
    // claims falls back to captureSettings under exif, which is why gpsLatitude ends there, but to
    // unknown under tiff, dc or xmp.
    const std::vector<Case> cases = {
        {"tiff", "Orientation", Category::renderingCritical},
        {"Iptc4xmpExt", "DigitalSourceType", Category::aiDisclosure},
        {"aux", "SerialNumber", Category::deviceIdentity},
        {"exifEX", "ImageUniqueID", Category::deviceIdentity},
        {"tiff", "Make", Category::deviceModel},
        {"exif", "GPSLatitude", Category::location},
        {"exifEX", "GPSAnything", Category::location},
        {"exif", "GPSDateStamp", Category::dateTime},
        {"exif", "GPSTimeStamp", Category::dateTime},
        {"photoshop", "City", Category::location},
        {"tiff", "Artist", Category::authorshipRights},
        {"xmpRights", "Marked", Category::authorshipRights},
        {"plus", "Licensee", Category::authorshipRights},
        {"exif", "UserComment", Category::authorshipRights},
        {"dc", "subject", Category::descriptive},
        {"xmp", "Rating", Category::descriptive},
        {"exif", "MakerNote", Category::editingHistory},
        {"xmpMM", "InstanceID", Category::editingHistory},
        {"stEvt", "action", Category::editingHistory},
        {"tiff", "XResolution", Category::technical},
        {"exif", "PixelXDimension", Category::technical},
        {"aux", "ApproximateFocusDistance", Category::captureSettings},
        {"exif", "ExposureTime", Category::captureSettings},
        {"tiff", "HostComputer", Category::unknown},
        {"dc", "format", Category::technical},
        {"xmp", "Nickname", Category::unknown},
        // Case matters everywhere: prefixes, names and the GPS prefix of names.
        {"TIFF", "Orientation", Category::unknown},
        {"tiff", "orientation", Category::unknown},
        {"Exif", "GPSLatitude", Category::unknown},
        {"exif", "gpsLatitude", Category::captureSettings},
        {"dc", "Subject", Category::unknown},
    };
    for (const Case& c : cases)
        EXPECT_EQ(metadataInspector::classify(c.prefix, c.name), c.category) << c.prefix << ":" << c.name;

    struct Keyword {
        const char* keyword;
        Category category;
    };
    // Keywords of text chunks have their own table and match exactly too: Comment is descriptive
    // while comment is unknown. The empty keyword must give a category as well, because the
    // inventory lists text chunks that have none.
    for (const Keyword& k : std::vector<Keyword>{{"parameters", Category::generationParameters},
                                                 {"Dream", Category::generationParameters},
                                                 {"Author", Category::authorshipRights},
                                                 {"Comment", Category::descriptive},
                                                 {"Software", Category::editingHistory},
                                                 {"Creation Time", Category::dateTime},
                                                 {"comment", Category::unknown},
                                                 {"", Category::unknown}})
        EXPECT_EQ(metadataInspector::classifyKeyword(k.keyword), k.category) << k.keyword;
}

TEST(MetadataInventory, ItemsFromTheSourceFacts)
{
    metadataInspector::SourceFacts facts;
    // Three of these tags lack a prefix or a name, and each yields a warning instead of an item.
    // The iio tag is dropped with neither, and the repeated dc:title must come out once.
    facts.tags = {tag("exif", "DateTimeOriginal"),
                  tag(std::nullopt, "Lost"),
                  tag("iio", "Anything"),
                  tag("tiff", std::nullopt),
                  tag("tiff", "Orientation"),
                  tag("dc", "title"),
                  tag("dc", "title"),
                  tag("", std::nullopt),
                  tag("Iptc4xmpExt", "DigitalSourceType")};
    // None of the tags above is a location, so the GPS dictionary has to be reported by an item of
    // its own. The orientation flag adds nothing here, because the tag already gave
    // tiff:Orientation.
    facts.hasGPSDictionary = true;
    facts.hasMakerNoteDictionary = true;
    facts.hasOrientation = true;
    facts.hasEmbeddedICCProfile = true;
    const MetadataInspection inspection = metadataInspector::inventory({}, facts);
    // Sorted by the category's raw text, then by name; duplicates once.
    EXPECT_EQ(inspection.items, (std::vector<MetadataItem>{
                                    item("Iptc4xmpExt:DigitalSourceType", Category::aiDisclosure),
                                    item("exif:DateTimeOriginal", Category::dateTime),
                                    item("dc:title", Category::descriptive),
                                    item("GPS", Category::location),
                                    item("MakerNote", Category::makerNotes),
                                    item("ICC profile", Category::renderingCritical, "container"),
                                    item("tiff:Orientation", Category::renderingCritical),
                                }));
    // Unlike items, equal warnings are not merged: there is one for each unnamed tag.
    EXPECT_EQ(inspection.warnings, std::vector<std::string>(3, std::string(metadataInspector::unnamedTagWarning)));
    EXPECT_TRUE(inspection.provenance.empty());
    EXPECT_FALSE(inspection.hasThumbnail);

    // A location tag met first makes the GPS block's entry redundant.
    facts.tags = {tag("exif", "GPSLatitude")};
    // The GPS and orientation flags stay set for the next two checks. No orientation tag is left
    // in the list, so tiff:Orientation now comes from the flag alone, still with the source "tag".
    facts.hasMakerNoteDictionary = facts.hasEmbeddedICCProfile = false;
    EXPECT_EQ(metadataInspector::inventory({}, facts).items,
              (std::vector<MetadataItem>{item("exif:GPSLatitude", Category::location),
                                         item("tiff:Orientation", Category::renderingCritical)}));
    // A GPS date is no location.
    facts.tags = {tag("exif", "GPSDateStamp")};
    EXPECT_EQ(metadataInspector::inventory({}, facts).items,
              (std::vector<MetadataItem>{item("exif:GPSDateStamp", Category::dateTime), item("GPS", Category::location),
                                         item("tiff:Orientation", Category::renderingCritical)}));
    // With no bytes and default facts the result equals a default inspection, so nothing is
    // reported without a cause.
    EXPECT_EQ(metadataInspector::inventory({}, {}), MetadataInspection{});
}

TEST(MetadataInventory, ContainerRecordsAndProvenance)
{
    // The TIFF part follows the usual layout: IFD0 at 8 with one entry of 12 bytes, then the next
    // offset 26, where IFD1 begins with a count of one. That second directory is what marks a
    // thumbnail.
    const std::string exifWithThumbnail =
        "Exif\0\0II*\0"s + le32(8) + "\x01\0"s + std::string(12, '\0') + le32(26) + "\x01\0"s + std::string(16, '\0');
    struct Case {
        const char* name;
        std::string type;
        std::string bytes;
        std::vector<MetadataItem> items;
        std::vector<ProvenanceReport> provenance;
        bool thumbnail = false;
    };
    // Both the container's wording and the byte count are compared, so each expected report must
    // give the size its own walker knows.
    const auto c2pa = [](const char* container, std::int64_t bytes) {
        return ProvenanceReport{ProvenanceReport::Kind::c2pa, container, bytes,
                                std::string(metadataInspector::c2paStatement)};
    };
    // Of the three APP11 segments only the first counts. Its body has 2 + 4 + 4 = 10 bytes, and
    // the reported 12 adds the two bytes of the length field. The second has other text where c2pa
    // is expected, and in the third c2pa follows JP at once, without the four bytes between. The
    // two comments before the scan merge into one item.
    const std::string jpeg = "\xFF\xD8"s + jpegSegment(0xFE, "a") + jpegSegment(0xFE, "b") +
                             jpegSegment(0xEB, "JP\0\0\0\0c2pa"s) + jpegSegment(0xEB, "JP\0\0\0\0xxxx"s) +
                             jpegSegment(0xEB, "JPc2pa") + jpegSegment(0xE1, exifWithThumbnail) +
                             jpegSegment(0xDA, "") + jpegSegment(0xFE, "after the scan");
    // In the PNG the repeated parameters chunk merges into one item, the text chunk without a zero
    // byte is listed with an empty keyword, and the XMP packet's iTXt gives no container item.
    // Each caBX chunk has a report with its data length. The WebP walker returns types without
    // sizes, so its two C2PA chunks share one report of 0 bytes.
    const std::vector<Case> cases = {
        {"PNG",
         "public.png",
         minimalPNG(2, 2,
                    pngChunk("tEXt", "parameters\0steps: 20"s) + pngChunk("zTXt", "Comment\0\0x"s) +
                        pngChunk("iTXt", "XML:com.adobe.xmp\0\0\0\0\0<x/>"s) + pngChunk("tEXt", "no keyword") +
                        pngChunk("tEXt", "parameters\0again"s) + pngChunk("tIME", "1234567") +
                        pngChunk("caBX", std::string(10, 'j')) + pngChunk("caBX", std::string(3, 'j'))),
         {item("PNG tIME", Category::dateTime, "container"),
          item("PNG zTXt \"Comment\"", Category::descriptive, "container"),
          item("PNG tEXt \"parameters\"", Category::generationParameters, "container"),
          item("PNG tEXt \"\"", Category::unknown, "container")},
         {c2pa("PNG caBX chunk", 10), c2pa("PNG caBX chunk", 3)}},
        {"JPEG",
         "public.jpeg",
         jpeg,
         {item("JPEG comment", Category::descriptive, "container")},
         {c2pa("JPEG APP11 JUMBF", 12)},
         true},
        {"WebP",
         "org.webmproject.webp",
         webpContainer(webpChunk("C2PA", "manifest") + webpChunk("C2PA", "another")),
         {},
         {c2pa("WebP C2PA chunk", 0)}},
        // Walkers run by the source's type, not by the bytes.
        {"JPEG bytes of another type", "public.tiff", jpeg, {}, {}},
        {"no type", "", jpeg, {}, {}},
    };
    for (const Case& c : cases) {
        metadataInspector::SourceFacts facts;
        // An empty string in a row stands for facts without a type identifier, so the optional is
        // left unset rather than set to empty text.
        if (!c.type.empty())
            facts.typeIdentifier = c.type;
        const MetadataInspection inspection = metadataInspector::inventory(asSpan(c.bytes), facts);
        EXPECT_EQ(inspection.items, c.items) << c.name;
        EXPECT_EQ(inspection.provenance, c.provenance) << c.name;
        EXPECT_EQ(inspection.hasThumbnail, c.thumbnail) << c.name;
    }
}

TEST(MetadataInspection, UnreadableBytesAndFiles)
{
    // Catching by hand allows the whole error to be compared, category and message; EXPECT_THROW
    // would check the type only. Without FAIL a call that returned normally would pass unnoticed.
    try {
        (void)metadataInspector::readMetadata(asSpan("not an image at all"));
        FAIL() << "no error";
    } catch (const EngineError& error) {
        EXPECT_EQ(error,
                  EngineError(EngineError::Category::invalidInput, "The file is not an image Veltrane can read."));
    }
    EXPECT_THROW((void)metadataInspector::inspect(std::span<const std::uint8_t>{}), EngineError);
    TemporaryDirectory dir;
    // A missing file has its own message, so it can be told from a file that exists but is no
    // image.
    EXPECT_EQ(engineErrorOf([&] { (void)metadataInspector::inspect(dir / "missing.jpg"); }),
              EngineError(EngineError::Category::invalidInput, "Source file does not exist."));
    // A recognised stream with nothing readable behind its signature is an empty inventory.
    writeFile(dir / "bare.png", pngSignature());
    // Equality with a default inspection also rules out warnings: eight signature bytes are enough
    // to be recognised, and the absence of chunks is not reported as unreadable metadata.
    EXPECT_EQ(metadataInspector::inspect(dir / "bare.png"), MetadataInspection{});
}

TEST(MetadataInspection, ABrokenTextChunkHidesNoXMP)
{
    // The packet states a single property, dc:title, so finding that one item later proves that
    // the packet was read.
    const std::string packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title><rdf:Alt>"
        "<rdf:li xml:lang=\"x-default\">Harbour</rdf:li></rdf:Alt></dc:title></rdf:Description></rdf:RDF>"
        "</x:xmpmeta>";
    // compressBound gives the largest size zlib may need. compress2 takes that capacity in
    // compressedSize and overwrites it with the bytes really used.
    std::string compressed(compressBound(static_cast<uLong>(packet.size())), '\0');
    uLongf compressedSize = static_cast<uLongf>(compressed.size());
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressedSize,
                        reinterpret_cast<const Bytef*>(packet.data()), static_cast<uLong>(packet.size()), 9),
              Z_OK);
    // Without this cut the unused rest of the buffer would follow the zlib stream into the chunk.
    compressed.resize(compressedSize);
    // A text chunk needs a zero byte between keyword and text; this one has none, so it is
    // malformed though its frame is that of any other chunk.
    const std::string brokenText = pngChunk("tEXt", "no zero byte");
    struct Case {
        const char* name;
        std::string chunks;
        bool title;
        bool unreadable;
    };
    // After the iTXt keyword come its zero byte, the compression flag, the method, and two empty
    // strings that are one zero each. The plain packet therefore follows five zeros, and the
    // compressed one has 1 as its flag. Only the last row warns: its zlib stream is cut to 20
    // bytes, so a packet is present but cannot be read. The broken text chunk alone causes no
    // warning.
    const Case cases[] = {
        {"packet alone", pngChunk("iTXt", "XML:com.adobe.xmp\0\0\0\0\0"s + packet), true, false},
        {"packet after a broken text chunk", brokenText + pngChunk("iTXt", "XML:com.adobe.xmp\0\0\0\0\0"s + packet),
         true, false},
        {"compressed packet before a broken text chunk",
         pngChunk("iTXt", "XML:com.adobe.xmp\0\x01\0\0\0"s + compressed) + brokenText, true, false},
        {"no packet, a broken text chunk", brokenText, false, false},
        {"damaged packet, a broken text chunk",
         brokenText + pngChunk("iTXt", "XML:com.adobe.xmp\0\x01\0\0\0"s + compressed.substr(0, 20)), false, true},
    };
    for (const Case& c : cases) {
        const std::string png = minimalPNG(2, 2, c.chunks);
        const MetadataInspection inspection = metadataInspector::readMetadata(asSpan(png));
        const bool title = std::find(inspection.items.begin(), inspection.items.end(),
                                     item("dc:title", Category::descriptive)) != inspection.items.end();
        EXPECT_EQ(title, c.title) << c.name;
        // The whole list is compared, so an extra warning fails as surely as a missing one.
        EXPECT_EQ(inspection.warnings,
                  c.unreadable ? std::vector<std::string>{std::string(metadataInspector::unreadableMetadataWarning)}
                               : std::vector<std::string>{})
            << c.name;
    }
}

TEST(MetadataInspection, CameraJPEGMadeWithExiftool)
{
    // The fixture depends on two outside programs; where either is absent the test is skipped, not
    // failed.
    if (!toolAvailable("convert") || !toolAvailable("exiftool"))
        GTEST_SKIP() << "ImageMagick and exiftool make the fixture";
    TemporaryDirectory dir;
    const auto thumb = makeImage(dir / "thumb.jpg", "-size 16x12 gradient:red-blue");
    const auto photo = makeImage(dir / "photo.jpg", "-size 64x48 gradient:green-yellow");
    // With -n exiftool takes values as raw numbers, so Orientation=1 is the stored code. The
    // argument with <= loads the thumbnail from a file and is quoted to keep the shell from
    // treating the sign as a redirection. The two keywords belong to one tag and are expected as
    // the single item dc:subject.
    ASSERT_TRUE(
        runTool("exiftool -q -overwrite_original -n -Make=Maker -Model=Camera "
                "-DateTimeOriginal='2024:01:02 03:04:05' -ExposureTime=0.01 -GPSLatitude=48.2 "
                "-GPSLatitudeRef=N -GPSDateStamp=2024:01:02 -GPSTimeStamp=10:11:12 -Orientation=1 -Artist=Someone "
                "-Keywords=one -Keywords=two -Comment='a comment' -XMP-dc:Title=Title "
                "-XMP-iptcExt:DigitalSourceType=http://cv.iptc.org/newscodes/digitalsourcetype/"
                "trainedAlgorithmicMedia '-ThumbnailImage<=" +
                thumb.string() + "' " + photo.string()));
    const MetadataInspection inspection = metadataInspector::inspect(photo);
    // The comparison covers name, category and source, so a right name with a wrong category
    // counts as absent.
    const auto has = [&](const MetadataItem& wanted) {
        return std::find(inspection.items.begin(), inspection.items.end(), wanted) != inspection.items.end();
    };
    // The EXIF original date is named as EXIF, the GPS date and time each as its own tag.
    for (const MetadataItem& wanted :
         {item("tiff:Make", Category::deviceModel), item("exif:DateTimeOriginal", Category::dateTime),
          item("exif:GPSDateStamp", Category::dateTime), item("tiff:Artist", Category::authorshipRights),
          item("exif:ExposureTime", Category::captureSettings), item("exif:GPSLatitude", Category::location),
          item("exif:GPSTimeStamp", Category::dateTime), item("dc:subject", Category::descriptive),
          item("dc:title", Category::descriptive), item("Iptc4xmpExt:DigitalSourceType", Category::aiDisclosure),
          item("tiff:Orientation", Category::renderingCritical),
          item("JPEG comment", Category::descriptive, "container")})
        EXPECT_TRUE(has(wanted)) << wanted.name;
    // The latitude tag is a location already, which makes the general GPS item redundant. The GPS
    // date and time tags would not have replaced it, as they are classed as dates.
    EXPECT_FALSE(has(item("GPS", Category::location)));
    EXPECT_TRUE(inspection.hasThumbnail);
    EXPECT_TRUE(inspection.warnings.empty());
    // The order is by the category's raw text and then by name, not by the enumerators' positions;
    // the comparator has to build the same pair as the inventory's sort.
    EXPECT_TRUE(std::is_sorted(inspection.items.begin(), inspection.items.end(), [](const auto& a, const auto& b) {
        return std::pair(rawValue(a.category), a.name) < std::pair(rawValue(b.category), b.name);
    }));
    EXPECT_EQ(MetadataInspection::fromJson(inspection.toJson()), inspection);
}

// Each EXIF tag is named by its own XMP form, never by another container's
// (the original date is not photoshop:DateCreated, the artist not dc:creator),
// in a JPEG's APP1 segment and a PNG's eXIf chunk alike; the tags exiv2's own
// conversion leaves out (the lens, the serials, the time zone, the GPS date) are
// named too. A tag the XMP packet states as well keeps the packet's own name.
TEST(MetadataInspection, EachEXIFTagIsNamedAsEXIF)
{
    if (!toolAvailable("convert") || !toolAvailable("exiftool"))
        GTEST_SKIP() << "ImageMagick and exiftool make the fixtures";
    struct Case {
        const char* written; // as exiftool writes it
        const char* name;
        Category category;
    };
    // Some rows write a companion value along with the tag they look for, such as the subseconds
    // or the latitude's reference, and those companions must not become items. The serial number
    // is written to the ExifIFD group by name, so that it is the EXIF tag that is tested. The last
    // row is the only one in XMP: it must keep its photoshop name beside the EXIF dates.
    const Case cases[] = {
        {"-Make=Maker", "tiff:Make", Category::deviceModel},
        {"-Software=Firmware", "tiff:Software", Category::editingHistory},
        {"-Artist=Someone", "tiff:Artist", Category::authorshipRights},
        {"-Copyright=Rights", "tiff:Copyright", Category::authorshipRights},
        {"-ImageDescription=Harbour", "tiff:ImageDescription", Category::descriptive},
        {"-ModifyDate='2024:05:07 10:11:12'", "tiff:DateTime", Category::dateTime},
        {"-DateTimeOriginal='2024:05:06 07:08:09' -SubSecTimeOriginal=123", "exif:DateTimeOriginal",
         Category::dateTime},
        {"-CreateDate='2024:05:06 07:08:09'", "exif:DateTimeDigitized", Category::dateTime},
        {"-OffsetTimeOriginal=+02:00", "exif:OffsetTimeOriginal", Category::dateTime},
        {"-GPSTimeStamp=12:34:56", "exif:GPSTimeStamp", Category::dateTime},
        {"-GPSDateStamp=2024:05:06", "exif:GPSDateStamp", Category::dateTime},
        {"-GPSLatitude=48.85 -GPSLatitudeRef=N", "exif:GPSLatitude", Category::location},
        {"-GPSAltitude=35 -GPSAltitudeRef=0", "exif:GPSAltitude", Category::location},
        {"-ExposureTime=0.01", "exif:ExposureTime", Category::captureSettings},
        {"-UserComment=Hello", "exif:UserComment", Category::authorshipRights},
        {"-ImageUniqueID=0123456789abcdef", "exif:ImageUniqueID", Category::deviceIdentity},
        {"-LensMake=LensMaker", "exifEX:LensMake", Category::deviceModel},
        {"-LensModel=Zoom", "exifEX:LensModel", Category::deviceModel},
        {"-LensInfo='24 70 2.8 2.8'", "exifEX:LensSpecification", Category::deviceModel},
        {"-ExifIFD:SerialNumber=4711", "exifEX:BodySerialNumber", Category::deviceIdentity},
        {"-OwnerName=Owner", "exifEX:CameraOwnerName", Category::deviceIdentity},
        {"-XMP-photoshop:DateCreated=2020:01:01", "photoshop:DateCreated", Category::dateTime},
    };
    TemporaryDirectory dir;
    std::string arguments;
    // All rows go into one command, so each file carries every tag at once. A name taken from the
    // wrong container would then show up among the others.
    for (const Case& c : cases)
        arguments += std::string(" ") + c.written;
    for (const char* file : {"exif.jpg", "exif.png"}) {
        // The -strip option removes what ImageMagick would record itself, leaving exiftool as the
        // source of the tags.
        const auto path = makeImage(dir / file, "-size 16x12 xc:gray -strip");
        ASSERT_TRUE(runTool("exiftool -q -overwrite_original" + arguments + " " + path.string()));
        const MetadataInspection inspection = metadataInspector::inspect(path);
        // Lookup is by name alone, so a tag found under a wrong category is reported as such below
        // and not as missing.
        const auto named = [&](const std::string& name) {
            return std::find_if(inspection.items.begin(), inspection.items.end(),
                                [&](const MetadataItem& i) { return i.name == name; });
        };
        for (const Case& c : cases) {
            const auto found = named(c.name);
            // ASSERT is needed here because the next check dereferences the iterator, which must
            // not be the end.
            ASSERT_NE(found, inspection.items.end()) << file << ": " << c.name;
            EXPECT_EQ(found->category, c.category) << file << ": " << c.name;
        }
        // Five of these are the names other containers use for the values written above, such as
        // dc:creator for the artist or xmp:CreateDate for the digitised date. The last two are the
        // companions, which may not be listed on their own.
        for (const char* otherContainers : {"dc:creator", "dc:rights", "dc:description", "xmp:CreateDate",
                                            "xmp:ModifyDate", "exif:SubSecTimeOriginal", "exif:GPSLatitudeRef"})
            EXPECT_EQ(named(otherContainers), inspection.items.end()) << file << ": " << otherContainers;
    }
}

TEST(MetadataInspection, JsonNeedsEveryKey)
{
    // Every member is filled, so the round trip below cannot succeed by falling back to defaults.
    const MetadataInspection inspection{{item("exif:GPSLatitude", Category::location)},
                                        {ProvenanceReport{ProvenanceReport::Kind::c2pa, "PNG caBX chunk", 10,
                                                          std::string(metadataInspector::c2paStatement)}},
                                        true,
                                        {std::string(metadataInspector::unnamedTagWarning)}};
    const Json written = inspection.toJson();
    // The statement is spelled out here although the value above uses the constant, so a change to
    // its wording fails this check.
    EXPECT_EQ(written["provenance"][0], Json::parse(R"({"kind": "c2pa", "container": "PNG caBX chunk", "bytes": 10,
        "statement": "Content Credentials (C2PA) are present. Veltrane does not validate their signature. Any change to the image invalidates them, and Veltrane outputs do not carry them."})"));
    EXPECT_EQ(MetadataInspection::fromJson(written), inspection);
    // No key is optional, not even those with an obvious default such as hasThumbnail. Each pass
    // erases one key from a fresh copy, so the error can only be due to that key.
    for (const char* key : {"items", "provenance", "hasThumbnail", "warnings"}) {
        Json changed = written;
        changed.erase(key);
        EXPECT_THROW(MetadataInspection::fromJson(changed), JsonDecodingError) << key;
    }
    for (const char* key : {"kind", "container", "bytes", "statement"}) {
        Json changed = written;
        changed["provenance"][0].erase(key);
        EXPECT_THROW(MetadataInspection::fromJson(changed), JsonDecodingError) << key;
    }
    // The kind is a closed set when read: a present key holding an unknown name is refused like a
    // missing one.
    Json otherKind = written;
    otherKind["provenance"][0]["kind"] = "jumbf";
    EXPECT_THROW(MetadataInspection::fromJson(otherKind), JsonDecodingError);
}

namespace {

// The packet is kept in three pieces so that xmpPacket can put padding between the body and the
// trailer, where XMP writers leave room for edits in place. The head opens two elements, which the
// tail closes in reverse order.
constexpr std::string_view packetHead =
    "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
    "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">";
constexpr std::string_view packetTail = "</rdf:RDF></x:xmpmeta>";
constexpr std::string_view packetTrailer = "<?xpacket end=\"w\"?>";

std::string xmpPacket(std::string_view descriptions, std::string_view padding = "")
{
    return std::string(packetHead) + std::string(descriptions) + std::string(packetTail) + std::string(padding) +
           std::string(packetTrailer);
}

// The source's bytes with the packet where its format keeps it; a JPEG's in
// extended XMP when one segment cannot hold it, as Adobe's writers put it.
std::string withPacket(std::string_view format, const std::string& packet)
{
    const std::filesystem::path fixtures(VELTRANE_TEST_FIXTURES);
    if (format == "PNG")
        return minimalPNG(8, 8, pngChunk("iTXt", "XML:com.adobe.xmp\0\0\0\0\0"s + packet));
    // The first 12 bytes of the fixture are its RIFF header with size and form type. They are cut
    // off because webpContainer wraps the chunks, now one more, in a header of its own.
    if (format == "WebP")
        return webpContainer(readFile(fixtures / "decode/lossless.webp").substr(12) + webpChunk("XMP ", packet));
    const std::string jpeg = readFile(fixtures / "decode/rgb.jpg");
    // The zero byte belongs to the identifier, which makes it 29 bytes long. A segment's length
    // field holds at most 65535 and counts its own two bytes, so a packet of up to 65504 bytes
    // goes into a single segment.
    const std::string standard = "http://ns.adobe.com/xap/1.0/\0"s;
    if (packet.size() + standard.size() + 2 <= 65535)
        return withSegmentAfterStart(jpeg, jpegSegment(0xE1, standard + packet));
    // The 32 characters tie the short main packet to the extension pieces: the same text must
    // appear in HasExtendedXMP and in each piece.
    const std::string digest = "0123456789ABCDEF0123456789ABCDEF";
    std::string segments = jpegSegment(
        0xE1, standard + xmpPacket("<rdf:Description rdf:about=\"\" xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\" "
                                   "xmpNote:HasExtendedXMP=\"" +
                                   digest + "\"/>"));
    const auto be32 = [](std::size_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    };
    // Each piece adds 35 bytes of identifier, 32 of digest, 8 for size and offset, and 2 of
    // length. With 65000 bytes of packet that makes 65077, within the limit of 65535.
    constexpr std::size_t part = 65000;
    // Every piece repeats the full packet size and states its own offset, so a reader can put the
    // pieces in place. For the last one substr returns just the bytes that remain.
    for (std::size_t offset = 0; offset < packet.size(); offset += part)
        segments += jpegSegment(0xE1, "http://ns.adobe.com/xmp/extension/\0"s + digest + be32(packet.size()) +
                                          be32(offset) + packet.substr(offset, part));
    return withSegmentAfterStart(jpeg, segments);
}

} // namespace

// A packet the toolkit would take minutes to parse (many properties of one
// node, or many behind a comment that a counter ending it at its first '>'
// would read as an open quoted value) is left out unparsed, as metadata that
// could not be read; one padded with megabytes of whitespace, or of as many
// ordinary nodes as the budget allows, is read. Each within a few seconds.
TEST(MetadataInspection, AnXMPPacketIsReadOrLeftOutInBoundedTime)
{
    // Numbered names keep all the attributes distinct, as XML forbids repeating one on the same
    // element.
    std::string attributes;
    for (int i = 0; i < 60000; ++i)
        attributes += " ns:p" + std::to_string(i) + "=\"v\"";
    std::string elements;
    for (int i = 0; i < 120000; ++i)
        elements += "<ns:p" + std::to_string(i) + ">v</ns:p" + std::to_string(i) + ">";
    // x:xmpmeta, rdf:RDF, rdf:Description, dc:subject and rdf:Bag with their
    // four attributes, and the items: the budget's nodes less one.
    constexpr int items = 65535 - 9;
    // Five elements and four attributes, namespace declarations included, make nine nodes; the
    // remaining 65526 are list items, each counted as one.
    std::string bag;
    for (int i = 0; i < items; ++i)
        bag += "<rdf:li>k" + std::to_string(i) + "</rdf:li>";
    // The start tag is left open on purpose: one shape goes on with attributes, the other closes
    // it and adds child elements.
    const std::string ns = "<rdf:Description rdf:about=\"\" xmlns:ns=\"http://example.com/ns/\"";
    struct Shape {
        const char* name;
        std::string packet;
        // The tag read, or none where the packet is left out.
        std::optional<std::string> tag;
    };
    // In the second shape, a counter that left the comment at its first > would meet the quotation
    // mark as the start of a value. The elements contain no quotation mark, so that value would
    // run on to the trailer and hide all 120,000 of them. The padded shape holds 20,971,520 spaces
    // but just one property.
    const Shape shapes[] = {
        {"60,000 sibling attributes", xmpPacket(ns + attributes + "/>"), std::nullopt},
        {"120,000 properties behind a comment", xmpPacket(ns + "><!-- > <x \" -->" + elements + "</rdf:Description>"),
         std::nullopt},
        {"20 MB of padding",
         xmpPacket("<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"image/png\"/>",
                   std::string(20 << 20, ' ')),
         "dc:format"},
        {"the budget's nodes",
         xmpPacket("<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:subject><rdf:Bag>" +
                   bag + "</rdf:Bag></dc:subject></rdf:Description>"),
         "dc:subject"},
    };
    // The fourth shape only tests the edge if its count is exact, so the count is asserted before
    // any timing. The index 3 has to follow if the shapes are reordered.
    ASSERT_EQ(platform::metadataBudget::xmpNodes(asSpan(shapes[3].packet)), 65535u);
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers slow the parse of the budget's honest nodes severalfold.
    constexpr auto bound = std::chrono::seconds(10);
#else
    constexpr auto bound = std::chrono::seconds(3);
#endif
    for (const Shape& shape : shapes)
        for (const std::string_view format : {"PNG", "WebP", "JPEG"}) {
            SCOPED_TRACE(std::string(shape.name) + " in " + std::string(format));
            const std::string bytes = withPacket(format, shape.packet);
            // The clock starts after the file bytes are built, so only readMetadata is measured;
            // steady_clock is not moved by changes to the system time.
            const auto start = std::chrono::steady_clock::now();
            const MetadataInspection inspection = metadataInspector::readMetadata(asSpan(bytes));
            EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
            // The test of shape.tag comes first, so the lambda never dereferences an empty
            // optional. For a packet left out, read is false and must match the missing tag.
            const bool read = shape.tag && std::any_of(inspection.items.begin(), inspection.items.end(),
                                                       [&](const MetadataItem& i) { return i.name == *shape.tag; });
            EXPECT_EQ(read, shape.tag.has_value());
            // Leaving a packet out must be reported exactly once, and reading one must give no
            // warning, whichever container holds it.
            EXPECT_EQ(inspection.warnings,
                      shape.tag ? std::vector<std::string>{}
                                : std::vector<std::string>{std::string(metadataInspector::unreadableMetadataWarning)});
        }
}

// Whitespace beyond the budget's bytes before a packet's header, between its
// body and its trailer, or after the trailer, is padding: set aside, never
// counted, and the packet read, in every container.
TEST(MetadataInspection, PaddingBeforeAPacketsHeaderIsSetAsideAsAfterItsTrailer)
{
    // Besides 3,145,728 spaces the padding ends in a line feed, a tab and a carriage return, so
    // that all four kinds of XML white space occur.
    const std::string padding = std::string(3 << 20, ' ') + "\n\t\r\n";
    // If the padding fitted in the budget, a reader that counted it would pass as well and the
    // test would show nothing.
    ASSERT_GT(padding.size(), platform::metadataBudget::largestXMPBytes);
    const std::string description =
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"image/png\"/>";
    const struct {
        const char* where;
        std::string packet;
    } shapes[] = {
        {"before the header", padding + xmpPacket(description)},
        {"before the trailer", xmpPacket(description, padding)},
        {"after the trailer", xmpPacket(description) + padding},
        {"on both sides", padding + xmpPacket(description, padding) + padding},
    };
    for (const auto& shape : shapes)
        for (const std::string_view format : {"PNG", "WebP", "JPEG"}) {
            SCOPED_TRACE(std::string(shape.where) + " in " + std::string(format));
            // The temporary string lives until the end of this full expression, which covers the
            // call that reads through the span.
            const MetadataInspection inspection = metadataInspector::readMetadata(asSpan(withPacket(format, shape.packet)));
            EXPECT_TRUE(std::any_of(inspection.items.begin(), inspection.items.end(),
                                    [](const MetadataItem& i) { return i.name == "dc:format"; }));
            EXPECT_EQ(inspection.warnings, std::vector<std::string>{});
        }
}

// A TIFF whose packet is beyond the budget and whose later entry's value covers
// the directory and the packet: the copy the metadata library reads keeps the
// packet's entry empty, so the packet is never parsed.
TEST(MetadataInspection, ATIFFsPacketBeyondTheBudgetStaysUnreadUnderALaterValue)
{
    // The 30,000 attributes are there to exceed the budget; the assertion below makes sure they
    // do, since a smaller packet would be read and give no warning.
    std::string attributes;
    for (int i = 0; i < 30000; ++i)
        attributes += " ns:p" + std::to_string(i) + "=\"v\"";
    const std::string packet = xmpPacket(
        "<rdf:Description rdf:about=\"\" xmlns:ns=\"http://example.com/ns/\"" + attributes + "/>");
    ASSERT_TRUE(platform::metadataBudget::xmpTooLarge(packet));
    // This count must equal the number of rows below, because the offset of the data behind the
    // directory is computed from it.
    constexpr std::uint32_t entries = 10;
    const std::uint32_t data = tiffDataOffset(entries);
    // The data starts with the only pixel and a zero byte, hence the step of two to the packet.
    const std::uint32_t pixel = data, packetAt = data + 2;
    const std::uint32_t size = packetAt + static_cast<std::uint32_t>(packet.size());
    // Rows are tag, type, count and value, in ascending order of tags as TIFF requires. They
    // describe a one-pixel grey image of 8 bits, and tag 700 holds the packet. The last row claims
    // the whole file from offset 0, so its value overlaps the directory and the packet; copying it
    // back unchanged could restore the packet's entry after it was emptied.
    const std::string tiff = tiffStructure({{256, 3, 1, 1},
                                            {257, 3, 1, 1},
                                            {258, 3, 1, 8},
                                            {259, 3, 1, 1},
                                            {262, 3, 1, 1},
                                            {273, 4, 1, pixel},
                                            {277, 3, 1, 1},
                                            {279, 4, 1, 1},
                                            {700, 7, static_cast<std::uint32_t>(packet.size()), packetAt},
                                            // A private tag's value: the whole file.
                                            {65000, 7, size, 0}},
                                           "\x80\0"s + packet);
    // The offsets and the last row's size were worked out before the file was built, and this
    // confirms that they fit it.
    ASSERT_EQ(tiff.size(), size);
    const auto start = std::chrono::steady_clock::now();
    const MetadataInspection inspection = metadataInspector::readMetadata(asSpan(tiff));
    // A packet that reached the parser would show in the elapsed time even if its properties were
    // dropped later, so the bound checks more than the items do.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(800));
    EXPECT_EQ(inspection.warnings, std::vector<std::string>{std::string(metadataInspector::unreadableMetadataWarning)});
    // Any name with the ns prefix could only have come from the packet, so one such item would
    // prove that it was parsed.
    EXPECT_FALSE(std::any_of(inspection.items.begin(), inspection.items.end(),
                             [](const MetadataItem& i) { return i.name.starts_with("ns:"); }));
}
