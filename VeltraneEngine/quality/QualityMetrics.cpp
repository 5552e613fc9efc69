#include "VeltraneEngine/quality/QualityMetrics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>

#include "Platform/pixels/PixelConverter.h"
#include "Platform/system/MonotonicClock.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/quality/ColourDifferenceKernel.h"

namespace veltrane {

namespace {

using platform::ColourSpace;
using platform::PixelConverter;
using platform::PixelFormat;
using platform::PlatformImage;

// Rows rendered at a time: the 16-byte float renderings never exist whole.
constexpr std::int64_t bandRows = 32;
// One 8-bit step plus the tolerance of a float round trip.
constexpr float alphaStepTolerance = 0.0039225686f;
// Mid-grey 0.5 decoded to linear light.
constexpr float linearMidGrey = 0.21404f;
constexpr std::int64_t ssimConstant1 = 416;
constexpr std::int64_t ssimConstant2 = 235963;
constexpr int edgeGradientSquared = 36864;

std::int64_t tilesAlong(std::int64_t length)
{
    return (length + QualityMetrics::tileSize - 1) / QualityMetrics::tileSize;
}

// Clamps to 0…255 (NaN counts as 0), then rounds halves away from zero; the
// subtraction is exact, so the result never depends on how the sum would round.
inline std::uint8_t toByte(float value)
{
    const float clamped = value > 0.0f ? (value < 255.0f ? value : 255.0f) : 0.0f;
    const float whole = std::trunc(clamped);
    return static_cast<std::uint8_t>(static_cast<int>(whole) + (clamped - whole >= 0.5f ? 1 : 0));
}

inline float clampUnit(float value) { return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f; }

// Linear components that are not numbers, or infinite, count as 0: the colour
// difference must stay a number for its percentile.
inline float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

// One row of the float rendering into luma and chroma, composited over mid-grey.
// Written without branches so that it vectorises; the divisions stay divisions.
void encodedPlaneRow(const float* __restrict pixels, std::int64_t width, std::uint8_t* __restrict luma,
                     std::uint8_t* __restrict cb, std::uint8_t* __restrict cr)
{
    for (std::int64_t x = 0; x < width; ++x) {
        const float a = clampUnit(pixels[4 * x + 3]);
        const float background = (1.0f - a) * 0.5f;
        const float red = pixels[4 * x] * a + background;
        const float green = pixels[4 * x + 1] * a + background;
        const float blue = pixels[4 * x + 2] * a + background;
        const float y = 0.2126f * red + 0.7152f * green + 0.0722f * blue;
        luma[x] = toByte(y * 255.0f);
        cb[x] = toByte(((blue - y) / 1.8556f + 0.5f) * 255.0f);
        cr[x] = toByte(((red - y) / 1.5748f + 0.5f) * 255.0f);
    }
}

std::optional<PixelFormat> floatFormat(const ColourSpace::Ptr& space)
{
    const auto info = platform::BitmapInfo::fromRawValue(0x2103); // 32Little | float | last
    if (!space || !info)
        return std::nullopt;
    return PixelFormat{32, 128, space, *info, platform::RenderingIntent::defaultIntent};
}

std::shared_ptr<const PixelConverter> converterTo(const PlatformImage& image, const ColourSpace::Ptr& space)
{
    const auto source = PixelFormat::of(image);
    const auto destination = floatFormat(space);
    if (!source || !destination)
        return nullptr;
    return PixelConverter::make(*source, *destination);
}

[[noreturn]] void failConversion()
{
    throw EngineError(EngineError::Category::internalFailure, QualityMetrics::conversionMessage);
}

// The four integer sums of every 4 × 4 block of one block row.
struct BlockRow {
    std::vector<std::int32_t> sumX, sumY, sumSquares, sumProducts;
    explicit BlockRow(std::int64_t blocks)
        : sumX(static_cast<std::size_t>(blocks)), sumY(static_cast<std::size_t>(blocks)),
          sumSquares(static_cast<std::size_t>(blocks)), sumProducts(static_cast<std::size_t>(blocks))
    {
    }
};

void fillBlockRow(const std::uint8_t* x, const std::uint8_t* y, std::int64_t width, std::int64_t blocks,
                  std::vector<std::int32_t>& columns, BlockRow& row)
{
    // Column sums over the block's four rows first, then four columns per block.
    const std::int64_t used = blocks * 4;
    std::int32_t* cx = columns.data();
    std::int32_t* cy = cx + used;
    std::int32_t* cs = cy + used;
    std::int32_t* cp = cs + used;
    for (std::int64_t i = 0; i < used; ++i) {
        std::int32_t sx = 0, sy = 0, ss = 0, sp = 0;
        for (int r = 0; r < 4; ++r) {
            const std::int32_t a = x[r * width + i], b = y[r * width + i];
            sx += a;
            sy += b;
            ss += a * a + b * b;
            sp += a * b;
        }
        cx[i] = sx;
        cy[i] = sy;
        cs[i] = ss;
        cp[i] = sp;
    }
    for (std::int64_t b = 0; b < blocks; ++b) {
        const std::int64_t c = b * 4;
        row.sumX[b] = cx[c] + cx[c + 1] + cx[c + 2] + cx[c + 3];
        row.sumY[b] = cy[c] + cy[c + 1] + cy[c + 2] + cy[c + 3];
        row.sumSquares[b] = cs[c] + cs[c + 1] + cs[c + 2] + cs[c + 3];
        row.sumProducts[b] = cp[c] + cp[c + 1] + cp[c + 2] + cp[c + 3];
    }
}

inline double windowSSIM(double n, double o, double p, double q)
{
    return ((2 * n * o + ssimConstant1) * (2 * (64 * p - n * o) + ssimConstant2)) /
           ((n * n + o * o + ssimConstant1) * (64 * q - n * n - o * o + ssimConstant2));
}

// Calls visit(value) for every window, row by row.
template <typename Visit>
void forEachWindow(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y, std::int64_t width,
                   std::int64_t height, Visit&& visit)
{
    const std::int64_t blocksAcross = width / 4, blocksDown = height / 4;
    std::vector<std::int32_t> columns(static_cast<std::size_t>(blocksAcross * 4 * 4));
    BlockRow above(blocksAcross), below(blocksAcross);
    fillBlockRow(x.data(), y.data(), width, blocksAcross, columns, above);
    for (std::int64_t j = 1; j < blocksDown; ++j) {
        const std::int64_t offset = j * 4 * width;
        fillBlockRow(x.data() + offset, y.data() + offset, width, blocksAcross, columns, below);
        for (std::int64_t i = 0; i + 1 < blocksAcross; ++i) {
            const double n = above.sumX[i] + above.sumX[i + 1] + below.sumX[i] + below.sumX[i + 1];
            const double o = above.sumY[i] + above.sumY[i + 1] + below.sumY[i] + below.sumY[i + 1];
            const double q =
                above.sumSquares[i] + above.sumSquares[i + 1] + below.sumSquares[i] + below.sumSquares[i + 1];
            const double p =
                above.sumProducts[i] + above.sumProducts[i + 1] + below.sumProducts[i] + below.sumProducts[i + 1];
            visit(windowSSIM(n, o, p, q));
        }
        std::swap(above, below);
    }
}

bool tooSmallForWindows(std::int64_t width, std::int64_t height) { return width < 8 || height < 8; }

double singleWindowValue(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y)
{
    return std::equal(x.begin(), x.end(), y.begin(), y.end()) ? 1.0 : 0.0;
}

// CIELAB of the sampled linear light, three arrays.
QualityMetrics::SampleLab labOfSamples(const PlaneVector<float>& linear)
{
    QualityMetrics::SampleLab lab;
    const std::size_t count = linear.size() / 3;
    lab.l.resize(count);
    lab.a.resize(count);
    lab.b.resize(count);
    colourDifferenceKernel::lab(linear.data(), count, lab.l.data(), lab.a.data(), lab.b.data());
    return lab;
}

// Per tile: the reference's Laplacian sum and the interior pixels counted.
struct LaplacianTiles {
    std::vector<std::int64_t> sums;
    std::vector<std::int64_t> counts;
};

LaplacianTiles laplacianTiles(std::span<const std::uint8_t> plane, std::int64_t width, std::int64_t height,
                              bool withCounts)
{
    const std::int64_t across = tilesAlong(width), down = tilesAlong(height);
    LaplacianTiles tiles;
    tiles.sums.assign(static_cast<std::size_t>(across * down), 0);
    if (withCounts)
        tiles.counts.assign(tiles.sums.size(), 0);
    if (width < 3 || height < 3)
        return tiles;
    std::vector<std::int32_t> row(static_cast<std::size_t>(width));
    const std::uint8_t* p = plane.data();
    for (std::int64_t y = 1; y + 1 < height; ++y) {
        const std::uint8_t* centre = p + y * width;
        const std::uint8_t* up = centre - width;
        const std::uint8_t* down = centre + width;
        for (std::int64_t x = 1; x + 1 < width; ++x)
            row[x] = std::abs(4 * centre[x] - centre[x - 1] - centre[x + 1] - up[x] - down[x]);
        std::int64_t* sums = tiles.sums.data() + (y / QualityMetrics::tileSize) * across;
        for (std::int64_t tx = 0; tx < across; ++tx) {
            const std::int64_t first = std::max<std::int64_t>(1, tx * QualityMetrics::tileSize);
            const std::int64_t end = std::min(width - 1, (tx + 1) * QualityMetrics::tileSize);
            std::int64_t sum = 0;
            for (std::int64_t x = first; x < end; ++x)
                sum += row[x];
            sums[tx] += sum;
            if (withCounts && end > first)
                tiles.counts[(y / QualityMetrics::tileSize) * across + tx] += end - first;
        }
    }
    return tiles;
}

QualityMetrics::DetailRetention retentionOfTiles(const std::vector<std::int64_t>& referenceSums,
                                                 const std::vector<std::int64_t>& candidateSums,
                                                 const std::vector<std::int64_t>& counts)
{
    double referenceTotal = 0, candidateTotal = 0;
    double worst = std::numeric_limits<double>::infinity();
    for (std::size_t t = 0; t < counts.size(); ++t) {
        if (counts[t] <= 0)
            continue;
        const double referenceSum = static_cast<double>(referenceSums[t]);
        if (referenceSum / static_cast<double>(counts[t]) < 12)
            continue;
        const double candidateSum = static_cast<double>(candidateSums[t]);
        referenceTotal += referenceSum;
        candidateTotal += candidateSum;
        worst = std::min(worst, candidateSum / referenceSum);
    }
    if (!(referenceTotal > 0))
        return {};
    return {candidateTotal / referenceTotal, worst};
}

} // namespace

// MARK: - Planes

ColourSpace::Ptr QualityMetrics::measurementColourSpace(const PlatformImage& reference)
{
    ColourSpace::Ptr space = reference.colourSpace();
    if (space && space->model() == platform::ColourModel::indexed)
        space = space->baseSpace() ? space->baseSpace() : ColourSpace::sRGB();
    if (space && space->model() == platform::ColourModel::rgb)
        return space;
    return ColourSpace::sRGB();
}

std::optional<std::vector<float>> QualityMetrics::floatPixels(const PlatformImage& image, const ColourSpace::Ptr& space)
{
    try {
        const auto converter = converterTo(image, space);
        if (!converter)
            return std::nullopt;
        const std::int64_t width = image.width(), height = image.height();
        std::vector<float> pixels(static_cast<std::size_t>(width * height * 4));
        converter->convert({image.row(0), width, height, image.bytesPerRow()},
                           {reinterpret_cast<std::uint8_t*>(pixels.data()), width, height, width * 16});
        return pixels;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<QualityMetrics::Planes> QualityMetrics::makePlanes(const PlatformImage& image,
                                                                 const ColourSpace::Ptr& space)
{
    try {
        const auto encoded = converterTo(image, space);
        const auto linear = converterTo(image, ColourSpace::named(platform::colourSpaceNames::extendedLinearSRGB));
        if (!encoded || !linear)
            return std::nullopt;
        const std::int64_t width = image.width(), height = image.height();
        const auto pixelCount = static_cast<std::size_t>(width * height);
        Planes planes;
        planes.width = width;
        planes.height = height;
        planes.luma.resize(pixelCount);
        planes.cb.resize(pixelCount);
        planes.cr.resize(pixelCount);
        if (image.bitmapInfo().hasAlpha())
            planes.alpha.resize(pixelCount);
        const std::int64_t step = colourSampleStep(width, height);
        const std::int64_t samplesAcross = (width + step - 1) / step, samplesDown = (height + step - 1) / step;
        planes.sampleStep = step;
        planes.linear.resize(static_cast<std::size_t>(samplesAcross * samplesDown * 3));

        PlaneVector<float> band(static_cast<std::size_t>(width * bandRows * 4));
        std::vector<float> linearRow(static_cast<std::size_t>(width * 4));
        for (std::int64_t top = 0; top < height; top += bandRows) {
            const std::int64_t rows = std::min(bandRows, height - top);
            encoded->convert({image.row(top), width, rows, image.bytesPerRow()},
                             {reinterpret_cast<std::uint8_t*>(band.data()), width, rows, width * 16});
            for (std::int64_t r = 0; r < rows; ++r) {
                const float* pixels = band.data() + r * width * 4;
                const auto base = static_cast<std::size_t>((top + r) * width);
                encodedPlaneRow(pixels, width, planes.luma.data() + base, planes.cb.data() + base,
                                planes.cr.data() + base);
                if (!planes.alpha.empty())
                    for (std::int64_t x = 0; x < width; ++x)
                        planes.alpha[base + static_cast<std::size_t>(x)] = clampUnit(pixels[4 * x + 3]);
            }
            // Linear light only on the sampled rows, and kept only at the sampled columns.
            for (std::int64_t y = top + (step - top % step) % step; y < top + rows; y += step) {
                linear->convert({image.row(y), width, 1, image.bytesPerRow()},
                                {reinterpret_cast<std::uint8_t*>(linearRow.data()), width, 1, width * 16});
                float* out = planes.linear.data() + static_cast<std::size_t>((y / step) * samplesAcross * 3);
                for (std::int64_t x = 0; x < width; x += step, out += 3) {
                    const float* pixel = linearRow.data() + x * 4;
                    const float alpha = clampUnit(pixel[3]);
                    const float background = (1.0f - alpha) * linearMidGrey;
                    out[0] = background + alpha * finiteOrZero(pixel[0]);
                    out[1] = background + alpha * finiteOrZero(pixel[1]);
                    out[2] = background + alpha * finiteOrZero(pixel[2]);
                }
            }
        }
        return planes;
    } catch (const EngineError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// MARK: - Structural similarity, tiles, edges, PSNR, alpha

QualityMetrics::WindowMap QualityMetrics::ssimMap(std::span<const std::uint8_t> reference,
                                                  std::span<const std::uint8_t> candidate, std::int64_t width,
                                                  std::int64_t height)
{
    WindowMap map;
    if (tooSmallForWindows(width, height)) {
        map.values = {singleWindowValue(reference, candidate)};
        map.width = 1;
        map.height = 1;
        return map;
    }
    map.width = width / 4 - 1;
    map.height = height / 4 - 1;
    map.values.reserve(static_cast<std::size_t>(map.width * map.height));
    forEachWindow(reference, candidate, width, height, [&](double value) { map.values.push_back(value); });
    return map;
}

double QualityMetrics::ssimMean(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> candidate,
                                std::int64_t width, std::int64_t height)
{
    if (tooSmallForWindows(width, height))
        return singleWindowValue(reference, candidate);
    double sum = 0;
    std::int64_t count = 0;
    forEachWindow(reference, candidate, width, height, [&](double value) {
        sum += value;
        ++count;
    });
    return count == 0 ? 1.0 : sum / static_cast<double>(count);
}

std::vector<QualityMetrics::TileValue> QualityMetrics::tileMeans(std::int64_t tileSize, std::int64_t width,
                                                                 std::int64_t height, const WindowMap& map)
{
    const std::int64_t across = (width + tileSize - 1) / tileSize, down = (height + tileSize - 1) / tileSize;
    if (across <= 0 || down <= 0 || map.values.empty())
        return {};
    std::vector<double> sums(static_cast<std::size_t>(across * down), 0.0);
    std::vector<std::int64_t> counts(sums.size(), 0);
    if (tooSmallForWindows(width, height)) {
        sums[0] = map.values[0];
        counts[0] = 1;
    } else {
        for (std::int64_t j = 0; j < map.height; ++j) {
            const std::int64_t rowTile = (4 * j / tileSize) * across;
            for (std::int64_t i = 0; i < map.width; ++i) {
                const std::size_t tile = static_cast<std::size_t>(rowTile + 4 * i / tileSize);
                sums[tile] += map.values[static_cast<std::size_t>(j * map.width + i)];
                ++counts[tile];
            }
        }
    }
    std::vector<TileValue> tiles;
    for (std::size_t t = 0; t < sums.size(); ++t)
        if (counts[t] > 0)
            tiles.push_back({static_cast<std::int64_t>(t), sums[t] / static_cast<double>(counts[t])});
    return tiles;
}

QualityMetrics::EdgeAnalysis QualityMetrics::edgeAnalysis(std::span<const std::uint8_t> luma, std::int64_t width,
                                                          std::int64_t height)
{
    EdgeAnalysis analysis;
    const std::int64_t across = tilesAlong(width), down = tilesAlong(height);
    analysis.edges.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, width * height)), 0);
    analysis.tileFractions.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, across * down)), 0.0);
    if (width < 3 || height < 3)
        return analysis;
    std::vector<std::int64_t> edgeCounts(analysis.tileFractions.size(), 0);
    std::vector<std::int64_t> examined(analysis.tileFractions.size(), 0);
    const std::uint8_t* p = luma.data();
    for (std::int64_t y = 1; y + 1 < height; ++y) {
        const std::uint8_t* up = p + (y - 1) * width;
        const std::uint8_t* centre = up + width;
        const std::uint8_t* down = centre + width;
        std::uint8_t* edges = analysis.edges.data() + y * width;
        for (std::int64_t x = 1; x + 1 < width; ++x) {
            const int gx =
                (up[x + 1] + 2 * centre[x + 1] + down[x + 1]) - (up[x - 1] + 2 * centre[x - 1] + down[x - 1]);
            const int gy = (down[x - 1] + 2 * down[x] + down[x + 1]) - (up[x - 1] + 2 * up[x] + up[x + 1]);
            edges[x] = gx * gx + gy * gy > edgeGradientSquared ? 1 : 0;
        }
        const std::int64_t rowTile = (y / tileSize) * across;
        for (std::int64_t tx = 0; tx < across; ++tx) {
            const std::int64_t first = std::max<std::int64_t>(1, tx * tileSize);
            const std::int64_t end = std::min(width - 1, (tx + 1) * tileSize);
            std::int64_t count = 0;
            for (std::int64_t x = first; x < end; ++x)
                count += edges[x];
            edgeCounts[rowTile + tx] += count;
            if (end > first)
                examined[rowTile + tx] += end - first;
        }
    }
    for (std::size_t t = 0; t < examined.size(); ++t)
        if (examined[t] > 0)
            analysis.tileFractions[t] = static_cast<double>(edgeCounts[t]) / static_cast<double>(examined[t]);
    return analysis;
}

