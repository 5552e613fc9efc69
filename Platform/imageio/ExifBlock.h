#pragma once
// An EXIF block cut down to the tags an output keeps, through exiv2: each tag
// is named by the XMP form the metadata reading gives it (exifTagForms:
// "tiff:ImageDescription" for the image description), so a plan made over
// those names says which stay.
// A kept tag then stays in the container it came from instead of moving into
// an XMP packet, which would make a file that only loses metadata larger.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane::platform::exifBlock {

struct KeptTags {
    // A TIFF block (from its byte-order mark on) holding only the kept tags and
    // the orientation given; empty when it would hold nothing.
    std::vector<std::uint8_t> tiff;
    // The XMP names of the tags it holds, the orientation's left out.
    std::vector<std::string> names;
};

// The TIFF, EXIF, GPS and interoperability tags of the block (from its
// byte-order mark on) whose XMP forms `keeps` accepts, all of them, in the
// block's own byte order. A tag with no XMP form of its own goes with the tag
// it completes (a coordinate's reference, a date's fraction of a second) and
// is otherwise left out, as are maker notes, the thumbnail and the stated
// orientation; the orientation given, when there is one, is written instead.
// None when the block does not read.
[[nodiscard]] std::optional<KeptTags> keptTags(std::span<const std::uint8_t> tiff,
                                               const std::function<bool(std::string_view)>& keeps,
                                               std::optional<std::uint32_t> orientation);

} // namespace veltrane::platform::exifBlock
