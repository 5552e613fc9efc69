/*
 * Turns a version into dotted text and into a JSON object, and reads it back from the object
 * alone, where major and minor must both be integers.
 */
#include "VeltraneEngine/foundation/SchemaVersion.h"

#include "VeltraneEngine/foundation/NumberText.h"

namespace veltrane {

std::string SchemaVersion::description() const { return numberText::integer(major) + "." + numberText::integer(minor); }

Json SchemaVersion::toJson() const { return Json{{"major", major}, {"minor", minor}}; }

SchemaVersion SchemaVersion::fromJson(const Json& value)
{
    json::requireObject(value, "SchemaVersion");
    return SchemaVersion{json::requireInteger(value, "major"), json::requireInteger(value, "minor")};
}

} // namespace veltrane
