#pragma once
// UUIDs from libuuid, random (version 4) or name-based (version 5), and their
// 36-character text form (8-4-4-4-12 hexadecimal digits with hyphens).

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
    // The same name in the same namespace always gives the same identity (SHA-1, version 5).
    static Uuid named(std::string_view name, const Uuid& nameSpace);
    // The URL namespace of RFC 4122.
    static const Uuid& urlNamespace();
    // Exactly 36 characters in the 8-4-4-4-12 form; hexadecimal digits of either case.
    static std::optional<Uuid> parse(std::string_view text);

    std::string upperCaseText() const;
    std::string lowerCaseText() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

} // namespace veltrane::platform