std::optional<double> QualityMetrics::psnr(std::span<const std::uint8_t> reference,
                                           std::span<const std::uint8_t> candidate)
{
    const std::size_t n = std::min(reference.size(), candidate.size());
    // Exact in integers; a 64-bit sum of squares of bytes cannot overflow here.
    std::uint64_t sse = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int d = int(reference[i]) - int(candidate[i]);
        sse += static_cast<std::uint64_t>(d * d);
    }
    if (n == 0 || sse == 0)
        return std::nullopt;
    return 10 * std::log10(65025.0 / (static_cast<double>(sse) / static_cast<double>(n)));
}

QualityMetrics::AlphaErrors QualityMetrics::alphaErrors(const Planes& reference, const Planes& candidate)
{
    const std::size_t n = std::min(reference.luma.size(), candidate.luma.size());
    if (n == 0 || (reference.alpha.empty() && candidate.alpha.empty()))
        return {};
    float largest = 0, sum = 0;
    std::int64_t changed = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const float d = std::fabs(reference.alphaAt(i) - candidate.alphaAt(i));
        largest = std::max(largest, d);
        sum += d;
        changed += d > alphaStepTolerance ? 1 : 0;
    }
    const float count = static_cast<float>(n);
    return {largest, sum / count, static_cast<double>(changed) / static_cast<double>(n)};
}

