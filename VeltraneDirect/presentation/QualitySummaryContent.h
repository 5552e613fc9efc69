#pragma once
// What the quality summary over the comparison canvas shows: a badge of the
// verdict's title with a symbol chosen by its state, coloured by its tone, the
// explanation, and the size line when there are sizes to compare.

#include <optional>
#include <string>
#include <string_view>

#include "VeltraneApplicationServices/conversion/QualitySummary.h"

namespace veltrane::direct {

struct QualitySummaryContent {
    std::string title;
    std::string_view symbol; // a symbolName
    std::string_view colour; // a colourName, for the badge's text, symbol and fill
    std::string explanation;
    std::optional<std::string> sizeLine;

    friend bool operator==(const QualitySummaryContent&, const QualitySummaryContent&) = default;

    static QualitySummaryContent of(const QualitySummary& summary);

    static std::string_view symbolOf(QualitySummary::State state);
    static std::string_view colourOf(QualitySummary::Tone tone);
    // None without a positive source size; "Original 5 MB" (and " · smallest
    // passing 4.2 MB") before an output; "5 MB → 4.2 MB · -16.0%" after one.
    static std::optional<std::string> sizeLineOf(const QualitySummary& summary);
};

} // namespace veltrane::direct
