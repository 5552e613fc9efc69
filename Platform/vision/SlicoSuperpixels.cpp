/*
 * Splits an interleaved three-channel image into superpixels by a local k-means over colour and
 * position. segment lays out seeds, may move each to a flatter diagonal neighbour, then in each
 * iteration assigns pixels to seeds, updates the colour scale of each cluster and moves the seeds
 * to their members' means. A label is an index into the seed list, so seed order fixes the
 * numbering and the lower label wins a tie. Float precision and summation order affect the labels,
 * so reordering loops that look equivalent can change the result.
 */
#include "Platform/vision/SlicoSuperpixels.h"

#include <algorithm>
#include <array>
#include <cfloat>
#include <limits>

#include "Platform/system/PlatformError.h"

namespace veltrane::platform {

namespace {

constexpr int channels = 3;

// Reflection without repeating the edge sample (…, 2, 1 | 0, 1, 2, …).
int reflected(int index, int length) noexcept
{
    // A single sample has no neighbour: the last formula would turn index 1 into -1. For length 5,
    // index -1 gives 1 and index 5 gives 3. One reflection is applied, enough for the one-pixel
    // steps used here.
    if (length == 1)
        return 0;
    if (index < 0)
        return -index;
    if (index >= length)
        return 2 * length - 2 - index;
    return index;
}

} // namespace

SlicoSuperpixels SlicoSuperpixels::segment(std::span<const std::uint8_t> pixels, std::int64_t width,
                                           std::int64_t height, int regionSize, int iterations)
{
    constexpr std::int64_t largest = std::numeric_limits<int>::max() / 4;
    // The sides are bounded before they are multiplied, so the 64-bit product cannot overflow; the
    // bound of 178,956,970 pixels then keeps every sample index within int.
    if (width < 1 || height < 1 || regionSize < 1 || width > largest || height > largest ||
        width * height > largest / channels || pixels.size() < static_cast<std::size_t>(width * height * channels))
        throw PlatformError(PlatformError::Kind::invalidArgument, "superpixels of an image with no pixels");
    const int w = static_cast<int>(width), h = static_cast<int>(height), side = regionSize;
    const auto index = [w](int x, int y) { return static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x; };
    const auto sample = [&](int channel, int x, int y) { return pixels[index(x, y) * channels + channel]; };

    SlicoSuperpixels result;
    result.width = width;
    result.height = height;
    result.labels.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0);
    std::vector<std::int32_t>& labels = result.labels;

    // Seeds on a hexagonal grid: every other row is shifted by half a region.
    struct Seed {
        float x, y;
        std::array<float, channels> colour;
    };
    std::vector<Seed> seeds;
    const int offset = side / 2;
    int row = 0;
    // With side 4 the offset is 2: rows lie at y = 2, 6, 10 and so on, with x starting at 2 in
    // even rows and at 4 in odd ones. The breaks end both loops at the picture's edge, and 64-bit
    // positions leave room for a large region size.
    for (int gridY = 0; gridY < h; ++gridY) {
        const long long y = static_cast<long long>(gridY) * side + offset;
        if (y > h - 1)
            break;
        for (int gridX = 0; gridX < w; ++gridX) {
            const long long x = static_cast<long long>(gridX) * side + (offset << (row & 1));
            if (x > w - 1)
                break;
            Seed seed{static_cast<float>(x), static_cast<float>(y), {}};
            for (int c = 0; c < channels; ++c)
                seed.colour[static_cast<std::size_t>(c)] = sample(c, static_cast<int>(x), static_cast<int>(y));
            seeds.push_back(seed);
        }
        ++row;
    }
    const auto count = static_cast<int>(seeds.size());
    if (count == 0) {
        // Smaller than half a region: one superpixel covers the picture.
        result.count = 1;
        return result;
    }
    result.count = count;

    {
        // Squared central differences summed over the channels, reflected at the borders.
        std::vector<float> gradient(labels.size());
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float across = 0, down = 0;
                for (int c = 0; c < channels; ++c) {
                    const float dx = static_cast<float>(sample(c, reflected(x + 1, w), y)) -
                                     static_cast<float>(sample(c, reflected(x - 1, w), y));
                    const float dy = static_cast<float>(sample(c, x, reflected(y + 1, h))) -
                                     static_cast<float>(sample(c, x, reflected(y - 1, h)));
                    across += dx * dx;
                    down += dy * dy;
                }
                gradient[index(x, y)] = across + down;
            }

