// The metadata summary: the fixed category list, the name lists (normalised,
// distinct, in code-point order), the provenance statement of each route and
// the thumbnail flag, from values and from real files.

#include <algorithm>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VeltraneApplicationServices/reports/MetadataSummary.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/metadataplanning/MetadataPlanner.h"
#include "VeltraneEngine/sources/ImageInspector.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::testing;
using Category = MetadataCategory;

namespace {

// The source defaults to "tag"; cases that need an entry from elsewhere in the file pass
// "container".
MetadataItem item(std::string name, Category category, std::string source = "tag")
{
    return MetadataItem{std::move(name), category, std::move(source)};
}

// Returns a reference into the summary, which must therefore outlive it. A missing category
// throws, which fails the test at once instead of handing back something unusable.
const MetadataSummary::Category& entry(const MetadataSummary& summary, Category category)
{
    for (const MetadataSummary::Category& c : summary.categories)
        if (c.category == category)
            return c;
    throw std::logic_error("category missing");
}

// The last text is a marker: the route test expects the summary's own wording and would fail if
// this text came through in its place.
ProvenanceReport manifest()
{
    return ProvenanceReport{ProvenanceReport::Kind::c2pa, "PNG caBX chunk", 10, "statement"};
}

using Names = std::vector<std::string>;

} // namespace

TEST(MetadataSummary, EveryCategoryInOrderWithItsTitleAndLists)
{
    // The fields are filled by position. The third one is the thumbnail flag, false here, so a
    // thumbnail entry cannot come from it.
    const MetadataInspection inspection{
        {item("exif:GPSLatitude", Category::location), item("tiff:Model", Category::deviceModel),
         item("dc:title", Category::descriptive), item("ICC profile", Category::renderingCritical, "container")},
        {},
        false,
        {}};
    // The three lists are kept, removed and not carried, in that order. Between them they hold
    // each of the four inspected items once, so the checks below can tell which list a name came
    // from.
    const OutputMetadata planned{
        MetadataPolicy::privacy,
        std::nullopt,
        {item("dc:title", Category::descriptive)},
        {item("exif:GPSLatitude", Category::location), item("tiff:Model", Category::deviceModel)},
        {item("ICC profile", Category::renderingCritical, "container")}};
    const MetadataSummary summary(inspection, planned, false);

    // Positions matter beyond this test: others read categories by index, with 0 for location, 1
    // for device identity and 6 for descriptions. Inserting or moving a category means changing
    // those indices as well.
    const std::vector<std::pair<const char*, const char*>> expected = {
        {"location", "Location"},
        {"deviceIdentity", "Device identity"},
        {"deviceModel", "Device model"},
        {"captureSettings", "Capture settings"},
        {"dateTime", "Dates and times"},
        {"authorshipRights", "Authorship and rights"},
        {"descriptive", "Descriptions and keywords"},
        {"editingHistory", "Editing history"},
        {"aiDisclosure", "AI disclosure"},
        {"generationParameters", "Generation parameters"},
        {"technical", "Technical"},
        {"renderingCritical", "Colour profile and orientation"},
        {"thumbnail", "Embedded thumbnail"},
        {"makerNotes", "Maker notes"},
        {"unknown", "Other"},
    };
    // This must be an assertion that stops the test, because the loop indexes both lists with the
    // same counter and would read past the end of a shorter one.
    ASSERT_EQ(summary.categories.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(summary.categories[i].id(), expected[i].first);
        EXPECT_EQ(summary.categories[i].title, expected[i].second);
    }

    EXPECT_EQ(summary.policy, MetadataPolicy::privacy);
    EXPECT_FALSE(summary.metadataOnly);
    const auto& location = entry(summary, Category::location);
    EXPECT_TRUE(location.isPresent());
    EXPECT_EQ(location.found, Names{"exif:GPSLatitude"});
    EXPECT_EQ(location.removed, Names{"exif:GPSLatitude"});
    EXPECT_TRUE(location.kept.empty());
    EXPECT_EQ(entry(summary, Category::descriptive).kept, Names{"dc:title"});
    EXPECT_EQ(entry(summary, Category::renderingCritical).notCarried, Names{"ICC profile"});
    // No item above is a date, yet the category still has its entry. An empty category is listed
    // and reports itself as not present.
    EXPECT_FALSE(entry(summary, Category::dateTime).isPresent());
    EXPECT_FALSE(summary.provenance);
}