// MARK: - Colour difference

std::int64_t QualityMetrics::colourSampleStep(std::int64_t width, std::int64_t height)
{
    const double step =
        std::ceil(std::sqrt(static_cast<double>(width) * static_cast<double>(height) / colourSampleBudget));
    return step < 2 ? 1 : static_cast<std::int64_t>(step);
}

QualityMetrics::SampleLab QualityMetrics::sampleLab(const Planes& planes) { return labOfSamples(planes.linear); }

QualityMetrics::ColourDifference QualityMetrics::colourDifference(const Planes& reference, const Planes& candidate)
{
    return colourDifference(sampleLab(reference), candidate);
}

QualityMetrics::ColourDifference QualityMetrics::colourDifference(const SampleLab& reference, const Planes& candidate)
{
    const std::int64_t width = candidate.width, height = candidate.height, step = candidate.sampleStep;
    const std::int64_t across = tilesAlong(width), down = tilesAlong(height);
    std::vector<double> tileSums(static_cast<std::size_t>(std::max<std::int64_t>(0, across * down)), 0.0);
    std::vector<std::int64_t> tileCounts(tileSums.size(), 0);
    const std::size_t n = std::min(reference.l.size(), candidate.linear.size() / 3);
    PlaneVector<double> differences(n);
    double sum = 0, shiftL = 0, shiftA = 0, shiftB = 0;
    // One sampled row at a time: the candidate's CIELAB and the differences in
    // vector form, then the sums in sample order.
    const std::int64_t samplesAcross = (width + step - 1) / step;
    std::vector<double> rowL(static_cast<std::size_t>(samplesAcross)), rowA(rowL.size()), rowB(rowL.size());
    std::size_t sample = 0;
    for (std::int64_t y = 0; y < height && sample < n; y += step) {
        if (y % 64 == 0)
            Cancellation::check();
        const std::size_t first = sample;
        const std::size_t count = std::min(n - first, static_cast<std::size_t>(samplesAcross));
        colourDifferenceKernel::lab(candidate.linear.data() + 3 * first, count, rowL.data(), rowA.data(), rowB.data());
        colourDifferenceKernel::deltaE2000(reference.l.data() + first, reference.a.data() + first,
                                           reference.b.data() + first, rowL.data(), rowA.data(), rowB.data(), count,
                                           differences.data() + first);
        const std::int64_t rowTile = (y / tileSize) * across;
        for (std::size_t k = 0; k < count; ++k, ++sample) {
            const double dl = rowL[k] - reference.l[sample], da = rowA[k] - reference.a[sample],
                         db = rowB[k] - reference.b[sample];
            // Equal colours differ by exactly 0.
            if (rowL[k] == reference.l[sample] && rowA[k] == reference.a[sample] && rowB[k] == reference.b[sample])
                differences[sample] = 0;
            const double difference = differences[sample];
            sum += difference;
            const auto tile = static_cast<std::size_t>(rowTile + static_cast<std::int64_t>(k) * step / tileSize);
            tileSums[tile] += difference;
            ++tileCounts[tile];
            shiftL += dl;
            shiftA += da;
            shiftB += db;
        }
    }
    ColourDifference result;
    if (n > 0) {
        result.mean = sum / static_cast<double>(n);
        const auto index = std::min(n - 1, static_cast<std::size_t>(0.99 * static_cast<double>(n)));
        // The element a sort would put there, found in linear time.
        std::nth_element(differences.begin(), differences.begin() + static_cast<std::ptrdiff_t>(index),
                         differences.end());
        result.p99 = differences[index];
    }
    if (!tileSums.empty()) {
        double worst = -std::numeric_limits<double>::infinity();
        for (std::size_t t = 0; t < tileSums.size(); ++t)
            worst = std::max(worst, tileCounts[t] > 0 ? tileSums[t] / static_cast<double>(tileCounts[t]) : 0.0);
        result.worstTile = worst;
    }
    const double m = static_cast<double>(std::max<std::size_t>(n, 1));
    result.cast = std::sqrt((shiftL / m) * (shiftL / m) + (shiftA / m) * (shiftA / m) + (shiftB / m) * (shiftB / m));
    return result;
}

