/*
 * Turns doubles into the whole numbers and the percentage text the window shows. Both integer
 * conversions pass through settled first, so binary noise is gone before a digit is chosen, and
 * they give no value where the result would leave the exact range. signedPercent builds on
 * rounded.
 */
#include "VeltraneDirect/presentation/DisplayNumber.h"

#include <cmath>

namespace veltrane::direct::displayNumber {

namespace {

// Doubles hold every integer up to 2^53 exactly; beyond that no rounding is needed
// and a conversion to an integer could overflow.
constexpr double exactIntegerLimit = 9007199254740992.0;

} // namespace

double settled(double value)
{
    if (!std::isfinite(value) || std::fabs(value) >= exactIntegerLimit / 1e9) {
        return value;
    }
    return std::round(value * 1e9) / 1e9;
}

std::optional<std::int64_t> rounded(double value)
{
    const double whole = std::round(settled(value));
    if (!std::isfinite(whole) || std::fabs(whole) > exactIntegerLimit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(whole);
}

std::optional<std::int64_t> truncated(double value)
{
    // Settling must come before the cut: 39.99999999999999 settles to 40 and stays 40, where
    // truncating it directly would give 39.
    const double whole = std::trunc(settled(value));
    if (!std::isfinite(whole) || std::fabs(whole) > exactIntegerLimit) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(whole);
}

std::string signedPercent(double fraction)
{
    // Counts in tenths of a percent: 0.1234 becomes 123, then 12 and 3.
    const std::optional<std::int64_t> tenths = rounded(fraction * 1000);
    if (!tenths) {
        return {};
    }
    const std::int64_t magnitude = *tenths < 0 ? -*tenths : *tenths;
    std::string text = *tenths < 0 ? "-" : "+";
    text += std::to_string(magnitude / 10);
    text += '.';
    text += static_cast<char>('0' + magnitude % 10);
    text += '%';
    return text;
}

} // namespace veltrane::direct::displayNumber
