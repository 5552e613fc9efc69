#pragma once
// Random UUIDs from libuuid and their 36-character text form (8-4-4-4-12
// hexadecimal digits with hyphens).

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrane::platform {

struct Uuid {
    std::array<std::uint8_t, 16> bytes{};

    // A fresh random (version 4) UUID.
    static Uuid random();
    // Exactly 36 characters in the 8-4-4-4-12 form; hexadecimal digits of either case.
    static std::optional<Uuid> parse(std::string_view text);

    std::string upperCaseText() const;
    std::string lowerCaseText() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

} // namespace veltrane::platform
