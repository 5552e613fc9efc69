// Metadata plans of the four policies, the XMP packet copied from the source,
// and the verification of written outputs against a plan.

#include <gtest/gtest.h>

#include <set>

#include "Platform/imageio/ImageDestination.h"
#include "Platform/imageio/ImageSource.h"
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"
#include "VeltraneEngine/metadataplanning/MetadataPlanner.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::testing;
using namespace std::string_literals;
using Category = MetadataCategory;

namespace {

// Builds an entry whose source defaults to "tag"; entries that stand for a block of the container
// pass "container". The entry's picture number stays unset.
MetadataItem item(std::string name, Category category, std::string source = "tag")
{
    return MetadataItem{std::move(name), category, std::move(source)};
}

// Reduces the entries to a set, so order and repeats drop out and a comparison with packetNames
// below is about membership alone.
std::set<std::string> namesOf(const std::vector<MetadataItem>& items)
{
    std::set<std::string> names;
    for (const MetadataItem& i : items)
        names.insert(i.name);
    return names;
}

// Parses the packet back and spells its tags "prefix:name", the form plan entries use, so the two
// sets compare directly. A tag without a prefix becomes ":name", which fails the comparison
// instead of reading an empty optional.
std::set<std::string> packetNames(const std::vector<std::uint8_t>& packet)
{
    std::set<std::string> names;
    for (const auto& tag : platform::ImageSource::metadataTagsOfPacket(packet))
        names.insert(tag.prefix.value_or("") + ":" + tag.name.value_or(""));
    return names;
}

// A camera-like JPEG: EXIF with GPS and a thumbnail, IPTC, XMP with a
// structure, a language alternative and a bag, and a comment.
std::filesystem::path cameraJPEG(const TemporaryDirectory& dir)
{
    const auto thumb = makeImage(dir / "thumb.jpg", "-size 16x12 gradient:red-blue");
    const auto photo = makeImage(dir / "photo.jpg", "-size 64x48 gradient:green-yellow");
    // "-n" makes exiftool take values as raw numbers, so -Orientation=6 stores 6, and "<=" loads
    // the thumbnail from a file. The check is EXPECT_TRUE because a function that returns a value
    // cannot use ASSERT_TRUE.
    EXPECT_TRUE(runTool(
        "exiftool -q -overwrite_original -n -Make=Maker -Model=Camera -DateTimeOriginal='2024:01:02 03:04:05' "
        "-ExposureTime=0.01 -FNumber=2.8 -GPSLatitude=48.2 -GPSLatitudeRef=N -GPSLongitude=16.3 -GPSLongitudeRef=E "
        "-Orientation=6 -Artist=Someone -Copyright='(c) Someone' -Software=Editor -Keywords=one -Keywords=two "
        "-City=Vienna -Comment='a comment' '-XMP-dc:Title=A title' '-XMP-dc:Description=About it' "
        "-XMP-xmp:Rating=4 -XMP-iptcExt:LocationCreatedCity=Vienna -XMP-xmpMM:InstanceID=xmp.iid:1 "
        "-XMP-iptcExt:DigitalSourceType=http://cv.iptc.org/newscodes/digitalsourcetype/digitalCapture "
        "'-ThumbnailImage<=" +
        thumb.string() + "' " + photo.string()));
    return photo;
}

} // namespace

