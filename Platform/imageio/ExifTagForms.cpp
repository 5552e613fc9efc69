#include "Platform/imageio/ExifTagForms.h"

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string>

#include <exiv2/exiv2.hpp>

namespace veltrane::platform::exifTagForms {

namespace {

// A tag whose XMP form the conversion makes from it and a second tag together;
// the second has no XMP form of its own.
struct Completion {
    std::string_view tag;
    std::string_view completedBy;
};
constexpr std::array<Completion, 7> completions{{
    {"Exif.GPSInfo.GPSLatitude", "Exif.GPSInfo.GPSLatitudeRef"},
    {"Exif.GPSInfo.GPSLongitude", "Exif.GPSInfo.GPSLongitudeRef"},
    {"Exif.GPSInfo.GPSDestLatitude", "Exif.GPSInfo.GPSDestLatitudeRef"},
    {"Exif.GPSInfo.GPSDestLongitude", "Exif.GPSInfo.GPSDestLongitudeRef"},
    {"Exif.Photo.DateTimeOriginal", "Exif.Photo.SubSecTimeOriginal"},
    {"Exif.Photo.DateTimeDigitized", "Exif.Photo.SubSecTimeDigitized"},
    {"Exif.Image.DateTime", "Exif.Photo.SubSecTime"},
}};

// The tags exiv2's conversion names after another container's: each is
// given its own name, the value the conversion made kept.
struct Rename {
    std::string_view converted;
    std::string_view own;
};
constexpr std::array<Rename, 6> renames{{
    {"Xmp.dc.description", "Xmp.tiff.ImageDescription"},
    {"Xmp.xmp.ModifyDate", "Xmp.tiff.DateTime"},
    {"Xmp.dc.creator", "Xmp.tiff.Artist"},
    {"Xmp.dc.rights", "Xmp.tiff.Copyright"},
    {"Xmp.photoshop.DateCreated", "Xmp.exif.DateTimeOriginal"},
    {"Xmp.xmp.CreateDate", "Xmp.exif.DateTimeDigitized"},
}};

// The Exif 2.3 tags of the CIPA namespace.
constexpr std::array<std::string_view, 13> cipaTags{
    "CameraOwnerName", "BodySerialNumber", "LensSpecification",        "LensMake",
    "LensModel",       "LensSerialNumber", "Gamma",                    "SensitivityType",
    "StandardOutputSensitivity", "RecommendedExposureIndex", "ISOSpeed", "ISOSpeedLatitudeyyy",
    "ISOSpeedLatitudezzz"};

bool isPictureGroup(const std::string& group) { return group == "Image" || group == "Photo" || group == "GPSInfo"; }

// "exif:Flash" for "Xmp.exif.Flash/exif:Fired".
std::string topLevelName(const Exiv2::Xmpdatum& datum)
{
    const std::string path = datum.tagName();
    return datum.groupName() + ":" + path.substr(0, path.find_first_of("/["));
}

// The name an EXIF or GPS tag takes when the conversion gives it none; none
// for the pointers, the maker note and the tags that complete another.
std::optional<std::string> ownKey(const Exiv2::Exifdatum& datum)
{
    const std::string group = datum.groupName();
    if (group != "Photo" && group != "GPSInfo")
        return std::nullopt;
    const std::string name = datum.tagName();
    const std::string key = datum.key();
    if (name.starts_with("0x") || key == "Exif.Photo.MakerNote" || key == "Exif.Photo.InteroperabilityTag" ||
        completedTag(key))
        return std::nullopt;
    const bool cipa = group == "Photo" && std::find(cipaTags.begin(), cipaTags.end(), name) != cipaTags.end();
    return (cipa ? "Xmp.exifEX." : "Xmp.exif.") + name;
}

std::string trimmedText(const Exiv2::Exifdatum& datum)
{
    std::string text = datum.toString();
    while (!text.empty() && (text.back() == '\0' || text.back() == ' '))
        text.pop_back();
    return text;
}

std::string numberText(const Exiv2::Exifdatum& datum, long i)
{
    switch (datum.typeId()) {
    case Exiv2::unsignedRational:
    case Exiv2::signedRational: {
        const Exiv2::Rational number = datum.toRational(i);
        return std::to_string(number.first) + "/" + std::to_string(number.second);
    }
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
        return Exiv2::toString(datum.toFloat(i));
    default:
        return std::to_string(datum.toLong(i));
    }
}

// The tag's value as XMP states such a value: text, a number, or an ordered
// array of numbers.
void addOwnForm(const Exiv2::Exifdatum& datum, const std::string& key, Exiv2::XmpData& xmp)
{
    if (datum.count() == 0)
        return;
    switch (datum.typeId()) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
    case Exiv2::unsignedRational:
    case Exiv2::signedRational:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
        if (datum.count() == 1) {
            const Exiv2::XmpTextValue value(numberText(datum, 0));
            xmp.add(Exiv2::XmpKey(key), &value);
        } else {
            Exiv2::XmpArrayValue value(Exiv2::xmpSeq);
            for (long i = 0; i < datum.count(); ++i)
                value.read(numberText(datum, i));
            xmp.add(Exiv2::XmpKey(key), &value);
        }
        return;
    default: {
        const std::string text = trimmedText(datum);
        if (text.empty())
            return;
        const Exiv2::XmpTextValue value(text);
        xmp.add(Exiv2::XmpKey(key), &value);
        return;
    }
    }
}

} // namespace

