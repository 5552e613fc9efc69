#pragma once
// The uniform type identifiers the platform image source can read and the image
// destination can write on this machine, as the system's type lists would give
// them. HEIC and HEIF are readable only when libheif loads and has an HEVC decoder
// at run time, so asking for the readable types loads libheif; GIF and BMP are
// recognised elsewhere but never decoded, so they are not listed.

#include <string>
#include <vector>

namespace veltrane::platform {

std::vector<std::string> imageSourceTypeIdentifiers();
std::vector<std::string> imageDestinationTypeIdentifiers();

} // namespace veltrane::platform
