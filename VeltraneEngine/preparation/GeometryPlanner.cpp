/*
 * Works out which source pixels are used, how large they become and where they lie on the output
 * canvas. attempt() crops, checks the padding, lets the sizing function for the kind of resize
 * choose region, content and canvas, and derives scales and flags from those whole-pixel sizes. A
 * refusal travels up as a value in a variant, and plan() is where it becomes an exception. Each
 * sizing function has its canvas checked by checkedCanvas().
 */
#include "VeltraneEngine/preparation/GeometryPlanner.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "VeltraneEngine/foundation/CheckedArithmetic.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

std::string PixelRect::description() const
{
    return numberText::integer(width) + " \u00D7 " + numberText::integer(height) + " at (" + numberText::integer(x) +
           ", " + numberText::integer(y) + ")";
}

namespace {

// One table serves both toJson and fromJson, so a key changed here changes what is written and
// what is read together.
constexpr auto pointFields = json::fields(json::required("x", &PixelPoint::x), json::required("y", &PixelPoint::y));

constexpr auto rectFields =
    json::fields(json::required("x", &PixelRect::x), json::required("y", &PixelRect::y),
                 json::required("width", &PixelRect::width), json::required("height", &PixelRect::height));

constexpr auto planFields = json::fields(
    json::required("sourceSize", &GeometryPlan::sourceSize), json::required("region", &GeometryPlan::region),
    json::required("contentSize", &GeometryPlan::contentSize),
    json::required("contentOrigin", &GeometryPlan::contentOrigin),
    json::required("canvasSize", &GeometryPlan::canvasSize), json::required("scaleX", &GeometryPlan::scaleX),
    json::required("scaleY", &GeometryPlan::scaleY), json::required("resamples", &GeometryPlan::resamples),
    json::required("upscales", &GeometryPlan::upscales), json::required("anisotropy", &GeometryPlan::anisotropy));

} // namespace

Json PixelPoint::toJson() const { return pointFields.write(*this); }

PixelPoint PixelPoint::fromJson(const Json& value) { return pointFields.read(value, "PixelPoint"); }

Json PixelRect::toJson() const { return rectFields.write(*this); }

PixelRect PixelRect::fromJson(const Json& value) { return rectFields.read(value, "PixelRect"); }

bool GeometryPlan::isIdentity() const noexcept
{
    // Padding shows up as a canvas larger than the content, a crop as a region other than the full
    // source, so an identity plan leaves every pixel where it was.
    return region == PixelRect{0, 0, sourceSize.width, sourceSize.height} && !resamples && canvasSize == contentSize &&
           contentOrigin == PixelPoint{0, 0};
}

Json GeometryPlan::toJson() const { return planFields.write(*this); }

GeometryPlan GeometryPlan::fromJson(const Json& value) { return planFields.read(value, "GeometryPlan"); }

GeometryRefusal::GeometryRefusal(std::string_view message,
                                 std::initializer_list<std::pair<std::string_view, std::string>> values)
    : message_(message)
{
    // Checked first because the loop below writes into values_ without a bound of its own.
    if (values.size() > maximumValues)
        throw std::logic_error("A geometry refusal holds at most three values.");
    for (const auto& value : values)
        values_[count_++] = value;
}

const std::string* GeometryRefusal::value(std::string_view key) const noexcept
{
    // The pointer refers to a string inside this refusal and must not be used after the refusal is
    // gone.
    for (std::size_t i = 0; i < count_; ++i)
        if (values_[i].first == key)
            return &values_[i].second;
    return nullptr;
}

EngineError GeometryRefusal::error() const
{
    // The context is built only when an error is asked for, so a caller that merely tests for a
    // refusal does not pay for it.
    EngineError::Context context;
    for (std::size_t i = 0; i < count_; ++i)
        context.emplace(values_[i].first, values_[i].second);
    return EngineError(EngineError::Category::invalidRequest, std::string(message_), std::move(context));
}

