#pragma once
// The colour difference's inner loops in vector form: CIELAB (D65) of linear
// sRGB samples and CIEDE2000 (kL = kC = kH = 1) of pairs of them, in single
// precision (twice the lanes of double). They follow the plain formulas step by
// step with vector forms of the cube root, arc tangent, sine, cosine and
// exponential; CIELAB agrees with the double-precision libm form to about
// 2e-6 of its range (L 0…100) and a difference to about 1e-4 (see the kernel's
// tests). Callers sum the differences in double. Highway picks the best
// instruction set the processor runs.

#include <cstddef>

namespace veltrane::colourDifferenceKernel {

// count colours, three floats apart (R, G, B), into three arrays. X, Y and Z
// are held within -1e15…FLT_MAX so that the difference of any two results stays
// a number; linear light of real images never comes near either bound.
void lab(const float* linear, std::size_t count, float* l, float* a, float* b);

// The difference of each reference (first) and candidate (second) pair,
// exactly 0 for equal pairs; returns the largest of them (0 for none).
float deltaE2000(const float* l1, const float* a1, const float* b1, const float* l2, const float* a2,
                 const float* b2, std::size_t count, float* differences);

} // namespace veltrane::colourDifferenceKernel
