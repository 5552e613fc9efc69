#pragma once
// The three choices of transparency flattening the inspector offers, and how a
// stored flatten colour reads as one of them.

#include <array>
#include <optional>
#include <string_view>

#include "VeltraneEngine/requests/TransformRequest.h"

namespace veltrane::direct {

enum class FlattenChoice { none, white, black };

std::array<FlattenChoice, 3> allFlattenChoices();
std::string_view rawValue(FlattenChoice choice);

// White or black only when every component equals exactly; no colour, and any
// other colour, read as none.
FlattenChoice flattenChoice(const std::optional<RGBColour>& flattenBackground);
// What a choice stores: none stores no colour.
std::optional<RGBColour> flattenBackground(FlattenChoice choice);

} // namespace veltrane::direct
