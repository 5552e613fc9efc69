#pragma once
// The uniform type identifiers the platform image source can read and the image
// destination can write on this machine, as the system's type lists would give
// them: a fixed list, like the system's, of the types this build has decoders for
// (the decoded types of the list of formats read, in its order).
// HEIC and HEIF are listed without opening libheif, which with its codecs costs
// every process that inspects any image several milliseconds; libheif and its HEVC
// decoder are package dependencies, and on a machine that lacks them a HEIF decode
// fails as unsupported. GIF and BMP are recognised elsewhere but never decoded, so
// they are not listed.

#include <string>
#include <vector>

namespace veltrane::platform {

std::vector<std::string> imageSourceTypeIdentifiers();
std::vector<std::string> imageDestinationTypeIdentifiers();

} // namespace veltrane::platform