// MARK: - Artefacts

double QualityMetrics::blockiness(std::span<const std::uint8_t> luma, std::int64_t width, std::int64_t height)
{
    const std::uint8_t* p = luma.data();
    std::int64_t across = 0, inside = 0, count = 0;
    for (std::int64_t y = 0; y < height; ++y) {
        const std::uint8_t* row = p + y * width;
        for (std::int64_t g = 8; g < width - 1; g += 8) {
            across += std::abs(row[g] - row[g - 1]);
            inside += std::abs(row[g - 1] - row[g - 2]) + std::abs(row[g + 1] - row[g]);
            ++count;
        }
    }
    if (height > 9) {
        for (std::int64_t g = 8; g < height - 1; g += 8) {
            const std::uint8_t* before2 = p + (g - 2) * width;
            const std::uint8_t* before = before2 + width;
            const std::uint8_t* at = before + width;
            const std::uint8_t* after = at + width;
            std::int64_t rowAcross = 0, rowInside = 0;
            for (std::int64_t x = 0; x < width; ++x) {
                rowAcross += std::abs(at[x] - before[x]);
                rowInside += std::abs(before[x] - before2[x]) + std::abs(after[x] - at[x]);
            }
            across += rowAcross;
            inside += rowInside;
            count += width;
        }
    }
    if (count == 0)
        return 0;
    // Sums of whole and half steps are exact, so halving at the end changes nothing.
    const double c = static_cast<double>(count);
    return static_cast<double>(across) / c - (static_cast<double>(inside) / 2) / c;
}

