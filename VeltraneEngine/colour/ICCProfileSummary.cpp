#include "VeltraneEngine/colour/ICCProfileSummary.h"

#include "Platform/system/Sha256.h"

namespace veltrane {

std::optional<ICCProfileSummary> ICCProfileSummary::of(const std::shared_ptr<const platform::ColourSpace>& colourSpace)
{
    return of(colourSpace.get());
}

std::optional<ICCProfileSummary> ICCProfileSummary::of(const platform::ColourSpace* colourSpace)
{
    if (!colourSpace)
        return std::nullopt;
    const auto bytes = colourSpace->iccData();
    if (bytes.empty())
        return std::nullopt;
    return ICCProfileSummary{static_cast<std::int64_t>(bytes.size()), platform::Sha256::hex(bytes),
                             colourSpace->name()};
}

Json ICCProfileSummary::toJson() const
{
    Json object{{"byteCount", byteCount}, {"sha256", sha256}};
    json::putOptional(object, "systemName", systemName);
    return object;
}

ICCProfileSummary ICCProfileSummary::fromJson(const Json& value)
{
    json::requireObject(value, "ICCProfileSummary");
    return ICCProfileSummary{json::requireInteger(value, "byteCount"), json::requireString(value, "sha256"),
                             json::optionalString(value, "systemName")};
}

} // namespace veltrane
