#pragma once
// The data after the end of a JPEG's picture: what phones and other writers
// append past the end of image (a motion photo's video, a second JPEG, a
// vendor's record, padding). A multi-picture file's listed pictures are part
// of the file, not data after it: only what lies past the last of them is.
// A metadata-only rewrite copies the picture into a new file, so under every
// policy but preserve it leaves that data out; the inspection names it so the
// plan says so.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "VeltraneEngine/metadata/MetadataItem.h"
#include "VeltraneEngine/metadata/OutputMetadata.h"

namespace veltrane::jpegTrailer {

inline constexpr std::string_view entryName = "Data after the end of the picture";

// Just past a picture's end of image, walking its scans from the first one
// (at offset scan); the end of the bytes when it has none.
std::size_t pictureEnd(std::span<const std::uint8_t> jpeg, std::size_t scan);

// Where the data after the picture begins: past the first picture's end of
// image or past the last picture a sound multi-picture index lists, whichever
// lies further. None when nothing follows, when the stream has no scan, or
// when the index is damaged (what lies after it is then not known).
std::optional<std::size_t> start(std::span<const std::uint8_t> jpeg);

// The inspection's entry for that data, its size written as file sizes are
// ("Data after the end of the picture (200 KB)"), and whether an entry is one.
MetadataItem entry(std::uint64_t bytes);
[[nodiscard]] bool isEntry(const MetadataItem& item);

// A metadata-only rewrite under preserve copies the data after the picture
// byte for byte, so that plan keeps it where a re-encode's cannot carry it.
void keptByRewrite(OutputMetadata& plan);
// A metadata-only rewrite's plan, made from an inspection that read no image
// data (a large file's), names the data after the picture that the whole
// file shows: removed, or kept under preserve.
void nameFromWholeFile(OutputMetadata& plan, std::span<const std::uint8_t> jpeg);

} // namespace veltrane::jpegTrailer