double QualityMetrics::ringing(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> candidate,
                               std::span<const std::uint8_t> edges, std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0)
        return 0;
    constexpr std::int64_t reach = 3;
    // near[y % 7]: pixels of row y within 3 columns of an edge of that row; a pixel
    // is in the zone when a row within 3 rows of it is near at that column.
    const std::int64_t window = 2 * reach + 1;
    std::vector<std::uint8_t> near(static_cast<std::size_t>(window * width), 0);
    std::vector<std::int32_t> nearCount(static_cast<std::size_t>(width), 0);
    auto nearRow = [&](std::int64_t y) { return near.data() + (y % window) * width; };
    auto fillNear = [&](std::int64_t y) {
        std::uint8_t* out = nearRow(y);
        const std::uint8_t* e = edges.data() + y * width;
        std::int64_t last = std::numeric_limits<std::int64_t>::min() / 2;
        for (std::int64_t x = 0; x < width; ++x) {
            if (e[x])
                last = x;
            out[x] = x - last <= reach ? 1 : 0;
        }
        last = std::numeric_limits<std::int64_t>::max() / 2;
        for (std::int64_t x = width - 1; x >= 0; --x) {
            if (e[x])
                last = x;
            if (last - x <= reach)
                out[x] = 1;
        }
        for (std::int64_t x = 0; x < width; ++x)
            nearCount[x] += out[x];
    };
    auto dropNear = [&](std::int64_t y) {
        const std::uint8_t* out = nearRow(y);
        for (std::int64_t x = 0; x < width; ++x)
            nearCount[x] -= out[x];
    };
    for (std::int64_t y = 0; y < std::min(reach, height); ++y)
        fillNear(y);
    std::int64_t sum = 0, count = 0;
    for (std::int64_t y = 0; y < height; ++y) {
        // Row y + 3 takes the ring slot of row y − 4: that row leaves the count first.
        if (y - reach - 1 >= 0)
            dropNear(y - reach - 1);
        if (y + reach < height)
            fillNear(y + reach);
        const std::uint8_t* r = reference.data() + y * width;
        const std::uint8_t* c = candidate.data() + y * width;
        const std::uint8_t* e = edges.data() + y * width;
        for (std::int64_t x = 0; x < width; ++x) {
            const bool counted = nearCount[x] > 0 && !e[x];
            sum += counted ? std::abs(r[x] - c[x]) : 0;
            count += counted ? 1 : 0;
        }
    }
    return count == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count);
}

