/*
 * Finds a crop of a target shape from a remembered subject summary and works out which pieces of
 * the subject it loses. SubjectCrop chooses the rectangle; cutRegionsOf() then intersects it with
 * the subject and splits the rest into at most four strips. A summary without a subject region
 * leaves cutRegions empty. The second constructor takes finished values and computes nothing.
 */
#include "VeltraneApplicationServices/subject/SmartCropSuggestion.h"

#include <algorithm>

#include "VeltraneEngine/foundation/CheckedArithmetic.h"

namespace veltrane {

SmartCropSuggestion::SmartCropSuggestion(const SubjectSummary& summary, PixelSize target)
{
    const SubjectCrop suggested(summary.imageSize, summary.subjectRegion, summary.basis, target);
    crop = suggested.crop;
    containsSubject = suggested.containsSubject;
    basis = suggested.basis;
    if (summary.subjectRegion)
        cutRegions = cutRegionsOf(*summary.subjectRegion, crop);
}

SmartCropSuggestion::SmartCropSuggestion(CropRectangle crop, bool containsSubject, std::vector<PixelRect> cutRegions,
                                         SubjectCrop::Basis basis)
    : crop(crop), containsSubject(containsSubject), cutRegions(std::move(cutRegions)), basis(basis)
{
}

std::vector<PixelRect> SmartCropSuggestion::cutRegionsOf(const PixelRect& subject, const CropRectangle& crop)
{
    const auto sx0 = static_cast<double>(subject.x), sy0 = static_cast<double>(subject.y);
    const double sx1 = sx0 + static_cast<double>(subject.width), sy1 = sy0 + static_cast<double>(subject.height);
    const double cx0 = crop.x, cy0 = crop.y, cx1 = crop.x + crop.width, cy1 = crop.y + crop.height;
    const double ix0 = std::max(cx0, sx0), iy0 = std::max(cy0, sy0);
    const double ix1 = std::min(cx1, sx1), iy1 = std::min(cy1, sy1);
    // Rectangles that merely touch, with ix0 equal to ix1, count as a miss. The negated test also
    // sends NaN crop edges this way.
    if (!(ix0 < ix1 && iy0 < iy1))
        return {subject};

    struct Strip {
        double x0, y0, x1, y1;
    };
    // For a subject at (10, 10) of 100 × 100 and a crop at (20, 30) of 60 × 200, the overlap is x
    // 20 to 80, y 30 to 110. That gives 100 × 20 above, 10 × 80 on the left and 30 × 80 on the
    // right, and nothing below. Side strips stop at iy0 and iy1 so that corners are not reported
    // twice.
    std::vector<Strip> strips;
    if (sy0 < iy0)
        strips.push_back({sx0, sy0, sx1, iy0});
    if (cy1 < sy1)
        strips.push_back({sx0, cy1, sx1, sy1});
    if (sx0 < ix0)
        strips.push_back({sx0, iy0, ix0, iy1});
    if (cx1 < sx1)
        strips.push_back({cx1, iy0, sx1, iy1});

    std::vector<PixelRect> regions;
    for (const Strip& strip : strips) {
        const auto x = checked::roundHalfAwayFromZero(strip.x0), y = checked::roundHalfAwayFromZero(strip.y0);
        // The size is rounded from the difference, not from rounded edges: 10.4 to 11.6 is 1.2
        // wide and gives 1, where rounded edges 10 and 12 would give 2. A strip under half a pixel
        // rounds to 0 and is dropped below.
        const auto width = checked::roundHalfAwayFromZero(strip.x1 - strip.x0);
        const auto height = checked::roundHalfAwayFromZero(strip.y1 - strip.y0);
        if (x && y && width && height && *width > 0 && *height > 0)
            regions.push_back(PixelRect{*x, *y, *width, *height});
    }
    return regions;
}

Json SmartCropSuggestion::toJson() const
{
    Json regions = Json::array();
    for (const PixelRect& region : cutRegions)
        regions.push_back(region.toJson());
    return Json{{"crop", crop.toJson()},
                {"containsSubject", containsSubject},
                {"cutRegions", regions},
                {"basis", SubjectCrop::basisNames.name(basis)}};
}

} // namespace veltrane
