/*
 * Computes the largest rectangle of the target's shape that fits the image and places it over the
 * subject. The analysis constructor does all the arithmetic, in fractional pixels. The constructor
 * for a remembered region builds a bare analysis around that region and delegates to it, so both
 * give the same rectangle for the same region. The result travels as JSON through toJson and
 * fromJson.
 */
#include "VeltraneEngine/subject/SubjectCrop.h"

#include <algorithm>

namespace veltrane {

SubjectCrop::SubjectCrop(const SubjectAnalysis& analysis, PixelSize target)
{
    const auto imageWidth = static_cast<double>(analysis.imageSize.width);
    const auto imageHeight = static_cast<double>(analysis.imageSize.height);
    const double aspect =
        static_cast<double>(target.width) / static_cast<double>(std::max<std::int64_t>(target.height, 1));
    // The side that runs out first sets the size. For a 4000 x 3000 image, a square target gives 1
    // * 3000 < 4000, so 3000 x 3000; a 1920 x 1080 target would need about 5333 across, so the
    // full width is used and the height becomes 2250.
    const double cropWidth = aspect * imageHeight < imageWidth ? aspect * imageHeight : imageWidth;
    const double cropHeight = cropWidth / aspect;

    const bool fromMask = analysis.maskStatistics && analysis.maskStatistics->subjectBounds;
    const std::optional<PixelRect> region = analysis.subjectRegion();
    if (!region) {
        crop = CropRectangle{(imageWidth - cropWidth) * 0.5, (imageHeight - cropHeight) * 0.5, cropWidth, cropHeight};
        containsSubject = false;
        basis = Basis::centre;
        return;
    }
    const auto rx = static_cast<double>(region->x), ry = static_cast<double>(region->y);
    const auto rw = static_cast<double>(region->width), rh = static_cast<double>(region->height);
    // Clamped to the left or top edge first, then to the far edge, which wins.
    double x = (rw / 2 + rx) - cropWidth * 0.5;
    if (x <= 0)
        x = 0;
    if (x > imageWidth - cropWidth)
        x = imageWidth - cropWidth;
    double y = (rh / 2 + ry) - cropHeight * 0.5;
    if (y <= 0)
        y = 0;
    if (y > imageHeight - cropHeight)
        y = imageHeight - cropHeight;
    crop = CropRectangle{x, y, cropWidth, cropHeight};
    // Half a pixel of slack on each side, because the crop's edges may be fractional while the
    // region's are whole pixels. A subject larger than the crop still gets a centred crop, but the
    // flag is false.
    containsSubject =
        rx >= x - 0.5 && ry >= y - 0.5 && cropWidth + x + 0.5 >= rx + rw && cropHeight + y + 0.5 >= ry + rh;
    basis = fromMask ? Basis::mask : Basis::saliency;
}

SubjectCrop::SubjectCrop(PixelSize imageSize, const std::optional<PixelRect>& subjectRegion, Basis basis,
                         PixelSize target)
{
    SubjectAnalysis remembered;
    remembered.imageSize = imageSize;
    // No mask statistics are set, so the delegated constructor labels a found region as saliency;
    // the caller's basis replaces that label below.
    remembered.isolation = SubjectAnalysis::Isolation::noSubject();
    if (subjectRegion)
        remembered.objects.push_back(*subjectRegion);
    const SubjectCrop computed(remembered, target);
    crop = computed.crop;
    containsSubject = computed.containsSubject;
    this->basis = subjectRegion ? basis : Basis::centre;
}

Json SubjectCrop::toJson() const
{
    return Json{{"crop", crop.toJson()}, {"containsSubject", containsSubject}, {"basis", basisNames.name(basis)}};
}

SubjectCrop SubjectCrop::fromJson(const Json& value)
{
    json::requireObject(value, "SubjectCrop");
    return SubjectCrop(CropRectangle::fromJson(json::requireMember(value, "crop")),
                       json::requireBool(value, "containsSubject"),
                       basisNames.read(json::requireMember(value, "basis")));
}

} // namespace veltrane
