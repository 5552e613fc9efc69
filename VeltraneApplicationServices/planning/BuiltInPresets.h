#pragma once
// Where the built-in destination presets were read: one documentation page per
// source title, the date of the last check and who checked. The catalogue itself is
// PresetRegistry::builtIn().

#include <string_view>

namespace veltrane::builtInPresets {

inline constexpr std::string_view dataVersion = "2026.3";
inline constexpr std::string_view verifiedOn = "2026-11-26";
inline constexpr std::string_view verifiedBy =
    "Checked against the official page by the Veltrane maintainers; a person must check it again before each "
    "release.";

// The eBay picture policy, named inside the eBay preset's notes.
inline constexpr std::string_view ebayPicturePolicyURL =
    "https://www.ebay.com/help/policies/listing-policies/picture-policy?id=4370";

} // namespace veltrane::builtInPresets
