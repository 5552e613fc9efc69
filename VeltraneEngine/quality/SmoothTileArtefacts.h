#pragma once
// False contours and block edges where the reference is smooth: the places a
// viewer sees them first. The reference's 32 × 32 tiles are judged once (which
// are smooth, plane by plane, and the steps and block edges each smooth tile
// already has); a candidate is then compared with them tile by tile on luma and
// both chroma planes.
//
// Banding. Along every row and column, a contour is a step between two
// plateaus (runs of one value at least plateauLength long) with at most
// contourSpread pixels between them (upsampled or filtered steps spread over a
// few); it belongs to the tile where its second plateau starts. Its energy is
// the step squared. Its excess is what the step has beyond the reference's own
// change across the same pixels (from two before the step to one after it, at
// least one code value, since a continuous gradient drawn in 8 bits has
// one-code steps of its own), squared: a staircase that is no taller than the
// reference's slope there is no false contour, and neither is a step the
// reference has. A tile's banding is the candidate's excess as a share of its
// contour energy (at least contourEnergyFloor): 1 − 1 / s² for a gentle
// gradient redrawn in steps s code values tall. The worst banding is that of
// the worst region of regionTiles × regionTiles tiles, so that one banded sky
// counts and one stray contour does not.
//
// Blocking. Across each block boundary (every 8 pixels; also every 16 on
// chroma, the macroblock of 4:2:0) the change over three pixels spanning the
// boundary is set against the change over three pixels just inside the blocks
// on either side; a tile's blockiness is the root mean square of the first less
// that of the second, and its blocking the candidate's blockiness less the
// reference's. A gradient has as much change across as inside (0); flat blocks
// joined by steps have all of it across.
//
// Everything is integer arithmetic until the per-tile figures, which are summed
// in tile order: results do not depend on the processor or on threads.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace veltrane::smoothTileArtefacts {

inline constexpr std::int64_t tileSize = 32;
// A reference tile is smooth on a plane when its mean step between neighbours,
// across and down, is at most this (the gradient tiles of the content
// classification), and on luma also when it holds no edge pixel.
inline constexpr double smoothMeanStep = 1.5;
inline constexpr std::int64_t plateauLength = 4;
inline constexpr std::int64_t contourSpread = 3;
// The contour energy a tile's share is taken of at least: one contour two code
// values tall across a whole tile.
inline constexpr std::int64_t contourEnergyFloor = tileSize * 4;
// The worst banding is that of the worst region of this many tiles across and down.
inline constexpr std::int64_t regionTiles = 3;

enum Plane { luma, cb, cr };

// Contours found: their energy (the sum of their steps squared) and excess.
struct Contours {
    std::int64_t energy = 0;
    std::int64_t excess = 0;
    Contours& operator+=(const Contours& more) noexcept
    {
        energy += more.energy;
        excess += more.excess;
        return *this;
    }
    friend bool operator==(const Contours&, const Contours&) = default;
};
inline constexpr int planeCount = 3;

// What the candidate is compared with in one tile of one plane.
struct ReferenceTile {
    bool smooth = false;
    // Blockiness on the 8- and 16-pixel grids.
    std::array<double, 2> blockiness{};
};

struct ReferenceTiles {
    // The reference planes analysed, which must outlive these tiles.
    std::array<const std::uint8_t*, planeCount> data{};
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t across = 0;
    std::int64_t down = 0;
    // Row-major tiles of each plane; a tile is smooth only where luma is.
    std::array<std::vector<ReferenceTile>, planeCount> planes;
    std::int64_t smoothTiles = 0;
};

// The three reference planes (row-major, width × height each) and the edge
// fraction of every tile (row-major, as the edge analysis gives them).
ReferenceTiles analyseReference(std::span<const std::uint8_t> luma, std::span<const std::uint8_t> cb,
                                std::span<const std::uint8_t> cr, std::int64_t width, std::int64_t height,
                                const std::vector<double>& edgeTileFractions);

struct Result {
    // Mean tile banding over the smooth tiles, and the largest; 0 without smooth tiles.
    double banding = 0;
    double worstTileBanding = 0;
    // Mean tile blocking over the smooth tiles; absent (no value) without them.
    bool hasBlocking = false;
    double blocking = 0;
};

// The candidate's figures, fed one plane a tile row at a time (planes and tile
// rows in any order).
class CandidateTiles {
public:
    explicit CandidateTiles(const ReferenceTiles& reference);

    // The rows of the candidate plane that a tile row reads: from first to one
    // before end.
    std::int64_t firstRowNeeded(std::int64_t tileRow) const;
    std::int64_t endRowNeeded(std::int64_t tileRow) const;
    // rows[i] is row firstRowNeeded(tileRow) + i of the candidate plane.
    void addTileRow(Plane plane, std::int64_t tileRow, const std::uint8_t* const* rows);

    Result result() const;

private:
    struct Figures {
        Contours contours;
        std::array<double, 2> blockiness{};
    };

    const ReferenceTiles& reference_;
    std::array<std::vector<Figures>, planeCount> planes_;
};

// The whole measure from whole planes.
Result measure(const ReferenceTiles& reference, std::span<const std::uint8_t> luma, std::span<const std::uint8_t> cb,
               std::span<const std::uint8_t> cr);

// The contours of one candidate line against the same reference line (its
// first 64 pixels: a tile's lines and their reach are shorter), of those whose
// second plateau starts at a pixel from countFrom to one before countTo.
Contours contours(const std::uint8_t* candidate, const std::uint8_t* reference, std::int64_t length,
                  std::int64_t countFrom, std::int64_t countTo);

} // namespace veltrane::smoothTileArtefacts
