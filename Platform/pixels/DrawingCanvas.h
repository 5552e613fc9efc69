#pragma once
// A small 8-bit sRGB drawing surface, premultiplied RGBA with alpha last, in
// the platform's drawing coordinates: the origin is at the lower left and y
// grows upwards. It fills and outlines rectangles (solid or dashed), draws
// images scaled into a rectangle (colour matched to sRGB), and clips to a grey
// mask drawn into a rectangle, with a saved-state stack that undoes clips.
// A pixel is painted when its centre lies inside the shape; nothing is
// anti-aliased.

#include <cstdint>
#include <optional>
#include <vector>

#include "Platform/pixels/PlatformImage.h"

namespace veltrane::platform {

class DrawingCanvas {
public:
    struct Rect {
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
    };
    // sRGB components and alpha, 0…1, straight.
    struct Colour {
        double red = 0;
        double green = 0;
        double blue = 0;
        double alpha = 1;

        static Colour grey(double value, double alpha = 1) { return {value, value, value, alpha}; }
    };
    struct Dash {
        double drawn = 0;
        double skipped = 0;
        double phase = 0;
    };

    // Transparent black; throws PlatformError(invalidArgument) for a side below 1
    // or a canvas too large to address.
    DrawingCanvas(std::int64_t width, std::int64_t height);

    std::int64_t width() const noexcept { return width_; }
    std::int64_t height() const noexcept { return height_; }

    void fill(const Rect& rect, const Colour& colour);
    // The outline of rect, centred on its edges, walked from its lower-left
    // corner anticlockwise as the platform walks a rectangle path.
    void stroke(const Rect& rect, double lineWidth, const Colour& colour, std::optional<Dash> dash = std::nullopt);
    // The whole image scaled into rect by area averaging, matched to sRGB.
    // Throws PlatformError(unsupported) for an image the converter cannot read.
    void draw(const PlatformImage& image, const Rect& rect);
    // Narrows the clip to the grey samples of mask (255 paints, 0 hides) drawn
    // into rect; outside rect nothing is painted until the state is restored.
    // The mask's samples are read as they stand, without colour matching.
    void clip(const PlatformImage& mask, const Rect& rect);

    void saveState();
    // Undoes the clips since the matching saveState; without one, does nothing.
    void restoreState();

    // Rows from the top, premultiplied RGBA.
    const std::vector<std::uint8_t>& premultipliedRGBA() const noexcept { return pixels_; }
    // Rows from the top, straight RGBA, as a PNG stores it.
    std::vector<std::uint8_t> straightRGBA() const;

private:
    struct PixelSpan {
        std::int64_t left, right, bottom, top; // columns [left, right), drawing rows [bottom, top)
    };
    PixelSpan span(const Rect& rect) const noexcept;
    // Paints every pixel of span with colour (straight) under the clip.
    void paint(const PixelSpan& pixels, const Colour& colour);
    void compose(std::int64_t column, std::int64_t drawingRow, const float premultiplied[4]);
    float clipAt(std::int64_t column, std::int64_t drawingRow) const noexcept;

    std::int64_t width_;
    std::int64_t height_;
    std::vector<std::uint8_t> pixels_;
    // Coverage 0…1 per pixel, rows from the top; empty means no clip.
    std::vector<float> clip_;
    std::vector<std::vector<float>> savedClips_;
};

} // namespace veltrane::platform
