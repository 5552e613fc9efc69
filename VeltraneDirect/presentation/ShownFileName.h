#pragma once
// A file's name as every view draws it. Linux lets a name hold any byte but
// "/", so a name may carry a line break, a tab or a bell, which a label would
// draw as two clipped half-lines or not at all. Each such control character is
// drawn as its visible symbol ("bison␊second line.webp"); whatever else a
// recipe's name may not show (a direction override, a line separator, invalid
// UTF-8) is drawn as a recipe's name is, by its code point.

#include <filesystem>
#include <string>
#include <string_view>

namespace veltrane::direct::shownFileName {

std::string of(std::string_view name);
// The last component of the path.
std::string ofPath(const std::filesystem::path& path);

} // namespace veltrane::direct::shownFileName
