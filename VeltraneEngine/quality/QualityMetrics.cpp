#include "VeltraneEngine/quality/QualityMetrics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <stop_token>
#include <type_traits>

#include "Platform/pixels/PixelConverter.h"
#include "Platform/system/MonotonicClock.h"
#include "Platform/system/RowBands.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/quality/ColourDifferenceKernel.h"
#include "VeltraneEngine/quality/LazyAssessment.h"
#include "VeltraneEngine/quality/MeasurementPlaneKernel.h"

namespace veltrane {

namespace {

using platform::ColourSpace;
using platform::PixelConverter;
using platform::PixelFormat;
using platform::PlatformImage;

// Rows rendered at a time, a multiple of the windows' 4-row blocks: the 16-byte
// float renderings never exist whole.
constexpr std::int64_t bandRows = 16;
// Whole-plane passes poll cancellation every this many rows.
constexpr std::int64_t rowsBetweenPolls = 64;
// One 8-bit step plus the tolerance of a float round trip.
constexpr float alphaStepTolerance = 0.0039225686f;
// Mid-grey 0.5 decoded to linear light.
constexpr float linearMidGrey = 0.21404f;
constexpr int edgeGradientSquared = 36864;

std::int64_t tilesAlong(std::int64_t length)
{
    return (length + qualityMetrics::tileSize - 1) / qualityMetrics::tileSize;
}

// The columns of tile column `tile` that have a neighbour on both sides: the
// image's first and last columns carry no edge or Laplacian value.
struct ColumnSpan {
    std::int64_t first;
    std::int64_t end;
};

ColumnSpan innerColumnsOfTile(std::int64_t tile, std::int64_t width)
{
    return {std::max<std::int64_t>(1, tile * qualityMetrics::tileSize),
            std::min(width - 1, (tile + 1) * qualityMetrics::tileSize)};
}

inline float clampUnit(float value) { return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f; }

// Linear components that are not numbers, or infinite, count as 0: the colour
// difference must stay a number for its percentile.
inline float finiteOrZero(float value) { return std::isfinite(value) ? value : 0.0f; }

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
    throw EngineError(EngineError::Category::internalFailure, qualityMetrics::conversionMessage);
}

// One image rendered for comparison without a whole 16-byte float copy: the
// rendering in the measurement space a band of rows at a time, and linear
// light a row at a time.
class BandRenderer {
public:
    BandRenderer(const PlatformImage& image, const ColourSpace::Ptr& space)
        : image_(image), encoded_(converterTo(image, space)),
          linear_(converterTo(image, ColourSpace::named(platform::colourSpaceNames::extendedLinearSRGB)))
    {
    }

    bool ready() const noexcept { return encoded_ && linear_; }

    // Rows top … top + rows − 1 (at most bandRows), R, G, B, A per pixel.
    const float* band(std::int64_t top, std::int64_t rows)
    {
        const std::int64_t width = image_.width();
        if (band_.empty())
            band_.resize(static_cast<std::size_t>(width * bandRows * 4));
        encoded_->convert({image_.row(top), width, rows, image_.bytesPerRow()},
                          {reinterpret_cast<std::uint8_t*>(band_.data()), width, rows, width * 16});
        return band_.data();
    }

    // Linear light of row y composited over linear mid-grey at every step-th
    // column, three floats per sample. Whole-byte pixels are gathered first and
    // only the sampled ones converted (the conversion works pixel by pixel).
    void linearSamples(std::int64_t y, std::int64_t step, float* out)
    {
        const std::int64_t width = image_.width(), samples = (width + step - 1) / step;
        const std::int64_t pixelBytes = image_.bitsPerPixel() / 8;
        const bool gather = step > 1 && image_.bitsPerPixel() % 8 == 0;
        const std::int64_t converted = gather ? samples : width;
        if (linearRow_.size() < static_cast<std::size_t>(converted * 4))
            linearRow_.resize(static_cast<std::size_t>(converted * 4));
        if (gather) {
            if (gathered_.size() < static_cast<std::size_t>(samples * pixelBytes))
                gathered_.resize(static_cast<std::size_t>(samples * pixelBytes));
            const std::uint8_t* row = image_.row(y);
            auto gatherPixels = [&](auto bytes) {
                for (std::int64_t k = 0; k < samples; ++k)
                    std::memcpy(gathered_.data() + k * bytes, row + k * step * bytes, static_cast<std::size_t>(bytes));
            };
            // The usual pixel sizes as constants, so each copy is a move rather than a call.
            if (pixelBytes == 4)
                gatherPixels(std::integral_constant<std::int64_t, 4>());
            else if (pixelBytes == 3)
                gatherPixels(std::integral_constant<std::int64_t, 3>());
            else if (pixelBytes == 2)
                gatherPixels(std::integral_constant<std::int64_t, 2>());
            else if (pixelBytes == 1)
                gatherPixels(std::integral_constant<std::int64_t, 1>());
            else
                gatherPixels(pixelBytes);
            linear_->convert({gathered_.data(), samples, 1, samples * pixelBytes},
                             {reinterpret_cast<std::uint8_t*>(linearRow_.data()), samples, 1, samples * 16});
        } else {
            linear_->convert({image_.row(y), width, 1, image_.bytesPerRow()},
                             {reinterpret_cast<std::uint8_t*>(linearRow_.data()), width, 1, width * 16});
        }
        const std::int64_t stride = gather ? 1 : step;
        for (std::int64_t k = 0; k < samples; ++k, out += 3) {
            const float* pixel = linearRow_.data() + k * stride * 4;
            const float alpha = clampUnit(pixel[3]);
            const float background = (1.0f - alpha) * linearMidGrey;
            out[0] = background + alpha * finiteOrZero(pixel[0]);
            out[1] = background + alpha * finiteOrZero(pixel[1]);
            out[2] = background + alpha * finiteOrZero(pixel[2]);
        }
    }

private:
    const PlatformImage& image_;
    std::shared_ptr<const PixelConverter> encoded_;
    std::shared_ptr<const PixelConverter> linear_;
    PlaneVector<float> band_;
    std::vector<float> linearRow_;
    std::vector<std::uint8_t> gathered_;
};

// The alpha errors gathered pixel by pixel in row-major order (the float sum
// depends on the order).
struct AlphaErrorSum {
    float largest = 0, sum = 0;
    std::int64_t changed = 0, pixels = 0;

    void add(float reference, float candidate)
    {
        const float d = std::fabs(reference - candidate);
        largest = std::max(largest, d);
        sum += d;
        changed += d > alphaStepTolerance ? 1 : 0;
        ++pixels;
    }

