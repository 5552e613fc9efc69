#pragma once
// The stages of one conversion, in the order they run, and the value a progress
// observer receives as each stage starts and once when the conversion ends.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

#include "VeltraneApplicationServices/reports/OutputState.h"
#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

enum class ConversionStage {
    inspecting, // hashing and inspecting the source, metadata inspection and planning
    validating, // validation, encoder choice, preparation plan, memory admission, opening the destination
    decoding,   // decoding and applying an approved subject mask
    preparing,
    encoding, // with the lossless or perceptual search
    staging,  // writing and reading back the staging file
    verifying,
    publishing, // re-checking the source and publishing
    finished,   // reported once at the end, whatever the outcome
};

inline constexpr std::size_t conversionStageCount = 9;

inline constexpr json::EnumNames<ConversionStage, conversionStageCount> conversionStageNames{{{
    {ConversionStage::inspecting, "inspecting"},
    {ConversionStage::validating, "validating"},
    {ConversionStage::decoding, "decoding"},
    {ConversionStage::preparing, "preparing"},
    {ConversionStage::encoding, "encoding"},
    {ConversionStage::staging, "staging"},
    {ConversionStage::verifying, "verifying"},
    {ConversionStage::publishing, "publishing"},
    {ConversionStage::finished, "finished"},
}}};

std::string_view rawValue(ConversionStage stage);
// Exact, case-sensitive text; any other text gives nothing.
std::optional<ConversionStage> conversionStageFromRawValue(std::string_view text);
std::array<ConversionStage, conversionStageCount> allConversionStages();
Json toJson(ConversionStage stage);
ConversionStage conversionStageFromJson(const Json& value);

// Handed to a progress observer; it has no stored form.
struct ConversionProgress {
    ConversionStage stage = ConversionStage::inspecting; // starting, or finished
    OutputState state = OutputState::planned;            // the result's state at that moment

    friend bool operator==(const ConversionProgress&, const ConversionProgress&) = default;
};

} // namespace veltrane
