/*
 * Computes a size's pixel count and text, and converts it to and from JSON through one field table
 * that serves both directions.
 */
#include "VeltraneEngine/foundation/PixelSize.h"

#include "VeltraneEngine/foundation/CheckedArithmetic.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

std::optional<std::int64_t> PixelSize::pixelCount() const noexcept
{
    // Checked before multiplying, because two negative sides would give a positive count: −2 by −3
    // is 6.
    if (width < 1 || height < 1)
        return std::nullopt;
    return checked::multiply(width, height);
}

std::string PixelSize::description() const
{
    return numberText::integer(width) + " \u00D7 " + numberText::integer(height);
}

namespace {

constexpr auto pixelSizeFields =
    json::fields(json::required("width", &PixelSize::width), json::required("height", &PixelSize::height));

} // namespace

Json PixelSize::toJson() const { return pixelSizeFields.write(*this); }

// Zero and negative sides are read without complaint; callers check isValid.
PixelSize PixelSize::fromJson(const Json& value) { return pixelSizeFields.read(value, "PixelSize"); }

} // namespace veltrane
