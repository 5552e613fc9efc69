/*
 * Converts a subject mask reference to and from JSON through one shared field table.
 */
#include "VeltraneEngine/requests/SubjectMaskReference.h"

#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

// Both digests are plain strings and equality compares them as text, so the same digest in another
// letter case counts as a different reference.
constexpr auto referenceFields = json::fields(json::required("maskSHA256", &SubjectMaskReference::maskSHA256),
                                              json::required("size", &SubjectMaskReference::size),
                                              json::required("sourceSHA256", &SubjectMaskReference::sourceSHA256));

} // namespace

Json SubjectMaskReference::toJson() const { return referenceFields.write(*this); }

SubjectMaskReference SubjectMaskReference::fromJson(const Json& value)
{
    return referenceFields.read(value, "SubjectMaskReference");
}

} // namespace veltrane
