#pragma once
// Background Removal's decisions and cut: whether an analysis may be offered,
// the one error shape of every refusal that is thrown, and the application of
// an approved mask to a decoded image.

#include <string>
#include <string_view>

#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "VeltraneEngine/subject/IsolationAssessment.h"
#include "VeltraneEngine/subject/IsolationPolicy.h"
#include "VeltraneEngine/subject/SubjectAnalysis.h"
#include "VeltraneEngine/subject/SubjectMask.h"

namespace veltrane {

namespace subjectIsolation {

inline constexpr std::string_view decodedSizeMismatchMessage =
    "The subject mask does not match the decoded image size.";
inline constexpr std::string_view floatingPointMessage = "Background Removal does not support floating-point sources.";
inline constexpr std::string_view noColourSpaceMessage = "The decoded image has no colour space.";
inline constexpr std::string_view colourModelMessage = "The decoded colour model is not supported.";

// The share of what the picture itself shows as subject (its alpha, or what
// the vision service was sure of) that a mask may leave out before the
// assessment warns with subjectLeftOut.
inline constexpr double subjectLeftOutWarning = 0.2;

// Offered or refused; never throws.
[[nodiscard]] IsolationAssessment assess(const SubjectAnalysis& analysis, const IsolationPolicy& policy);
// The same verdict, with the analysis's mask bytes moved into the assessment
// instead of copied (a full-size mask is large); the analysis is left
// without a mask and keeps everything else.
[[nodiscard]] IsolationAssessment assessTakingMask(SubjectAnalysis& analysis, const IsolationPolicy& policy);

// cancelled for cancelled, resourceLimitExceeded for resourceLimit,
// invalidRequest otherwise; the message as given; context "issue" = "isolation"
// and "refusal" = the case name, nothing else.
EngineError refusalError(IsolationRefusal refusal, std::string message);

// The decoded image with every alpha sample multiplied by the mask value, on
// an 8- or 16-bit integer copy with straight alpha in the image's colour
// space (an indexed image's base space); colour samples are not touched.
// Every other field is copied. Checks, in order: the mask's size, floating
// point, the colour space and model, the raster's size. Polls cancellation
// before rows 0, 32, 64, …; the input is never changed.
DecodedImage applyMask(const SubjectMask& mask, const DecodedImage& decoded);

} // namespace subjectIsolation

} // namespace veltrane
