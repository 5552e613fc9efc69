#pragma once
// The colour difference's inner loops in vector form: CIELAB (D65) of linear
// sRGB samples and CIEDE2000 (kL = kC = kH = 1) of pairs of them. They follow
// the plain formulas step by step with vector forms of the cube root, arc
// tangent, sine, cosine and exponential, so results agree with the scalar
// libm forms to about 1e-13 relative (the cube root starts in single
// precision and ends with a double-precision Halley step); Highway picks the
// best instruction set the processor runs.

#include <cstddef>

namespace veltrane::colourDifferenceKernel {

// count colours, three floats apart (R, G, B), into three arrays.
void lab(const float* linear, std::size_t count, double* l, double* a, double* b);

// The difference of each reference (first) and candidate (second) pair,
// exactly 0 for equal pairs; returns the largest of them (0 for none).
double deltaE2000(const double* l1, const double* a1, const double* b1, const double* l2, const double* a2,
                  const double* b2, std::size_t count, double* differences);

} // namespace veltrane::colourDifferenceKernel
