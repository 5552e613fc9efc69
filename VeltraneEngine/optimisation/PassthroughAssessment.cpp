/*
 * Converts a passthrough assessment to and from a JSON object; on reading, eligible and reasons
 * each come from their own key, so neither is worked out from the other.
 */
#include "VeltraneEngine/optimisation/PassthroughAssessment.h"

namespace veltrane {

Json PassthroughAssessment::toJson() const { return Json{{"eligible", eligible}, {"reasons", reasons}}; }

PassthroughAssessment PassthroughAssessment::fromJson(const Json& value)
{
    json::requireObject(value, "PassthroughAssessment");
    PassthroughAssessment assessment;
    assessment.eligible = json::requireBool(value, "eligible");
    assessment.reasons = json::requireArrayOf<std::string>(value, "reasons", json::asString);
    return assessment;
}

} // namespace veltrane
