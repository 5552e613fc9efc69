/*
 * Decodes an EXIF block, chooses which of its tags stay, and encodes those into a new TIFF block.
 * Each candidate tag is converted to XMP by itself, together with the tag that completes it, and
 * the caller's predicate judges the resulting names. Accepted tags and their names build up side
 * by side, and the orientation is added after the loop, so it bypasses the predicate and is not
 * listed among the names.
 */
#include "Platform/imageio/ExifBlock.h"

#include <algorithm>
#include <set>

#include <exiv2/exiv2.hpp>

#include "Platform/imageio/ExifTagForms.h"
#include "Platform/imageio/XMPToolkit.h"

namespace veltrane::platform::exifBlock {

namespace {

bool isPictureTag(const Exiv2::Exifdatum& datum)
{
    const std::string group = datum.groupName();
    if (group != "Image" && group != "Photo" && group != "GPSInfo" && group != "Iop")
        return false;
    // Directory pointers are made anew by the encoding; the orientation is the caller's.
    const std::string key = datum.key();
    return key != "Exif.Image.ExifTag" && key != "Exif.Image.GPSTag" && key != "Exif.Photo.InteroperabilityTag" &&
           key != "Exif.Image.Orientation";
}

// The top-level XMP names these tags are inventoried by.
std::vector<std::string> xmpNames(const Exiv2::ExifData& tags)
{
    Exiv2::XmpData xmp;
    exifTagForms::copyToXmp(tags, xmp);
    std::vector<std::string> names;
    for (const auto& datum : xmp) {
        const std::string path = datum.tagName();
        std::string name = datum.groupName() + ":" + path.substr(0, path.find_first_of("/["));
        if (std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(std::move(name));
    }
    return names;
}

} // namespace

std::optional<KeptTags> keptTags(std::span<const std::uint8_t> tiff,
                                 const std::function<bool(std::string_view)>& keeps,
                                 std::optional<std::uint32_t> orientation)
{
    // A TIFF header takes 8 bytes, and the upper bound keeps the cast to 32 bits below from
    // cutting the size short.
    if (tiff.size() < 8 || tiff.size() > 0xFFFFFFFFu)
        return std::nullopt;
    try {
        xmpToolkit::initialise();
        Exiv2::ExifData source;
        const Exiv2::ByteOrder order =
            Exiv2::ExifParser::decode(source, tiff.data(), static_cast<std::uint32_t>(tiff.size()));
        if (order == Exiv2::invalidByteOrder)
            return std::nullopt;

        Exiv2::ExifData kept;
        KeptTags result;
        std::set<std::string> keptKeys;
        for (const auto& datum : source) {
            // A completing tag is skipped on its own turn because it is added with its main tag;
            // if that one is refused or missing, it is left out as well.
            if (!isPictureTag(datum) || exifTagForms::completedTag(datum.key()))
                continue;
            // Converting the tag in a set of its own ties the names to this tag and not to others
            // in the block.
            Exiv2::ExifData alone;
            alone.add(datum);
            if (const auto completion = exifTagForms::completingTag(datum.key()))
                if (const auto with = source.findKey(Exiv2::ExifKey(std::string(*completion))); with != source.end())
                    alone.add(*with);
            const std::vector<std::string> names = xmpNames(alone);
            // The empty test is needed because all_of accepts an empty list, which would keep tags
            // that have no XMP name.
            if (names.empty() || !std::all_of(names.begin(), names.end(), keeps))
                continue;
            for (const auto& added : alone) {
                // If the block repeats a key, only the first accepted occurrence is written.
                if (keptKeys.insert(added.key()).second)
                    kept.add(added);
            }
            for (const std::string& name : names)
                if (std::find(result.names.begin(), result.names.end(), name) == result.names.end())
                    result.names.push_back(name);
        }
        if (orientation)
            kept["Exif.Image.Orientation"] = static_cast<std::uint16_t>(*orientation);
        // Nothing kept is still a successful read: the result has an empty block, unlike the
        // nullopt for a block that cannot be read.
        if (kept.empty())
            return result;
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, order, kept);
        result.tiff.assign(blob.begin(), blob.end());
        return result;
    } catch (const std::exception&) {
        // An exception thrown by the predicate also ends up here if it derives from
        // std::exception.
        return std::nullopt;
    }
}

} // namespace veltrane::platform::exifBlock
