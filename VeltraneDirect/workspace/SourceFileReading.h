#pragma once
// What the window says of a source file it could not read: one that cannot be
// opened, is not a regular file (a FIFO whose reader would wait for ever, a
// device that never ends) or cannot be read to its end.

#include <string_view>

namespace veltrane::direct {

inline constexpr std::string_view fileNotReadMessage = "The file could not be read.";

} // namespace veltrane::direct
