#pragma once
// Locale-free number texts: a comma locale must never change "0.85".

#include <cstdint>
#include <string>

namespace veltrane::numberText {

std::string integer(std::int64_t value);
std::string unsignedInteger(std::uint64_t value);
// The shortest text that reads back as the same double. Whole numbers keep one
// decimal ("1.0"); very large or very small magnitudes use an exponent ("1e-05").
std::string decimal(double value);
// Fixed number of decimals, rounded to nearest.
std::string fixed(double value, int decimals);
// One digit, the decimals and a signed exponent of at least two digits ("3.33e-01").
std::string scientific(double value, int decimals);

} // namespace veltrane::numberText
