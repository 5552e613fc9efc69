/*
 * Reduces a colour space to the length and SHA-256 digest of its ICC bytes plus its platform name,
 * and carries that summary to and from JSON. The shared-pointer overload forwards to the
 * raw-pointer one, which handles null.
 */
#include "VeltraneEngine/colour/ICCProfileSummary.h"

#include "Platform/system/Sha256.h"
#include "VeltraneEngine/foundation/RecordFields.h"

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
    // The values follow the declaration order of the struct's fields.
    return ICCProfileSummary{static_cast<std::int64_t>(bytes.size()), platform::Sha256::hex(bytes),
                             colourSpace->name()};
}

namespace {

// Used for both writing and reading, so renaming a key here also stops older JSON from being read.
constexpr auto summaryFields = json::fields(json::required("byteCount", &ICCProfileSummary::byteCount),
                                            json::required("sha256", &ICCProfileSummary::sha256),
                                            json::optional("systemName", &ICCProfileSummary::systemName));

} // namespace

Json ICCProfileSummary::toJson() const { return summaryFields.write(*this); }

ICCProfileSummary ICCProfileSummary::fromJson(const Json& value)
{
    return summaryFields.read(value, "ICCProfileSummary");
}

} // namespace veltrane