// Feeds one hand-built inspection to the planner under the four policies and compares the three
// lists by name and order, so a change in how an entry is sorted, or in where it is appended,
// shows up here.
TEST(MetadataPlan, EachPolicyKeepsRemovesOrCannotCarry)
{
    // The thumbnail is not an item here: the true flag makes the planner add it. The ICC profile,
    // tiff:Orientation and exif:PixelXDimension are given as input yet appear in none of the
    // expected lists, since rendering-critical and technical entries are not reported as kept,
    // removed or not carried.
    const MetadataInspection inspection{
        {
            item("Iptc4xmpExt:DigitalSourceType", Category::aiDisclosure),
            item("dc:creator", Category::authorshipRights),
            item("exif:FNumber", Category::captureSettings),
            item("exif:DateTimeOriginal", Category::dateTime),
            item("JPEG comment", Category::descriptive, "container"),
            item("dc:title", Category::descriptive),
            item("aux:SerialNumber", Category::deviceIdentity),
            item("tiff:Model", Category::deviceModel),
            item("exif:MakerNote", Category::editingHistory),
            item("PNG tEXt \"parameters\"", Category::generationParameters, "container"),
            item("GPS", Category::location),
            item("MakerNote", Category::makerNotes),
            item("ICC profile", Category::renderingCritical, "container"),
            item("tiff:Orientation", Category::renderingCritical),
            item("exif:PixelXDimension", Category::technical),
            item("tiff:HostComputer", Category::unknown),
        },
        {ProvenanceReport{ProvenanceReport::Kind::c2pa, "PNG caBX chunk", 10, "statement"},
         ProvenanceReport{ProvenanceReport::Kind::c2pa, "JPEG APP11 JUMBF", 12, "statement"}},
        true,
        {}};
    struct Case {
        MetadataPolicy policy;
        std::vector<std::string> kept, removed, notCarried;
    };
    // One name per provenance report, made from the report's place in the file. They are expected
    // in the order of the reports, at the end of notCarried whatever the policy.
    const std::vector<std::string> manifests = {"C2PA manifest (PNG caBX chunk)", "C2PA manifest (JPEG APP11 JUMBF)"};
    const auto with = [](std::vector<std::string> names, const std::vector<std::string>& more) {
        names.insert(names.end(), more.begin(), more.end());
        return names;
    };
    // Two questions decide the list: does the policy carry the category, and can the plan's packet
    // hold the entry. dc:title and the JPEG comment are both descriptive, so clean removes both;
    // privacy carries that category, so dc:title is kept, while the comment, which is no tag,
    // lands in notCarried. In the same way three policies remove GPS and preserve reports it as
    // not carried.
    const std::vector<Case> cases = {
        {MetadataPolicy::clean,
         {"Iptc4xmpExt:DigitalSourceType"},
         {"dc:creator", "exif:FNumber", "exif:DateTimeOriginal", "JPEG comment", "dc:title", "aux:SerialNumber",
          "tiff:Model", "exif:MakerNote", "PNG tEXt \"parameters\"", "GPS", "MakerNote", "tiff:HostComputer",
          "Embedded thumbnail"},
         manifests},
        {MetadataPolicy::privacy,
         {"Iptc4xmpExt:DigitalSourceType", "dc:creator", "dc:title"},
         {"exif:FNumber", "exif:DateTimeOriginal", "aux:SerialNumber", "tiff:Model", "exif:MakerNote",
          "PNG tEXt \"parameters\"", "GPS", "MakerNote", "tiff:HostComputer", "Embedded thumbnail"},
         with({"JPEG comment"}, manifests)},
        {MetadataPolicy::professional,
         {"Iptc4xmpExt:DigitalSourceType", "dc:creator", "exif:FNumber", "exif:DateTimeOriginal", "dc:title",
          "tiff:Model"},
         {"aux:SerialNumber", "exif:MakerNote", "PNG tEXt \"parameters\"", "GPS", "MakerNote", "tiff:HostComputer",
          "Embedded thumbnail"},
         with({"JPEG comment"}, manifests)},
        {MetadataPolicy::preserve,
         {"Iptc4xmpExt:DigitalSourceType", "dc:creator", "exif:FNumber", "exif:DateTimeOriginal", "dc:title",
          "aux:SerialNumber", "tiff:Model", "exif:MakerNote", "tiff:HostComputer"},
         {"Embedded thumbnail"},
         with({"JPEG comment", "PNG tEXt \"parameters\"", "GPS", "MakerNote"}, manifests)},
    };
    // Keeps order and repeats, unlike namesOf, so the comparisons below also fix the order of the
    // lists.
    const auto names = [](const std::vector<MetadataItem>& items) {
        std::vector<std::string> list;
        for (const MetadataItem& i : items)
            list.push_back(i.name);
        return list;
    };
    for (const Case& c : cases) {
        // No source to copy from: the lists are complete, the packet absent.
        const OutputMetadata plan = metadataPlanner::plan(nullptr, inspection, c.policy);
        EXPECT_EQ(plan.policy, c.policy);
        EXPECT_EQ(names(plan.kept), c.kept) << rawValue(c.policy);
        EXPECT_EQ(names(plan.removed), c.removed) << rawValue(c.policy);
        EXPECT_EQ(names(plan.notCarried), c.notCarried) << rawValue(c.policy);
        EXPECT_FALSE(plan.xmp) << rawValue(c.policy);
    }
    const OutputMetadata preserve = metadataPlanner::plan(nullptr, inspection, MetadataPolicy::preserve);
    // The lists above compare names alone; here whole entries are compared, for those the planner
    // makes itself. Taking back() relies on the thumbnail being the last removed entry and the
    // manifests coming last in notCarried.
    EXPECT_EQ(preserve.removed.back(), item("Embedded thumbnail", Category::thumbnail, "container"));
    EXPECT_EQ(preserve.notCarried.back(), item("C2PA manifest (JPEG APP11 JUMBF)", Category::unknown, "container"));
}

