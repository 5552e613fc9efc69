/*
 * Paints rectangles, outlines and scaled images into a premultiplied byte buffer. A shape becomes
 * a range of pixels cut to the canvas by span, and compose then blends each of those pixels over
 * what is there, weighted by the clip. Drawing rows count upwards while the buffer, the clip and
 * the images are stored from the top, so row lookups are flipped. Clipping multiplies a new mask
 * into the current one, and the saved-state stack holds whole copies of that mask; neither changes
 * pixels already painted.
 */
#include "Platform/pixels/DrawingCanvas.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/AreaScaler.h"
#include "Platform/pixels/PixelConverter.h"
#include "Platform/system/PlatformError.h"

namespace veltrane::platform {

namespace {

// Halves away from zero, as lround does, without a library call per sample
// (the values are never negative here).
std::uint8_t toByte(float value) noexcept
{
    // Clamping comes first because converting an out-of-range float to a byte is undefined. 127.5
    // becomes 128, and 255 becomes 255.5, which truncates back to 255.
    return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 255.0f) + 0.5f);
}

// Matches the layout of pixels_, so samples converted to it go to compose unchanged. Being
// premultiplied also matters for averaging: a fully transparent pixel adds no colour to its
// neighbours.
PixelFormat canvasFormat()
{
    PixelFormat format;
    format.bitsPerComponent = 8;
    format.bitsPerPixel = 32;
    format.colourSpace = ColourSpace::sRGB();
    format.bitmapInfo.alphaInfo = AlphaInfo::premultipliedLast;
    return format;
}

// The scaler sizes its rows by the channel count, so these 8 bits per pixel must agree with the
// single channel clip asks for.
PixelFormat greyFormat()
{
    PixelFormat format;
    format.bitsPerComponent = 8;
    format.bitsPerPixel = 8;
    format.colourSpace = ColourSpace::deviceGrey();
    return format;
}

} // namespace

DrawingCanvas::DrawingCanvas(std::int64_t width, std::int64_t height) : width_(width), height_(height)
{
    // Checked before the buffer size is computed: with sides up to 2^20 the product is at most
    // 2^42 and cannot overflow.
    if (width < 1 || height < 1 || width > (std::int64_t{1} << 20) || height > (std::int64_t{1} << 20))
        throw PlatformError(PlatformError::Kind::invalidArgument, "canvas size out of range");
    pixels_.assign(static_cast<std::size_t>(width * height * 4), 0);
}

// Ranges are half-open, so rectangles sharing an edge neither overlap nor leave a gap. From x =
// 0.5 with width 2 the columns are 0 and 1; from 0.6 to 0.9 no centre is inside and the range is
// empty.
DrawingCanvas::PixelSpan DrawingCanvas::span(const Rect& rect) const noexcept
{
    // Pixel i is inside when its centre i + 0.5 lies in [x, x + width).
    const auto firstCentre = [](double edge) {
        const double value = std::ceil(edge - 0.5);
        // Clamped while still a double, since converting a huge value to an integer is undefined.
        // Both limits lie outside the largest canvas, so the clamps to the real size below still
        // give the right edge.
        return static_cast<std::int64_t>(std::clamp(value, -1.0, static_cast<double>(1 << 21)));
    };
    double x = rect.x, y = rect.y, w = rect.width, h = rect.height;
    // A negative side extends the other way: x = 10 with width -4 becomes x = 6 with width 4.
    if (w < 0) {
        x += w;
        w = -w;
    }
    if (h < 0) {
        y += h;
        h = -h;
    }
    PixelSpan result{firstCentre(x), firstCentre(x + w), firstCentre(y), firstCentre(y + h)};
    // A rectangle wholly off the canvas ends with equal edges, and the callers' loops then do
    // nothing.
    result.left = std::clamp<std::int64_t>(result.left, 0, width_);
    result.right = std::clamp<std::int64_t>(result.right, 0, width_);
    result.bottom = std::clamp<std::int64_t>(result.bottom, 0, height_);
    result.top = std::clamp<std::int64_t>(result.top, 0, height_);
    return result;
}

// Does no bounds check: callers pass positions already cut by span. On a canvas 10 high, drawing
// row 0 is stored row 9.
float DrawingCanvas::clipAt(std::int64_t column, std::int64_t drawingRow) const noexcept
{
    if (clip_.empty())
        return 1.0f;
    return clip_[static_cast<std::size_t>((height_ - 1 - drawingRow) * width_ + column)];
}

// Source-over blending, with the clip coverage scaling colour and alpha alike. Opaque red at
// coverage 0.5 over opaque blue keeps half of the blue: red and blue both come to 127.5, stored as
// 128, and alpha stays 255.
void DrawingCanvas::compose(std::int64_t column, std::int64_t drawingRow, const float premultiplied[4])
{
    const float coverage = clipAt(column, drawingRow);
    if (coverage <= 0)
        return;
    std::uint8_t* pixel = pixels_.data() + ((height_ - 1 - drawingRow) * width_ + column) * 4;
    const float keep = 1.0f - premultiplied[3] / 255.0f * coverage;
    for (int c = 0; c < 4; ++c)
        pixel[c] = toByte(premultiplied[c] * coverage + static_cast<float>(pixel[c]) * keep);
}