double QualityMetrics::banding(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> candidate,
                               std::int64_t width, std::int64_t height)
{
    constexpr std::int64_t block = 16;
    std::int64_t smooth = 0, banded = 0;
    std::array<std::uint8_t, 256> flagged{};
    std::array<std::uint8_t, 256> visited{};
    std::array<int, 256> stack{};
    const std::uint8_t* r = reference.data();
    const std::uint8_t* c = candidate.data();
    for (std::int64_t by = 0; by < height - block; by += block) {
        for (std::int64_t bx = 0; bx < width - block; bx += block) {
            int lowest = 255, highest = 0;
            bool gentle = true;
            for (std::int64_t y = by; y < by + block && gentle; ++y) {
                const std::uint8_t* row = r + y * width;
                for (std::int64_t x = bx; x < bx + block; ++x) {
                    lowest = std::min<int>(lowest, row[x]);
                    highest = std::max<int>(highest, row[x]);
                    if (x + 1 < bx + block && std::abs(row[x + 1] - row[x]) > 1)
                        gentle = false;
                    if (y + 1 < by + block && std::abs(row[x + width] - row[x]) > 1)
                        gentle = false;
                }
            }
            if (!gentle || highest - lowest > 24)
                continue;
            ++smooth;
            int referenceEqual = 0, candidateEqual = 0;
            for (std::int64_t y = by; y < by + block; ++y) {
                const std::int64_t rowStart = y * width;
                for (std::int64_t x = bx; x < bx + block; ++x) {
                    const std::int64_t i = rowStart + x;
                    if (x + 1 < bx + block) {
                        referenceEqual += r[i] == r[i + 1] ? 1 : 0;
                        candidateEqual += c[i] == c[i + 1] ? 1 : 0;
                    }
                    bool flag = false;
                    if (x > 0 && std::abs(c[i] - c[i - 1]) >= 2 && std::abs(r[i] - r[i - 1]) <= 1)
                        flag = true;
                    if (y > 0 && std::abs(c[i] - c[i - width]) >= 2 && std::abs(r[i] - r[i - width]) <= 1)
                        flag = true;
                    flagged[static_cast<std::size_t>((y - by) * block + (x - bx))] = flag ? 1 : 0;
                }
            }
            if (candidateEqual < referenceEqual)
                continue;
            visited.fill(0);
            int largest = 0;
            for (int start = 0; start < 256 && largest < 8; ++start) {
                if (!flagged[start] || visited[start])
                    continue;
                int size = 0, top = 0;
                stack[top++] = start;
                visited[start] = 1;
                while (top > 0) {
                    const int at = stack[--top];
                    ++size;
                    const int ax = at % 16, ay = at / 16;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int nx = ax + dx, ny = ay + dy;
                            if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= 16 || ny >= 16)
                                continue;
                            const int next = ny * 16 + nx;
                            if (flagged[next] && !visited[next]) {
                                visited[next] = 1;
                                stack[top++] = next;
                            }
                        }
                }
                largest = std::max(largest, size);
            }
            if (largest >= 8)
                ++banded;
        }
    }
    return smooth == 0 ? 0.0 : static_cast<double>(banded) / static_cast<double>(smooth);
}

