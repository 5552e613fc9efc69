#pragma once
// The limits that bound one conversion, and what the decoder does with an EXIF
// orientation.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

// No validation: a zero or negative limit simply refuses everything checked against it.
struct ResourceLimits {
    // Largest allowed width or height of a source, in pixels.
    std::int64_t maxPixelDimension = 0;
    // Largest allowed decoded pixel data of a source, in bytes.
    std::int64_t maxDecodedBytes = 0;
    // Largest allowed peak of a working-memory estimate, in bytes.
    std::int64_t maxWorkingBytes = 0;

    // 65535 pixels (not 65536), 512 MiB decoded, 2 GiB working memory.
    static constexpr ResourceLimits defaults() noexcept { return {65535, 536870912, 2147483648}; }

    friend bool operator==(const ResourceLimits&, const ResourceLimits&) = default;

    Json toJson() const;
    static ResourceLimits fromJson(const Json& value);
};

enum class OrientationPolicy {
    // The decoder turns the pixels upright; the result carries orientation 1.
    normalize,
    // The pixels stay as stored and the orientation tag goes on to the encoder.
    preserveTag,
};

inline constexpr json::EnumNames<OrientationPolicy, 2> orientationPolicyNames{{{
    {OrientationPolicy::normalize, "normalize"},
    {OrientationPolicy::preserveTag, "preserveTag"},
}}};

std::string_view rawValue(OrientationPolicy policy);
std::optional<OrientationPolicy> orientationPolicyFromRawValue(std::string_view text);

Json toJson(OrientationPolicy policy);
OrientationPolicy orientationPolicyFromJson(const Json& value);

} // namespace veltrane