// Runs real bytes through inspection, plan, encoder and verification, so the packet is tested both
// by itself and inside a written JPEG and PNG.
TEST(MetadataPlan, PacketHoldsExactlyTheKeptTagsAndReadsBackUnderTheirNames)
{
    if (!toolAvailable("convert") || !toolAvailable("exiftool"))
        GTEST_SKIP() << "ImageMagick and exiftool make the fixture";
    TemporaryDirectory dir;
    const std::vector<std::uint8_t> bytes = readBytes(cameraJPEG(dir));
    const MetadataInspection inspection = metadataInspector::readMetadata(bytes);
    ASSERT_TRUE(inspection.hasThumbnail);
    std::vector<std::uint8_t> pixels(8 * 8 * 3, 0x80);
    for (const MetadataPolicy policy : metadataPolicyNames.allCases()) {
        const OutputMetadata plan = metadataPlanner::plan(bytes, inspection, policy);
        ASSERT_FALSE(plan.kept.empty()) << rawValue(policy);
        ASSERT_TRUE(plan.xmp) << rawValue(policy);
        EXPECT_EQ(packetNames(*plan.xmp), namesOf(plan.kept)) << rawValue(policy);

        // An encoder output carrying the packet shows every kept entry and
        // nothing the policy removes; the writer's orientation is allowed.
        for (const char* type : {"public.jpeg", "public.png"}) {
            // The quality goes to the JPEG encoder alone. `type` is a C string, so it is wrapped
            // in std::string to compare text, not pointers. The 6 is the orientation, which
            // verification has to tolerate in the output.
            const auto written = platform::ImageDestination::write(
                type, {8, 8, 3, false, 8, pixels},
                {type == std::string("public.jpeg") ? std::optional(0.9) : std::nullopt, 6, {}, *plan.xmp});
            ASSERT_TRUE(written.xmpWritten);
            const MetadataVerification verification = metadataPlanner::verify(written.bytes, plan);
            EXPECT_TRUE(verification.passed())
                << rawValue(policy) << " " << type << " " << verification.toJson().dump();
            // passed() ignores lost entries, so they are checked apart from it.
            EXPECT_TRUE(verification.missing.empty())
                << rawValue(policy) << " " << type << " " << verification.toJson().dump();
        }
    }
    // The source itself fails every policy but preserve: it still holds a thumbnail.
    const MetadataVerification itself =
        metadataPlanner::verify(bytes, metadataPlanner::plan(bytes, inspection, MetadataPolicy::preserve));
    // Under preserve the source's own tags are allowed, so unexpected stays empty and the
    // thumbnail alone makes passed() false.
    EXPECT_TRUE(itself.thumbnailPresent);
    EXPECT_TRUE(itself.unexpected.empty());
    EXPECT_FALSE(itself.passed());

    // Nothing kept, no packet, whatever the source holds.
    const MetadataInspection bare{{item("exif:FNumber", Category::captureSettings)}, {}, false, {}};
    // The lists come from the inspection handed in, not from the bytes: `bare` names just a
    // capture setting, which clean does not carry, so nothing is kept although the JPEG itself
    // holds an AI disclosure tag.
    EXPECT_FALSE(metadataPlanner::plan(bytes, bare, MetadataPolicy::clean).xmp);
    // Unreadable source bytes leave the packet absent and the lists complete.
    const OutputMetadata unreadable = metadataPlanner::plan(asSpan("no image"), inspection, MetadataPolicy::preserve);
    EXPECT_FALSE(unreadable.xmp);
    // The kept list depends on inspection and policy, so it equals the one planned from readable
    // bytes.
    EXPECT_EQ(unreadable.kept, metadataPlanner::plan(bytes, inspection, MetadataPolicy::preserve).kept);
}