namespace {

// Sums of a size and two paddings can pass the 64-bit range when the maximum
// dimension is near it; they are kept exact and refused by the checks instead of wrapping.
using Wide = __int128;

// Slack in source pixels for crop edges that arithmetic has pushed just outside. A crop at x
// -0.0000005 is accepted, and roundedClamped() brings its edge back to 0.
constexpr double cropTolerance = 0.000001;
// A fill scale of 1.0000000005 still counts as no enlargement, so a division that lands a hair
// above 1 does not refuse a same-size fill.
constexpr double fillScaleTolerance = 1.000000001;

// A value or the refusal in its place: a planner of many outputs meets refusals
// often (every small source for a large exact size), and unwinding costs far more
// than the plan itself.
template <typename Value> using Refusable = std::variant<Value, GeometryRefusal>;

GeometryRefusal refusal(std::string_view message) { return GeometryRefusal(message); }

GeometryRefusal refusal(std::string_view message,
                        std::initializer_list<std::pair<std::string_view, std::string>> values)
{
    return GeometryRefusal(message, values);
}

std::string wideText(Wide value)
{
    if (value >= std::numeric_limits<std::int64_t>::min() && value <= std::numeric_limits<std::int64_t>::max())
        return numberText::integer(static_cast<std::int64_t>(value));
    // A remainder below this chunk fits in 64 bits, so the low digits can go through
    // numberText::integer.
    constexpr std::int64_t chunk = 1'000'000'000'000'000'000; // 18 digits
    const bool negative = value < 0;
    const Wide magnitude = negative ? -value : value;
    std::string low = numberText::integer(static_cast<std::int64_t>(magnitude % chunk));
    // The zeros hold the place of the low part: 20 × 10^18 + 5 splits into 20 and 5, and without
    // padding it would read 205.
    low.insert(0, 18 - low.size(), '0');
    // The recursion gets the magnitude, so the sign is written once, and it ends when the quotient
    // fits in 64 bits.
    return (negative ? "-" : "") + wideText(magnitude / chunk) + low;
}

GeometryRefusal upscaleRefusal(double requiredScale)
{
    return refusal("The requested size would enlarge source pixels, and upscaling is not permitted.",
                   {{"issue", "upscale"}, {"requiredScale", numberText::fixed(requiredScale, 4)}});
}

Refusable<PixelSize> checkedCanvas(Wide width, Wide height, std::int64_t maxPixelDimension)
{
    // The sides are compared as 128-bit values first, so the casts that follow lose nothing. The
    // product needs its own check: with a very large maximum, two sides of 4294967296 would both
    // fit while their area is 2^64.
    const bool sidesFit = width >= 1 && width <= maxPixelDimension && height >= 1 && height <= maxPixelDimension;
    if (!sidesFit || !checked::multiply(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)))
        return refusal("Resulting canvas exceeds the maximum pixel dimension.",
                       {{"canvasWidth", wideText(width)},
                        {"canvasHeight", wideText(height)},
                        {"maxPixelDimension", numberText::integer(maxPixelDimension)}});
    return PixelSize{static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)};
}

// Rounded half away from zero, then clamped to low...high.
std::int64_t roundedClamped(double value, std::int64_t low, std::int64_t high)
{
    const auto rounded = checked::roundHalfAwayFromZero(value);
    // When rounding yields no integer, the sign of the value picks the end of the range it goes
    // to.
    const std::int64_t edge = rounded ? *rounded : (value < 0 ? low : high);
    return std::clamp(edge, low, high);
}

// s × length rounded, at least 1 and, when given, at most the limit.
std::int64_t scaledLength(double scale, std::int64_t length, std::optional<Wide> limit)
{
    const std::int64_t high =
        limit ? static_cast<std::int64_t>(std::min<Wide>(*limit, std::numeric_limits<std::int64_t>::max()))
              : std::numeric_limits<std::int64_t>::max();
    // The inner maximum keeps the upper bound from falling below 1, which std::clamp requires. A
    // scale of 0.001 on a length of 300 gives 0.3, which rounds to 0 and is raised to 1.
    return roundedClamped(scale * static_cast<double>(length), 1, std::max<std::int64_t>(high, 1));
}