void DrawingCanvas::paint(const PixelSpan& pixels, const Colour& colour)
{
    // Components are clamped before premultiplying, so no colour exceeds its alpha. Red 1 at alpha
    // 0.5 gives 127.5 for both red and alpha.
    const auto alpha = static_cast<float>(std::clamp(colour.alpha, 0.0, 1.0));
    const float premultiplied[4] = {static_cast<float>(std::clamp(colour.red, 0.0, 1.0)) * alpha * 255.0f,
                                    static_cast<float>(std::clamp(colour.green, 0.0, 1.0)) * alpha * 255.0f,
                                    static_cast<float>(std::clamp(colour.blue, 0.0, 1.0)) * alpha * 255.0f,
                                    alpha * 255.0f};
    for (std::int64_t row = pixels.bottom; row < pixels.top; ++row)
        for (std::int64_t column = pixels.left; column < pixels.right; ++column)
            compose(column, row, premultiplied);
}

void DrawingCanvas::fill(const Rect& rect, const Colour& colour) { paint(span(rect), colour); }

void DrawingCanvas::stroke(const Rect& rect, double lineWidth, const Colour& colour, std::optional<Dash> dash)
{
    const double half = lineWidth / 2;
    const double x0 = rect.x, y0 = rect.y, x1 = rect.x + rect.width, y1 = rect.y + rect.height;
    struct Side {
        double fromX, fromY, toX, toY;
    };
    // The order and direction of the sides decide where dashes fall, because the dash position
    // carries on from one side to the next.
    const Side sides[4] = {{x0, y0, x1, y0}, {x1, y0, x1, y1}, {x1, y1, x0, y1}, {x0, y1, x0, y0}};
    const double period = dash ? dash->drawn + dash->skipped : 0;
    // A dash with no drawn length gives a solid outline, and the period must be above zero because
    // fmod divides by it.
    const bool dashed = dash && dash->drawn > 0 && period > 0;
    // The second fmod brings a negative phase into the period: phase -1 with period 5 starts at 4.
    double walked = dashed ? std::fmod(std::fmod(dash->phase, period) + period, period) : 0;
    // Marks the band of the side between fractions a and b of its length.
    const auto band = [&](const Side& side, double a, double b) {
        const double ax = side.fromX + (side.toX - side.fromX) * a, ay = side.fromY + (side.toY - side.fromY) * a;
        const double bx = side.fromX + (side.toX - side.fromX) * b, by = side.fromY + (side.toY - side.fromY) * b;
        const double left = std::min(ax, bx), right = std::max(ax, bx), bottom = std::min(ay, by),
                     top = std::max(ay, by);
        // Grown by half the line width in every direction, so that solid sides fill the corners
        // where they meet; a dash likewise reaches half a line width past both ends.
        paint(span(Rect{left - half, bottom - half, right - left + lineWidth, top - bottom + lineWidth}), colour);
    };
    for (const Side& side : sides) {
        const double length = std::hypot(side.toX - side.fromX, side.toY - side.fromY);
        // A flat rectangle has sides without length, and the dash fractions below divide by the
        // length.
        if (length <= 0)
            continue;
        if (!dashed) {
            band(side, 0, 1);
            continue;
        }
        double at = 0;
        // Each step ends at the next change between drawn and skipped or at the end of the side.
        // With 4 drawn and 2 skipped, a side of 10 gives 4 drawn, 2 skipped, 4 drawn, and the next
        // side opens with the gap.
        while (at < length) {
            const double inPeriod = std::fmod(walked, period);
            const bool drawing = inPeriod < dash->drawn;
            const double step = std::min(length - at, drawing ? dash->drawn - inPeriod : period - inPeriod);
            if (drawing)
                band(side, at / length, (at + step) / length);
            at += step;
            walked += step;
        }
    }
}

