/*
 * Builds the list of metadata a picture file holds, with provenance reports, warnings and a
 * thumbnail flag. The public readers open an image source, whose decoded properties become plain
 * facts; the inventory then joins those facts with what a walk of the raw PNG, JPEG or WebP bytes
 * shows. Entries gather in a set, which drops duplicates, and are sorted at the end so that the
 * result does not depend on hash order. A multi-picture JPEG runs the same steps again for each
 * further picture, under that picture's number.
 */
#include "VeltraneEngine/metadataplanning/MetadataInspector.h"

#include "VeltraneEngine/metadataplanning/OrderedBlock.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <unordered_set>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/MultiPictureIndex.h"
#include "Platform/pixels/PixelMemory.h"
#include "Platform/system/PlatformError.h"
#include "Platform/system/RegularFile.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/metadataplanning/JPEGSegments.h"
#include "VeltraneEngine/metadataplanning/JPEGTrailer.h"
#include "VeltraneEngine/metadataplanning/MetadataPlanner.h"
#include "VeltraneEngine/metadataplanning/PNGChunks.h"
#include "VeltraneEngine/sources/ImageInspector.h"

namespace veltrane::metadataInspector {

namespace {

using enum MetadataCategory;

// The size is compared first, so a body shorter than the mark gives false and is not read past its
// end.
bool startsWith(std::span<const std::uint8_t> bytes, std::string_view mark)
{
    return bytes.size() >= mark.size() && std::memcmp(bytes.data(), mark.data(), mark.size()) == 0;
}

// Searches raw bytes, zeros included, at any offset.
bool contains(std::span<const std::uint8_t> bytes, std::string_view needle)
{
    return memmem(bytes.data(), bytes.size(), needle.data(), needle.size()) != nullptr;
}

// Entries gathered for one picture. Equal name, category, source and picture make one entry, so
// two comments in a JPEG are listed once, while the same tag found as "tag" and as "container" is
// listed twice.
struct ItemSet {
    std::unordered_set<MetadataItem> items;
    std::optional<std::int64_t> picture; // absent for the first picture of a file