QualityMetrics::DetailRetention QualityMetrics::detailRetention(std::span<const std::uint8_t> reference,
                                                                std::span<const std::uint8_t> candidate,
                                                                std::int64_t width, std::int64_t height)
{
    const LaplacianTiles referenceTiles = laplacianTiles(reference, width, height, true);
    const LaplacianTiles candidateTiles = laplacianTiles(candidate, width, height, false);
    return retentionOfTiles(referenceTiles.sums, candidateTiles.sums, referenceTiles.counts);
}

double QualityMetrics::laplacianMagnitude(const std::uint8_t* plane, std::int64_t index, std::int64_t width)
{
    return std::abs(4 * plane[index] - plane[index - 1] - plane[index + 1] - plane[index - width] -
                    plane[index + width]);
}

// MARK: - The measurement

std::shared_ptr<const QualityMetrics::Reference> QualityMetrics::Reference::prepare(const PlatformImage& reference)
{
    auto prepared = std::shared_ptr<Reference>(new Reference());
    prepared->colourSpace_ = measurementColourSpace(reference);
    auto planes = makePlanes(reference, prepared->colourSpace_);
    if (!planes)
        failConversion();
    prepared->planes_ = std::move(*planes);
    const Planes& p = prepared->planes_;
    prepared->edges_ = edgeAnalysis(p.luma, p.width, p.height);
    prepared->lab_ = labOfSamples(p.linear);
    prepared->planes_.linear = {};
    prepared->planes_.linear.shrink_to_fit();
    prepared->blockiness_ = QualityMetrics::blockiness(p.luma, p.width, p.height);
    LaplacianTiles tiles = laplacianTiles(p.luma, p.width, p.height, true);
    prepared->detail_ = {std::move(tiles.sums), std::move(tiles.counts)};
    return prepared;
}