    qualityMetrics::AlphaErrors result() const
    {
        if (pixels == 0)
            return {};
        const float count = static_cast<float>(pixels);
        return {largest, sum / count, static_cast<double>(changed) / static_cast<double>(pixels)};
    }
};

// The first sampled row at or below top.
std::int64_t firstSampledRow(std::int64_t top, std::int64_t step) { return top + (step - top % step) % step; }

// The planes of a rendered band, rows apart by width; alpha only when asked for.
void bandPlanes(const float* band, std::int64_t width, std::int64_t rows, std::uint8_t* luma, std::uint8_t* cb,
                std::uint8_t* cr, float* alpha)
{
    for (std::int64_t r = 0; r < rows; ++r) {
        const float* pixels = band + r * width * 4;
        measurementPlaneKernel::planeRow(pixels, width, luma + r * width, cb + r * width, cr + r * width);
        if (alpha)
            for (std::int64_t x = 0; x < width; ++x)
                alpha[r * width + x] = clampUnit(pixels[4 * x + 3]);
    }
}

// What a rendering keeps of the linear light at the sample points.
enum class SampledLight { none, linear, lab };

// Whole planes, with the sampled linear light or its CIELAB (into lab) when asked for.
std::optional<qualityMetrics::Planes> renderPlanes(const PlatformImage& image, const ColourSpace::Ptr& space,
                                                   SampledLight sampled, qualityMetrics::SampleLab* lab = nullptr)
{
    try {
        BandRenderer renderer(image, space);
        if (!renderer.ready())
            return std::nullopt;
        const std::int64_t width = image.width(), height = image.height();
        const auto pixelCount = static_cast<std::size_t>(width * height);
        qualityMetrics::Planes planes;
        planes.width = width;
        planes.height = height;
        planes.luma.resize(pixelCount);
        planes.cb.resize(pixelCount);
        planes.cr.resize(pixelCount);
        if (image.bitmapInfo().hasAlpha())
            planes.alpha.resize(pixelCount);
        const std::int64_t step = qualityMetrics::colourSampleStep(width, height);
        const std::int64_t samplesAcross = (width + step - 1) / step, samplesDown = (height + step - 1) / step;
        planes.sampleStep = step;
        const auto samples = static_cast<std::size_t>(samplesAcross * samplesDown);
        if (sampled == SampledLight::linear) {
            planes.linear.resize(samples * 3);
        } else if (sampled == SampledLight::lab) {
            lab->l.resize(samples);
            lab->a.resize(samples);
            lab->b.resize(samples);
        }
        // Every band writes its own rows and samples: the bands run over the row
        // workers, each with a renderer of its own (the converters are shared).
        const std::int64_t bandCount = (height + bandRows - 1) / bandRows;
        // The row workers poll the caller's cancellation.
        const std::stop_token token = Cancellation::current();
        platform::rowBands::run(bandCount, 1, [&](std::int64_t firstBand, std::int64_t count) {
            const Cancellation::Scope scope(token);
            BandRenderer rows(renderer);
            // Row by row: the whole sampled linear light never exists beside its CIELAB.
            std::vector<float> linearRow(sampled == SampledLight::lab ? static_cast<std::size_t>(samplesAcross * 3) : 0);
            for (std::int64_t band = firstBand; band < firstBand + count; ++band) {
                Cancellation::check();
                const std::int64_t top = band * bandRows;
                const std::int64_t rowCount = std::min(bandRows, height - top);
                const auto base = static_cast<std::size_t>(top * width);
                bandPlanes(rows.band(top, rowCount), width, rowCount, planes.luma.data() + base,
                           planes.cb.data() + base, planes.cr.data() + base,
                           planes.alpha.empty() ? nullptr : planes.alpha.data() + base);
                for (std::int64_t y = firstSampledRow(top, step); y < top + rowCount && sampled != SampledLight::none;
                     y += step) {
                    const auto first = static_cast<std::size_t>((y / step) * samplesAcross);
                    if (sampled == SampledLight::linear) {
                        rows.linearSamples(y, step, planes.linear.data() + first * 3);
                    } else {
                        rows.linearSamples(y, step, linearRow.data());
                        colourDifferenceKernel::lab(linearRow.data(), static_cast<std::size_t>(samplesAcross),
                                                    lab->l.data() + first, lab->a.data() + first,
                                                    lab->b.data() + first);
                    }
                }
            }
        });
        return planes;
    } catch (const EngineError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The four integer sums of every 4 × 4 block of one block row.
struct BlockRow {
    std::vector<std::int32_t> sumX, sumY, sumSquares, sumProducts;
    explicit BlockRow(std::int64_t blocks)
        : sumX(static_cast<std::size_t>(blocks)), sumY(static_cast<std::size_t>(blocks)),
          sumSquares(static_cast<std::size_t>(blocks)), sumProducts(static_cast<std::size_t>(blocks))
    {
    }
    measurementPlaneKernel::BlockSums sums() noexcept
    {
        return {sumX.data(), sumY.data(), sumSquares.data(), sumProducts.data()};
    }
};

void fillBlockRow(const std::uint8_t* x, const std::uint8_t* y, std::int64_t width, std::int64_t blocks, BlockRow& row)
{
    measurementPlaneKernel::blockSums(x, y, width, blocks, row.sums());
}

// The windows of two planes fed one block row (four pixel rows) at a time,
// top to bottom: each block row after the first completes a row of windows.
class WindowRows {
public:
    explicit WindowRows(std::int64_t width)
        : width_(width), blocksAcross_(width / 4), above_(blocksAcross_), below_(blocksAcross_),
          values_(static_cast<std::size_t>(std::max<std::int64_t>(0, blocksAcross_ - 1)))
    {
    }

    // x and y point at the block row's first pixel row; calls
    // visitRow(values, count) with the windows it completes, left to right.
    template <typename VisitRow> void add(const std::uint8_t* x, const std::uint8_t* y, VisitRow&& visitRow)
    {
        if (!started_) {
            fillBlockRow(x, y, width_, blocksAcross_, above_);
            started_ = true;
            return;
        }
        fillBlockRow(x, y, width_, blocksAcross_, below_);
        const auto windows = static_cast<std::int64_t>(values_.size());
        measurementPlaneKernel::windowValues(above_.sums(), below_.sums(), windows, values_.data());
        visitRow(static_cast<const double*>(values_.data()), windows);
        std::swap(above_, below_);
    }

private:
    std::int64_t width_;
    std::int64_t blocksAcross_;
    BlockRow above_, below_;
    std::vector<double> values_;
    bool started_ = false;
};

// Calls visit(value) for every window, row by row.
template <typename Visit>
void forEachWindow(std::span<const std::uint8_t> x, std::span<const std::uint8_t> y, std::int64_t width,
                   std::int64_t height, Visit&& visit)
{
    WindowRows windows(width);
    for (std::int64_t j = 0; j < height / 4; ++j)
        windows.add(x.data() + j * 4 * width, y.data() + j * 4 * width, [&](const double* values, std::int64_t count) {
            for (std::int64_t i = 0; i < count; ++i)
                visit(values[i]);
        });
}

bool tooSmallForWindows(std::int64_t width, std::int64_t height)
{
    return width < qualityMetrics::smallestMeasuredSide || height < qualityMetrics::smallestMeasuredSide;
}

// ssimMean of two planes fed in row bands, top to bottom; every band but the
// last holds a multiple of four rows. The measurement magnifies images smaller
// than a window, so its planes always hold one.
class WindowMeanRows {
public:
    explicit WindowMeanRows(std::int64_t width, std::int64_t height)
        : width_(width), blocksDown_(height / 4), windows_(width)
    {
    }

    // Rows top … top + rows − 1 of both planes.
    void add(const std::uint8_t* x, const std::uint8_t* y, std::int64_t top, std::int64_t rows)
    {
        for (std::int64_t j = top / 4; j < blocksDown_ && 4 * j + 4 <= top + rows; ++j) {
            const std::int64_t offset = (4 * j - top) * width_;
            windows_.add(x + offset, y + offset, [&](const double* values, std::int64_t count) {
                // One running sum in window order, as the plain mean takes it.
                double sum = sum_;
                for (std::int64_t i = 0; i < count; ++i)
                    sum += values[i];
                sum_ = sum;
                count_ += count;
            });
        }
    }

    double mean() const { return count_ == 0 ? 1.0 : sum_ / static_cast<double>(count_); }

private:
    std::int64_t width_;
    std::int64_t blocksDown_;
    WindowRows windows_;
    double sum_ = 0;
    std::int64_t count_ = 0;
};

// The windows' sums and counts per tile, a window belonging to the tile of its
// top-left pixel; fed in map order.
class TileWindowSums {
public:
    TileWindowSums(std::int64_t tileSize, std::int64_t width, std::int64_t height)
        : tileSize_(tileSize), across_((width + tileSize - 1) / tileSize),
          sums_(static_cast<std::size_t>(std::max<std::int64_t>(0, across_ * ((height + tileSize - 1) / tileSize))),
                0.0),
          counts_(sums_.size(), 0)
    {
    }

    bool empty() const noexcept { return sums_.empty(); }

    // The window in column i of window row j.
    void add(std::int64_t i, std::int64_t j, double value)
    {
        // Windows come row by row: the row's first tile and each column's tile are
        // looked up rather than divided out per window.
        if (j != row_) {
            row_ = j;
            rowTile_ = (4 * j / tileSize_) * across_;
        }
        const auto column = static_cast<std::size_t>(i);
        while (columnTiles_.size() <= column)
            columnTiles_.push_back(4 * static_cast<std::int64_t>(columnTiles_.size()) / tileSize_);
        const auto tile = static_cast<std::size_t>(rowTile_ + columnTiles_[column]);
        sums_[tile] += value;
        ++counts_[tile];
    }

    // The windows of window row j, columns 0 … count − 1; each tile's windows
    // are summed in the order add would take them.
    void addRow(std::int64_t j, const double* values, std::int64_t count)
    {
        const std::int64_t rowTile = (4 * j / tileSize_) * across_;
        for (std::int64_t i = 0; i < count;) {
            const std::int64_t column = 4 * i / tileSize_;
            const auto tile = static_cast<std::size_t>(rowTile + column);
            double sum = sums_[tile];
            const std::int64_t first = i;
            for (; i < count && 4 * i / tileSize_ == column; ++i)
                sum += values[i];
            sums_[tile] = sum;
            counts_[tile] += i - first;
        }
    }

    std::vector<qualityMetrics::TileValue> tiles() const
    {
        std::vector<qualityMetrics::TileValue> tiles;
        for (std::size_t t = 0; t < sums_.size(); ++t)
            if (counts_[t] > 0)
                tiles.push_back({static_cast<std::int64_t>(t), sums_[t] / static_cast<double>(counts_[t])});
        return tiles;
    }

private:
    std::int64_t tileSize_;
    std::int64_t across_;
    std::vector<double> sums_;
    std::vector<std::int64_t> counts_;
    std::int64_t row_ = -1;
    std::int64_t rowTile_ = 0;
    std::vector<std::int64_t> columnTiles_;
};

// The edge pixels of interior row y (0 < y < height − 1) into out[1 … width − 2].
void edgeRow(const std::uint8_t* luma, std::int64_t width, std::int64_t y, std::uint8_t* out)
{
    const std::uint8_t* up = luma + (y - 1) * width;
    const std::uint8_t* centre = up + width;
    const std::uint8_t* down = centre + width;
    for (std::int64_t x = 1; x + 1 < width; ++x) {
        const int gx = (up[x + 1] + 2 * centre[x + 1] + down[x + 1]) - (up[x - 1] + 2 * centre[x - 1] + down[x - 1]);
        const int gy = (down[x - 1] + 2 * down[x] + down[x + 1]) - (up[x - 1] + 2 * up[x] + up[x + 1]);
        out[x] = gx * gx + gy * gy > edgeGradientSquared ? 1 : 0;
    }
}

// The edge fraction of each tile, gathered from the interior rows in turn.
class EdgeTileCounter {
public:
    EdgeTileCounter(std::int64_t width, std::int64_t height)
        : width_(width), across_(tilesAlong(width)),
          edges_(static_cast<std::size_t>(std::max<std::int64_t>(0, across_ * tilesAlong(height))), 0),
          examined_(edges_.size(), 0)
    {
    }

    void add(std::int64_t y, const std::uint8_t* edges)
    {
        const std::int64_t rowTile = (y / qualityMetrics::tileSize) * across_;
        for (std::int64_t tx = 0; tx < across_; ++tx) {
            const auto [first, end] = innerColumnsOfTile(tx, width_);
            std::int64_t count = 0;
            for (std::int64_t x = first; x < end; ++x)
                count += edges[x];
            edges_[rowTile + tx] += count;
            if (end > first)
                examined_[rowTile + tx] += end - first;
        }
    }

    std::vector<double> fractions() const
    {
        std::vector<double> result(edges_.size(), 0.0);
        for (std::size_t t = 0; t < examined_.size(); ++t)
            if (examined_[t] > 0)
                result[t] = static_cast<double>(edges_[t]) / static_cast<double>(examined_[t]);
        return result;
    }

private:
    std::int64_t width_;
    std::int64_t across_;
    std::vector<std::int64_t> edges_;
    std::vector<std::int64_t> examined_;
};

// edgeAnalysis's tile fractions without its per-pixel map.
std::vector<double> edgeTileFractionsOf(std::span<const std::uint8_t> luma, std::int64_t width, std::int64_t height)
{
    EdgeTileCounter counter(width, height);
    if (width >= 3 && height >= 3) {
        std::vector<std::uint8_t> row(static_cast<std::size_t>(width), 0);
        for (std::int64_t y = 1; y + 1 < height; ++y) {
            if (y % rowsBetweenPolls == 0)
                Cancellation::check();
            edgeRow(luma.data(), width, y, row.data());
            counter.add(y, row.data());
        }
    }
    return counter.fractions();
}

// Rows of edgeAnalysis's per-pixel map worked out when first asked for; the
// last eight are kept, enough for a reader moving down a few rows at a time.
class EdgeRowsOnDemand {
public:
    EdgeRowsOnDemand(std::span<const std::uint8_t> luma, std::int64_t width, std::int64_t height)
        : luma_(luma), width_(width), height_(height), rows_(static_cast<std::size_t>(kept * width), 0)
    {
        held_.fill(-1);
    }

    const std::uint8_t* operator()(std::int64_t y)
    {
        const auto slot = static_cast<std::size_t>(y % kept);
        std::uint8_t* row = rows_.data() + static_cast<std::int64_t>(slot) * width_;
        if (held_[slot] != y) {
            // Border rows and columns are never edges.
            if (width_ >= 3 && height_ >= 3 && y > 0 && y + 1 < height_)
                edgeRow(luma_.data(), width_, y, row);
            else
                std::fill(row, row + width_, 0);
            held_[slot] = y;
        }
        return row;
    }

private:
    static constexpr std::int64_t kept = 8;
    std::span<const std::uint8_t> luma_;
    std::int64_t width_;
    std::int64_t height_;
    std::vector<std::uint8_t> rows_;
    std::array<std::int64_t, kept> held_;
};

// CIELAB of the sampled linear light, three arrays.
qualityMetrics::SampleLab labOfSamples(const PlaneVector<float>& linear)
{
    qualityMetrics::SampleLab lab;
    const std::size_t count = linear.size() / 3;
    lab.l.resize(count);
    lab.a.resize(count);
    lab.b.resize(count);
    colourDifferenceKernel::lab(linear.data(), count, lab.l.data(), lab.a.data(), lab.b.data());
    return lab;
}

// The element a sort would put at one index of values given one at a time,
// keeping only values that may still be it or above it (the 99th percentile
// needs about 1 % of them). Linear time: kept values are cut back to those
// above the index whenever twice as many have gathered.
class UpperSelection {
public:
    UpperSelection(std::size_t count, std::size_t index) : wanted_(count > index ? count - index : 1)
    {
        kept_.reserve(2 * wanted_);
    }

    // Whether any value up to largest may still be kept: when not, a caller may
    // leave out a whole run of values.
    bool mayKeep(double largest) const noexcept { return !cut_ || largest > floor_; }

    void add(double value)
    {
        if (cut_ && !(value > floor_))
            return;
        kept_.push_back(value);
        if (kept_.size() == 2 * wanted_) {
            placeWanted();
            kept_.resize(wanted_);
            floor_ = kept_.back();
            cut_ = true;
        }
    }

    // The element at the index; 0 when nothing was given.
    double result()
    {
        if (kept_.empty())
            return 0;
        if (kept_.size() < wanted_)
            return *std::min_element(kept_.begin(), kept_.end());
        placeWanted();
        return kept_[wanted_ - 1];
    }

private:
    // The wanted-th largest value to its place, larger ones before it.
    void placeWanted()
    {
        std::nth_element(kept_.begin(), kept_.begin() + static_cast<std::ptrdiff_t>(wanted_ - 1), kept_.end(),
                         std::greater<>());
    }

    std::size_t wanted_;
    std::vector<double> kept_;
    bool cut_ = false;
    double floor_ = 0;
};

// One sampled row's candidate CIELAB from its linear light, its differences
// from the reference's CIELAB, and the largest of them, in vector form. Each
// sample on its own: rows may be made on any thread, in any order.
float differencesOf(const float* l, const float* a, const float* b, const float* candidateLinear,
                    std::size_t count, float* candidateL, float* candidateA, float* candidateB, float* difference)
{
    colourDifferenceKernel::lab(candidateLinear, count, candidateL, candidateA, candidateB);
    return colourDifferenceKernel::deltaE2000(l, a, b, candidateL, candidateA, candidateB, count, difference);
}

// The colour difference gathered one sampled row at a time, top to bottom, in
// sample order (so that the sums round the same whoever made the rows): a
// tile's samples of a row go into one running sum, and a row whose largest
// difference lies below what the percentile keeps skips it.
class ColourDifferenceRows {
public:
    ColourDifferenceRows(std::int64_t width, std::int64_t height, std::int64_t step, std::size_t samples)
        : step_(step), across_(tilesAlong(width)), samplesAcross_((width + step - 1) / step),
          tileSums_(static_cast<std::size_t>(std::max<std::int64_t>(0, across_ * tilesAlong(height))), 0.0),
          tileCounts_(tileSums_.size(), 0), samples_(samples),
          percentile_(samples, std::min(samples > 0 ? samples - 1 : 0,
                                        static_cast<std::size_t>(0.99 * static_cast<double>(samples)))),
          columnTiles_(static_cast<std::size_t>(samplesAcross_)), tileEnds_(columnTiles_.size())
    {
        for (std::size_t k = 0; k < columnTiles_.size(); ++k)
            columnTiles_[k] = static_cast<std::int64_t>(k) * step_ / qualityMetrics::tileSize;
        for (std::size_t k = columnTiles_.size(); k-- > 0;)
            tileEnds_[k] =
                k + 1 < columnTiles_.size() && columnTiles_[k + 1] == columnTiles_[k] ? tileEnds_[k + 1] : k + 1;
    }

    bool complete() const noexcept { return sample_ >= samples_; }
    std::size_t samplesDone() const noexcept { return sample_; }

    // The sums of sampled row y, in sample order: the reference's CIELAB, the
    // candidate's, their differences and the largest of them (from differencesOf).
    void add(std::int64_t y, const float* l, const float* a, const float* b, const float* candidateL,
             const float* candidateA, const float* candidateB, const float* difference, float largest)
    {
        const std::size_t count = std::min(samples_ - sample_, static_cast<std::size_t>(samplesAcross_));
        if (percentile_.mayKeep(largest))
            for (std::size_t k = 0; k < count; ++k)
                percentile_.add(difference[k]);
        const std::int64_t rowTile = (y / qualityMetrics::tileSize) * across_;
        double sum = sum_, shiftL = shiftL_, shiftA = shiftA_, shiftB = shiftB_;
        for (std::size_t k = 0; k < count;) {
            const auto tile = static_cast<std::size_t>(rowTile + columnTiles_[k]);
            const std::size_t start = k, end = std::min(count, tileEnds_[k]);
            double tileSum = tileSums_[tile];
            // Summed in double: millions of float differences would lose their last digits.
            for (; k < end; ++k) {
                sum += difference[k];
                tileSum += difference[k];
                shiftL += static_cast<double>(candidateL[k]) - l[k];
                shiftA += static_cast<double>(candidateA[k]) - a[k];
                shiftB += static_cast<double>(candidateB[k]) - b[k];
            }
            tileSums_[tile] = tileSum;
            tileCounts_[tile] += static_cast<std::int64_t>(end - start);
        }
        sum_ = sum;
        shiftL_ = shiftL;
        shiftA_ = shiftA;
        shiftB_ = shiftB;
        sample_ += count;
    }

    qualityMetrics::ColourDifference result()
    {
        const std::size_t n = samples_;
        qualityMetrics::ColourDifference result;
        if (n > 0) {
            result.mean = sum_ / static_cast<double>(n);
            result.p99 = percentile_.result();
        }
        if (!tileSums_.empty()) {
            double worst = -std::numeric_limits<double>::infinity();
            for (std::size_t t = 0; t < tileSums_.size(); ++t)
                worst = std::max(worst, tileCounts_[t] > 0 ? tileSums_[t] / static_cast<double>(tileCounts_[t]) : 0.0);
            result.worstTile = worst;
        }
        const double m = static_cast<double>(std::max<std::size_t>(n, 1));
        result.cast =
            std::sqrt((shiftL_ / m) * (shiftL_ / m) + (shiftA_ / m) * (shiftA_ / m) + (shiftB_ / m) * (shiftB_ / m));
        return result;
    }

private:
    std::int64_t step_;
    std::int64_t across_;
    std::int64_t samplesAcross_;
    std::vector<double> tileSums_;
    std::vector<std::int64_t> tileCounts_;
    std::size_t samples_;
    UpperSelection percentile_;
    // The tile column of each sample of a row, and the sample after the last of its tile.
    std::vector<std::int64_t> columnTiles_;
    std::vector<std::size_t> tileEnds_;
    std::size_t sample_ = 0;
    double sum_ = 0, shiftL_ = 0, shiftA_ = 0, shiftB_ = 0;
};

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
        if (y % rowsBetweenPolls == 0)
            Cancellation::check();
        const std::uint8_t* centre = p + y * width;
        const std::uint8_t* up = centre - width;
        const std::uint8_t* down = centre + width;
        for (std::int64_t x = 1; x + 1 < width; ++x)
            row[x] = std::abs(4 * centre[x] - centre[x - 1] - centre[x + 1] - up[x] - down[x]);
        std::int64_t* sums = tiles.sums.data() + (y / qualityMetrics::tileSize) * across;
        for (std::int64_t tx = 0; tx < across; ++tx) {
            const auto [first, end] = innerColumnsOfTile(tx, width);
            std::int64_t sum = 0;
            for (std::int64_t x = first; x < end; ++x)
                sum += row[x];
            sums[tx] += sum;
            if (withCounts && end > first)
                tiles.counts[(y / qualityMetrics::tileSize) * across + tx] += end - first;
        }
    }
    return tiles;
}

qualityMetrics::DetailRetention retentionOfTiles(const std::vector<std::int64_t>& referenceSums,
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

// Planes

ColourSpace::Ptr qualityMetrics::measurementColourSpace(const PlatformImage& reference)
{
    ColourSpace::Ptr space = reference.colourSpace();
    if (space && space->model() == platform::ColourModel::indexed)
        space = space->baseSpace() ? space->baseSpace() : ColourSpace::sRGB();
    if (space && space->model() == platform::ColourModel::rgb)
        return space;
    return ColourSpace::sRGB();
}

std::optional<std::vector<float>> qualityMetrics::floatPixels(const PlatformImage& image, const ColourSpace::Ptr& space)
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

std::optional<qualityMetrics::Planes> qualityMetrics::makePlanes(const PlatformImage& image,
                                                                 const ColourSpace::Ptr& space)
{
    return renderPlanes(image, space, SampledLight::linear);
}

// Structural similarity, tiles, edges, PSNR, alpha

std::int64_t qualityMetrics::magnification(std::int64_t side)
{
    if (side <= 0 || side >= smallestMeasuredSide)
        return 1;
    return (smallestMeasuredSide + side - 1) / side;
}

PlatformImage qualityMetrics::magnified(const PlatformImage& image, std::int64_t across, std::int64_t down)
{
    if (across <= 1 && down <= 1)
        return image;
    PlatformImage::Layout layout = image.layout();
    const std::int64_t bitsPerPixel = layout.bitsPerPixel;
    layout.width = image.width() * across;
    layout.height = image.height() * down;
    layout.bytesPerRow = (layout.width * bitsPerPixel + 7) / 8;
    auto pixels = std::make_shared<platform::PixelBuffer>(static_cast<std::size_t>(layout.bytesPerRow * layout.height));
    std::vector<std::uint8_t> row(static_cast<std::size_t>(layout.bytesPerRow));
    for (std::int64_t y = 0; y < image.height(); ++y) {
        const std::uint8_t* source = image.row(y);
        if (bitsPerPixel % 8 == 0) {
            const std::size_t pixelBytes = static_cast<std::size_t>(bitsPerPixel / 8);
            std::uint8_t* out = row.data();
            for (std::int64_t x = 0; x < image.width(); ++x)
                for (std::int64_t k = 0; k < across; ++k, out += pixelBytes)
                    std::memcpy(out, source + x * static_cast<std::int64_t>(pixelBytes), pixelBytes);
        } else {
            // Pixels narrower than a byte, most significant bit first.
            std::fill(row.begin(), row.end(), std::uint8_t{0});
            std::int64_t target = 0;
            for (std::int64_t x = 0; x < image.width(); ++x)
                for (std::int64_t k = 0; k < across; ++k)
                    for (std::int64_t b = 0; b < bitsPerPixel; ++b, ++target) {
                        const std::int64_t bit = x * bitsPerPixel + b;
                        if (source[bit / 8] & (0x80 >> (bit % 8)))
                            row[static_cast<std::size_t>(target / 8)] |= static_cast<std::uint8_t>(0x80 >> (target % 8));
                    }
        }
        for (std::int64_t k = 0; k < down; ++k)
            std::memcpy(pixels->data() + (y * down + k) * layout.bytesPerRow, row.data(), row.size());
    }
    return PlatformImage(layout, image.colourSpace(), std::move(pixels));
}

std::vector<std::uint8_t> qualityMetrics::magnifiedPlane(std::span<const std::uint8_t> plane, std::int64_t width,
                                                         std::int64_t height, std::int64_t across, std::int64_t down)
{
    std::vector<std::uint8_t> out;
    out.reserve(static_cast<std::size_t>(width * across * height * down));
    for (std::int64_t y = 0; y < height; ++y) {
        const std::size_t rowStart = out.size();
        for (std::int64_t x = 0; x < width; ++x)
            out.insert(out.end(), static_cast<std::size_t>(across), plane[static_cast<std::size_t>(y * width + x)]);
        const std::size_t rowLength = out.size() - rowStart;
        for (std::int64_t k = 1; k < down; ++k)
            for (std::size_t i = 0; i < rowLength; ++i)
                out.push_back(out[rowStart + i]);
    }
    return out;
}

namespace {

// Two planes smaller than a window, magnified as the measurement magnifies them.
struct MagnifiedPlanes {
    std::vector<std::uint8_t> reference;
    std::vector<std::uint8_t> candidate;
    std::int64_t width;
    std::int64_t height;
};

MagnifiedPlanes magnifiedPair(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> candidate,
                              std::int64_t width, std::int64_t height)
{
    const std::int64_t across = qualityMetrics::magnification(width), down = qualityMetrics::magnification(height);
    return {qualityMetrics::magnifiedPlane(reference, width, height, across, down),
            qualityMetrics::magnifiedPlane(candidate, width, height, across, down), width * across, height * down};
}

} // namespace

qualityMetrics::WindowMap qualityMetrics::ssimMap(std::span<const std::uint8_t> reference,
                                                  std::span<const std::uint8_t> candidate, std::int64_t width,
                                                  std::int64_t height)
{
    if (width <= 0 || height <= 0)
        return {};
    if (tooSmallForWindows(width, height)) {
        const MagnifiedPlanes planes = magnifiedPair(reference, candidate, width, height);
        return ssimMap(planes.reference, planes.candidate, planes.width, planes.height);
    }
    WindowMap map;
    map.width = width / 4 - 1;
    map.height = height / 4 - 1;
    map.values.reserve(static_cast<std::size_t>(map.width * map.height));
    forEachWindow(reference, candidate, width, height, [&](double value) { map.values.push_back(value); });
    return map;
}

double qualityMetrics::ssimMean(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> candidate,
                                std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0)
        return 1.0;
    if (tooSmallForWindows(width, height)) {
        const MagnifiedPlanes planes = magnifiedPair(reference, candidate, width, height);
        return ssimMean(planes.reference, planes.candidate, planes.width, planes.height);
    }
    double sum = 0;
    std::int64_t count = 0;
    forEachWindow(reference, candidate, width, height, [&](double value) {
        sum += value;
        ++count;
    });
    return count == 0 ? 1.0 : sum / static_cast<double>(count);
}

std::vector<qualityMetrics::TileValue> qualityMetrics::tileMeans(std::int64_t tileSize, std::int64_t width,
                                                                 std::int64_t height, const WindowMap& map)
{
    // A magnified side is shorter than a tile, as the side it came from: the grid is the same.
    width *= magnification(width);
    height *= magnification(height);
    TileWindowSums sums(tileSize, width, height);
    if (width <= 0 || height <= 0 || sums.empty() || map.values.empty())
        return {};
    for (std::int64_t j = 0; j < map.height; ++j)
        for (std::int64_t i = 0; i < map.width; ++i)
            sums.add(i, j, map.values[static_cast<std::size_t>(j * map.width + i)]);
    return sums.tiles();
}

qualityMetrics::EdgeAnalysis qualityMetrics::edgeAnalysis(std::span<const std::uint8_t> luma, std::int64_t width,
                                                          std::int64_t height)
{
    EdgeAnalysis analysis;
    analysis.edges.assign(static_cast<std::size_t>(std::max<std::int64_t>(0, width * height)), 0);
    EdgeTileCounter counter(width, height);
    if (width >= 3 && height >= 3)
        for (std::int64_t y = 1; y + 1 < height; ++y) {
            std::uint8_t* edges = analysis.edges.data() + y * width;
            edgeRow(luma.data(), width, y, edges);
            counter.add(y, edges);
        }
    analysis.tileFractions = counter.fractions();
    return analysis;
}

std::optional<double> qualityMetrics::psnr(std::span<const std::uint8_t> reference,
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

qualityMetrics::AlphaErrors qualityMetrics::alphaErrors(const Planes& reference, const Planes& candidate)
{
    const std::size_t n = std::min(reference.luma.size(), candidate.luma.size());
    if (n == 0 || (reference.alpha.empty() && candidate.alpha.empty()))
        return {};
    AlphaErrorSum errors;
    for (std::size_t i = 0; i < n; ++i)
        errors.add(reference.alphaAt(i), candidate.alphaAt(i));
    return errors.result();
}

// Colour difference

std::int64_t qualityMetrics::colourSampleStep(std::int64_t width, std::int64_t height)
{
    const double step =
        std::ceil(std::sqrt(static_cast<double>(width) * static_cast<double>(height) / colourSampleBudget));
    return step < 2 ? 1 : static_cast<std::int64_t>(step);
}

std::int64_t qualityMetrics::Reference::keptSampleLabBytes(std::int64_t width, std::int64_t height)
{
    if (width <= 0 || height <= 0)
        return 0;
    const std::int64_t step = colourSampleStep(width, height);
    return ((width + step - 1) / step) * ((height + step - 1) / step) * 3 * static_cast<std::int64_t>(sizeof(float));
}

qualityMetrics::SampleLab qualityMetrics::sampleLab(const Planes& planes) { return labOfSamples(planes.linear); }

qualityMetrics::ColourDifference qualityMetrics::colourDifference(const Planes& reference, const Planes& candidate)
{
    return colourDifference(sampleLab(reference), candidate);
}

qualityMetrics::ColourDifference qualityMetrics::colourDifference(const SampleLab& reference, const Planes& candidate)
{
    const std::size_t n = std::min(reference.l.size(), candidate.linear.size() / 3);
    ColourDifferenceRows rows(candidate.width, candidate.height, candidate.sampleStep, n);
    const auto across = static_cast<std::size_t>((candidate.width + candidate.sampleStep - 1) / candidate.sampleStep);
    std::vector<float> candidateL(across), candidateA(across), candidateB(across), difference(across);
    for (std::int64_t y = 0; y < candidate.height && !rows.complete(); y += candidate.sampleStep) {
        if (y % 64 == 0)
            Cancellation::check();
        const std::size_t first = rows.samplesDone();
        const std::size_t count = std::min(n - first, across);
        const float* l = reference.l.data() + first;
        const float* a = reference.a.data() + first;
        const float* b = reference.b.data() + first;
        const float largest = differencesOf(l, a, b, candidate.linear.data() + 3 * first, count, candidateL.data(),
                                             candidateA.data(), candidateB.data(), difference.data());
        rows.add(y, l, a, b, candidateL.data(), candidateA.data(), candidateB.data(), difference.data(), largest);
    }
    return rows.result();
}

// Artefacts

double qualityMetrics::blockiness(std::span<const std::uint8_t> luma, std::int64_t width, std::int64_t height)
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

namespace {

// edgeRow(y) gives row y of the reference's edge map; rows are asked for in
// increasing order, at most a few rows behind the furthest one asked for.
template <typename EdgeRow>
double ringingWith(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> candidate, EdgeRow&& edgeRow,
                   std::int64_t width, std::int64_t height)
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
        const std::uint8_t* e = edgeRow(y);
        // Near: an edge within 3 columns either side. Columns whose seven
        // neighbours all lie in the row take one unbranched pass.
        auto nearAtBorder = [&](std::int64_t x) {
            std::uint8_t any = 0;
            for (std::int64_t k = std::max<std::int64_t>(0, x - reach); k <= std::min(width - 1, x + reach); ++k)
                any |= e[k];
            return static_cast<std::uint8_t>(any != 0 ? 1 : 0);
        };
        const std::int64_t head = std::min(reach, width), tail = std::max(head, width - reach);
        for (std::int64_t x = 0; x < head; ++x)
            out[x] = nearAtBorder(x);
        for (std::int64_t x = head; x < tail; ++x)
            out[x] = (e[x - 3] | e[x - 2] | e[x - 1] | e[x] | e[x + 1] | e[x + 2] | e[x + 3]) != 0 ? 1 : 0;
        for (std::int64_t x = tail; x < width; ++x)
            out[x] = nearAtBorder(x);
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
        const std::uint8_t* e = edgeRow(y);
        // Unbranched, so that the pass vectorises.
        std::int64_t rowSum = 0, rowCount = 0;
        for (std::int64_t x = 0; x < width; ++x) {
            const std::int32_t counted = (nearCount[x] > 0 ? 1 : 0) & (e[x] == 0 ? 1 : 0);
            rowSum += -counted & std::abs(static_cast<std::int32_t>(r[x]) - static_cast<std::int32_t>(c[x]));
            rowCount += counted;
        }
        sum += rowSum;
        count += rowCount;
    }
    return count == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count);
}

} // namespace