    // Stamps the set's picture number on the entry, so the number has to be set before the first
    // insertion.
    void insert(std::string name, MetadataCategory category, const char* source)
    {
        items.insert(MetadataItem{std::move(name), category, source, picture});
    }
    bool hasCategory(MetadataCategory category) const
    {
        return std::any_of(items.begin(), items.end(), [&](const MetadataItem& i) { return i.category == category; });
    }
};

// The statement is the same for every report; only the container and the size tell one from
// another.
ProvenanceReport c2paReport(std::string container, std::int64_t bytes)
{
    return ProvenanceReport{ProvenanceReport::Kind::c2pa, std::move(container), bytes, std::string(c2paStatement)};
}

// Lists text and time chunks as entries, and a caBX chunk as a provenance report instead of an
// entry.
void inventoryPNG(std::span<const std::uint8_t> bytes, ItemSet& items, std::vector<ProvenanceReport>& provenance)
{
    for (const pngChunks::Chunk& chunk : pngChunks::chunks(bytes)) {
        if (chunk.type == "tEXt" || chunk.type == "zTXt" || chunk.type == "iTXt") {
            const std::string keyword = chunk.keyword.value_or("");
            // The XMP packet is not listed as a chunk; the inventory names its tags one by one
            // from the source facts.
            if (keyword == "XML:com.adobe.xmp")
                continue;
            items.insert("PNG " + chunk.type + " \"" + keyword + "\"", classifyKeyword(keyword), "container");
        } else if (chunk.type == "tIME") {
            items.insert("PNG tIME", dateTime, "container");
        } else if (chunk.type == "caBX") {
            provenance.push_back(c2paReport("PNG caBX chunk", chunk.length));
        }
    }
}

// Each matching APP11 segment adds a report of its own with that segment's stored length, so a
// manifest spread over several segments is not summed up here.
void inventoryJPEG(const std::vector<jpegSegments::Segment>& segments, ItemSet& items,
                   std::vector<ProvenanceReport>& provenance)
{
    for (const jpegSegments::Segment& segment : segments) {
        if (segment.marker == jpegSegments::comment)
            items.insert("JPEG comment", descriptive, "container");
        else if (segment.marker == jpegSegments::app11 && segment.body.size() >= 7 && startsWith(segment.body, "JP") &&
                 contains(segment.body, "c2pa"))
            provenance.push_back(c2paReport("JPEG APP11 JUMBF", segment.length));
    }
}

} // namespace

// Serial numbers, owner names and image identifiers. The exif and aux names have to be matched
// before the prefix rule at the end of classify, which would call them capture settings and so let
// the professional policy carry them.
const NameTable& deviceIdentityTags()
{
    static const NameTable table{"exifEX:BodySerialNumber", "exifEX:LensSerialNumber", "exifEX:CameraOwnerName",
                                 "aux:SerialNumber",        "aux:LensSerialNumber",    "aux:OwnerName",
                                 "exif:BodySerialNumber",   "exif:CameraOwnerName",    "exif:LensSerialNumber",
                                 "exifEX:ImageUniqueID",    "exif:ImageUniqueID"};
    return table;
}

// Make, model and lens names, which describe a kind of device and not one owner's. The
// professional policy carries this category but not deviceIdentity, so moving a name between the
// two tables changes what that policy keeps.
const NameTable& deviceModelTags()
{
    static const NameTable table{
        "tiff:Make",    "tiff:Model", "exifEX:LensMake", "exifEX:LensModel", "exifEX:LensSpecification", "aux:Lens",
        "aux:LensInfo", "aux:LensID", "exif:LensMake",   "exif:LensModel",   "exif:LensSpecification"};
    return table;
}

// The two GPS names at the end matter to classify: being in this table exempts them from the rule
// that makes other exif GPS tags a location.
const NameTable& dateTimeTags()
{
    static const NameTable table{"exif:DateTimeOriginal",
                                 "exif:DateTimeDigitized",
                                 "exif:SubsecTimeOriginal",
                                 "exif:SubsecTimeDigitized",
                                 "exif:SubsecTime",
                                 "exif:OffsetTime",
                                 "exif:OffsetTimeOriginal",
                                 "exif:OffsetTimeDigitized",
                                 "exifEX:OffsetTime",
                                 "exifEX:OffsetTimeOriginal",
                                 "exifEX:OffsetTimeDigitized",
                                 "tiff:DateTime",
                                 "xmp:CreateDate",
                                 "xmp:ModifyDate",
                                 "xmp:MetadataDate",
                                 "photoshop:DateCreated",
                                 "Iptc4xmpCore:DateCreated",
                                 "exif:GPSDateStamp",
                                 "exif:GPSTimeStamp"};
    return table;
}

// Places given in words. GPS tags are not listed here, since classify recognises them by prefix
// and name.
const NameTable& locationTags()
{
    static const NameTable table{"photoshop:City",           "photoshop:State",          "photoshop:Country",
                                 "Iptc4xmpCore:Location",    "Iptc4xmpCore:CountryCode", "Iptc4xmpExt:LocationCreated",
                                 "Iptc4xmpExt:LocationShown"};
    return table;
}

// Names in this table are kept by every policy but clean, exif:UserComment among them.
const NameTable& authorshipTags()
{
    static const NameTable table{"tiff:Artist",
                                 "tiff:Copyright",
                                 "dc:creator",
                                 "dc:rights",
                                 "dc:contributor",
                                 "dc:publisher",
                                 "photoshop:Credit",
                                 "photoshop:Source",
                                 "photoshop:AuthorsPosition",
                                 "photoshop:CaptionWriter",
                                 "Iptc4xmpCore:CreatorContactInfo",
                                 "exif:UserComment"};
    return table;
}

const NameTable& descriptiveTags()
{
    static const NameTable table{"dc:title",
                                 "dc:description",
                                 "dc:subject",
                                 "photoshop:Headline",
                                 "tiff:ImageDescription",
                                 "photoshop:Instructions",
                                 "photoshop:Category",
                                 "photoshop:SupplementalCategories",
                                 "Iptc4xmpExt:Headline",
                                 "Iptc4xmpCore:Headline",
                                 "Iptc4xmpCore:IntellectualGenre",
                                 "Iptc4xmpCore:Scene",
                                 "Iptc4xmpCore:SubjectCode",
                                 "xmp:Rating",
                                 "xmp:Label"};
    return table;
}

// exif:MakerNote counts as editing history when it comes as a tag, while a maker's dictionary is
// entered by addFacts under makerNotes; only preserve carries either.
const NameTable& editingHistoryTags()
{
    static const NameTable table{"tiff:Software", "xmp:CreatorTool", "photoshop:History", "photoshop:DocumentAncestors",
                                 "exif:MakerNote"};
    return table;
}

// Without this table the exif names would fall to capture settings and the tiff names to unknown,
// and policies would then treat them as metadata to keep or drop.
const NameTable& technicalTags()
{
    static const NameTable table{"exif:ColorSpace",
                                 "exif:PixelXDimension",
                                 "exif:PixelYDimension",
                                 "exif:ExifVersion",
                                 "exif:FlashpixVersion",
                                 "tiff:XResolution",
                                 "tiff:YResolution",
                                 "tiff:ResolutionUnit",
                                 "tiff:Compression",
                                 "tiff:TileWidth",
                                 "tiff:TileLength",
                                 "tiff:ImageWidth",
                                 "tiff:ImageLength",
                                 "tiff:BitsPerSample",
                                 "tiff:PhotometricInterpretation",
                                 "tiff:SamplesPerPixel",
                                 "tiff:PlanarConfiguration",
                                 "tiff:YCbCrPositioning",
                                 "tiff:YCbCrSubSampling",
                                 "dc:format",
                                 "exif:ComponentsConfiguration",
                                 "exif:SensingMethod",
                                 "exif:CompressedBitsPerPixel",
                                 "photoshop:ColorMode",
                                 "photoshop:ICCProfile",
                                 "exif:CustomRendered"};
    return table;
}

// Text chunk keywords under which image generators store their prompts and settings. These are
// bare keywords, looked up by classifyKeyword, unlike the prefixed names in the tables above.
const NameTable& generationKeywords()
{
    static const NameTable table{"parameters", "prompt",      "workflow",          "negative_prompt",
                                 "Dream",      "sd-metadata", "invokeai_metadata", "generation_data"};
    return table;
}

// The number is part of the text, so two oversized pictures give two different warnings and
// neither is taken for a repeat of the other.
std::string pictureMetadataTooLargeWarning(std::int64_t picture)
{
    return "The metadata of picture " + std::to_string(picture) +
           " in the file is too large to read; none of its tags were read.";
}

// The first rule that matches wins, and the order carries meaning: exact names come before the
// prefix rules that would swallow them. For example exif:GPSLatitude becomes location,
// exif:GPSTimeStamp becomes dateTime, exif:ColorSpace becomes technical, and exif:FNumber, which
// no table holds, ends as captureSettings.
MetadataCategory classify(std::string_view prefix, std::string_view name)
{
    std::string full;
    full.reserve(prefix.size() + 1 + name.size());
    full.append(prefix).append(":").append(name);
    const std::string_view f = full;
    const bool exifPrefix = prefix == "exif" || prefix == "exifEX";
    if (f == "tiff:Orientation")
        return renderingCritical;
    if (f == "Iptc4xmpExt:DigitalSourceType")
        return aiDisclosure;
    if (deviceIdentityTags().contains(f))
        return deviceIdentity;
    if (deviceModelTags().contains(f))
        return deviceModel;
    // Looks into the date table ahead of its own turn, because a date stamp caught here would be
    // dropped by policies that keep dates but not places.
    if (exifPrefix && name.starts_with("GPS") && !dateTimeTags().contains(f))
        return location;
    if (locationTags().contains(f))
        return location;
    if (dateTimeTags().contains(f))
        return dateTime;
    if (authorshipTags().contains(f) || prefix == "xmpRights" || prefix == "plus")
        return authorshipRights;
    if (descriptiveTags().contains(f))
        return descriptive;
    if (editingHistoryTags().contains(f) || prefix == "xmpMM" || prefix == "crs" || prefix == "stEvt" ||
        prefix == "stRef")
        return editingHistory;
    if (technicalTags().contains(f))
        return technical;
    // The catch-all for camera tags has to stay after the tables; moved up, it would claim serial
    // numbers, dates and technical tags as well.
    if (exifPrefix || prefix == "aux")
        return captureSettings;
    return unknown;
}

// Sorts a PNG text keyword by its whole text; a keyword no rule knows becomes unknown, which only
// preserve carries.
MetadataCategory classifyKeyword(std::string_view keyword)
{
    if (generationKeywords().contains(keyword))
        return generationParameters;
    if (keyword == "Author" || keyword == "Copyright")
        return authorshipRights;
    if (keyword == "Title" || keyword == "Description" || keyword == "Comment")
        return descriptive;
    if (keyword == "Software")
        return editingHistory;
    if (keyword == "Creation Time")
        return dateTime;
    return unknown;
}

// Lists the chunk types in file order. A type is recorded before its size is looked at, so a last
// chunk whose data is cut short is still listed.
std::vector<std::string> webPChunkTypes(std::span<const std::uint8_t> bytes)
{
    std::vector<std::string> types;
    // Twelve bytes of RIFF header and eight for the first chunk's type and size; anything shorter
    // has no chunk to read.
    if (bytes.size() < 20)
        return types;
    std::uint64_t position = 12;
    while (position + 4 <= bytes.size()) {
        types.push_back(pngChunks::decodeUTF8(bytes.subspan(position, 4)));
        if (position + 8 > bytes.size())
            break;
        const std::uint8_t* p = bytes.data() + position + 4;
        // The size is little-endian and held in 64 bits, so neither the padding nor the sum below
        // can wrap.
        std::uint64_t size =
            (std::uint64_t{p[3]} << 24) | (std::uint64_t{p[2]} << 16) | (std::uint64_t{p[1]} << 8) | p[0];
        // Chunks are padded to an even size.
        size += size & 1;
        // A chunk at 12 with a size of 5 is padded to 6, so the next one starts at 12 + 8 + 6 =
        // 26.
        const std::uint64_t next = position + 8 + size;
        if (next + 8 > bytes.size())
            break;
        position = next;
    }
    return types;
}

// A thumbnail lives in the second directory of the Exif block, so the test is whether that
// directory exists and has entries; the picture data itself is not examined. A read that gives no
// value ends the test with false.
bool exifHasThumbnail(std::span<const std::uint8_t> body)
{
    // Six bytes of mark and eight of TIFF header. The mark's length is written out because it ends
    // in two zero bytes, which a plain string literal would lose.
    if (body.size() < 14 || !startsWith(body, std::string_view("Exif\0\0", 6)))
        return false;
    // Offsets in the block count from the TIFF header, not from the mark before it.
    const auto tiff = body.subspan(6);
    bool bigEndian = false;
    if (tiff[0] == 0x4D && tiff[1] == 0x4D)
        bigEndian = true;
    else if (!(tiff[0] == 0x49 && tiff[1] == 0x49))
        return false;
    const OrderedBlock reader{tiff, bigEndian};
    const auto first = reader.read32(4);
    if (!first)
        return false;
    const auto entries = reader.read16(*first);
    if (!entries)
        return false;
    // The link to the second directory follows the first one's two-byte count and its twelve-byte
    // entries: a directory at 8 with 10 entries has its link at 8 + 2 + 120 = 130. The sum is made
    // in 64 bits so that a huge offset cannot wrap back into the block.
    const auto second = reader.read32(std::uint64_t{*first} + 2 + 12 * std::uint64_t{*entries});
    // Zero means there is no second directory, and an offset up to 8 would point into the header
    // or at the usual place of the first directory.
    if (!second || *second < 9 || *second >= tiff.size())
        return false;
    const auto secondEntries = reader.read16(*second);
    return secondEntries && *secondEntries > 0;
}

// Copies what the inventory needs out of the source, so that the inventory itself works from bytes
// and plain values and does not depend on a decoder.
SourceFacts SourceFacts::of(const platform::ImageSource& source)
{
    namespace property = platform::imageProperty;
    SourceFacts facts;
    facts.typeIdentifier = source.typeIdentifier().empty() ? std::nullopt : std::optional(source.typeIdentifier());
    facts.tags = source.metadataTagsAtIndex0();
    facts.extendedXMPTags = source.extendedXMPTagsAtIndex0();
    facts.metadataRefused = source.metadataRefused();
    facts.metadataTooLarge = source.metadataTooLarge();
    const Json& properties = source.propertiesAtIndex0();
    // A GPS block that holds only the GPS date and time, which are named as
    // tags of their own, states no place: a policy that keeps dates keeps them
    // there, and the block must not then count as a location.
    if (const auto gps = properties.find(property::gpsDictionary); gps != properties.end()) {
        // A block that is not an object cannot be searched for its keys, so it counts as a
        // location at once; one with GPSDateStamp alone does not, and adding GPSLatitude to it
        // makes it count.
        facts.hasGPSDictionary = !gps->is_object();
        for (const auto& [key, value] : gps->items())
            facts.hasGPSDictionary = facts.hasGPSDictionary || (key != "GPSTimeStamp" && key != "GPSDateStamp");
    }
    facts.hasMakerNoteDictionary = properties.contains(property::makerAppleDictionary) ||
                                   properties.contains(property::makerCanonDictionary) ||
                                   properties.contains(property::makerNikonDictionary);
    facts.hasOrientation = properties.contains(property::orientation);
    // An embedded profile, not the default space the decoders give untagged images.
    if (properties.contains(property::profileName)) {
        // The image is asked for only when a profile name is present, and a profile without data
        // does not count as embedded.
        const auto image = source.imageAtIndex0();
        facts.hasEmbeddedICCProfile = image && image->colourSpace && !image->colourSpace->iccData().empty();
    }
    return facts;
}

namespace {
void addFacts(const SourceFacts& facts, ItemSet& items, std::vector<std::string>& warnings);
void inventoryUnreadSegments(const std::vector<jpegSegments::Segment>& segments, ItemSet& items,
                             std::vector<std::string>& warnings);
void inventoryOtherPictures(std::span<const std::uint8_t> bytes, ItemSet& items, MetadataInspection& inspection);

// A stream may hold several APP1 segments, XMP among them, so each is tested and one with a
// thumbnail is enough.
bool hasEXIFThumbnail(const std::vector<jpegSegments::Segment>& segments)
{
    return std::any_of(segments.begin(), segments.end(), [](const jpegSegments::Segment& s) {
        return s.marker == jpegSegments::app1 && exifHasThumbnail(s.body);
    });
}
} // namespace

// Joins the facts with a walk of the bytes. The type in the facts chooses the walk; a type other
// than PNG, JPEG or WebP yields only what the facts hold.
MetadataInspection inventory(std::span<const std::uint8_t> bytes, const SourceFacts& facts)
{
    MetadataInspection inspection;
    ItemSet items;
    addFacts(facts, items, inspection.warnings);

    const std::string type = facts.typeIdentifier.value_or("");
    if (type == platform::typeIdentifier::png) {
        inventoryPNG(bytes, items, inspection.provenance);
    } else if (type == platform::typeIdentifier::jpeg) {
        // The segments are views into bytes, and this one walk serves both the comments and
        // manifests and the thumbnail test.
        const auto segments = jpegSegments::segments(bytes);
        inventoryJPEG(segments, items, inspection.provenance);
        inspection.hasThumbnail = hasEXIFThumbnail(segments);
        inventoryOtherPictures(bytes, items, inspection);
        // Entered without a picture number, which is how jpegTrailer recognises the entry later.
        // With 1000 bytes and data starting at 800, the entry states 200 bytes.
        if (const auto trailer = jpegTrailer::start(bytes))
            items.items.insert(jpegTrailer::entry(bytes.size() - *trailer));
    } else if (type == platform::typeIdentifier::webp) {
        const auto types = webPChunkTypes(bytes);
        // The walk returns types without sizes, so the report gives its size as 0.
        if (std::find(types.begin(), types.end(), "C2PA") != types.end())
            inspection.provenance.push_back(c2paReport("WebP C2PA chunk", 0));
    }

    inspection.items.assign(items.items.begin(), items.items.end());
    // Categories are ordered by their names, not by their place in the enumeration, so
    // aiDisclosure comes before location. Name, source and picture then break ties, an absent
    // picture counting as 1.
    std::sort(inspection.items.begin(), inspection.items.end(), [](const MetadataItem& a, const MetadataItem& b) {
        const auto categoryA = rawValue(a.category);
        const auto categoryB = rawValue(b.category);
        if (categoryA != categoryB)
            return categoryA < categoryB;
        if (a.name != b.name)
            return a.name < b.name;
        if (a.source != b.source)
            return a.source < b.source;
        return a.picture.value_or(1) < b.picture.value_or(1);
    });
    return inspection;
}

namespace {

// Turns one picture's facts into entries, for the first picture and for each further one alike.
// The tags go in first, because the GPS step after them asks what they already brought.
void addFacts(const SourceFacts& facts, ItemSet& items, std::vector<std::string>& warnings)
{
    // Several pictures may share one warning list, so a general warning is added only when it is
    // not there yet.
    const auto warn = [&warnings](std::string_view warning) {
        if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end())
            warnings.emplace_back(warning);
    };
    // Size is tested first, so when both flags are set only the more exact warning is given.
    if (facts.metadataTooLarge)
        warn(metadataTooLargeWarning);
    else if (facts.metadataRefused)
        warn(unreadableMetadataWarning);
    for (const platform::MetadataTag& tag : facts.tags) {
        // A tag without a prefix or a name cannot be classified or listed, so it leaves a warning
        // in place of an entry.
        if (!tag.prefix || !tag.name) {
            warnings.emplace_back(unnamedTagWarning);
            continue;
        }
        if (*tag.prefix == "iio")
            continue;
        items.insert(*tag.prefix + ":" + *tag.name, classify(*tag.prefix, *tag.name), "tag");
    }
    // As container records: a policy that keeps their category reports them as not
    // carried, one that drops it as removed, and neither loses them without a word.
    for (const platform::MetadataTag& tag : facts.extendedXMPTags) {
        if (!tag.prefix || !tag.name) {
            warnings.emplace_back(unnamedTagWarning);
            continue;
        }
        items.insert(*tag.prefix + ":" + *tag.name, classify(*tag.prefix, *tag.name), "container");
    }
    // Stands in for the GPS block only when no tag has already given a location, so that a place
    // is not reported twice.
    if (facts.hasGPSDictionary && !items.hasCategory(location))
        items.insert("GPS", location, "tag");
    if (facts.hasMakerNoteDictionary)
        items.insert("MakerNote", makerNotes, "tag");
    // When the orientation also came as a tag, this entry equals that one and the set keeps a
    // single copy.
    if (facts.hasOrientation)
        items.insert("tiff:Orientation", renderingCritical, "tag");
    if (facts.hasEmbeddedICCProfile)
        items.insert(std::string(iccProfileEntryName), renderingCritical, "container");
}

// Another picture whose tags are too large to read: the warning names it, and
// the segments that hold its tags are its entries, so that a policy which
// removes them says so (none of them is a tag a policy could keep).
void inventoryUnreadSegments(const std::vector<jpegSegments::Segment>& segments, ItemSet& items,
                             std::vector<std::string>& warnings)
{
    // The picture number must be set by the caller, since it is read here without a test.
    const std::string warning = pictureMetadataTooLargeWarning(*items.picture);
    if (std::find(warnings.begin(), warnings.end(), warning) == warnings.end())
        warnings.push_back(warning);
    // Entries are named by the kind of segment, so a picture with three XMP segments still gets
    // one XMP entry.
    for (const jpegSegments::Segment& segment : segments) {
        if (segment.marker == jpegSegments::app1 && startsWith(segment.body, std::string_view("Exif\0\0", 6)))
            items.insert(std::string(exifSegmentItem), unknown, "container");
        else if (segment.marker == jpegSegments::app1 && startsWith(segment.body, "http://ns.adobe.com/"))
            items.insert(std::string(xmpSegmentItem), unknown, "container");
        else if (segment.marker == jpegSegments::app13)
            items.insert(std::string(iptcSegmentItem), unknown, "container");
    }
}

// The metadata of every other picture a multi-picture index lists, as entries of
// that picture: its tags, comments, manifests and thumbnail. An index that
// cannot be followed is an entry of its own, so no policy takes the file for
// one holding nothing more.
void inventoryOtherPictures(std::span<const std::uint8_t> bytes, ItemSet& items, MetadataInspection& inspection)
{
    const platform::ListedPictures listed = platform::ListedPictures::locate(bytes);
    // May run once for each bad picture without harm: the entry is a duplicate in the set after
    // the first time, and the warning is looked for before it is added. The entry goes into the
    // file's own set, without a picture number.
    const auto unreadable = [&] {
        items.insert(std::string(damagedIndexItem), unknown, "container");
        if (std::find(inspection.warnings.begin(), inspection.warnings.end(), unreadableMetadataWarning) ==
            inspection.warnings.end())
            inspection.warnings.emplace_back(unreadableMetadataWarning);
    };
    if (listed.state == platform::ListedPictures::State::damaged)
        return unreadable();
    for (const platform::ListedPictures::Picture& picture : listed.pictures) {
        const auto pictureBytes = bytes.subspan(picture.start, picture.end - picture.start);
        std::shared_ptr<const platform::ImageSource> source;
        try {
            // The picture gets its own copy of its bytes, because the source takes shared
            // ownership of a buffer and the caller's span offers none.
            source = platform::ImageSource::create(
                std::make_shared<const std::vector<std::uint8_t>>(pictureBytes.begin(), pictureBytes.end()));
        } catch (const platform::PlatformError&) {
        }
        // A failed creation leaves the source null and ends here too. The loop then goes on, so
        // one bad picture does not hide the metadata of the others.
        if (!source || source->typeIdentifier() != platform::typeIdentifier::jpeg) {
            unreadable();
            continue;
        }
        // A set for each picture keeps the GPS test in addFacts to that picture's own tags; in a
        // shared set, a location in the first picture would suppress the entry of the second.
        ItemSet pictureItems;
        // Entry 1 of the index becomes picture 2, the first picture counting as 1.
        pictureItems.picture = static_cast<std::int64_t>(picture.entry) + 1;
        SourceFacts facts = SourceFacts::of(*source);
        // The walk runs over the source's own data, so the segments stay valid while the source
        // lives, to the end of this round.
        const auto segments = jpegSegments::segments(source->data());
        if (facts.metadataTooLarge) {
            // Both flags are cleared so that addFacts does not add the general warning beside the
            // one that names the picture.
            facts.metadataTooLarge = facts.metadataRefused = false;
            inventoryUnreadSegments(segments, pictureItems, inspection.warnings);
        }
        addFacts(facts, pictureItems, inspection.warnings);
        inventoryJPEG(segments, pictureItems, inspection.provenance);
        // The inspection's thumbnail flag is left to the first picture; a further picture's
        // thumbnail is an entry carrying its number.
        if (hasEXIFThumbnail(segments))
            pictureItems.insert(std::string(metadataPlanner::thumbnailEntryName), thumbnail, "container");
        // The number is part of an entry's identity, so a tag present in two pictures stays two
        // entries after the merge.
        items.items.insert(pictureItems.items.begin(), pictureItems.items.end());
    }
}

} // namespace

