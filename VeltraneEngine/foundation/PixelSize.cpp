#include "VeltraneEngine/foundation/PixelSize.h"

#include "VeltraneEngine/foundation/CheckedArithmetic.h"
#include "VeltraneEngine/foundation/NumberText.h"

namespace veltrane {

std::optional<std::int64_t> PixelSize::pixelCount() const noexcept
{
    if (width < 1 || height < 1)
        return std::nullopt;
    return checked::multiply(width, height);
}

std::string PixelSize::description() const
{
    return numberText::integer(width) + " \u00D7 " + numberText::integer(height);
}

Json PixelSize::toJson() const { return Json{{"width", width}, {"height", height}}; }

PixelSize PixelSize::fromJson(const Json& value)
{
    json::requireObject(value, "PixelSize");
    return PixelSize{json::requireInteger(value, "width"), json::requireInteger(value, "height")};
}

} // namespace veltrane
