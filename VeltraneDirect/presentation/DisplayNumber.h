#pragma once
// Numbers as the window shows them, without the locale. Values that were summed
// or scaled in binary are first rounded to nine decimals, so 0.4 reached by
// steps of 0.05 reads 40 and not 39, while 0.555 still reads 55.

#include <cstdint>
#include <optional>
#include <string>

namespace veltrane::direct::displayNumber {

// The value rounded to nine decimals; non-finite values unchanged.
double settled(double value);
// The settled value rounded to a whole number, halves away from zero; none
// for values that are not finite or lie beyond ±2^53.
std::optional<std::int64_t> rounded(double value);
// The settled value truncated toward zero; none as for rounded.
std::optional<std::int64_t> truncated(double value);
// A fraction as a percentage with one fraction digit and an explicit sign:
// "+12.3%", "-4.0%", "+0.0%" (a change that rounds to zero has no minus).
std::string signedPercent(double fraction);

} // namespace veltrane::direct::displayNumber