double qualityMetrics::ringing(std::span<const std::uint8_t> reference, std::span<const std::uint8_t> candidate,
                               std::span<const std::uint8_t> edges, std::int64_t width, std::int64_t height)
{
    return ringingWith(
        reference, candidate, [&](std::int64_t y) { return edges.data() + y * width; }, width, height);
}

smoothTileArtefacts::Result qualityMetrics::smoothTileMeasures(const Planes& reference, const Planes& candidate)
{
    const auto tiles = smoothTileArtefacts::analyseReference(
        reference.luma, reference.cb, reference.cr, reference.width, reference.height,
        edgeTileFractionsOf(reference.luma, reference.width, reference.height));
    return smoothTileArtefacts::measure(tiles, candidate.luma, candidate.cb, candidate.cr);
}

double qualityMetrics::blocking(double wholePlaneBlockiness, const smoothTileArtefacts::Result& smoothTiles)
{
    return smoothTiles.hasBlocking ? std::max(wholePlaneBlockiness, smoothTiles.blocking) : wholePlaneBlockiness;
}

qualityMetrics::DetailRetention qualityMetrics::detailRetention(std::span<const std::uint8_t> reference,
                                                                std::span<const std::uint8_t> candidate,
                                                                std::int64_t width, std::int64_t height)
{
    const LaplacianTiles referenceTiles = laplacianTiles(reference, width, height, true);
    const LaplacianTiles candidateTiles = laplacianTiles(candidate, width, height, false);
    return retentionOfTiles(referenceTiles.sums, candidateTiles.sums, referenceTiles.counts);
}