TEST(MetadataSummary, NamesAreNormalisedDistinctAndInCodePointOrder)
{
    // "é" composed (U+00E9) and decomposed (e + U+0301) are one name; the same
    // name from a tag and a container counts once; "Z" sorts before "a" and
    // "é" after both, as code points do (a locale's collation would not).
    const std::string composed = "xmp:Caf\xC3\xA9";
    const std::string decomposed = "xmp:Cafe\xCC\x81";
    // Five descriptive items come down to three names: the two spellings of the accented name
    // merge, and so do the two "xmp:a" entries. Names compare at the first character that differs,
    // here the one after "xmp:", so C (0x43) comes before Z (0x5A) and Z before a (0x61).
    const std::vector<MetadataItem> items = {
        item(decomposed, Category::descriptive),
        item("xmp:a", Category::descriptive),
        item(composed, Category::descriptive),
        item("xmp:Z", Category::descriptive),
        item("xmp:a", Category::descriptive, "container"),
        item("xmp:a", Category::technical),
    };
    EXPECT_EQ(MetadataSummary::namesIn(items, Category::descriptive), (Names{composed, "xmp:Z", "xmp:a"}));
    // The same name under another category is kept apart, since names are merged within one
    // category only.
    EXPECT_EQ(MetadataSummary::namesIn(items, Category::technical), Names{"xmp:a"});
    EXPECT_TRUE(MetadataSummary::namesIn(items, Category::location).empty());

    // The same rule in all four lists of a summary.
    const MetadataInspection inspection{items, {}, false, {}};
    // The same raw items go into all three planned lists, so each list has to be normalised,
    // merged and sorted on its own for the loop below to pass.
    const OutputMetadata planned{MetadataPolicy::preserve, std::nullopt, items, items, items};
    const MetadataSummary summary(inspection, planned, true);
    const auto& descriptive = entry(summary, Category::descriptive);
    // Goes through pointers because an initializer list cannot hold references, and copying the
    // lists is not needed.
    for (const Names* list : {&descriptive.found, &descriptive.kept, &descriptive.removed, &descriptive.notCarried})
        EXPECT_EQ(*list, (Names{composed, "xmp:Z", "xmp:a"}));
}

TEST(MetadataSummary, ProvenanceStatementFollowsTheRoute)
{
    struct Case {
        bool hasManifest;
        bool metadataOnly;
        std::optional<std::string> statement;
    };
    // All four combinations. Without a manifest the route makes no difference and there is no
    // statement; with one, the metadata-only flag picks the wording.
    const Case cases[] = {
        {false, false, std::nullopt},
        {false, true, std::nullopt},
        {true, true,
         "Signed manifest detected. Not carried: the metadata-only output leaves it out, as every Veltrane output "
         "does. Verify the source independently with a C2PA validator."},
        {true, false,
         "Signed manifest detected. Expected to no longer validate: re-encoding changes the file, so the signature "
         "cannot survive. Veltrane never re-signs, strips silently or imitates credentials."},
    };
    for (const Case& c : cases) {
        MetadataInspection inspection;
        // Two manifests, so the exact comparison below also shows that the statement is given once
        // and not once for each manifest.
        if (c.hasManifest)
            inspection.provenance = {manifest(), manifest()};
        const MetadataSummary summary(inspection, OutputMetadata{}, c.metadataOnly);
        EXPECT_EQ(summary.provenance, c.statement) << c.hasManifest << c.metadataOnly;
        // The JSON key is left out when there is no statement, so a reader has to test for the key
        // before using it.
        EXPECT_EQ(summary.toJson().contains("provenance"), c.hasManifest);
    }
}

