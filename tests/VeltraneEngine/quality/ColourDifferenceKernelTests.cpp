#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "VeltraneEngine/colour/ColourScience.h"
#include "VeltraneEngine/quality/ColourDifferenceKernel.h"
#include "tests/support/VectorTargets.h"

using namespace veltrane;

// The single-precision vector forms against the double-precision libm forms, on
// random colours and on the places where the formulas branch: neutral colours,
// hues either side of the axes, hue differences near half a turn, dark colours
// on the linear part of f, and linear light far beyond the display's range.
//
// Tolerances. Float carries about 7 digits: CIELAB keeps them relative to f
// (the cube root, about 1 for white), so L, a and b agree within 3e-4 × f
// (1.5e-4 for white's L of 100, far below the 0.5 that anyone sees); a
// difference agrees within 3e-4 of the larger of 1 and its colours' scale.
namespace {

void checkAgainstTheScalarForms()
{
    std::mt19937 random(21);
    std::uniform_real_distribution<float> component(-0.05f, 1.2f);
    std::vector<float> linear;
    for (int i = 0; i < 3000; ++i)
        for (int c = 0; c < 3; ++c)
            linear.push_back(component(random));
    for (float v : {0.0f, 0.001f, 0.008f, 0.0089f, 0.5f, 1.0f})
        linear.insert(linear.end(), {v, v, v});
    // The cube root's start over its whole range (every power of 1.5 from the
    // linear part's end to 1e29, between exponents too), alone and sharing a
    // vector with ordinary colours.
    for (double v = 0.008; v < 1e29; v *= 1.5)
        linear.insert(linear.end(), {static_cast<float>(v), static_cast<float>(v * 0.7), static_cast<float>(v * 1.3)});
    for (float v : {1e31f, 3e37f, 1e38f})
        linear.insert(linear.end(), {v, 0.5f, 0.25f});
    linear.insert(linear.end(), {0.2f, 0.2f, 0.3f, 0.3f, 0.2f, 0.2f, 0.2f, 0.3f, 0.2f});
    const std::size_t n = linear.size() / 3;
    std::vector<float> l(n), a(n), b(n);
    colourDifferenceKernel::lab(linear.data(), n, l.data(), a.data(), b.data());
    auto scaleOf = [](double lightness) { return std::max(1.0, (std::abs(lightness) + 16) / 116); };
    for (std::size_t i = 0; i < n; ++i) {
        const auto expected = colourScience::lab(linear[3 * i], linear[3 * i + 1], linear[3 * i + 2]);
        const double scale = std::max({scaleOf(expected.l), std::abs(expected.a) / 500, std::abs(expected.b) / 200});
        EXPECT_NEAR(l[i], expected.l, 3e-4 * scale) << i;
        EXPECT_NEAR(a[i], expected.a, 3e-4 * scale) << i;
        EXPECT_NEAR(b[i], expected.b, 3e-4 * scale) << i;
    }
    // Pairs: each colour against a shuffled other, plus hand-picked hue cases.
    std::vector<float> l2(l.rbegin(), l.rend()), a2(a.rbegin(), a.rend()), b2(b.rbegin(), b.rend());
    const std::vector<std::array<float, 6>> special = {
        {50, 0, 0, 50, 0, 0},
        {50, 0, 0, 60, 0, 0},
        {50, 10, 0, 50, -10, 0},
        {50, 0, 10, 50, 0, -10},
        {50, -10, 1e-9f, 50, -10, -1e-9f},
        {50, 2.5f, 0, 50, 0, -2.5f},
        {60, -34, 36, 58, 47, -31},
        {20, 0, 0, 22, 3, 0},
        {50, 2.6772f, -79.7751f, 50, 0, -82.7485f},
        {50, -1, 2, 50, 0, 0},
    };
    for (const auto& s : special) {
        l.push_back(s[0]), a.push_back(s[1]), b.push_back(s[2]);
        l2.push_back(s[3]), a2.push_back(s[4]), b2.push_back(s[5]);
    }
    std::vector<float> differences(l.size());
    const float largest = colourDifferenceKernel::deltaE2000(l.data(), a.data(), b.data(), l2.data(), a2.data(),
                                                             b2.data(), l.size(), differences.data());
    EXPECT_EQ(largest, *std::max_element(differences.begin(), differences.end()));
    for (std::size_t i = 0; i < l.size(); ++i) {
        const double expected = colourScience::deltaE2000({l[i], a[i], b[i]}, {l2[i], a2[i], b2[i]});
        const double scale =
            std::max({1.0, expected, std::abs(double{l[i]}) / 100, std::abs(double{l2[i]}) / 100,
                      std::hypot(double{a[i]}, double{b[i]}) / 100, std::hypot(double{a2[i]}, double{b2[i]}) / 100});
        EXPECT_NEAR(differences[i], expected, 3e-4 * scale) << i;
    }
    // The published pair of Sharma, Wu and Dalal: 2.0425.
    EXPECT_NEAR(differences[l.size() - 2], 2.0425, 5e-4);
    // Equal colours differ by exactly 0.
    EXPECT_EQ(differences[l.size() - special.size()], 0.0f);
}

// Linear light so far below zero, or so far above one, that its CIELAB would
// leave float's range once squared still gives numbers.
void checkExtremesStayNumbers()
{
    const std::vector<float> linear = {-1e30f, 0.5f, 0.5f, 0.5f, -3e38f, 0.5f, 3.4e38f, 3.4e38f, 3.4e38f,
                                       0.5f,   0.5f, 0.5f, 1e20f, -1e20f, 0.0f, 0.2f,   0.3f,    0.4f};
    const std::size_t n = linear.size() / 3;
    std::vector<float> l(n), a(n), b(n);
    colourDifferenceKernel::lab(linear.data(), n, l.data(), a.data(), b.data());
    std::vector<float> l2(l.rbegin(), l.rend()), a2(a.rbegin(), a.rend()), b2(b.rbegin(), b.rend());
    std::vector<float> differences(n);
    colourDifferenceKernel::deltaE2000(l.data(), a.data(), b.data(), l2.data(), a2.data(), b2.data(), n,
                                       differences.data());
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_TRUE(std::isfinite(l[i]) && std::isfinite(a[i]) && std::isfinite(b[i])) << i;
        EXPECT_TRUE(std::isfinite(differences[i])) << i;
    }
}

} // namespace

// On every instruction set compiled, not only the one this processor would pick.
TEST(ColourDifferenceKernel, AgreesWithTheDoublePrecisionScalarForms)
{
    veltrane::testing::forEveryVectorTarget([](const char*) {
        checkAgainstTheScalarForms();
        checkExtremesStayNumbers();
    });
}
