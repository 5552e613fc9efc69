#pragma once
// BMP, recognised and sized but not decoded: its file and DIB headers give the
// size, whether the pixels are palette indices and whether they carry alpha.

#include <cstdint>
#include <span>

#include "Platform/imageio/HeaderSupport.h"
#include "Platform/imageio/SourceFormat.h"

namespace veltrane::platform::bmpSource {

// Whether a stream that begins with these bytes is a BMP: the file header's mark
// and a DIB header of a known size.
bool isHeader(std::span<const std::uint8_t> leadingBytes);
// Expects bytes that isHeader accepts.
headerReading::FormatFindings inspect(std::span<const std::uint8_t> bytes);
// The file and bitmap headers.
void extract(FileParts& parts);

// The row of the list of formats read.
const SourceFormat& format();

} // namespace veltrane::platform::bmpSource