double qualityMetrics::laplacianMagnitude(const std::uint8_t* plane, std::int64_t index, std::int64_t width)
{
    return std::abs(4 * plane[index] - plane[index - 1] - plane[index + 1] - plane[index - width] -
                    plane[index + width]);
}

// The measurement

std::shared_ptr<const qualityMetrics::Reference> qualityMetrics::Reference::prepare(const PlatformImage& reference,
                                                                                    Use use)
{
    Cancellation::check();
    auto prepared = std::shared_ptr<Reference>(
        new Reference(magnified(reference, magnification(reference.width()), magnification(reference.height()))));
    prepared->width_ = reference.width();
    prepared->height_ = reference.height();
    prepared->colourSpace_ = measurementColourSpace(reference);
    const bool keepsLab = use == Use::manyCandidates;
    if (keepsLab)
        prepared->sampleLab_.emplace();
    auto planes = renderPlanes(prepared->image_, prepared->colourSpace_, keepsLab ? SampledLight::lab : SampledLight::none,
                               keepsLab ? &*prepared->sampleLab_ : nullptr);
    if (!planes)
        failConversion();
    prepared->planes_ = std::move(*planes);
    const Planes& p = prepared->planes_;
    prepared->edgeTileFractions_ = edgeTileFractionsOf(p.luma, p.width, p.height);
    prepared->blockiness_ = qualityMetrics::blockiness(p.luma, p.width, p.height);
    Cancellation::check();
    prepared->smoothTiles_ =
        smoothTileArtefacts::analyseReference(p.luma, p.cb, p.cr, p.width, p.height, prepared->edgeTileFractions_);
    LaplacianTiles tiles = laplacianTiles(p.luma, p.width, p.height, true);
    prepared->detail_ = {std::move(tiles.sums), std::move(tiles.counts)};
    return prepared;
}

