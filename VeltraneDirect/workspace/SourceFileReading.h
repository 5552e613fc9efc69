#pragma once
// What the window says of a source file it could not read: one that cannot be
// opened, is not a regular file (a FIFO whose reader would wait for ever, a
// device that never ends) or cannot be read to its end; one whose image data a
// conversion found damaged after it was imported; and one that is gone from
// where it was imported.

#include <string_view>

#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/sources/SourceDamage.h"

namespace veltrane::direct {

inline constexpr std::string_view fileNotReadMessage = "The file could not be read.";
inline constexpr std::string_view movedOrDeletedMessage = "The file was moved or deleted since it was imported.";

// Whether a conversion's error says the source's image data is damaged: its
// headers read, its bytes do not, whichever reader found it. Limits, memory,
// cancellation and a layout the decoder does not give say nothing of the file.
[[nodiscard]] inline bool showsDamagedData(const EngineError& error)
{
    return sourceDamage::isDamage(error);
}

} // namespace veltrane::direct
