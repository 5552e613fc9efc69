/*
 * Turns each edit of a crop into a new rectangle of the target's aspect ratio that lies inside the
 * source. Moves, number fields, zooming and centring work out a wanted position and width and pass
 * them through clamped(), which limits both and derives the height, so no edit sets a height
 * independently. reset() takes its rectangle from largestCrop(), which applies the same placement
 * rule. The state is the two sizes and the current crop, and each edit builds on the crop the one
 * before it left.
 */
#include "VeltraneApplicationServices/planning/CropEditing.h"

#include <algorithm>

#include "VeltraneApplicationServices/planning/ExportPlan.h"

namespace veltrane {

namespace {

double aspectOf(PixelSize target)
{
    return static_cast<double>(target.width) / static_cast<double>(std::max<std::int64_t>(target.height, 1));
}

double largestWidthOf(PixelSize source, double aspect)
{
    // A 4000 × 3000 source gives 3000 at aspect 1, where the height is the limit, and 4000 at
    // aspect 2, where the width is.
    return std::min(aspect * static_cast<double>(source.height), static_cast<double>(source.width));
}

// The lower bound 0 before the upper bound: where rounding leaves no room, the
// crop keeps to the far edge.
double placed(double requested, double room) { return std::min(room, requested <= 0 ? 0.0 : requested); }

} // namespace

CropEditing::CropEditing(PixelSize sourceSize, PixelSize target, std::optional<CropRectangle> crop)
    : sourceSize(sourceSize), target(target)
{
    const CropRectangle start = crop ? *crop : largestCrop(sourceSize, target, FocalPoint{0.5, 0.5});
    // The height of a given crop is not used; clamped() derives it from the target, so both sizes
    // must be set before this call.
    this->crop = clamped(start.x, start.y, start.width);
}

std::optional<CropEditing> CropEditing::forOutput(const PlannedOutput& output)
{
    if (!output.geometry)
        return std::nullopt;
    const PixelRect& region = output.geometry->region;
    CropEditing editing(output.geometry->sourceSize, output.geometry->canvasSize);
    // The region's height is dropped: with a 1200 × 800 canvas, a region 1000 wide gets the height
    // 1000 / 1.5, about 666.67.
    editing.crop = editing.clamped(static_cast<double>(region.x), static_cast<double>(region.y),
                                   static_cast<double>(region.width));
    return editing;
}

CropRectangle CropEditing::largestCrop(PixelSize sourceSize, PixelSize target, FocalPoint focalPoint)
{
    const double a = aspectOf(target);
    const double w = static_cast<double>(sourceSize.width);
    const double h = static_cast<double>(sourceSize.height);
    const double width = largestWidthOf(sourceSize, a);
    const double height = width / a;
    return CropRectangle{placed(focalPoint.x * w - width * 0.5, w - width),
                         placed(focalPoint.y * h - height * 0.5, h - height), width, height};
}

double CropEditing::aspect() const noexcept { return aspectOf(target); }

double CropEditing::largestWidth() const noexcept { return largestWidthOf(sourceSize, aspect()); }

double CropEditing::scale() const noexcept { return targetWidth() / std::max(crop.width, 1e-9); }

CropRectangle CropEditing::clamped(double x, double y, double width) const noexcept
{
    const double a = aspect();
    const double w = static_cast<double>(sourceSize.width);
    const double h = static_cast<double>(sourceSize.height);
    // The largest width is the outer limit, so it wins over the one-pixel minimum where the source
    // cannot hold a crop that wide.
    double clampedWidth = std::min(largestWidth(), width <= 1 ? 1.0 : width);
    double height = clampedWidth / a;
    // The width already fits, so only rounding in the division can carry the height past the
    // source.
    if (height > h) {
        height = h;
        clampedWidth = a * h;
    }
    return CropRectangle{placed(x, w - clampedWidth), placed(y, h - height), clampedWidth, height};
}

CropRectangle CropEditing::move(double dx, double dy) { return crop = clamped(crop.x + dx, crop.y + dy, crop.width); }

CropRectangle CropEditing::moveTo(std::optional<double> x, std::optional<double> y)
{
    return crop = clamped(x.value_or(crop.x), y.value_or(crop.y), crop.width);
}

CropRectangle CropEditing::zoom(double factor) { return setWidth(factor * crop.width); }

CropRectangle CropEditing::setCrop(double x, double y, double width, std::optional<double>)
{
    return crop = clamped(x, y, width);
}

CropRectangle CropEditing::setWidth(double width)
{
    // The width is limited before the centre is applied. With a 3000-wide crop at x 500 in a 4000
    // × 3000 source at aspect 1, a request for 10000 stays at 500; the unlimited width would give
    // 2000 − 5000 and throw the crop to the left edge.
    const double newWidth = std::min(largestWidth(), width <= 1 ? 1.0 : width);
    const double newHeight = newWidth / aspect();
    const double centreX = crop.x + crop.width * 0.5;
    const double centreY = crop.y + crop.height * 0.5;
    return crop = clamped(centreX - newWidth * 0.5, centreY - newHeight * 0.5, newWidth);
}

CropRectangle CropEditing::setHeight(double height) { return setWidth(height * aspect()); }

CropRectangle CropEditing::centre(double fx, double fy)
{
    const double centreX = fx * static_cast<double>(sourceSize.width);
    const double centreY = fy * static_cast<double>(sourceSize.height);
    return crop = clamped(centreX - crop.width * 0.5, centreY - crop.height * 0.5, crop.width);
}

CropRectangle CropEditing::reset() { return crop = largestCrop(sourceSize, target, FocalPoint{0.5, 0.5}); }

OverridePatch CropEditing::overridePatch(bool permitUpscaling) const
{
    OverridePatch patch;
    patch.crop = crop;
    if (permitUpscaling)
        patch.upscaling = UpscalingPolicy::permitted;
    return patch;
}

} // namespace veltrane
