#pragma once
// The version of a persisted document's schema: a new major marks an incompatible
// payload, a new minor a compatible one.

#include <compare>
#include <cstdint>
#include <functional>
#include <string>

#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

struct SchemaVersion {
    std::int64_t major = 0;
    std::int64_t minor = 0;

    // Major first, then minor; the member order makes the defaulted comparison do this.
    friend bool operator==(const SchemaVersion&, const SchemaVersion&) = default;
    friend auto operator<=>(const SchemaVersion&, const SchemaVersion&) = default;

    // "1.0", "2.7", "1.10".
    std::string description() const;

    Json toJson() const;
    static SchemaVersion fromJson(const Json& value);
};

} // namespace veltrane

template <> struct std::hash<veltrane::SchemaVersion> {
    std::size_t operator()(const veltrane::SchemaVersion& version) const noexcept
    {
        const std::size_t h = std::hash<std::int64_t>{}(version.major);
        return h ^ (std::hash<std::int64_t>{}(version.minor) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
    }
};
