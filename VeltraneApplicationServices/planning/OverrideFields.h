#pragma once
// The fields an override sets on an output, declared once for both records that
// carry them: the override as planned (OutputOverride, where skip is always
// stated) and a patch of one scope (OverridePatch, where every field may be absent).

#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane::overrideFields {

// The record's table: its skip field, then the adjustments in reading order.
template <typename Record, typename SkipField> constexpr auto of(SkipField skip)
{
    return json::fields(skip, json::optional("crop", &Record::crop), json::optional("focalPoint", &Record::focalPoint),
                        json::optional("upscaling", &Record::upscaling, upscalingPolicyNames),
                        json::optional("format", &Record::format, imageFormatNames),
                        json::optional("fit", &Record::fit, fitModeNames));
}

} // namespace veltrane::overrideFields
