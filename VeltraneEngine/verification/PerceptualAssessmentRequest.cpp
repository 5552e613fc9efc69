/*
 * Writes a request as a JSON object whose single key is the case name, and reads it back through
 * the same three names; only enforce has a payload, the policy under "_0".
 */
#include "VeltraneEngine/verification/PerceptualAssessmentRequest.h"

namespace veltrane {

Json PerceptualAssessmentRequest::toJson() const
{
    switch (kind) {
    case Case::none:
        return json::writeCase("none");
    case Case::measure:
        return json::writeCase("measure");
    case Case::enforce:
        // The policy is a separate optional, so an enforce request without one writes an empty
        // object.
        return json::writeCase("enforce", Json{{"_0", policy ? policy->toJson() : Json::object()}});
    }
    // Reached only when kind holds a value outside the enumerators.
    return json::writeCase("none");
}

PerceptualAssessmentRequest PerceptualAssessmentRequest::fromJson(const Json& value)
{
    // Any number of keys but one fails, whatever the keys are.
    const json::CaseObject found = json::readCase(value);
    json::requireObject(found.values, found.name);
    if (found.name == "none")
        return none();
    if (found.name == "measure")
        return measure();
    if (found.name == "enforce")
        return enforce(QualityPolicy::fromJson(json::requireMember(found.values, "_0")));
    json::fail("Cannot initialise PerceptualAssessmentRequest from invalid case " + found.name + ".");
}

} // namespace veltrane