namespace {

// One band of the candidate as a row worker makes it: its luma straight into
// the whole plane, its chroma and alpha, and for each sampled row its CIELAB,
// the differences from the reference's and their largest. Each band has
// renderers of its own (they keep scratch rows); the converters are shared.
struct MeasuredBand {
    std::optional<BandRenderer> candidateRows, referenceRows;
    std::vector<std::uint8_t> cb, cr;
    std::vector<float> alpha;
    std::vector<float> candidateLinear, referenceLinear;
    std::vector<float> candidateL, candidateA, candidateB, difference;
    std::vector<float> referenceL, referenceA, referenceB; // when the reference's CIELAB is not kept
    std::vector<float> largest;                            // per sampled row
    std::int64_t width = 0;
    std::int64_t step = 1;

    void prepare(const BandRenderer& candidate, const BandRenderer* reference, std::int64_t imageWidth,
                 std::int64_t samplesAcross, std::int64_t sampleStep, bool candidateHasAlpha)
    {
        width = imageWidth;
        step = sampleStep;
        candidateRows.emplace(candidate);
        if (reference)
            referenceRows.emplace(*reference);
        const auto bandPixels = static_cast<std::size_t>(width * bandRows);
        cb.resize(bandPixels);
        cr.resize(bandPixels);
        alpha.resize(candidateHasAlpha ? bandPixels : 0);
        const std::size_t sampledRows = static_cast<std::size_t>((bandRows + step - 1) / step);
        const auto samples = sampledRows * static_cast<std::size_t>(samplesAcross);
        candidateLinear.resize(static_cast<std::size_t>(samplesAcross * 3));
        candidateL.resize(samples);
        candidateA.resize(samples);
        candidateB.resize(samples);
        difference.resize(samples);
        largest.resize(sampledRows);
        if (reference) {
            referenceLinear.resize(candidateLinear.size());
            referenceL.resize(samples);
            referenceA.resize(samples);
            referenceB.resize(samples);
        }
    }