Refusable<PixelRect> cropRegion(PixelSize source, const CropRectangle& crop)
{
    // NaN has to be caught here, because every ordered comparison with it is false and it would
    // pass the test for positive sizes below.
    if (!std::isfinite(crop.x) || !std::isfinite(crop.y) || !std::isfinite(crop.width) || !std::isfinite(crop.height))
        return refusal("Crop coordinates must be finite.");
    if (crop.width <= 0 || crop.height <= 0)
        return refusal("Crop width and height must be positive.");
    const double sourceWidth = static_cast<double>(source.width);
    const double sourceHeight = static_cast<double>(source.height);
    const bool inside = crop.x >= -cropTolerance && crop.y >= -cropTolerance &&
                        crop.x + crop.width <= sourceWidth + cropTolerance &&
                        crop.y + crop.height <= sourceHeight + cropTolerance;
    if (!inside)
        return refusal(
            "Crop rectangle lies outside the source.",
            {{"sourceWidth", numberText::integer(source.width)}, {"sourceHeight", numberText::integer(source.height)}});
    // The edges are rounded, not the origin and the size.
    const std::int64_t left = roundedClamped(crop.x, 0, source.width);
    // A crop at x 10.4 with width 5.4 runs to 15.8 and gives columns 10 to 15, six in all, where
    // rounding the width would give five. Two crops that share an edge thus share its rounded
    // place too, without gap or overlap.
    const std::int64_t right = roundedClamped(crop.x + crop.width, 0, source.width);
    const std::int64_t top = roundedClamped(crop.y, 0, source.height);
    const std::int64_t bottom = roundedClamped(crop.y + crop.height, 0, source.height);
    // A positive size can still vanish: 0.8 pixels from 10.6 end at 11.4, and both edges round to
    // 11.
    if (left >= right || top >= bottom)
        return refusal("The region rounds to zero whole pixels.");
    return PixelRect{left, top, right - left, bottom - top};
}

// What a sizing function decides; attempt() adds the scales and flags. The region is part of it
// because a fill cuts the cropped region further.
struct Sizing {
    PixelRect region;
    PixelSize contentSize;
    PixelPoint contentOrigin;
    PixelSize canvasSize;
};

// The content keeps the region's size and the canvas grows around it: a 100 × 50 region with
// padding 10 on every side gives a 120 × 70 canvas with the content at (10, 10).
Refusable<Sizing> sizeOriginal(const PixelRect& region, const EdgeInsets& padding, Wide horizontal, Wide vertical,
                               std::int64_t maxPixelDimension)
{
    auto canvas = checkedCanvas(region.width + horizontal, region.height + vertical, maxPixelDimension);
    if (auto* refused = std::get_if<GeometryRefusal>(&canvas))
        return std::move(*refused);
    return Sizing{region, PixelSize{region.width, region.height}, PixelPoint{padding.left, padding.top},
                  std::get<PixelSize>(canvas)};
}

