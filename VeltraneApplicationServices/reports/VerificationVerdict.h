#pragma once
// Whether a verified output may be published: a lossless conversion needs pixels
// that decode identical to the prepared reference, every other one needs a
// verification that passed. A refusal names every check that failed.

#include <string>
#include <string_view>
#include <vector>

#include "VeltraneEngine/verification/OutputVerification.h"

namespace veltrane {

namespace verificationVerdict {

inline constexpr std::string_view notIdenticalMessage =
    "The output does not decode identical to the prepared reference; nothing was published.";
inline constexpr std::string_view failedMessage = "The encoded output failed verification and was not published.";

// The failed checks in order: structural check names, "exactPixels:<outcome>",
// "profile:<outcome>", "metadata:" with "thumbnail" and the unexpected categories
// (each once, in the order found) joined by "+", and "perceptual:" with
// "notMeasured" or the failed quality checks joined by "+".
std::vector<std::string> failedChecks(const OutputVerification& verification);

// Throws EngineError(verificationFailed) when the output may not be published;
// for a lossless conversion anything but identical pixels is refused, visibly
// identical included.
void apply(const OutputVerification& verification, bool lossless);

} // namespace verificationVerdict

} // namespace veltrane