    // The planes, the colour differences, or both.
    void make(std::int64_t top, std::int64_t rows, std::uint8_t* luma, const qualityMetrics::SampleLab* keptLab,
              std::int64_t samplesAcross, bool planes, bool colour)
    {
        if (planes)
            bandPlanes(candidateRows->band(top, rows), width, rows, luma, cb.data(), cr.data(),
                       alpha.empty() ? nullptr : alpha.data());
        if (!colour)
            return;
        const auto across = static_cast<std::size_t>(samplesAcross);
        std::size_t row = 0;
        for (std::int64_t y = firstSampledRow(top, step); y < top + rows; y += step, ++row) {
            const std::size_t at = row * across;
            candidateRows->linearSamples(y, step, candidateLinear.data());
            const float *l, *a, *b;
            if (keptLab) {
                const auto first = static_cast<std::size_t>((y / step) * samplesAcross);
                l = keptLab->l.data() + first;
                a = keptLab->a.data() + first;
                b = keptLab->b.data() + first;
            } else {
                referenceRows->linearSamples(y, step, referenceLinear.data());
                colourDifferenceKernel::lab(referenceLinear.data(), across, referenceL.data() + at,
                                            referenceA.data() + at, referenceB.data() + at);
                l = referenceL.data() + at;
                a = referenceA.data() + at;
                b = referenceB.data() + at;
            }
            largest[row] = differencesOf(l, a, b, candidateLinear.data(), across, candidateL.data() + at,
                                         candidateA.data() + at, candidateB.data() + at, difference.data() + at);
        }
    }
};

// The candidate's chroma rows kept only while the smooth tiles need them: bands
// arrive top to bottom, and a tile row is measured once the rows below it that
// its block boundaries read have arrived. Nothing is kept when the reference
// has no smooth tile.
class ChromaTileRows {
public:
    ChromaTileRows(smoothTileArtefacts::CandidateTiles& tiles, const smoothTileArtefacts::ReferenceTiles& reference)
        : tiles_(tiles), width_(reference.width), tileRows_(reference.smoothTiles > 0 ? reference.down : 0)
    {
        if (tileRows_ > 0) {
            cb_.resize(static_cast<std::size_t>(kept * width_));
            cr_.resize(cb_.size());
        }
    }