// The maxima limit the canvas, padding included, so the content gets what the padding leaves. For
// a 4000 × 3000 region, a maximum width of 1000 and padding 20 left and right, the room is 960,
// the scale 0.24, the content 960 × 720 and the canvas 1000 × 720.
Refusable<Sizing> sizeBounded(const Resize::Bounded& bounds, const PixelRect& region, const EdgeInsets& padding,
                              Wide horizontal, Wide vertical, std::int64_t maxPixelDimension)
{
    if (!bounds.maxWidth && !bounds.maxHeight)
        return refusal("Bounded resize needs a maximum width, height or both.");
    // The room a bound leaves for content; the width's refusal comes before the height's.
    std::optional<Wide> rooms[2];
    const std::optional<std::int64_t>* maxima[2] = {&bounds.maxWidth, &bounds.maxHeight};
    const Wide paddingSums[2] = {horizontal, vertical};
    for (int side = 0; side < 2; ++side) {
        const std::optional<std::int64_t>& maximum = *maxima[side];
        if (!maximum)
            continue;
        if (*maximum < 1 || *maximum > maxPixelDimension)
            return refusal("Bounds must be between 1 and the maximum pixel dimension.");
        // Two paddings can together exceed the maximum, so this may be negative, and it is tested
        // before it is stored as a room.
        const Wide left = *maximum - paddingSums[side];
        if (left < 1)
            return refusal("Padding leaves no room for content within the bounds.");
        rooms[side] = left;
    }
    const std::optional<Wide>& widthRoom = rooms[0];
    const std::optional<Wide>& heightRoom = rooms[1];

    // A bounded resize never enlarges.
    double scale = 1;
    // Starting from 1 and taking the smaller ratio each time leaves the scale that satisfies both
    // bounds, or 1 when the region already fits.
    if (widthRoom)
        scale = std::min(scale, static_cast<double>(*widthRoom) / static_cast<double>(region.width));
    if (heightRoom)
        scale = std::min(scale, static_cast<double>(*heightRoom) / static_cast<double>(region.height));
    // The rooms go in as limits so that rounding cannot carry the content past a bound. A very
    // flat region keeps at least one row: 5000 × 2 at scale 0.2 becomes 1000 × 1.
    const PixelSize content{scaledLength(scale, region.width, widthRoom),
                            scaledLength(scale, region.height, heightRoom)};
    // Still needed with bounds that were checked, because a side without a maximum is limited by
    // nothing before this.
    auto canvas = checkedCanvas(content.width + horizontal, content.height + vertical, maxPixelDimension);
    if (auto* refused = std::get_if<GeometryRefusal>(&canvas))
        return std::move(*refused);
    return Sizing{region, content, PixelPoint{padding.left, padding.top}, std::get<PixelSize>(canvas)};
}

