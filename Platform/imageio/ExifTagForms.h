#pragma once
// The tags of an EXIF block in XMP form, each under a name of its own: a tag of
// the first directory as "tiff:" and its EXIF name ("tiff:Artist"), a tag of
// the EXIF or GPS directory as "exif:" and its name ("exif:DateTimeOriginal",
// "exif:GPSDateStamp"), the Exif 2.3 tags of the CIPA namespace as "exifEX:"
// ("exifEX:LensModel"). exiv2's own conversion gives some of them the name of
// another container's tag (the original date "photoshop:DateCreated", the
// artist "dc:creator") and leaves others out (the lens, the serial numbers,
// the time-zone offsets, the GPS date); here each keeps its own, so that the
// inventory names an EXIF tag as EXIF and a rewrite that keeps it finds it
// in the block it came from.
//
// A tag with no form of its own (a coordinate's reference, a date's fraction
// of a second) travels with the tag it completes.

#include <optional>
#include <string_view>

namespace Exiv2 {
class ExifData;
class XmpData;
} // namespace Exiv2

namespace veltrane::platform::exifTagForms {

// The key of the tag whose XMP form a tag is part of ("Exif.GPSInfo.GPSLatitude"
// for "Exif.GPSInfo.GPSLatitudeRef"); none for a tag of its own.
[[nodiscard]] std::optional<std::string_view> completedTag(std::string_view exifKey);
// The key of the tag that completes a tag's XMP form, the other way round.
[[nodiscard]] std::optional<std::string_view> completingTag(std::string_view exifKey);

// Adds each TIFF, EXIF and GPS tag of the block that has an XMP form to the XMP
// data under its own name, replacing whatever the data held under that name.
// Directory pointers, maker notes, interoperability tags, the tags of the first
// directory that exiv2's conversion does not know (how a TIFF stores its
// pixels, vendors' private tags) and tags exiv2 has no name for have none.
void copyToXmp(const Exiv2::ExifData& exif, Exiv2::XmpData& xmp);

} // namespace veltrane::platform::exifTagForms
