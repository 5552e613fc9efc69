#pragma once
// A subject-aware crop of a target shape from a remembered subject summary,
// with the parts of the subject that the crop leaves out.

#include <vector>

#include "VeltraneApplicationServices/subject/SubjectReviewService.h"
#include "VeltraneEngine/preparation/GeometryPlanner.h"
#include "VeltraneEngine/requests/TransformRequest.h"
#include "VeltraneEngine/subject/SubjectCrop.h"

namespace veltrane {

struct SmartCropSuggestion {
    // In source pixels.
    CropRectangle crop;
    bool containsSubject = false;
    // The parts of the subject region outside the crop.
    std::vector<PixelRect> cutRegions;
    SubjectCrop::Basis basis = SubjectCrop::Basis::centre;

    SmartCropSuggestion(const SubjectSummary& summary, PixelSize target);
    SmartCropSuggestion(CropRectangle crop, bool containsSubject, std::vector<PixelRect> cutRegions,
                        SubjectCrop::Basis basis);

    // The strips of the subject that the crop leaves out (above, below, left,
    // right; side strips only over the rows the crop covers), each edge
    // difference rounded half away from zero and empty strips dropped. A crop
    // that misses the subject leaves out the whole subject. The crop editor
    // calls this for the crops the user draws.
    static std::vector<PixelRect> cutRegionsOf(const PixelRect& subject, const CropRectangle& crop);

    friend bool operator==(const SmartCropSuggestion&, const SmartCropSuggestion&) = default;

    Json toJson() const;
};

} // namespace veltrane