// The canvas has exactly the requested size, and the box is what the padding leaves of it. A fit
// scales the whole region to lie inside the box and leaves margins; otherwise the region is cut to
// the box's aspect and covers the box completely.
Refusable<Sizing> sizeExact(const Resize::Exact& exact, UpscalingPolicy upscaling, const PixelRect& region,
                            const EdgeInsets& padding, Wide horizontal, Wide vertical, std::int64_t maxPixelDimension)
{
    if (exact.width < 1 || exact.width > maxPixelDimension || exact.height < 1 || exact.height > maxPixelDimension)
        return refusal("Output dimensions must be between 1 and the maximum pixel dimension.");
    // The sides are already within range, so what this can still refuse is an area that overflows.
    auto checked = checkedCanvas(exact.width, exact.height, maxPixelDimension);
    if (auto* refused = std::get_if<GeometryRefusal>(&checked))
        return std::move(*refused);
    const PixelSize canvas = std::get<PixelSize>(checked);
    const Wide wideBoxWidth = exact.width - horizontal;
    const Wide wideBoxHeight = exact.height - vertical;
    // Tested as 128-bit values, after which both box sides are between 1 and the canvas side and
    // convert to 64 bits exactly.
    if (wideBoxWidth < 1 || wideBoxHeight < 1)
        return refusal("Padding leaves no room for content.");
    const auto boxWidth = static_cast<std::int64_t>(wideBoxWidth);
    const auto boxHeight = static_cast<std::int64_t>(wideBoxHeight);
    const double regionWidth = static_cast<double>(region.width);
    const double regionHeight = static_cast<double>(region.height);

    if (exact.fit == FitMode::fit) {
        const double byWidth = static_cast<double>(boxWidth) / regionWidth;
        const double byHeight = static_cast<double>(boxHeight) / regionHeight;
        // The smaller ratio keeps both sides inside the box: a 400 × 300 region in a 200 × 200 box
        // has ratios 0.5 and about 0.667, so it becomes 200 × 150 with 25 rows of margin above and
        // below.
        double scale = byHeight < byWidth ? byHeight : byWidth;
        // A region smaller than the box is refused, kept at its own size with wider margins, or
        // enlarged, according to the policy.
        if (scale > 1) {
            if (upscaling == UpscalingPolicy::prohibited)
                return upscaleRefusal(scale);
            if (upscaling == UpscalingPolicy::nativeSizeOnCanvas)
                scale = 1;
        }
        // With the box as limit the content cannot exceed it, so the leftovers halved for the
        // origin are never negative. A leftover of 5 puts 2 pixels before the content and 3 after
        // it.
        const PixelSize content{scaledLength(scale, region.width, boxWidth),
                                scaledLength(scale, region.height, boxHeight)};
        // Halves rounded down: an odd leftover pixel goes to the right or bottom margin.
        const PixelPoint origin{padding.left + (boxWidth - content.width) / 2,
                                padding.top + (boxHeight - content.height) / 2};
        return Sizing{region, content, origin, canvas};
    }

    // A fit has returned by now, so a focal point given with one is neither used nor checked.
    // Without a focal point the cut is centred.
    const FocalPoint focal = exact.focalPoint.value_or(FocalPoint{0.5, 0.5});
    auto validFraction = [](double v) { return std::isfinite(v) && v >= 0.0 && v <= 1.0; };
    if (!validFraction(focal.x) || !validFraction(focal.y))
        return refusal("Focal point coordinates must be finite and between 0 and 1.");

    const double boxAspect = static_cast<double>(boxWidth) / static_cast<double>(boxHeight);
    const double regionAspect = regionWidth / regionHeight;
    double cutWidth = 0;
    double cutHeight = 0;
    // The cut is the largest part of the region with the box's aspect. A relatively wider box
    // keeps the full width and loses height, a narrower one the reverse: for a 400 × 300 region
    // and a square box the cut is 300 × 300.
    if (boxAspect >= regionAspect) {
        cutWidth = regionWidth;
        cutHeight = regionWidth / boxAspect;
    } else {
        cutWidth = boxAspect * regionHeight;
        cutHeight = regionHeight;
    }
    // The cut has the box's aspect, so the ratio of the widths holds for the heights as well.
    const double fillScale = static_cast<double>(boxWidth) / cutWidth;
    if (fillScale > fillScaleTolerance) {
        if (upscaling == UpscalingPolicy::prohibited)
            return upscaleRefusal(fillScale);
        // A fill must cover the whole box, so there is no margin that could take up the difference
        // if the content stayed at native size.
        if (upscaling == UpscalingPolicy::nativeSizeOnCanvas)
            return refusal("Fill cannot keep native size; use fit, or permit upscaling.", {{"issue", "upscale"}});
    }

    // Centred on the focal point, then held inside the region.
    const std::int64_t regionRight = region.x + region.width;
    const std::int64_t regionBottom = region.y + region.height;
    auto cutEdge = [](double fraction, double length, std::int64_t start, std::int64_t end, double cutLength) {
        // The fraction is taken along the region, not the source, and start moves it into source
        // coordinates. With fraction 0.9, length 400, start 0 and a cut of 300, the edge comes to
        // 210 and is then held at 100, so the cut ends at 400.
        double edge = fraction * length + static_cast<double>(start) - cutLength * 0.5;
        if (edge < static_cast<double>(start))
            edge = static_cast<double>(start);
        // Tested after the start. If floating-point error makes the cut a hair longer than the
        // region, the edge ends up a hair before start, and roundedClamped() brings it back.
        if (edge > static_cast<double>(end) - cutLength)
            edge = static_cast<double>(end) - cutLength;
        return edge;
    };
    const double leftEdge = cutEdge(focal.x, regionWidth, region.x, regionRight, cutWidth);
    const double topEdge = cutEdge(focal.y, regionHeight, region.y, regionBottom, cutHeight);
    const std::int64_t left = roundedClamped(leftEdge, region.x, regionRight);
    // As with a crop, the two edges are rounded separately, so the whole-pixel cut can differ from
    // the exact one by a pixel and its aspect slightly from the box's.
    const std::int64_t right = roundedClamped(leftEdge + cutWidth, region.x, regionRight);
    const std::int64_t top = roundedClamped(topEdge, region.y, regionBottom);
    const std::int64_t bottom = roundedClamped(topEdge + cutHeight, region.y, regionBottom);
    // A thin cut can round away: a 1 × 1 region enlarged to fill a 10 × 2 box with focal y 0 has a
    // cut 0.2 high, and both its edges round to 0.
    if (left >= right || top >= bottom)
        return refusal("The region rounds to zero whole pixels.");
    return Sizing{PixelRect{left, top, right - left, bottom - top}, PixelSize{boxWidth, boxHeight},
                  PixelPoint{padding.left, padding.top}, canvas};
}

} // namespace