        // Each seed moves to its neighbour of least gradient, but, as in ximgproc,
        // only when that neighbour lies diagonally.
        constexpr std::array<int, 8> stepX{-1, -1, 0, 1, 1, 1, 0, -1};
        constexpr std::array<int, 8> stepY{0, -1, -1, -1, 0, 1, 1, 1};
        for (int n = 0; n < count; ++n) {
            Seed& seed = seeds[static_cast<std::size_t>(n)];
            const int originX = static_cast<int>(seed.x), originY = static_cast<int>(seed.y);
            int bestX = originX, bestY = originY;
            for (std::size_t i = 0; i < stepX.size(); ++i) {
                const int x = originX + stepX[i], y = originY + stepY[i];
                if (x >= 0 && x < w && y >= 0 && y < h && gradient[index(x, y)] < gradient[index(bestX, bestY)]) {
                    bestX = x;
                    bestY = y;
                }
            }
            // From (5, 5), a best neighbour at (6, 4) moves the seed, while one at (6, 5) leaves
            // it and its colour as they were.
            if (bestX != originX && bestY != originY) {
                seed.x = static_cast<float>(bestX);
                seed.y = static_cast<float>(bestY);
                for (int c = 0; c < channels; ++c)
                    seed.colour[static_cast<std::size_t>(c)] = sample(c, bestX, bestY);
            }
        }
    }

    // The colour and spatial terms of the last seed whose window reached a
    // pixel stay with it (that is what each cluster's largest colour distance
    // is read from); pixels no window reaches keep the largest float.
    std::vector<float> colourDistance(labels.size(), FLT_MAX), spatialDistance(labels.size(), FLT_MAX),
        distance(labels.size(), FLT_MAX);
    // The scale starts at the smallest normal float instead of 0, so an exact colour match divides
    // to 0, not NaN. In the first pass a squared colour distance of 3 still gives a finite value,
    // while 4 overflows to infinity and cannot win.
    std::vector<float> largestColour(static_cast<std::size_t>(count), FLT_MIN),
        largestSpatial(static_cast<std::size_t>(count), FLT_MIN);
    const auto spatialWeight = static_cast<float>(side * side);
    struct Sum {
        std::array<float, channels> colour;
        float x, y;
        int members;
    };
    std::vector<Sum> sums;
    for (int iteration = 0; iteration < iterations; ++iteration) {
        // Distances restart in each pass because the seeds have moved and the scales have changed.
        // Labels do not: a pixel that no seed wins keeps its label from the pass before, 0 at
        // first.
        std::fill(distance.begin(), distance.end(), FLT_MAX);
        for (int n = 0; n < count; ++n) {
            const auto k = static_cast<std::size_t>(n);
            const Seed& seed = seeds[k];
            const float centreX = seed.x, centreY = seed.y;
            // The window reaches one region size each way with its far edge excluded: in a wide
            // enough picture, a centre at x = 6.7 with side 4 covers x from 2 to 9.
            const int top = std::max(0, static_cast<int>(centreY) - side);
            const int bottom = std::min(h, static_cast<int>(centreY) + side);
            const int left = std::max(0, static_cast<int>(centreX) - side);
            const int right = std::min(w, static_cast<int>(centreX) + side);
            for (int y = top; y < bottom; ++y)
                for (int x = left; x < right; ++x) {
                    const std::size_t i = index(x, y);
                    float colourTerm = 0;
                    for (int c = 0; c < channels; ++c) {
                        const float difference =
                            static_cast<float>(sample(c, x, y)) - seed.colour[static_cast<std::size_t>(c)];
                        colourTerm += difference * difference;
                    }
                    colourDistance[i] = colourTerm;
                    const float dx = static_cast<float>(x) - centreX, dy = static_cast<float>(y) - centreY;
                    spatialDistance[i] = dx * dx + dy * dy;
                    // Position is weighed against the fixed squared region size, colour against
                    // the cluster's own largest value so far. With side 4, a pixel 2 columns away
                    // adds 4 / 16 = 0.25; a colour term of 50 under a scale of 200 adds the same.
                    const float combined = colourDistance[i] / largestColour[k] + spatialDistance[i] / spatialWeight;
                    if (combined < distance[i]) {
                        distance[i] = combined;
                        labels[i] = n;
                    }
                }
        }
        if (iteration == 0) {
            std::fill(largestColour.begin(), largestColour.end(), FLT_MIN);
            std::fill(largestSpatial.begin(), largestSpatial.end(), FLT_MIN);
        }
        // Has to follow the loop over all seeds, since only then are this pass's labels settled.
        // From here on the colour scale can only grow, so a cluster that once met a strong
        // contrast stays tolerant of colour in later passes.
        for (std::size_t i = 0; i < labels.size(); ++i) {
            const auto k = static_cast<std::size_t>(labels[i]);
            largestColour[k] = std::max(largestColour[k], colourDistance[i]);
            largestSpatial[k] = std::max(largestSpatial[k], spatialDistance[i]);
        }

        // New centres: sums in single precision, column by column as ximgproc
        // adds them, so that large clusters round the same way.
        sums.assign(static_cast<std::size_t>(count), Sum{{}, 0.0f, 0.0f, 0});
        for (int x = 0; x < w; ++x)
            for (int y = 0; y < h; ++y) {
                Sum& sum = sums[static_cast<std::size_t>(labels[index(x, y)])];
                for (int c = 0; c < channels; ++c)
                    sum.colour[static_cast<std::size_t>(c)] += static_cast<float>(sample(c, x, y));
                sum.x += static_cast<float>(x);
                sum.y += static_cast<float>(y);
                ++sum.members;
            }
        for (std::size_t k = 0; k < static_cast<std::size_t>(count); ++k) {
            const Sum& sum = sums[k];
            // A cluster without members divides by 1, not 0: its centre becomes (0, 0) with zero
            // colour, and no NaN reaches the conversion to int that places the next window.
            const auto size = static_cast<float>(std::max(sum.members, 1));
            for (std::size_t c = 0; c < channels; ++c)
                seeds[k].colour[c] = sum.colour[c] / size;
            seeds[k].x = sum.x / size;
            seeds[k].y = sum.y / size;
        }
    }
    return result;
}

} // namespace veltrane::platform
