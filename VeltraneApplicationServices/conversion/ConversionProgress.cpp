/*
 * Turns conversion stages into text and JSON and back through the one table conversionStageNames,
 * so a stage's JSON form is its plain name, such as "decoding" for ConversionStage::decoding.
 */
#include "VeltraneApplicationServices/conversion/ConversionProgress.h"

namespace veltrane {

std::string_view rawValue(ConversionStage stage) { return conversionStageNames.name(stage); }

std::optional<ConversionStage> conversionStageFromRawValue(std::string_view text)
{
    return conversionStageNames.parse(text);
}

std::array<ConversionStage, conversionStageCount> allConversionStages() { return conversionStageNames.allCases(); }

Json toJson(ConversionStage stage) { return Json(std::string(rawValue(stage))); }

ConversionStage conversionStageFromJson(const Json& value) { return conversionStageNames.read(value); }

} // namespace veltrane