TEST(MetadataVerification, UnexpectedByCategoryMissingByName)
{
    // The third member is the kept list: its two names are looked for in the output, while the
    // policy decides which categories may appear there.
    const OutputMetadata plan{MetadataPolicy::privacy,
                              std::nullopt,
                              {item("dc:title", Category::descriptive), item("dc:creator", Category::authorshipRights)},
                              {},
                              {}};
    const std::vector<MetadataItem> output = {
        item("exif:DateTimeOriginal", Category::dateTime),
        item("exif:PixelXDimension", Category::technical),
        item("exif:ColorSpace", Category::technical),
        item("tiff:Orientation", Category::renderingCritical),
        item("ICC profile", Category::renderingCritical, "container"),
        // The same name under another category and source still counts as shown.
        item("dc:title", Category::unknown, "container"),
        item("GPS", Category::location),
    };
    // The date and GPS fall outside privacy's categories, while the technical and
    // rendering-critical entries are tolerated. dc:title counts twice: its name satisfies the kept
    // list, so it is not missing, but its category, unknown, makes it unexpected. dc:creator is
    // nowhere in the output and is the one missing entry.
    const MetadataVerification verification = metadataPlanner::verifyItems(output, false, plan);
    EXPECT_EQ(verification,
              (MetadataVerification{MetadataPolicy::privacy,
                                    {item("exif:DateTimeOriginal", Category::dateTime),
                                     item("dc:title", Category::unknown, "container"), item("GPS", Category::location)},
                                    {item("dc:creator", Category::authorshipRights)},
                                    false}));
    EXPECT_FALSE(verification.passed());
    // Writer-added tags are never unexpected, even outside their usual category.
    const MetadataVerification writerTags = metadataPlanner::verifyItems(
        {item("exif:PixelYDimension", Category::unknown), item("tiff:Orientation", Category::location)}, false,
        OutputMetadata{MetadataPolicy::clean, std::nullopt, {}, {}, {}});
    // Clean carries neither unknown nor location, so the category rule alone would reject both
    // entries; they pass by name.
    EXPECT_TRUE(writerTags.passed());
    // A lost kept entry alone passes; a thumbnail alone fails.
    EXPECT_TRUE(metadataPlanner::verifyItems({}, false, plan).passed());
    EXPECT_FALSE(metadataPlanner::verifyItems({}, true, plan).passed());

    const Json written = verification.toJson();
    EXPECT_EQ(MetadataVerification::fromJson(written), verification);
    // Erases one key at a time from a full copy: decoding must throw and not fall back to a
    // default.
    for (const char* key : {"policy", "unexpected", "missing", "thumbnailPresent"}) {
        Json changed = written;
        changed.erase(key);
        EXPECT_THROW(MetadataVerification::fromJson(changed), JsonDecodingError) << key;
    }
}

TEST(MetadataPolicy, CarriedCategories)
{
    using enum MetadataCategory;
    // Pins the sets that decide what a plan keeps. They nest: privacy adds two categories to
    // clean, and professional adds three more to privacy.
    EXPECT_EQ(carriedCategories(MetadataPolicy::clean), std::set<MetadataCategory>{aiDisclosure});
    EXPECT_EQ(carriedCategories(MetadataPolicy::privacy),
              (std::set<MetadataCategory>{aiDisclosure, authorshipRights, descriptive}));
    EXPECT_EQ(carriedCategories(MetadataPolicy::professional),
              (std::set<MetadataCategory>{aiDisclosure, authorshipRights, descriptive, deviceModel, captureSettings,
                                          dateTime}));
    const auto allCases = metadataCategoryNames.allCases();
    // Built from the full enumeration less three, so a category added later is expected under
    // preserve unless it is erased here as well.
    std::set<MetadataCategory> everything(allCases.begin(), allCases.end());
    for (const MetadataCategory never : {thumbnail, technical, renderingCritical})
        everything.erase(never);
    EXPECT_EQ(carriedCategories(MetadataPolicy::preserve), everything);
    EXPECT_EQ(metadataPolicyNames.read(Json("preserve")), MetadataPolicy::preserve);
    EXPECT_THROW(metadataPolicyNames.read(Json("Preserve")), JsonDecodingError);
}