namespace {

// A source that throws and one that comes back null end in the same invalid input error, so
// callers have one failure to handle.
MetadataInspection readShared(platform::SharedBytes shared)
{
    const auto unreadable = [] {
        return EngineError(EngineError::Category::invalidInput, std::string(unreadableMessage));
    };
    std::shared_ptr<const platform::ImageSource> source;
    try {
        source = platform::ImageSource::create(shared);
    } catch (const platform::PlatformError&) {
        throw unreadable();
    }
    if (!source)
        throw unreadable();
    return inspect(*source);
}

} // namespace

// The source holds the bytes that the walkers view, so it has to live until this returns; the
// inspection itself keeps no views.
MetadataInspection inspect(const platform::ImageSource& source)
{
    return inventory(source.data(), SourceFacts::of(source));
}

MetadataInspection readMetadata(std::span<const std::uint8_t> bytes)
{
    // One copy of the bytes serves the image source and the walkers; backed
    // in one go rather than a fault per page.
    auto copy = std::make_shared<std::vector<std::uint8_t>>();
    // The order matters: reserving fixes the buffer, populating prepares its pages, and the
    // assignment then fits the capacity and writes into those same pages without a new allocation.
    copy->reserve(bytes.size());
    platform::populateForWriting(copy->data(), copy->capacity());
    copy->assign(bytes.begin(), bytes.end());
    return readShared(std::move(copy));
}

MetadataInspection inspect(std::span<const std::uint8_t> bytes) { return readMetadata(bytes); }

// Platform errors from reading the file and from opening it as an image are both swallowed here
// and come out as the one invalid input error below; errors of other types pass through unchanged.
MetadataInspection inspect(const std::filesystem::path& fileURL)
{
    std::shared_ptr<const platform::ImageSource> source;
    try {
        source = platform::ImageSource::create(ImageInspector::readForInspection(fileURL));
    } catch (const platform::PlatformError&) {
    }
    if (!source)
        throw EngineError(EngineError::Category::invalidInput, std::string(unreadableMessage));
    return inspect(*source);
}

} // namespace veltrane::metadataInspector
