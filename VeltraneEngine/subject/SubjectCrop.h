#pragma once
// A crop of a wanted shape centred on the subject of an analysis: pure
// arithmetic, it never calls the vision service.

#include <cstdint>
#include <string_view>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/foundation/PixelSize.h"
#include "VeltraneEngine/requests/TransformRequest.h"
#include "VeltraneEngine/subject/SubjectAnalysis.h"

namespace veltrane {

struct SubjectCrop {
    enum class Basis { mask, saliency, centre };
    static constexpr json::EnumNames<Basis, 3> basisNames{{{
        {Basis::mask, "mask"},
        {Basis::saliency, "saliency"},
        {Basis::centre, "centre"},
    }}};

    CropRectangle crop;
    bool containsSubject = false;
    Basis basis = Basis::centre;

    SubjectCrop() = default;
    SubjectCrop(CropRectangle crop, bool containsSubject, Basis basis)
        : crop(crop), containsSubject(containsSubject), basis(basis)
    {
    }
    // The largest rectangle of the target's shape that fits the image, centred on
    // the subject region and kept inside the image. A target height below 1 counts as 1.
    SubjectCrop(const SubjectAnalysis& analysis, PixelSize target);
    // The same crop from a remembered subject region, without the mask: centred on
    // the region as a saliency crop is, with the given basis; without a region, the
    // centred crop with basis centre.
    SubjectCrop(PixelSize imageSize, const std::optional<PixelRect>& subjectRegion, Basis basis, PixelSize target);

    friend bool operator==(const SubjectCrop&, const SubjectCrop&) = default;

    Json toJson() const;
    static SubjectCrop fromJson(const Json& value);
};

} // namespace veltrane

template <> struct std::hash<veltrane::SubjectCrop::Basis> {
    std::size_t operator()(veltrane::SubjectCrop::Basis basis) const noexcept
    {
        return std::hash<std::string_view>{}(veltrane::SubjectCrop::basisNames.name(basis));
    }
};
