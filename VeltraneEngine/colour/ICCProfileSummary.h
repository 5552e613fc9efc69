#pragma once
// A colour profile identified by the size and SHA-256 digest of its ICC bytes
// and by the platform's name of its colour space.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/colour/ColourSpace.h"
#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

struct ICCProfileSummary {
    std::int64_t byteCount = 0;
    // 64 lower-case hexadecimal digits.
    std::string sha256;
    std::optional<std::string> systemName;

    // No summary without a colour space, or for one without ICC bytes.
    static std::optional<ICCProfileSummary> of(const std::shared_ptr<const platform::ColourSpace>& colourSpace);
    static std::optional<ICCProfileSummary> of(const platform::ColourSpace* colourSpace);

    friend bool operator==(const ICCProfileSummary&, const ICCProfileSummary&) = default;

    Json toJson() const;
    static ICCProfileSummary fromJson(const Json& value);
};

} // namespace veltrane