TEST(MetadataSummary, RealFilesUnderEveryPolicy)
{
    const TemporaryDirectory dir;
    // A JPEG with GPS, a camera model and an EXIF thumbnail.
    const auto thumb = makeImage(dir / "thumb.jpg", "-size 16x12 gradient:red-blue");
    const auto photo = makeImage(dir / "photo.jpg", "-size 64x48 gradient:green-yellow");
    // The "<=" form makes exiftool fill the tag from the contents of a file. The argument is in
    // single quotes because the shell would otherwise take "<" as a redirection.
    ASSERT_TRUE(runTool("exiftool -q -overwrite_original -Model=Camera -GPSLatitude=48.2 -GPSLatitudeRef=N "
                        "'-ThumbnailImage<=" +
                        thumb.string() + "' " + photo.string()));
    // A PNG with a C2PA manifest chunk right after its header.
    const auto plain = makeImage(dir / "plain.png", "-size 8x8 xc:blue");
    std::string png = readFile(plain);
    // Offset 33 is the end of the PNG header: 8 bytes of signature plus the 25-byte IHDR chunk,
    // made of 4 for the length, 4 for the type, 13 of data and 4 for the checksum. Any other
    // offset inside the header would split a chunk and spoil the file.
    png.insert(33, pngChunk("caBX", std::string(16, 'j')));
    writeFile(dir / "signed.png", png);

    // Both files go through each policy, the photo as an output encoded again and the signed PNG
    // as a metadata-only one. The checks in the loop therefore have to hold whatever the policy
    // is, preserve included.
    for (const MetadataPolicy policy : metadataPolicyNames.allCases()) {
        const MetadataSummary summary = MetadataSummary::ofFile(photo, policy, false);
        EXPECT_EQ(summary.policy, policy);
        EXPECT_EQ(summary.categories.size(), 15u);
        EXPECT_TRUE(summary.thumbnailRemoved) << rawValue(policy);
        EXPECT_TRUE(entry(summary, Category::location).isPresent()) << rawValue(policy);
        EXPECT_TRUE(entry(summary, Category::thumbnail).kept.empty()) << rawValue(policy);
        // The thumbnail is a flag of the inspection, yet the file holds it: found, and removed.
        EXPECT_EQ(entry(summary, Category::thumbnail).found, Names{"Embedded thumbnail"}) << rawValue(policy);
        EXPECT_EQ(entry(summary, Category::thumbnail).removed, Names{"Embedded thumbnail"}) << rawValue(policy);
        EXPECT_FALSE(summary.provenance);

        // The route is metadata-only here, so the statement must be the "not carried" text and not
        // the one about re-encoding.
        const MetadataSummary signedSummary = MetadataSummary::ofFile(dir / "signed.png", policy, true);
        EXPECT_FALSE(signedSummary.thumbnailRemoved);
        EXPECT_EQ(signedSummary.provenance, std::string(metadataSummaryText::provenanceMetadataOnly));
        EXPECT_FALSE(entry(signedSummary, Category::thumbnail).isPresent());
        // The manifest the output cannot carry is found in the file as well.
        const auto& other = entry(signedSummary, Category::unknown);
        EXPECT_FALSE(other.notCarried.empty()) << rawValue(policy);
        // What is not carried must also be listed as found; otherwise the summary would report the
        // loss of something it never said the file had.
        for (const std::string& name : other.notCarried)
            EXPECT_NE(std::find(other.found.begin(), other.found.end(), name), other.found.end()) << name;
    }
    // The location goes under clean and stays under preserve.
    EXPECT_FALSE(
        entry(MetadataSummary::ofFile(photo, MetadataPolicy::clean, false), Category::location).removed.empty());
    // The summary is a temporary that lives until the end of this statement, which is long enough
    // for the reference returned by the helper. Keeping that reference in a variable would leave
    // it dangling.
    EXPECT_FALSE(
        entry(MetadataSummary::ofFile(photo, MetadataPolicy::preserve, false), Category::location).kept.empty());
}

