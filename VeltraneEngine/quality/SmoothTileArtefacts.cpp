#include "VeltraneEngine/quality/SmoothTileArtefacts.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "VeltraneEngine/foundation/Cancellation.h"

namespace veltrane::smoothTileArtefacts {

namespace {

// Boundaries are read three pixels either side, so a boundary needs five pixels
// before it and four after it in the image; a contour needs its first plateau
// and spread before the tile, and the rest of its second plateau after it.
constexpr std::int64_t boundaryBefore = 5;
constexpr std::int64_t reachBefore = std::max<std::int64_t>(boundaryBefore, plateauLength + contourSpread);
constexpr std::int64_t reachAfter = 4;
constexpr std::array<std::int64_t, 2> grids{8, 16};
// A tile narrower or shorter than this is never smooth: too few pixels to judge.
constexpr std::int64_t smallestTile = 8;

struct Tile {
    std::int64_t x0, y0, width, height;
};

Tile tileAt(std::int64_t index, std::int64_t across, std::int64_t width, std::int64_t height)
{
    const std::int64_t x0 = (index % across) * tileSize, y0 = (index / across) * tileSize;
    return {x0, y0, std::min(tileSize, width - x0), std::min(tileSize, height - y0)};
}

// Rows of one plane by image row number.
struct WholePlaneRows {
    const std::uint8_t* plane;
    std::int64_t width;
    const std::uint8_t* operator()(std::int64_t y) const { return plane + y * width; }
};

struct PointerRows {
    const std::uint8_t* const* rows;
    std::int64_t first;
    const std::uint8_t* operator()(std::int64_t y) const { return rows[y - first]; }
};

// Pixels a contour reads before and after the pixel that starts its second
// plateau: the first plateau and the spread before, the plateau after.
constexpr std::int64_t contourBefore = plateauLength + contourSpread;
constexpr std::int64_t contourAfter = plateauLength - 1;
static_assert(contourBefore <= reachBefore && contourAfter <= reachAfter, "a tile row's rows hold every contour");
static_assert(tileSize + contourBefore + contourAfter <= 64, "a line's changes fit one 64-bit mask");
static_assert(std::endian::native == std::endian::little, "changesAlong reads eight pixels as one little-endian word");

// Bit i set where line[i] differs from line[i + 1], for a line of at most 64
// pixels: eight pixels at a time, each byte of the difference folded into its
// top bit and the eight top bits gathered into one byte.
std::uint64_t changesAlong(const std::uint8_t* line, std::int64_t length)
{
    std::uint64_t changes = 0;
    std::int64_t i = 0;
    for (; i + 9 <= length; i += 8) {
        std::uint64_t here = 0, next = 0;
        std::memcpy(&here, line + i, 8);
        std::memcpy(&next, line + i + 1, 8);
        const std::uint64_t differs = here ^ next;
        constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FULL, high = 0x8080808080808080ULL;
        const std::uint64_t nonZero = (((differs & low7) + low7) | differs) & high;
        changes |= ((nonZero >> 7) * 0x0102040810204080ULL >> 56) << i;
    }
    for (; i + 1 < length; ++i)
        changes |= static_cast<std::uint64_t>(line[i] != line[i + 1]) << i;
    return changes;
}

// A step across which the candidate stays this close to the reference (on both
// sides and between) is rounding, not a contour: it adds to the energy, never to
// the excess. So neither a step the reference has nor one where the candidate
// stays within one code value of the reference counts against it.
constexpr int roundingTolerance = 1;

// Whether the candidate lies within one code value of the reference at every
// pixel from first to last: a step there is the reference's own, moved by the
// rounding of an 8-bit encode (a quality-100 JPEG of a gradient has such steps of
// two where the reference has one), not a contour the encoder drew.
template <typename CandidateAt, typename ReferenceAt>
bool withinRounding(const CandidateAt& candidate, const ReferenceAt& reference, std::int64_t first, std::int64_t last)
{
    for (std::int64_t i = first; i <= last; ++i)
        if (std::abs(candidate(i) - reference(i)) > roundingTolerance)
            return false;
    return true;
}

// The contours of a candidate line of length pixels from where its value
// changes (changesAlong), its value and the reference's at any pixel.
template <typename CandidateAt, typename ReferenceAt>
Contours contoursOfRuns(std::uint64_t changes, std::int64_t length, const CandidateAt& candidate,
                        const ReferenceAt& reference, std::int64_t countFrom, std::int64_t countTo)
{
    Contours found;
    bool plateauBefore = false;
    int before = 0;
    std::int64_t beforeEnd = 0;
    for (std::int64_t start = 0; start < length;) {
        const std::int64_t end = changes != 0 ? std::countr_zero(changes) + 1 : length;
        if (end - start >= plateauLength) {
            const int value = candidate(start);
            if (plateauBefore && start - beforeEnd <= contourSpread && value != before && start >= countFrom &&
                start < countTo) {
                const int step = std::abs(value - before);
                // The reference's change from two pixels before the step to one after it.
                const int own = std::max(1, std::abs(reference(std::min(start + 1, length - 1)) -
                                                     reference(std::max<std::int64_t>(beforeEnd - 2, 0))));
                found.energy += step * step;
                if (step > own && !withinRounding(candidate, reference, beforeEnd - 1, start))
                    found.excess += step * step - own * own;
            }
            plateauBefore = true;
            before = value;
            beforeEnd = end;
        }
        changes &= changes - 1;
        start = end;
    }
    return found;
}

// Contours and block boundaries are long: every lineStep-th row and column of a
// tile sees them, at that share of the work. The floor of a tile's contour
// energy is scaled alike.
constexpr std::int64_t lineStep = 2;
constexpr std::int64_t sampledEnergyFloor = contourEnergyFloor / lineStep;

// The contours whose second plateau starts in the tile, along its sampled rows
// and columns (the plateaus may reach out of it), of candidate rows against the
// reference plane. The columns' changes are gathered a row pair at a time, so
// no column is copied out.
template <typename Rows>
Contours contoursOfTile(const Rows& rows, const WholePlaneRows& reference, const Tile& tile, std::int64_t width,
                        std::int64_t height)
{
    Contours found;
    const std::int64_t left = std::max<std::int64_t>(0, tile.x0 - contourBefore);
    const std::int64_t right = std::min(width, tile.x0 + tile.width + contourAfter);
    for (std::int64_t y = tile.y0; y < tile.y0 + tile.height; y += lineStep) {
        const std::uint8_t* line = rows(y) + left;
        const std::uint8_t* own = reference(y) + left;
        found += contoursOfRuns(
            changesAlong(line, right - left), right - left, [&](std::int64_t i) -> int { return line[i]; },
            [&](std::int64_t i) -> int { return own[i]; }, tile.x0 - left, tile.x0 + tile.width - left);
    }
    const std::int64_t top = std::max<std::int64_t>(0, tile.y0 - contourBefore);
    const std::int64_t bottom = std::min(height, tile.y0 + tile.height + contourAfter);
    std::array<std::uint64_t, tileSize / lineStep> changes{};
    for (std::int64_t y = top; y + 1 < bottom; ++y) {
        const std::uint8_t* here = rows(y) + tile.x0;
        const std::uint8_t* next = rows(y + 1) + tile.x0;
        for (std::int64_t x = 0; x < tile.width; x += lineStep)
            changes[static_cast<std::size_t>(x / lineStep)] |= static_cast<std::uint64_t>(here[x] != next[x])
                                                               << (y - top);
    }
    for (std::int64_t x = tile.x0; x < tile.x0 + tile.width; x += lineStep)
        found += contoursOfRuns(
            changes[static_cast<std::size_t>((x - tile.x0) / lineStep)], bottom - top,
            [&](std::int64_t i) -> int { return rows(top + i)[x]; },
            [&](std::int64_t i) -> int { return reference(top + i)[x]; }, tile.y0 - top, tile.y0 + tile.height - top);
    return found;
}

// The root mean square change across the grid's boundaries in the tile less
// that just inside the blocks, along the sampled rows and columns; 0 where the
// tile has no boundary.
template <typename Rows>
double blockinessOfTile(const Rows& rows, const Tile& tile, std::int64_t grid, std::int64_t width, std::int64_t height)
{
    std::int64_t across = 0, inside = 0, count = 0;
    auto add = [&](int before2, int before5, int after1, int after4) {
        const int step = after1 - before2;
        const int within = std::abs(before2 - before5) + std::abs(after4 - after1);
        across += step * step;
        inside += within * within;
        ++count;
    };
    const std::int64_t firstColumn = std::max(boundaryBefore, (tile.x0 + grid - 1) / grid * grid);
    for (std::int64_t y = tile.y0; y < tile.y0 + tile.height; y += lineStep) {
        const std::uint8_t* row = rows(y);
        for (std::int64_t g = firstColumn; g < tile.x0 + tile.width && g + reachAfter < width; g += grid)
            add(row[g - 2], row[g - 5], row[g + 1], row[g + 4]);
    }
    for (std::int64_t g = std::max(boundaryBefore, (tile.y0 + grid - 1) / grid * grid);
         g < tile.y0 + tile.height && g + reachAfter < height; g += grid) {
        const std::uint8_t *before5 = rows(g - 5), *before2 = rows(g - 2), *after1 = rows(g + 1), *after4 = rows(g + 4);
        for (std::int64_t x = tile.x0; x < tile.x0 + tile.width; x += lineStep)
            add(before2[x], before5[x], after1[x], after4[x]);
    }
    if (count == 0)
        return 0;
    const double n = static_cast<double>(count);
    // inside holds twice the mean of the two changes, squared.
    return std::sqrt(static_cast<double>(across) / n) - std::sqrt(static_cast<double>(inside) / (4 * n));
}

// Whether the tile's mean step between neighbours, across and down, is small.
bool gentle(const std::uint8_t* plane, std::int64_t width, const Tile& tile)
{
    if (tile.width < smallestTile || tile.height < smallestTile)
        return false;
    std::int64_t across = 0, down = 0;
    for (std::int64_t y = tile.y0; y < tile.y0 + tile.height; ++y) {
        const std::uint8_t* row = plane + y * width;
        for (std::int64_t x = tile.x0; x + 1 < tile.x0 + tile.width; ++x)
            across += std::abs(row[x + 1] - row[x]);
        if (y + 1 < tile.y0 + tile.height)
            for (std::int64_t x = tile.x0; x < tile.x0 + tile.width; ++x)
                down += std::abs(row[x + width] - row[x]);
    }
    const double pairsAcross = static_cast<double>((tile.width - 1) * tile.height);
    const double pairsDown = static_cast<double>(tile.width * (tile.height - 1));
    return static_cast<double>(across) <= smoothMeanStep * pairsAcross &&
           static_cast<double>(down) <= smoothMeanStep * pairsDown;
}

std::size_t planeIndex(Plane plane) { return static_cast<std::size_t>(plane); }

} // namespace

Contours contours(const std::uint8_t* candidate, const std::uint8_t* reference, std::int64_t length,
                  std::int64_t countFrom, std::int64_t countTo)
{
    length = std::min<std::int64_t>(length, 64);
    return contoursOfRuns(
        changesAlong(candidate, length), length, [&](std::int64_t i) -> int { return candidate[i]; },
        [&](std::int64_t i) -> int { return reference[i]; }, countFrom, countTo);
}

ReferenceTiles analyseReference(std::span<const std::uint8_t> luma, std::span<const std::uint8_t> cb,
                                std::span<const std::uint8_t> cr, std::int64_t width, std::int64_t height,
                                const std::vector<double>& edgeTileFractions)
{
    ReferenceTiles tiles;
    tiles.width = width;
    tiles.height = height;
    if (width <= 0 || height <= 0)
        return tiles;
    tiles.across = (width + tileSize - 1) / tileSize;
    tiles.down = (height + tileSize - 1) / tileSize;
    const auto count = static_cast<std::size_t>(tiles.across * tiles.down);
    for (auto& plane : tiles.planes)
        plane.assign(count, {});
    tiles.data = {luma.data(), cb.data(), cr.data()};
    const std::array<const std::uint8_t*, planeCount>& data = tiles.data;
    for (std::size_t t = 0; t < count; ++t) {
        if (t % static_cast<std::size_t>(tiles.across) == 0)
            Cancellation::check();
        const Tile tile = tileAt(static_cast<std::int64_t>(t), tiles.across, width, height);
        if (!(t < edgeTileFractions.size() && edgeTileFractions[t] == 0) || !gentle(luma.data(), width, tile))
            continue;
        ++tiles.smoothTiles;
        for (std::size_t p = 0; p < data.size(); ++p) {
            if (p != planeIndex(Plane::luma) && !gentle(data[p], width, tile))
                continue;
            ReferenceTile& reference = tiles.planes[p][t];
            const WholePlaneRows rows{data[p], width};
            reference.smooth = true;
            for (std::size_t g = 0; g < grids.size(); ++g)
                reference.blockiness[g] = blockinessOfTile(rows, tile, grids[g], width, height);
        }
    }
    return tiles;
}

CandidateTiles::CandidateTiles(const ReferenceTiles& reference) : reference_(reference)
{
    for (auto& plane : planes_)
        plane.assign(reference.planes[0].size(), {});
}

std::int64_t CandidateTiles::firstRowNeeded(std::int64_t tileRow) const
{
    return std::max<std::int64_t>(0, tileRow * tileSize - reachBefore);
}

std::int64_t CandidateTiles::endRowNeeded(std::int64_t tileRow) const
{
    return std::min(reference_.height, (tileRow + 1) * tileSize + reachAfter);
}

void CandidateTiles::addTileRow(Plane plane, std::int64_t tileRow, const std::uint8_t* const* rows)
{
    const PointerRows rowsOf{rows, firstRowNeeded(tileRow)};
    const std::vector<ReferenceTile>& reference = reference_.planes[planeIndex(plane)];
    std::vector<Figures>& figures = planes_[planeIndex(plane)];
    // Luma blocks are 8 pixels; chroma ones 8, or 16 when subsampled.
    const std::size_t gridsMeasured = plane == Plane::luma ? 1 : 2;
    for (std::int64_t tx = 0; tx < reference_.across; ++tx) {
        const auto t = static_cast<std::size_t>(tileRow * reference_.across + tx);
        if (!reference[t].smooth)
            continue;
        const Tile tile = tileAt(static_cast<std::int64_t>(t), reference_.across, reference_.width, reference_.height);
        figures[t].contours =
            contoursOfTile(rowsOf, WholePlaneRows{reference_.data[planeIndex(plane)], reference_.width}, tile,
                           reference_.width, reference_.height);
        for (std::size_t g = 0; g < gridsMeasured; ++g)
            figures[t].blockiness[g] = blockinessOfTile(rowsOf, tile, grids[g], reference_.width, reference_.height);
    }
}

namespace {

// The largest mean tile banding over the smooth tiles of a region of
// regionTiles × regionTiles tiles (the whole grid when it is smaller) of which
// at least half are smooth: one banded sky counts, one stray contour does not.
double worstRegion(const std::vector<double>& tileBanding, const std::vector<ReferenceTile>& tiles, std::int64_t across,
                   std::int64_t down)
{
    const std::int64_t regionAcross = std::min(regionTiles, across), regionDown = std::min(regionTiles, down);
    double worst = 0;
    for (std::int64_t top = 0; top + regionDown <= down; ++top)
        for (std::int64_t left = 0; left + regionAcross <= across; ++left) {
            double sum = 0;
            std::int64_t smooth = 0;
            for (std::int64_t j = top; j < top + regionDown; ++j)
                for (std::int64_t i = left; i < left + regionAcross; ++i) {
                    const auto t = static_cast<std::size_t>(j * across + i);
                    if (tiles[t].smooth) {
                        sum += tileBanding[t];
                        ++smooth;
                    }
                }
            if (smooth > 0 && 2 * smooth >= regionAcross * regionDown)
                worst = std::max(worst, sum / static_cast<double>(smooth));
        }
    return worst;
}

} // namespace

Result CandidateTiles::result() const
{
    Result result;
    double bandingSum = 0, blockingSum = 0;
    const std::vector<ReferenceTile>& lumaTiles = reference_.planes[planeIndex(Plane::luma)];
    std::vector<double> tileBanding(lumaTiles.size(), 0.0);
    for (std::size_t t = 0; t < lumaTiles.size(); ++t) {
        if (!lumaTiles[t].smooth)
            continue;
        double banding = 0, blocking = -std::numeric_limits<double>::infinity();
        for (std::size_t p = 0; p < planes_.size(); ++p) {
            const ReferenceTile& reference = reference_.planes[p][t];
            if (!reference.smooth)
                continue;
            const Figures& candidate = planes_[p][t];
            if (candidate.contours.excess > 0)
                banding =
                    std::max(banding, static_cast<double>(candidate.contours.excess) /
                                          static_cast<double>(std::max(candidate.contours.energy, sampledEnergyFloor)));
            const std::size_t gridsMeasured = p == planeIndex(Plane::luma) ? 1 : 2;
            for (std::size_t g = 0; g < gridsMeasured; ++g)
                blocking = std::max(blocking, candidate.blockiness[g] - reference.blockiness[g]);
        }
        bandingSum += banding;
        blockingSum += blocking;
        tileBanding[t] = banding;
    }
    result.worstTileBanding = worstRegion(tileBanding, lumaTiles, reference_.across, reference_.down);
    if (reference_.smoothTiles > 0) {
        const double n = static_cast<double>(reference_.smoothTiles);
        result.banding = bandingSum / n;
        result.hasBlocking = true;
        result.blocking = blockingSum / n;
    }
    return result;
}

Result measure(const ReferenceTiles& reference, std::span<const std::uint8_t> luma, std::span<const std::uint8_t> cb,
               std::span<const std::uint8_t> cr)
{
    CandidateTiles candidate(reference);
    const std::array<const std::uint8_t*, planeCount> data{luma.data(), cb.data(), cr.data()};
    std::vector<const std::uint8_t*> rows;
    for (std::int64_t tileRow = 0; tileRow < reference.down; ++tileRow) {
        const std::int64_t first = candidate.firstRowNeeded(tileRow), end = candidate.endRowNeeded(tileRow);
        for (std::size_t p = 0; p < data.size(); ++p) {
            rows.clear();
            for (std::int64_t y = first; y < end; ++y)
                rows.push_back(data[p] + y * reference.width);
            candidate.addTileRow(static_cast<Plane>(p), tileRow, rows.data());
        }
    }
    return candidate.result();
}

} // namespace veltrane::smoothTileArtefacts