// The first check that fails decides the refusal: source size, crop, padding, then those of the
// chosen resize. Callers that show the refusal depend on this order.
std::variant<GeometryPlan, GeometryRefusal> geometryPlanner::attempt(PixelSize sourceSize,
                                                                     const TransformRequest& request,
                                                                     std::int64_t maxPixelDimension)
{
    if (!sourceSize.pixelCount())
        return refusal("Source dimensions are not valid.");

    // From here on the cropped rectangle stands in for the source; without a crop it is the whole
    // of it.
    PixelRect cropped{0, 0, sourceSize.width, sourceSize.height};
    if (request.crop) {
        auto region = cropRegion(sourceSize, *request.crop);
        if (auto* refused = std::get_if<GeometryRefusal>(&region))
            return std::move(*refused);
        cropped = std::get<PixelRect>(region);
    }

    const EdgeInsets& padding = request.padding;
    // Each side is checked by itself, so a negative padding cannot be hidden by a larger one
    // opposite it in the sums below.
    for (std::int64_t side : {padding.top, padding.left, padding.bottom, padding.right})
        if (side < 0 || side > maxPixelDimension)
            return refusal("Padding must be between 0 and the maximum pixel dimension.");
    const Wide horizontal = Wide(padding.left) + padding.right;
    const Wide vertical = Wide(padding.top) + padding.bottom;

    // Only the exact resize receives the upscaling policy, since the other two never make the
    // content larger than the region.
    Refusable<Sizing> sized = [&] {
        if (const auto* exact = std::get_if<Resize::Exact>(&request.resize.value))
            return sizeExact(*exact, request.upscaling, cropped, padding, horizontal, vertical, maxPixelDimension);
        if (const auto* bounded = std::get_if<Resize::Bounded>(&request.resize.value))
            return sizeBounded(*bounded, cropped, padding, horizontal, vertical, maxPixelDimension);
        return sizeOriginal(cropped, padding, horizontal, vertical, maxPixelDimension);
    }();
    if (auto* refused = std::get_if<GeometryRefusal>(&sized))
        return std::move(*refused);
    const Sizing& sizing = std::get<Sizing>(sized);

    GeometryPlan plan;
    plan.sourceSize = sourceSize;
    plan.region = sizing.region;
    plan.contentSize = sizing.contentSize;
    plan.contentOrigin = sizing.contentOrigin;
    plan.canvasSize = sizing.canvasSize;
    // Taken from the rounded sizes, so these are the scales the pixels really get and the two axes
    // may differ slightly. The region has at least one pixel each way here, because empty ones
    // were refused before.
    plan.scaleX = static_cast<double>(plan.contentSize.width) / static_cast<double>(plan.region.width);
    plan.scaleY = static_cast<double>(plan.contentSize.height) / static_cast<double>(plan.region.height);
    plan.upscales = plan.contentSize.width > plan.region.width || plan.contentSize.height > plan.region.height;
    // Reached only by a fill whose scale lay within the tolerance but whose rounded
    // cut came out smaller than the box.
    if (plan.upscales && request.upscaling != UpscalingPolicy::permitted)
        return upscaleRefusal(std::max(plan.scaleX, plan.scaleY));
    plan.resamples = plan.contentSize.width != plan.region.width || plan.contentSize.height != plan.region.height;
    // How far the two scales are apart. A 100 × 100 region filling a 30 × 20 box is cut to rows 17
    // to 82, 66 of them, so the scales are 0.3 and about 0.303 and the anisotropy is about 0.01.
    plan.anisotropy = std::fabs(plan.scaleX / plan.scaleY - 1);
    return plan;
}

GeometryPlan geometryPlanner::plan(PixelSize sourceSize, const TransformRequest& request,
                                   std::int64_t maxPixelDimension)
{
    auto planned = attempt(sourceSize, request, maxPixelDimension);
    // The exception is made from the same refusal attempt() returns, so both forms report the same
    // message and values.
    if (auto* refused = std::get_if<GeometryRefusal>(&planned))
        throw refused->error();
    return std::get<GeometryPlan>(planned);
}

} // namespace veltrane
