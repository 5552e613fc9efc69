#pragma once
// Applies the subject mask a person approved in review to the decoded pixels of
// one conversion. Nothing is analysed here: the stage only refuses a mask that
// does not belong to this source and this image.

#include <memory>
#include <string>
#include <string_view>

#include "VeltraneApplicationServices/conversion/ConversionResult.h"
#include "VeltraneEngine/requests/ImageFormat.h"
#include "VeltraneEngine/requests/SubjectMaskReference.h"
#include "VeltraneEngine/requests/TransformRequest.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "VeltraneEngine/subject/SubjectMaskProviding.h"

namespace veltrane {

namespace isolationStage {

inline constexpr std::string_view differentSourceMessage =
    "The approved subject mask was made for a different version of this source. Analyse and review it again.";
inline constexpr std::string_view noProviderMessage =
    "No approved subject mask is available for this output. Review Background Removal for the image again.";
inline constexpr std::string_view mismatchMessage =
    "The approved subject mask does not match this image. Analyse and review it again.";

// The decoded image with the approved mask applied. Refuses (invalidRequest,
// invalidMask) a mask made for another source digest, a service without masks,
// and a mask that is not the referenced one or not the decoded image's size; the
// provider's and the application's own errors pass unchanged. The mask is
// approved upright; pixels kept in stored orientation get it turned back to
// their orientation first, so it covers the region the person approved.
DecodedImage approvedMask(const DecodedImage& decoded, const SubjectMaskReference& reference,
                          std::string_view sourceSHA256, const std::shared_ptr<SubjectMaskProviding>& masks);

// What became of transparency, for the isolation report.
std::string backgroundStatement(const TransformRequest& transform, ImageFormat format);

IsolationReport report(const SubjectMaskReference& reference, const TransformRequest& transform, ImageFormat format);

} // namespace isolationStage

} // namespace veltrane
