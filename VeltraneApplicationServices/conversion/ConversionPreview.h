#pragma once
// What one planned output will look like and how it will fare, from the real
// conversion run into a private temporary folder and stopped once verified.

#include <cstdint>
#include <optional>
#include <vector>

#include "VeltraneApplicationServices/conversion/ConversionResult.h"
#include "VeltraneApplicationServices/conversion/QualitySummary.h"

namespace veltrane {

// No equality and no JSON form: it carries whole images.
struct ConversionPreview {
    std::int64_t generation = 0; // the caller's, returned unchanged
    ConversionResult result;
    // The prepared reference as PNG; none when preparing was never finished or
    // the PNG could not be made.
    std::optional<std::vector<std::uint8_t>> referencePNG;
    // The staged bytes as read back and verified; only for a verified result.
    std::optional<std::vector<std::uint8_t>> outputData;
    QualitySummary summary;
};

} // namespace veltrane
