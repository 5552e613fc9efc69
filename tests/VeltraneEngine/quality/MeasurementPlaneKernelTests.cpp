#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "VeltraneEngine/quality/MeasurementPlaneKernel.h"
#include "tests/support/VectorTargets.h"

using namespace veltrane;

// The vector rows against the plain form, byte for byte, on every instruction
// set compiled: random colours and alphas (in range and beyond it), values
// that land on a half step after scaling, NaN and infinities, and widths that
// leave every possible tail after the whole vectors.
TEST(MeasurementPlaneKernel, GivesThePlainFormsBytesOnEveryTarget)
{
    std::mt19937 random(67);
    std::uniform_real_distribution<float> component(-0.1f, 1.1f);
    std::vector<float> pixels;
    for (int i = 0; i < 4000; ++i)
        for (int c = 0; c < 4; ++c)
            pixels.push_back(c == 3 && i % 3 == 0 ? 1.0f : component(random));
    // Luma exactly on half steps for a grey: k + 0.5 of 255 in every channel.
    for (int k = 0; k < 255; ++k) {
        const float v = (static_cast<float>(k) + 0.5f) / 255.0f;
        pixels.insert(pixels.end(), {v, v, v, 1.0f});
    }
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    for (const float odd : {nan, inf, -inf, -0.0f, 0.0f, 1.0f})
        pixels.insert(pixels.end(), {odd, 0.5f, 0.25f, 1.0f, 0.5f, odd, 0.75f, 0.5f, 0.3f, 0.6f, 0.9f, odd});
    const std::int64_t count = static_cast<std::int64_t>(pixels.size() / 4);
    veltrane::testing::forEveryVectorTarget([&](const char*) {
        for (const std::int64_t width : {count, count - 1, count - 7, count - 15, count - 33, std::int64_t{3}}) {
            SCOPED_TRACE(width);
            std::vector<std::uint8_t> luma(width), cb(width), cr(width), plainLuma(width), plainCb(width),
                plainCr(width);
            // The tail of each width starts on a different pixel.
            const float* row = pixels.data() + 4 * (count - width);
            measurementPlaneKernel::planeRow(row, width, luma.data(), cb.data(), cr.data());
            measurementPlaneKernel::planeRowPlain(row, width, plainLuma.data(), plainCb.data(), plainCr.data());
            EXPECT_EQ(luma, plainLuma);
            EXPECT_EQ(cb, plainCb);
            EXPECT_EQ(cr, plainCr);
        }
    });
}

// The block sums against the plain form on every target: random planes, the
// extremes (every sample 0 or 255, where the squares are largest), and block
// counts that leave every possible tail after the whole vectors.
TEST(MeasurementPlaneKernel, BlockSumsAreThePlainFormsOnEveryTarget)
{
    constexpr std::int64_t stride = 4 * 77 + 3;
    std::mt19937 random(4);
    std::vector<std::uint8_t> x(4 * stride), y(4 * stride);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = static_cast<std::uint8_t>(random());
        y[i] = static_cast<std::uint8_t>(random());
    }
    for (std::int64_t r = 0; r < 4; ++r)
        for (std::int64_t c = 0; c < 8; ++c) {
            x[r * stride + c] = 255;
            y[r * stride + c] = c < 4 ? 255 : 0;
        }
    veltrane::testing::forEveryVectorTarget([&](const char*) {
        for (std::int64_t blocks = 0; blocks <= 77; ++blocks) {
            SCOPED_TRACE(blocks);
            std::vector<std::int32_t> sums(4 * static_cast<std::size_t>(blocks)), plain(sums.size());
            auto parts = [blocks](std::vector<std::int32_t>& v) {
                return measurementPlaneKernel::BlockSums{v.data(), v.data() + blocks, v.data() + 2 * blocks,
                                                         v.data() + 3 * blocks};
            };
            measurementPlaneKernel::blockSums(x.data(), y.data(), stride, blocks, parts(sums));
            measurementPlaneKernel::blockSumsPlain(x.data(), y.data(), stride, blocks, parts(plain));
            ASSERT_EQ(sums, plain);
        }
    });
    // The all-white block against white, then against black.
    std::vector<std::int32_t> two(8);
    measurementPlaneKernel::blockSums(x.data(), y.data(), stride, 2,
                                      {two.data(), two.data() + 2, two.data() + 4, two.data() + 6});
    EXPECT_EQ(two, (std::vector<std::int32_t>{4080, 4080, 4080, 0, 2080800, 1040400, 1040400, 0}));
}

// The window values against the plain form on every target, bit for bit: block
// rows of random planes, of equal planes (every window exactly 1), of the
// extremes (white against black, where the sums are largest) and of near black
// (where the luminance constant outweighs the means), over window counts that
// leave every possible tail after the whole vectors.
TEST(MeasurementPlaneKernel, WindowValuesAreThePlainFormsOnEveryTarget)
{
    constexpr std::int64_t blocks = 70, stride = 4 * blocks;
    std::mt19937 random(9);
    std::vector<std::uint8_t> x(8 * stride), y(8 * stride);
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = static_cast<std::uint8_t>(random());
        y[i] = i % 5 == 0 ? x[i] : static_cast<std::uint8_t>(x[i] / 2 + random() % 64);
    }
    // Columns 0–7 equal, 8–15 white against black, 16–47 near black.
    for (std::int64_t r = 0; r < 8; ++r)
        for (std::int64_t c = 0; c < 48; ++c) {
            x[r * stride + c] = c < 8 ? 77 : c < 16 ? 255 : static_cast<std::uint8_t>(random() % 4);
            y[r * stride + c] = c < 8 ? 77 : c < 16 ? 0 : static_cast<std::uint8_t>(random() % 3);
        }
    std::vector<std::int32_t> above(4 * blocks), below(4 * blocks);
    auto parts = [](std::vector<std::int32_t>& v) {
        return measurementPlaneKernel::BlockSums{v.data(), v.data() + blocks, v.data() + 2 * blocks,
                                                 v.data() + 3 * blocks};
    };
    measurementPlaneKernel::blockSumsPlain(x.data(), y.data(), stride, blocks, parts(above));
    measurementPlaneKernel::blockSumsPlain(x.data() + 4 * stride, y.data() + 4 * stride, stride, blocks, parts(below));
    veltrane::testing::forEveryVectorTarget([&](const char*) {
        for (std::int64_t windows = 0; windows < blocks; ++windows) {
            SCOPED_TRACE(windows);
            std::vector<double> values(static_cast<std::size_t>(windows)), plain(values.size());
            measurementPlaneKernel::windowValues(parts(above), parts(below), windows, values.data());
            measurementPlaneKernel::windowValuesPlain(parts(above), parts(below), windows, plain.data());
            ASSERT_EQ(values, plain);
        }
    });
    std::vector<double> two(3);
    measurementPlaneKernel::windowValues(parts(above), parts(below), 3, two.data());
    EXPECT_EQ(two[0], 1.0);
    EXPECT_LT(two[2], 1e-3);
}
