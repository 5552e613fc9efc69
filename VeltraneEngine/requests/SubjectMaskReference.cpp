#include "VeltraneEngine/requests/SubjectMaskReference.h"

namespace veltrane {

Json SubjectMaskReference::toJson() const
{
    return Json{{"maskSHA256", maskSHA256}, {"size", size.toJson()}, {"sourceSHA256", sourceSHA256}};
}

SubjectMaskReference SubjectMaskReference::fromJson(const Json& value)
{
    json::requireObject(value, "SubjectMaskReference");
    return SubjectMaskReference{json::requireString(value, "maskSHA256"),
                                PixelSize::fromJson(json::requireMember(value, "size")),
                                json::requireString(value, "sourceSHA256")};
}

} // namespace veltrane