// The summary (and so the panel and the report) names each EXIF tag as EXIF
// does: the original date is exif:DateTimeOriginal, never photoshop:DateCreated;
// the GPS date and time are dates; the lens is the lens, kept where dates are.
TEST(MetadataSummary, EXIFTagsAreListedByTheirOwnNames)
{
    // The expectations depend on tags written by these tools, so the test is skipped, not failed,
    // where they are not installed.
    if (!toolAvailable("convert") || !toolAvailable("exiftool"))
        GTEST_SKIP() << "ImageMagick and exiftool make the fixture";
    const TemporaryDirectory dir;
    const auto photo = makeImage(dir / "photo.jpg", "-size 16x12 xc:gray -strip");
    // The tags are given by exiftool's names, which differ from the listed ones: ModifyDate comes
    // back as tiff:DateTime. GPSVersionID is not given at all; exiftool adds it when it creates
    // the GPS block, which is why it appears among the removed names below.
    ASSERT_TRUE(runTool("exiftool -q -overwrite_original -DateTimeOriginal='2024:05:06 07:08:09' "
                        "-ModifyDate='2024:05:07 10:11:12' -GPSTimeStamp=12:34:56 -GPSDateStamp=2024:05:06 "
                        "-GPSLatitude=48.2 -GPSLatitudeRef=N -LensModel=Zoom -Artist=Someone " +
                        photo.string()));
    struct Case {
        Category category;
        Names kept;
        Names removed;
    };
    // Whole lists are compared, so an extra name fails as well as a missing one. The GPS block is
    // split by meaning: its date and time stamps are kept with the dates, while the latitude and
    // version go with the location. The names stand in code-point order, "exif:" before "tiff:".
    const Case cases[] = {
        {Category::dateTime, {"exif:DateTimeOriginal", "exif:GPSDateStamp", "exif:GPSTimeStamp", "tiff:DateTime"}, {}},
        {Category::location, {}, {"exif:GPSLatitude", "exif:GPSVersionID"}},
        {Category::deviceModel, {"exifEX:LensModel"}, {}},
        {Category::authorshipRights, {"tiff:Artist"}, {}},
    };
    const MetadataSummary summary = MetadataSummary::ofFile(photo, MetadataPolicy::professional, true);
    for (const Case& c : cases) {
        const auto& listed = entry(summary, c.category);
        EXPECT_EQ(listed.kept, c.kept) << rawValue(c.category);
        EXPECT_EQ(listed.removed, c.removed) << rawValue(c.category);
    }
}

TEST(MetadataSummary, FileErrorsPassUnchanged)
{
    const TemporaryDirectory dir;
    writeFile(dir / "notes.txt", "not an image at all");
    // One path does not exist and the other holds plain text, so the file fails once at opening
    // and once at being recognised as an image.
    for (const auto& path : {dir / "missing.jpg", dir / "notes.txt"}) {
        // The error of a direct read is recorded first and serves as the expectation. The test
        // then compares category and message without repeating any wording, so changing a message
        // in the inspector does not break it.
        std::optional<EngineError> expected;
        try {
            (void)ImageInspector::readSource(path);
        } catch (const EngineError& error) {
            expected = error;
        }
        // Stops here if the direct read did not throw, because the comparison below dereferences
        // the recorded error.
        ASSERT_TRUE(expected) << path;
        try {
            (void)MetadataSummary::ofFile(path, MetadataPolicy::clean, false);
            // Reached only when no error was thrown, which would otherwise pass unnoticed.
            ADD_FAILURE() << path;
        } catch (const EngineError& error) {
            EXPECT_EQ(error.category(), expected->category()) << path;
            EXPECT_EQ(error.message(), expected->message()) << path;
        }
    }
}