void DrawingCanvas::draw(const PlatformImage& image, const Rect& rect)
{
    const PixelSpan pixels = span(rect);
    const PixelSpan whole = [&] {
        // The scaled image covers the rectangle's own pixels, also those cut off by the canvas.
        const auto first = [](double edge) { return static_cast<std::int64_t>(std::ceil(edge - 0.5)); };
        return PixelSpan{first(rect.x), first(rect.x + rect.width), first(rect.y), first(rect.y + rect.height)};
    }();
    // Measured on the uncut rectangle, so the scale stays the same when part of it is off the
    // canvas. From x = -10 with width 100, canvas column 0 shows column 10 of the scaled image.
    const std::int64_t width = whole.right - whole.left, height = whole.top - whole.bottom;
    // Leaving before the image is read means an unreadable image throws only if some of it would
    // land on the canvas. A negative side gives a size below 1 here and draws nothing.
    if (width < 1 || height < 1 || pixels.right <= pixels.left || pixels.top <= pixels.bottom)
        return;
    // An unreadable image has no format, fails the test below and reaches the scaler, which
    // throws.
    const auto format = PixelFormat::of(image);
    if (width == image.width() && height == image.height() && format && *format == canvasFormat()) {
        // Already the canvas's pixels at their size: composed straight from the image's rows.
        for (std::int64_t row = pixels.bottom; row < pixels.top; ++row) {
            // The highest drawing row of the rectangle, whole.top - 1, shows image row 0.
            const std::uint8_t* source = image.row(whole.top - 1 - row);
            for (std::int64_t column = pixels.left; column < pixels.right; ++column) {
                const std::uint8_t* pixel = source + (column - whole.left) * 4;
                const float premultiplied[4] = {static_cast<float>(pixel[0]), static_cast<float>(pixel[1]),
                                                static_cast<float>(pixel[2]), static_cast<float>(pixel[3])};
                compose(column, row, premultiplied);
            }
        }
        return;
    }
    // Memory follows the size of the rectangle, not of the canvas. The samples stay floats, so
    // rounding to bytes happens once, in compose.
    const std::vector<float> samples = areaScaler::scale(image, canvasFormat(), 4, width, height);
    for (std::int64_t row = pixels.bottom; row < pixels.top; ++row) {
        const std::int64_t imageRow = whole.top - 1 - row;
        for (std::int64_t column = pixels.left; column < pixels.right; ++column)
            compose(column, row, samples.data() + (imageRow * width + (column - whole.left)) * 4);
    }
}

void DrawingCanvas::clip(const PlatformImage& mask, const Rect& rect)
{
    const PixelSpan pixels = span(rect);
    const auto first = [](double edge) { return static_cast<std::int64_t>(std::ceil(edge - 0.5)); };
    const PixelSpan whole{first(rect.x), first(rect.x + rect.width), first(rect.y), first(rect.y + rect.height)};
    const std::int64_t width = whole.right - whole.left, height = whole.top - whole.bottom;
    // Starts at zero everywhere, so pixels outside the rectangle are hidden. A rectangle that
    // covers no pixel leaves a full mask of zeros, which hides everything, unlike an empty clip_,
    // which hides nothing.
    std::vector<float> narrowed(static_cast<std::size_t>(width_ * height_), 0.0f);
    if (width >= 1 && height >= 1 && pixels.right > pixels.left && pixels.top > pixels.bottom) {
        // One-byte grey samples at their size are read where they lie.
        const bool asStored = width == mask.width() && height == mask.height() && mask.bitsPerComponent() == 8 &&
                              mask.bitsPerPixel() == 8 && mask.alphaInfo() == AlphaInfo::none &&
                              !mask.bitmapInfo().floatComponents;
        const std::vector<float> samples =
            asStored ? std::vector<float>() : areaScaler::scale(mask, greyFormat(), 1, width, height);
        for (std::int64_t row = pixels.bottom; row < pixels.top; ++row) {
            const std::int64_t maskRow = whole.top - 1 - row;
            const std::uint8_t* stored = asStored ? mask.row(maskRow) : nullptr;
            for (std::int64_t column = pixels.left; column < pixels.right; ++column) {
                const float coverage =
                    (stored ? static_cast<float>(stored[column - whole.left])
                            : samples[static_cast<std::size_t>(maskRow * width + (column - whole.left))]) /
                    255.0f;
                // Multiplying by the old coverage means a clip can only narrow: a mask sample of
                // 128 where coverage was 0.5 gives about 0.25.
                narrowed[static_cast<std::size_t>((height_ - 1 - row) * width_ + column)] =
                    std::clamp(coverage, 0.0f, 1.0f) * clipAt(column, row);
            }
        }
    }
    // Replaced only at the end because clipAt reads the old mask during the loop; if the scaler
    // throws, the old clip is still in place.
    clip_ = std::move(narrowed);
}

// Copies one float per pixel while a clip is set. Without one it saves an empty vector, and
// restoring that lifts the clips set since.
void DrawingCanvas::saveState() { savedClips_.push_back(clip_); }

void DrawingCanvas::restoreState()
{
    if (savedClips_.empty())
        return;
    clip_ = std::move(savedClips_.back());
    savedClips_.pop_back();
}

// Divides colour by alpha, adding half the alpha to round to nearest: 64 at alpha 128 gives (16320
// + 64) / 128 = 128. Alpha 0 gives colour 0 instead of a division by zero, and the cap at 255
// covers a drawn image whose colour exceeds its alpha.
std::vector<std::uint8_t> DrawingCanvas::straightRGBA() const
{
    std::vector<std::uint8_t> out(pixels_.size());
    for (std::size_t i = 0; i < pixels_.size(); i += 4) {
        const std::uint8_t alpha = pixels_[i + 3];
        out[i + 3] = alpha;
        for (std::size_t c = 0; c < 3; ++c)
            out[i + c] =
                alpha == 0
                    ? 0
                    : static_cast<std::uint8_t>(std::min<unsigned>(255u, (pixels_[i + c] * 255u + alpha / 2u) / alpha));
    }
    return out;
}

} // namespace veltrane::platform