std::optional<std::string_view> completedTag(std::string_view exifKey)
{
    for (const Completion& completion : completions)
        if (completion.completedBy == exifKey)
            return completion.tag;
    return std::nullopt;
}

std::optional<std::string_view> completingTag(std::string_view exifKey)
{
    for (const Completion& completion : completions)
        if (completion.tag == exifKey)
            return completion.completedBy;
    return std::nullopt;
}

void copyToXmp(const Exiv2::ExifData& exif, Exiv2::XmpData& xmp)
{
    // The conversion looks each tag it converts up among all the values, one
    // by one; only the picture's own directories can match, so the makers'
    // notes, which hold most values, are left out of the search.
    Exiv2::ExifData picture;
    for (const auto& datum : exif)
        if (isPictureGroup(datum.groupName()))
            picture.add(datum);
    if (picture.empty())
        return;
    Exiv2::XmpData converted;
    Exiv2::copyExifToXmp(picture, converted);

    Exiv2::XmpData forms;
    for (const auto& datum : converted) {
        const std::string key = datum.key();
        const auto rename = std::find_if(renames.begin(), renames.end(), [&](const Rename& r) { return r.converted == key; });
        if (rename == renames.end()) {
            forms.add(datum);
        } else if (rename->own == "Xmp.tiff.Artist") {
            // One name, as the tag states it, where the conversion made a list of creators.
            const auto artist = picture.findKey(Exiv2::ExifKey("Exif.Image.Artist"));
            if (artist != picture.end())
                if (const std::string text = trimmedText(*artist); !text.empty()) {
                    const Exiv2::XmpTextValue value(text);
                    forms.add(Exiv2::XmpKey(std::string(rename->own)), &value);
                }
        } else {
            forms.add(Exiv2::XmpKey(std::string(rename->own)), &datum.value());
        }
    }
    // The tags the conversion leaves out or cannot convert (a GPS time with no
    // date to go with it) keep their value as EXIF states it.
    std::set<std::string> named;
    for (const auto& datum : forms)
        named.insert(topLevelName(datum));
    for (const auto& datum : picture) {
        const std::optional<std::string> key = ownKey(datum);
        if (!key)
            continue;
        const std::string name = key->substr(4, key->find('.', 4) - 4) + ":" + datum.tagName();
        if (named.insert(name).second)
            addOwnForm(datum, *key, forms);
    }

    std::set<std::string> replaced;
    for (const auto& datum : forms)
        replaced.insert(topLevelName(datum));
    for (auto at = xmp.begin(); at != xmp.end();)
        at = replaced.contains(topLevelName(*at)) ? xmp.erase(at) : at + 1;
    for (const auto& datum : forms)
        xmp.add(datum);
}

} // namespace veltrane::platform::exifTagForms