TEST(MetadataSummary, JsonNamesEveryFieldAndEachCategoryAsAnObject)
{
    MetadataInspection inspection{{item("dc:title", Category::descriptive)}, {}, true, {}};
    // The planned metadata is default-constructed, so the expected policy "clean" is that type's
    // default. The thumbnail flag comes from the inspection, where it is set to true.
    const Json written = MetadataSummary(inspection, OutputMetadata{}, false).toJson();
    EXPECT_EQ(written["policy"], "clean");
    EXPECT_EQ(written["metadataOnly"], false);
    EXPECT_EQ(written["thumbnailRemoved"], true);
    EXPECT_FALSE(written.contains("provenance"));
    ASSERT_EQ(written["categories"].size(), 15u);
    // Index 6 is the descriptive category. Its empty lists are written as empty arrays, unlike the
    // provenance key, which is left out when there is nothing to say.
    EXPECT_EQ(written["categories"][6], Json::parse(R"({"category": "descriptive", "title": "Descriptions and keywords",
        "found": ["dc:title"], "kept": [], "removed": [], "notCarried": []})"));
}

// Entries of another picture of the file are named with it, and the summary
// says which categories each other picture holds; an output encoded again is
// one picture, so what preserve keeps of the others is not carried there.
TEST(MetadataSummary, OtherPicturesAreNamedWithTheirEntries)
{
    // Sets the picture number on an otherwise ordinary item. Items made without it count as the
    // main picture, and their names get no suffix.
    const auto ofPicture = [](std::string name, Category category, int picture) {
        MetadataItem entry = item(std::move(name), category);
        entry.picture = picture;
        return entry;
    };
    // The latitude appears in the main picture and in picture 2. The suffix keeps the two names
    // distinct, so they are not merged as duplicates.
    const MetadataInspection inspection{{item("exif:GPSLatitude", Category::location),
                                         ofPicture("exif:GPSLatitude", Category::location, 2),
                                         ofPicture("exif:BodySerialNumber", Category::deviceIdentity, 2),
                                         ofPicture("tiff:Orientation", Category::renderingCritical, 2),
                                         ofPicture("dc:title", Category::descriptive, 3)},
                                        {},
                                        false,
                                        {}};
    OutputMetadata privacy = metadataPlanner::plan(nullptr, inspection, MetadataPolicy::privacy);
    const MetadataSummary summary(inspection, privacy, true);
    EXPECT_EQ(summary.categories[0].removed, (Names{"exif:GPSLatitude", "exif:GPSLatitude (picture 2)"}));
    EXPECT_EQ(summary.categories[1].removed, (Names{"exif:BodySerialNumber (picture 2)"}));
    // The title of picture 3 is listed as not carried, not as removed, even though this policy
    // plans the output and the route is metadata-only.
    EXPECT_EQ(summary.categories[6].notCarried, (Names{"dc:title (picture 3)"}));
    ASSERT_EQ(summary.otherPictures.size(), 2u);
    // Picture 2 also holds an orientation entry, but the expected categories leave out the
    // rendering-critical one. The main picture has no entry of its own, so five items over three
    // pictures give two entries.
    EXPECT_EQ(summary.otherPictures[0],
              (MetadataSummary::OtherPicture{2, {Category::location, Category::deviceIdentity}}));
    EXPECT_EQ(summary.otherPictures[1], (MetadataSummary::OtherPicture{3, {Category::descriptive}}));
    EXPECT_EQ(summary.toJson()["otherPictures"][0],
              Json::parse(R"({"picture": 2, "categories": ["location", "deviceIdentity"]})"));

    // One plan feeds both summaries below, so the difference between them comes from the route
    // flag alone: the serial number of picture 2 is kept when the metadata is copied and moves to
    // the not-carried list when the output is encoded again.
    const OutputMetadata preserve = metadataPlanner::plan(nullptr, inspection, MetadataPolicy::preserve);
    const MetadataSummary copied(inspection, preserve, true);
    EXPECT_EQ(copied.categories[1].kept, (Names{"exif:BodySerialNumber (picture 2)"}));
    const MetadataSummary encoded(inspection, preserve, false);
    EXPECT_TRUE(encoded.categories[1].kept.empty());
    EXPECT_EQ(encoded.categories[1].notCarried, (Names{"exif:BodySerialNumber (picture 2)"}));
}