    // Rows top … top + rows − 1 of both chroma planes.
    void add(const std::uint8_t* cb, const std::uint8_t* cr, std::int64_t top, std::int64_t rows)
    {
        if (tileRows_ == 0)
            return;
        for (std::int64_t r = 0; r < rows; ++r) {
            const std::int64_t slot = ((top + r) % kept) * width_;
            std::memcpy(cb_.data() + slot, cb + r * width_, static_cast<std::size_t>(width_));
            std::memcpy(cr_.data() + slot, cr + r * width_, static_cast<std::size_t>(width_));
        }
        const std::int64_t arrived = top + rows;
        while (next_ < tileRows_ && tiles_.endRowNeeded(next_) <= arrived)
            measure(next_++);
    }

private:
    // A tile row reads its 32 rows with a few before and after (43 in all), and
    // up to one band more may have arrived by then: 64 rows hold them.
    static constexpr std::int64_t kept = 64;

    void measure(std::int64_t tileRow)
    {
        const std::int64_t first = tiles_.firstRowNeeded(tileRow), end = tiles_.endRowNeeded(tileRow);
        for (const auto& [plane, ring] :
             {std::pair{smoothTileArtefacts::cb, &cb_}, std::pair{smoothTileArtefacts::cr, &cr_}}) {
            rows_.clear();
            for (std::int64_t y = first; y < end; ++y)
                rows_.push_back(ring->data() + (y % kept) * width_);
            tiles_.addTileRow(plane, tileRow, rows_.data());
        }
    }

