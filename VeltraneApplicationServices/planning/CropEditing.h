#pragma once
// The crop of one planned output as the crop editor changes it: in source pixels,
// always of the output's aspect ratio and always inside the source. Floating point
// throughout; nothing is rounded to whole pixels.

#include <optional>

#include "VeltraneApplicationServices/planning/OverrideSet.h"
#include "VeltraneEngine/foundation/PixelSize.h"
#include "VeltraneEngine/requests/TransformRequest.h"

namespace veltrane {

struct PlannedOutput;

struct CropEditing {
    PixelSize sourceSize;
    PixelSize target;
    CropRectangle crop;

    // An absent crop starts as the largest crop centred on the source.
    CropEditing(PixelSize sourceSize, PixelSize target, std::optional<CropRectangle> crop = std::nullopt);

    // From the output's geometry (the region's x, y and width); none without geometry.
    static std::optional<CropEditing> forOutput(const PlannedOutput& output);

    // The widest crop of the target's aspect, centred on the focal fractions where
    // the source allows it and slid to the nearest edge where it does not.
    static CropRectangle largestCrop(PixelSize sourceSize, PixelSize target, FocalPoint focalPoint);

    // Target width over height; a height of 0 or less counts as 1.
    double aspect() const noexcept;
    double targetWidth() const noexcept { return static_cast<double>(target.width); }
    // Output pixels per source pixel across the crop.
    double scale() const noexcept;
    // Producing the output would enlarge the crop.
    bool upscales() const noexcept { return scale() > 1.000000001; }

    CropRectangle clamped(double x, double y, double width) const noexcept;

    CropRectangle move(double dx, double dy);
    CropRectangle moveTo(std::optional<double> x, std::optional<double> y);
    CropRectangle zoom(double factor);
    // The height is accepted for the editor's number fields and ignored.
    CropRectangle setCrop(double x, double y, double width, std::optional<double> height = std::nullopt);
    CropRectangle setWidth(double width);
    CropRectangle setHeight(double height);
    CropRectangle centre(double fx, double fy);
    CropRectangle reset();

    // The crop, and upscaling permitted when the user allowed it (never prohibited).
    OverridePatch overridePatch(bool permitUpscaling) const;

    friend bool operator==(const CropEditing&, const CropEditing&) = default;

private:
    double largestWidth() const noexcept;
};

} // namespace veltrane
