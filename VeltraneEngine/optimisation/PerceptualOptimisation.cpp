/*
 * Maps a perceptual search request to and from JSON through one field table shared by both
 * directions, so a key is written and read under the same name.
 */
#include "VeltraneEngine/optimisation/PerceptualOptimisation.h"

#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

// Uses the same name table as the JSON mode field, so both give the same text.
std::string_view rawValue(PerceptualOptimisation::Mode mode) { return PerceptualOptimisation::modeNames.name(mode); }

namespace {

// Presence is all that required and optional settle here; perceptualSearch::search rejects a
// non-positive budget or count, and a targetSize request without positive targetBytes.
constexpr auto requestFields =
    json::fields(json::required("mode", &PerceptualOptimisation::mode, PerceptualOptimisation::modeNames),
                 json::required("policy", &PerceptualOptimisation::policy),
                 json::optional("targetBytes", &PerceptualOptimisation::targetBytes),
                 json::required("maximumCandidates", &PerceptualOptimisation::maximumCandidates),
                 json::required("timeBudgetSeconds", &PerceptualOptimisation::timeBudgetSeconds));

} // namespace

Json PerceptualOptimisation::toJson() const { return requestFields.write(*this); }

PerceptualOptimisation PerceptualOptimisation::fromJson(const Json& value)
{
    return requestFields.read(value, "PerceptualOptimisation");
}

} // namespace veltrane