    smoothTileArtefacts::CandidateTiles& tiles_;
    std::int64_t width_;
    std::int64_t tileRows_;
    std::int64_t next_ = 0;
    std::vector<std::uint8_t> cb_, cr_;
    std::vector<const std::uint8_t*> rows_;
};

// The candidate is rendered band by band and never whole: its luma is kept for
// the artefact measures, while its chroma, alpha and sampled linear light are
// measured as each band is made. The reference's CIELAB is its kept one, or
// else rendered on the sampled rows.
QualityMeasurements measureAgainst(const PlatformImage& given, const qualityMetrics::Reference& reference,
                                   platform::MonotonicClock::time_point start, qualityMetrics::PhaseTimes* times,
                                   const qualityMetrics::MeasureGate* gate)
{
    if (given.width() != reference.width() || given.height() != reference.height())
        throw EngineError(EngineError::Category::invalidRequest, qualityMetrics::dimensionsMessage,
                          {{"issue", "dimensions"}});
    // Magnified as the reference was, when it was smaller than a window.
    const PlatformImage candidate =
        qualityMetrics::magnified(given, qualityMetrics::magnification(given.width()),
                                  qualityMetrics::magnification(given.height()));
    const qualityMetrics::Planes& referencePlanes = reference.planes();
    const std::int64_t width = referencePlanes.width, height = referencePlanes.height;
    auto phase = platform::MonotonicClock::now();
    auto lap = [&](double* into) {
        const auto now = platform::MonotonicClock::now();
        if (into)
            *into += std::chrono::duration<double>(now - phase).count();
        phase = now;
    };

    const qualityMetrics::SampleLab* keptLab = reference.sampleLab();
    std::optional<BandRenderer> candidateRows, referenceRows;
    try {
        candidateRows.emplace(candidate, reference.colourSpace());
        if (!keptLab)
            referenceRows.emplace(reference.image(), reference.colourSpace());
    } catch (const EngineError&) {
        throw;
    } catch (const std::exception&) {
        failConversion();
    }
    if (!candidateRows->ready() || (referenceRows && !referenceRows->ready()))
        failConversion();
    const auto pixelCount = static_cast<std::size_t>(width * height);
    const std::int64_t step = referencePlanes.sampleStep;
    const std::int64_t samplesAcross = (width + step - 1) / step, samplesDown = (height + step - 1) / step;
    const bool candidateHasAlpha = candidate.bitmapInfo().hasAlpha();
    const bool withAlpha = candidateHasAlpha || !referencePlanes.alpha.empty();

    PlaneVector<std::uint8_t> luma(pixelCount);
    WindowMeanRows cbWindows(width, height), crWindows(width, height);
    smoothTileArtefacts::CandidateTiles smoothTiles(reference.smoothTiles());
    ChromaTileRows chromaTiles(smoothTiles, reference.smoothTiles());
    ColourDifferenceRows colourRows(width, height, step, static_cast<std::size_t>(samplesAcross * samplesDown));
    AlphaErrorSum alphaSum;
    qualityMetrics::PhaseTimes spent;
    // Judged as it goes, the colour difference (the dearest measure) waits until
    // every other measure has held, in a pass of its own over the sampled rows;
    // otherwise it is made with the planes.
    const bool colourWithPlanes = gate == nullptr;
    // Bands are made a group at a time over the row workers (the candidate's
    // planes, its CIELAB and the differences, each sample on its own), then
    // summed in order on this thread, so the result never depends on who made them.
    const std::int64_t bandCount = (height + bandRows - 1) / bandRows;
    // One band per row worker at a time: alone on its thread, the measurement
    // holds one band, as a plain loop would.
    const std::int64_t measuredBandsAtOnce = std::min<std::int64_t>(bandCount, platform::rowBands::threadLimit());
    std::vector<MeasuredBand> group(static_cast<std::size_t>(measuredBandsAtOnce));
    auto passOverBands = [&](bool planes, bool colour) {
        for (std::int64_t firstBand = 0; firstBand < bandCount; firstBand += measuredBandsAtOnce) {
            Cancellation::check();
            const std::int64_t bands = std::min(measuredBandsAtOnce, bandCount - firstBand);
            platform::rowBands::run(bands, 1, [&](std::int64_t first, std::int64_t count) {
                for (std::int64_t index = first; index < first + count; ++index) {
                    const std::int64_t top = (firstBand + index) * bandRows;
                    const std::int64_t rows = std::min(bandRows, height - top);
                    group[static_cast<std::size_t>(index)].make(top, rows, luma.data() + top * width, keptLab,
                                                                samplesAcross, planes, colour);
                }
            });
            lap(colour ? &spent.colourDifference : &spent.planes);
            for (std::int64_t index = 0; index < bands; ++index) {
                const MeasuredBand& band = group[static_cast<std::size_t>(index)];
                const std::int64_t top = (firstBand + index) * bandRows;
                const std::int64_t rows = std::min(bandRows, height - top);
                const auto base = static_cast<std::size_t>(top * width);
                if (planes) {
                    if (withAlpha)
                        for (std::size_t i = 0; i < static_cast<std::size_t>(rows * width); ++i)
                            alphaSum.add(referencePlanes.alphaAt(base + i), candidateHasAlpha ? band.alpha[i] : 1.0f);
                    lap(&spent.planes);
                    cbWindows.add(referencePlanes.cb.data() + base, band.cb.data(), top, rows);
                    crWindows.add(referencePlanes.cr.data() + base, band.cr.data(), top, rows);
                    lap(&spent.ssim);
                    chromaTiles.add(band.cb.data(), band.cr.data(), top, rows);
                    lap(&spent.artefacts);
                }
                if (!colour)
                    continue;
                std::size_t row = 0;
                for (std::int64_t y = firstSampledRow(top, step); y < top + rows; y += step, ++row) {
                    const std::size_t at = row * static_cast<std::size_t>(samplesAcross);
                    const float *l, *a, *b;
                    if (keptLab) {
                        const auto first = static_cast<std::size_t>((y / step) * samplesAcross);
                        l = keptLab->l.data() + first;
                        a = keptLab->a.data() + first;
                        b = keptLab->b.data() + first;
                    } else {
                        l = band.referenceL.data() + at;
                        a = band.referenceA.data() + at;
                        b = band.referenceB.data() + at;
                    }
                    colourRows.add(y, l, a, b, band.candidateL.data() + at, band.candidateA.data() + at,
                                   band.candidateB.data() + at, band.difference.data() + at, band.largest[row]);
                }
                lap(&spent.colourDifference);
            }
        }
    };
    auto guarded = [&](auto&& work) {
        try {
            work();
        } catch (const EngineError&) {
            throw;
        } catch (const std::exception&) {
            failConversion();
        }
    };
    guarded([&] {
        for (MeasuredBand& band : group)
            band.prepare(*candidateRows, referenceRows ? &*referenceRows : nullptr, width, samplesAcross, step,
                         candidateHasAlpha);
        passOverBands(true, colourWithPlanes);
    });
    Cancellation::check();

    QualityMeasurements m;
    m.width = reference.width();
    m.height = reference.height();
    auto finished = [&] {
        m.seconds = platform::MonotonicClock::secondsSince(start);
        if (times) {
            times->planes += spent.planes;
            times->ssim += spent.ssim;
            times->colourDifference += spent.colourDifference;
            times->artefacts += spent.artefacts;
        }
        return m;
    };
    // Cheapest first; a gate that says no ends the measurement with what it has.
    auto stopsAfter = [&](qualityMetrics::MeasureGroup measured) { return gate && !(*gate)(measured, m); };

    // The luma windows go straight into their tiles: no window map is kept.
    double lumaSum = 0;
    std::int64_t lumaWindows = 0;
    TileWindowSums tileSums(qualityMetrics::tileSize, width, height);
    {
        WindowRows windows(width);
        for (std::int64_t j = 0; j < height / 4; ++j)
            windows.add(referencePlanes.luma.data() + j * 4 * width, luma.data() + j * 4 * width,
                        [&](const double* values, std::int64_t count) {
                            for (std::int64_t i = 0; i < count; ++i)
                                lumaSum += values[i];
                            lumaWindows += count;
                            tileSums.addRow(j - 1, values, count);
                        });
    }
    const std::vector<qualityMetrics::TileValue> tiles = tileSums.tiles();
    double worstTile = 1, worstEdgeTile = 1;
    bool anyTile = false, anyEdgeTile = false;
    for (const qualityMetrics::TileValue& tile : tiles) {
        worstTile = anyTile ? std::min(worstTile, tile.mean) : tile.mean;
        anyTile = true;
        if (reference.edgeTileFractions()[static_cast<std::size_t>(tile.tile)] >= qualityMetrics::edgeTileFraction) {
            worstEdgeTile = anyEdgeTile ? std::min(worstEdgeTile, tile.mean) : tile.mean;
            anyEdgeTile = true;
        }
    }
    m.ssim = lumaWindows == 0 ? 1.0 : lumaSum / static_cast<double>(lumaWindows);
    m.worstTileSSIM = worstTile;
    m.worstEdgeTileSSIM = worstEdgeTile;
    m.psnr = qualityMetrics::psnr(referencePlanes.luma, luma);
    lap(&spent.ssim);
    if (stopsAfter(qualityMetrics::MeasureGroup::structure))
        return finished();
    Cancellation::check();

    m.ringing =
        ringingWith(referencePlanes.luma, luma, EdgeRowsOnDemand(referencePlanes.luma, width, height), width, height);
    lap(&spent.artefacts);
    if (stopsAfter(qualityMetrics::MeasureGroup::ringing))
        return finished();

    if (reference.smoothTiles().smoothTiles > 0) {
        std::vector<const std::uint8_t*> rows;
        for (std::int64_t tileRow = 0; tileRow < reference.smoothTiles().down; ++tileRow) {
            rows.clear();
            for (std::int64_t y = smoothTiles.firstRowNeeded(tileRow); y < smoothTiles.endRowNeeded(tileRow); ++y)
                rows.push_back(luma.data() + y * width);
            smoothTiles.addTileRow(smoothTileArtefacts::luma, tileRow, rows.data());
        }
    }
    const smoothTileArtefacts::Result smooth = smoothTiles.result();
    m.blocking =
        qualityMetrics::blocking(qualityMetrics::blockiness(luma, width, height) - reference.blockiness(), smooth);
    lap(&spent.artefacts);
    if (stopsAfter(qualityMetrics::MeasureGroup::blocking))
        return finished();
    m.banding = smooth.banding;
    m.worstTileBanding = smooth.worstTileBanding;
    if (stopsAfter(qualityMetrics::MeasureGroup::banding))
        return finished();
    Cancellation::check();

    m.chromaSSIM = std::min(cbWindows.mean(), crWindows.mean());
    const qualityMetrics::AlphaErrors alpha = withAlpha ? alphaSum.result() : qualityMetrics::AlphaErrors{};
    m.alphaMaxError = alpha.maximum;
    m.alphaMeanError = alpha.mean;
    m.alphaChangedFraction = alpha.changedFraction;
    const LaplacianTiles candidateDetail = laplacianTiles(luma, width, height, false);
    const qualityMetrics::DetailRetention detail =
        retentionOfTiles(reference.detailTiles().referenceSums, candidateDetail.sums, reference.detailTiles().counts);
    m.detailRetention = detail.overall;
    m.worstTileDetailRetention = detail.worstTile;
    lap(&spent.artefacts);
    if (stopsAfter(qualityMetrics::MeasureGroup::remaining))
        return finished();

    if (!colourWithPlanes)
        guarded([&] { passOverBands(false, true); });
    const qualityMetrics::ColourDifference colour = colourRows.result();
    m.deltaE2000Mean = colour.mean;
    m.deltaE2000P99 = colour.p99;
    m.deltaE2000WorstTile = colour.worstTile;
    m.colourCast = colour.cast;
    lap(&spent.colourDifference);
    return finished();
}

} // namespace

QualityMeasurements qualityMetrics::measure(const PlatformImage& candidate, const PlatformImage& reference,
                                            PhaseTimes* times)
{
    const auto start = platform::MonotonicClock::now();
    if (candidate.width() != reference.width() || candidate.height() != reference.height())
        throw EngineError(EngineError::Category::invalidRequest, dimensionsMessage, {{"issue", "dimensions"}});
    const auto prepared = Reference::prepare(reference);
    if (times)
        times->planes += platform::MonotonicClock::secondsSince(start);
    return measureAgainst(candidate, *prepared, start, times, nullptr);
}

QualityMeasurements qualityMetrics::measure(const PlatformImage& candidate, const Reference& reference,
                                            PhaseTimes* times)
{
    return measureAgainst(candidate, reference, platform::MonotonicClock::now(), times, nullptr);
}

QualityMeasurements qualityMetrics::measure(const PlatformImage& candidate, const Reference& reference,
                                            const MeasureGate& gate, PhaseTimes* times)
{
    return measureAgainst(candidate, reference, platform::MonotonicClock::now(), times, &gate);
}

} // namespace veltrane
