#pragma once
// The measurement planes' inner loops in vector form: rows of R, G, B, A floats
// composited over mid-grey into 8-bit BT.709 luma and colour differences, and
// the integer sums of the structural similarity's 4 × 4 blocks. Every lane
// repeats the plain form's single-precision steps in the same order (no fused
// multiply-adds, true divisions), so the bytes are the plain form's on every
// instruction set; Highway picks the best one the processor runs.

#include <cstdint>

namespace veltrane::measurementPlaneKernel {

// width pixels of R, G, B, A (straight alpha, clamped to 0…1 here) into one
// byte each of luma, Cb and Cr; halves round away from zero.
void planeRow(const float* pixels, std::int64_t width, std::uint8_t* luma, std::uint8_t* cb, std::uint8_t* cr);

// The plain form, pixel by pixel: what planeRow must give on every target.
void planeRowPlain(const float* pixels, std::int64_t width, std::uint8_t* luma, std::uint8_t* cb, std::uint8_t* cr);

// The four sums of each of `blocks` 4 × 4 blocks side by side in two planes
// (x the reference, y the candidate; rows `stride` bytes apart): Σx, Σy,
// Σ(x² + y²) and Σxy, one entry per block.
struct BlockSums {
    std::int32_t* x;
    std::int32_t* y;
    std::int32_t* squares;
    std::int32_t* products;
};
void blockSums(const std::uint8_t* x, const std::uint8_t* y, std::int64_t stride, std::int64_t blocks,
               const BlockSums& out);
void blockSumsPlain(const std::uint8_t* x, const std::uint8_t* y, std::int64_t stride, std::int64_t blocks,
                    const BlockSums& out);

// The structural similarity of `windows` windows side by side, window i made of
// blocks i and i + 1 of the block row above and of the one below, into out.
// The sums of a window are whole numbers below 2⁵³, so only the last two
// products and the division round: every target gives the plain form's values.
void windowValues(const BlockSums& above, const BlockSums& below, std::int64_t windows, double* out);
void windowValuesPlain(const BlockSums& above, const BlockSums& below, std::int64_t windows, double* out);

} // namespace veltrane::measurementPlaneKernel
