#pragma once
// How a request names an approved subject mask: the mask's digest and size, and
// the digest of the source it was made for.

#include <functional>
#include <string>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/foundation/PixelSize.h"

namespace veltrane {

struct SubjectMaskReference {
    std::string maskSHA256;
    PixelSize size;
    std::string sourceSHA256;

    friend bool operator==(const SubjectMaskReference&, const SubjectMaskReference&) = default;

    Json toJson() const;
    static SubjectMaskReference fromJson(const Json& value);
};

} // namespace veltrane

template <> struct std::hash<veltrane::SubjectMaskReference> {
    std::size_t operator()(const veltrane::SubjectMaskReference& reference) const noexcept
    {
        std::size_t h = std::hash<std::string>{}(reference.maskSHA256);
        h ^= std::hash<veltrane::PixelSize>{}(reference.size) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        h ^= std::hash<std::string>{}(reference.sourceSHA256) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};