namespace {

QualityMeasurements measureAgainst(const PlatformImage& candidate, const QualityMetrics::Reference& reference,
                                   platform::MonotonicClock::time_point start, QualityMetrics::PhaseTimes* times)
{
    using Q = QualityMetrics;
    const Q::Planes& referencePlanes = reference.planes();
    const std::int64_t width = referencePlanes.width, height = referencePlanes.height;
    if (candidate.width() != width || candidate.height() != height)
        throw EngineError(EngineError::Category::invalidRequest, Q::dimensionsMessage, {{"issue", "dimensions"}});
    auto phase = platform::MonotonicClock::now();
    auto lap = [&](double* into) {
        const auto now = platform::MonotonicClock::now();
        if (into)
            *into += std::chrono::duration<double>(now - phase).count();
        phase = now;
    };

    const auto candidatePlanes = Q::makePlanes(candidate, reference.colourSpace());
    if (!candidatePlanes)
        failConversion();
    const Q::Planes& c = *candidatePlanes;
    lap(times ? &times->planes : nullptr);
    Cancellation::check();

    const Q::WindowMap lumaMap = Q::ssimMap(referencePlanes.luma, c.luma, width, height);
    const double cbMean = Q::ssimMean(referencePlanes.cb, c.cb, width, height);
    const double crMean = Q::ssimMean(referencePlanes.cr, c.cr, width, height);
    Cancellation::check();

    double lumaSum = 0;
    for (const double value : lumaMap.values)
        lumaSum += value;
    const std::vector<Q::TileValue> tiles = Q::tileMeans(Q::tileSize, width, height, lumaMap);
    double worstTile = 1, worstEdgeTile = 1;
    bool anyTile = false, anyEdgeTile = false;
    for (const Q::TileValue& tile : tiles) {
        worstTile = anyTile ? std::min(worstTile, tile.mean) : tile.mean;
        anyTile = true;
        if (reference.edges().tileFractions[static_cast<std::size_t>(tile.tile)] >= Q::edgeTileFraction) {
            worstEdgeTile = anyEdgeTile ? std::min(worstEdgeTile, tile.mean) : tile.mean;
            anyEdgeTile = true;
        }
    }
    lap(times ? &times->ssim : nullptr);

    const Q::ColourDifference colour = Q::colourDifference(reference.lab(), c);
    lap(times ? &times->colourDifference : nullptr);
    const Q::AlphaErrors alpha = Q::alphaErrors(referencePlanes, c);
    Cancellation::check();

    const LaplacianTiles candidateDetail = laplacianTiles(c.luma, width, height, false);
    const Q::DetailRetention detail =
        retentionOfTiles(reference.detailTiles().referenceSums, candidateDetail.sums, reference.detailTiles().counts);
    QualityMeasurements m;
    m.seconds = platform::MonotonicClock::secondsSince(start);

    m.ssim = lumaMap.values.empty() ? 1.0 : lumaSum / static_cast<double>(lumaMap.values.size());
    m.chromaSSIM = std::min(cbMean, crMean);
    m.worstTileSSIM = worstTile;
    m.worstEdgeTileSSIM = worstEdgeTile;
    m.psnr = Q::psnr(referencePlanes.luma, c.luma);
    m.deltaE2000Mean = colour.mean;
    m.deltaE2000P99 = colour.p99;
    m.deltaE2000WorstTile = colour.worstTile;
    m.colourCast = colour.cast;
    m.alphaMaxError = alpha.maximum;
    m.alphaMeanError = alpha.mean;
    m.alphaChangedFraction = alpha.changedFraction;
    m.blocking = Q::blockiness(c.luma, width, height) - reference.blockiness();
    m.ringing = Q::ringing(referencePlanes.luma, c.luma, reference.edges().edges, width, height);
    m.banding = Q::banding(referencePlanes.luma, c.luma, width, height);
    m.detailRetention = detail.overall;
    m.worstTileDetailRetention = detail.worstTile;
    m.width = width;
    m.height = height;
    lap(times ? &times->artefacts : nullptr);
    return m;
}

} // namespace

QualityMeasurements QualityMetrics::measure(const PlatformImage& candidate, const PlatformImage& reference,
                                            PhaseTimes* times)
{
    const auto start = platform::MonotonicClock::now();
    if (candidate.width() != reference.width() || candidate.height() != reference.height())
        throw EngineError(EngineError::Category::invalidRequest, dimensionsMessage, {{"issue", "dimensions"}});
    const auto prepared = Reference::prepare(reference);
    if (times)
        times->planes += platform::MonotonicClock::secondsSince(start);
    return measureAgainst(candidate, *prepared, start, times);
}

QualityMeasurements QualityMetrics::measure(const PlatformImage& candidate, const Reference& reference,
                                            PhaseTimes* times)
{
    return measureAgainst(candidate, reference, platform::MonotonicClock::now(), times);
}

} // namespace veltrane
