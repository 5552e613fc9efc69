/*
 * Tests a Lanczos resampler in three ways: against its own reference computation, against itself
 * when the work is split or the rows arrive differently, and against properties such as an
 * unchanged mean and position. A test usually draws a float Picture, stores it in a padded Buffer
 * at the wanted precision, resamples through the views that buffer hands out, and reads the result
 * back as a Picture. The worker limit is shared state, so tests that change it set it to 0 again
 * before they end. The closing tests compare the 8-bit route with one that passes through
 * PixelConverter and half floats, and check which converters offer it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/LanczosResampler.h"
#include "Platform/pixels/PixelConverter.h"
#include "Platform/system/PlatformError.h"
#include "Platform/system/RowBands.h"
#include "tests/support/VectorTargets.h"

namespace lanczosResampler = veltrane::platform::lanczosResampler;
using Lobes = lanczosResampler::Lobes;
using Precision = lanczosResampler::Precision;
namespace rowBands = veltrane::platform::rowBands;

namespace {

// Four samples per pixel, held as 32-bit floats; stored in the buffer's precision.
struct Picture {
    std::int64_t width = 0;
    std::int64_t height = 0;
    // Rows follow one another without padding and the four samples of a pixel lie side by side, so
    // the length is width × height × 4. Padding exists only in Buffer.
    std::vector<float> samples;

    // Starts with every sample at zero, which is transparent black. The product is formed in 64
    // bits before the cast, so the dimensions must not be negative: a negative product would turn
    // into an enormous size.
    Picture(std::int64_t w, std::int64_t h)
        : width(w), height(h), samples(static_cast<std::size_t>(w * h * 4), 0.0f) { }
    // There is no range check. In a picture 3 wide and 2 high, at(2, 1, 3) reads index (1 × 3 + 2)
    // × 4 + 3 = 23, the last of its 24 samples.
    float& at(std::int64_t x, std::int64_t y, int c)
    {
        return samples[static_cast<std::size_t>((y * width + x) * 4 + c)];
    }
    float at(std::int64_t x, std::int64_t y, int c) const
    {
        return samples[static_cast<std::size_t>((y * width + x) * 4 + c)];
    }
};

// A buffer in one precision, with rows padded so that bytes per row is honoured.
struct Buffer {
    // Must stay the first member. Members are initialised in the order they are declared, the
    // initialiser of bytesPerRow calls pixelBytes(), and pixelBytes() reads this field. In the
    // same way bytesPerRow has to come before bytes, whose size depends on it.
    Precision precision;
    // A row takes its pixels plus 24 bytes of padding: ten float32 pixels give 10 × 16 + 24 = 184
    // bytes.
    std::int64_t width, height, bytesPerRow;
    std::vector<std::uint8_t> bytes;

    // Fills everything, padding included, with 0xEE. Two buffers of the same shape therefore start
    // out identical, and comparing their whole byte vectors also reveals a write past the end of a
    // row.
    Buffer(std::int64_t w, std::int64_t h, Precision p)
        : precision(p), width(w), height(h), bytesPerRow(w * pixelBytes() + 24),
          bytes(static_cast<std::size_t>(bytesPerRow * h), 0xEE)
    {
    }
    std::int64_t pixelBytes() const { return precision == Precision::float16 ? 8 : 16; }
    // Gives the address of one sample, stepping by the padded row. With ten half pixels per row
    // (104 bytes), sample(2, 1, 3) lies at 104 + 2 × 8 + 3 × 2 = 126.
    std::uint8_t* sample(std::int64_t x, std::int64_t y, int c)
    {
        return bytes.data() + y * bytesPerRow + x * pixelBytes() + c * (pixelBytes() / 4);
    }

    // Stores a picture in the given precision. Float32 keeps every value as it is, while float16
    // rounds, so a test that needs exact expectations must read them back with picture() and not
    // take them from the original.
    static Buffer of(const Picture& picture, Precision p)
    {
        Buffer b(picture.width, picture.height, p);
        for (std::int64_t y = 0; y < picture.height; ++y)
            for (std::int64_t x = 0; x < picture.width; ++x)
                for (int c = 0; c < 4; ++c) {
                    const float v = picture.at(x, y, c);
                    if (p == Precision::float16) {
                        const _Float16 h = static_cast<_Float16>(v);
                        // The bytes are copied because the vector holds plain bytes and no float
                        // objects. Writing through a cast pointer would break the language's
                        // aliasing rules.
                        std::memcpy(b.sample(x, y, c), &h, 2);
                    } else {
                        std::memcpy(b.sample(x, y, c), &v, 4);
                    }
                }
        return b;
    }
    // Reads the pixels back and leaves the padding out. Widening a half to a float is exact, so
    // the returned values are precisely the stored ones. It cannot be const because it goes
    // through sample(), which hands out a writable pointer.
    Picture picture()
    {
        Picture p(width, height);
        for (std::int64_t y = 0; y < height; ++y)
            for (std::int64_t x = 0; x < width; ++x)
                for (int c = 0; c < 4; ++c) {
                    if (precision == Precision::float16) {
                        _Float16 h;
                        std::memcpy(&h, sample(x, y, c), 2);
                        p.at(x, y, c) = static_cast<float>(h);
                    } else {
                        std::memcpy(&p.at(x, y, c), sample(x, y, c), 4);
                    }
                }
        return p;
    }
    // Both views only point into bytes and own nothing. The buffer has to outlive them, and its
    // vector must not be resized while one is in use.
    lanczosResampler::SourceBuffer source() const { return {bytes.data(), width, height, bytesPerRow}; }
    lanczosResampler::DestinationBuffer destination() { return {bytes.data(), width, height, bytesPerRow}; }
};

// Does the whole round trip for tests that think in floats: store, resample, read back. In float16
// the values are rounded twice, once when the source is stored and once when the result is, so
// only float32 suits a comparison with the unrounded input.
Picture resampled(const Picture& picture, std::int64_t width, std::int64_t height, Lobes lobes,
                  Precision precision = Precision::float32)
{
    const Buffer source = Buffer::of(picture, precision);
    Buffer destination(width, height, precision);
    lanczosResampler::resample(source.source(), destination.destination(), lobes, precision);
    return destination.picture();
}

// Premultiplied random pixels: every colour at most its alpha.
Picture randomPicture(std::int64_t width, std::int64_t height, unsigned seed)
{
    // The same seed gives the same picture on each run with one standard library. The
    // distribution's exact mapping is left to the library, though, so no test should depend on
    // particular sample values.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    Picture p(width, height);
    for (std::int64_t y = 0; y < height; ++y)
        for (std::int64_t x = 0; x < width; ++x) {
            // Alpha is drawn first and then scales each colour. As the factor lies between 0 and
            // 1, no colour can exceed its alpha, which is what premultiplied pixels require.
            const float alpha = unit(random);
            for (int c = 0; c < 3; ++c)
                p.at(x, y, c) = unit(random) * alpha;
            p.at(x, y, 3) = alpha;
        }
    return p;
}

double mean(const Picture& p, int channel)
{
    // Sums in double: the largest picture averaged here has 531 × 397 = 210,807 samples per
    // channel, and a float sum of that length would lose low digits that matter for a tolerance of
    // 2e-3.
    double sum = 0;
    for (std::int64_t y = 0; y < p.height; ++y)
        for (std::int64_t x = 0; x < p.width; ++x)
            sum += p.at(x, y, channel);
    return sum / static_cast<double>(p.width * p.height);
}

struct SizeCase {
    const char* name;
    std::int64_t sourceWidth, sourceHeight, width, height;
};

// Shared by the reference test and the constant-image test. The first case shrinks by 97 / 26 ≈
// 3.73 across and 61 / 17 ≈ 3.59 down, so the filter meets the source at many different offsets.
// The tiny sources have windows that reach past the edges on both sides at once.
const std::vector<SizeCase> sizeCases = {
    {"shrink by a non-integer factor", 97, 61, 26, 17},
    {"enlarge", 13, 9, 40, 31},
    {"shrink one axis, enlarge the other", 50, 7, 11, 23},
    {"windows wider than the source", 3, 2, 1, 1},
    {"single pixel source", 1, 1, 5, 3},
    {"single column to wide", 1, 9, 17, 4},
    {"long thin row", 301, 1, 37, 1},
};

} // namespace

TEST(LanczosResampler, VectorPathsMatchThePlainComputation)
{
    // The entire grid of sizes, lobes and precisions runs inside the callback, so each vector
    // target is held to the same reference results.
    veltrane::testing::forEveryVectorTarget([](const char*) {
        for (const SizeCase& size : sizeCases)
            for (Lobes lobes : {Lobes::three, Lobes::five})
                for (Precision precision : {Precision::float32, Precision::float16}) {
                    SCOPED_TRACE(std::string(size.name) + (lobes == Lobes::three ? " lanczos3" : " lanczos5") +
                                 (precision == Precision::float16 ? " half" : " float"));
                    // Both calls read this one stored buffer. Rounding the random picture into
                    // halves therefore happens once and cannot show up as a difference between the
                    // two results.
                    const Buffer source = Buffer::of(randomPicture(size.sourceWidth, size.sourceHeight, 7), precision);
                    Buffer vector(size.width, size.height, precision);
                    Buffer reference(size.width, size.height, precision);
                    lanczosResampler::resample(source.source(), vector.destination(), lobes, precision);
                    lanczosResampler::resampleReference(source.source(), reference.destination(), lobes, precision);
                    const Picture a = vector.picture();
                    const Picture b = reference.picture();
                    // Only the order of the additions differs: a few float roundings, or one half step.
                    const float tolerance = precision == Precision::float16 ? 1.0f / 1024 : 2e-6f;
                    // The largest error found, measured absolutely for reference values up to 1
                    // and relative to the value above that. A difference of 4e-6 counts as 4e-6
                    // beside 0.5, but as 1e-6 beside 4.
                    float worst = 0;
                    for (std::size_t i = 0; i < a.samples.size(); ++i)
                        worst = std::max(worst, std::fabs(a.samples[i] - b.samples[i]) /
                                                    std::max(1.0f, std::fabs(b.samples[i])));
                    // For halves the limit of 1/1024 is the gap between neighbouring values from 1
                    // to 2. Below 1 the gaps are narrower, so there it covers more than one step.
                    EXPECT_LE(worst, tolerance);
                    // Row padding of the destination is never written.
                    for (std::int64_t y = 0; y < size.height; ++y)
                        EXPECT_EQ(vector.bytes[static_cast<std::size_t>(y * vector.bytesPerRow +
                                                                        size.width * vector.pixelBytes())],
                                  0xEE);
                }
    });
}

// The split into bands, and reading the source row by row, never change a byte,
// on any vector target.
TEST(LanczosResampler, BandsAndRowSourcesGiveTheSameBytesAsOnePass)
{
    // One run with a single worker sets the expected bytes. Each worker count then repeats the
    // work in five ways: from buffer to buffer, with rows read by callback, with rows also written
    // by callback, and with rows fetched in blocks into a buffer and into a sink.
    veltrane::testing::forEveryVectorTarget([](const char*) {
        struct Case {
            const char* name;
            std::int64_t sourceWidth, sourceHeight, width, height;
        };
        // The cases aim at awkward meetings of bands, blocks and filter windows. Going from 900
        // rows to 70 takes about 12.9 source rows per output row, so five lobes on either side
        // span some 129 source rows. The case of 64 rows keeps its height and only narrows.
        for (const Case& size : {Case{"shrink", 211, 397, 53, 131}, Case{"enlarge", 17, 40, 41, 150},
                                 Case{"bands shorter than the filter", 60, 900, 60, 70},
                                 Case{"halving, windows on block boundaries", 31, 256, 15, 128},
                                 Case{"one block of rows, narrowed", 33, 64, 20, 64}, Case{"a few rows", 9, 3, 4, 2}}) {
            for (Precision precision : {Precision::float32, Precision::float16}) {
                SCOPED_TRACE(std::string(size.name) + (precision == Precision::float16 ? " half" : " float"));
                const Buffer source = Buffer::of(randomPicture(size.sourceWidth, size.sourceHeight, 5), precision);
                // The yardstick is made without any split into bands. It has to be set anew for
                // each case, because the loop below leaves another limit behind.
                rowBands::setWorkerLimit(1);
                Buffer onePass(size.width, size.height, precision);
                lanczosResampler::resample(source.source(), onePass.destination(), Lobes::five, precision);
                // One worker is included again because the row callbacks have not been tried
                // without bands yet. The limit is a request: workerLimit() may report less than
                // was asked for, as the polling test allows for, so 8 need not mean eight bands on
                // a small machine.
                for (int workers : {1, 2, 3, 8}) {
                    rowBands::setWorkerLimit(workers);
                    Buffer banded(size.width, size.height, precision);
                    lanczosResampler::resample(source.source(), banded.destination(), Lobes::five, precision);
                    EXPECT_EQ(banded.bytes, onePass.bytes) << workers << " workers";

                    Buffer byRows(size.width, size.height, precision);
                    // Delivers a source row without its padding. The callback only reads the
                    // source buffer and writes to the row it is given, so several bands may call
                    // it at the same time without a lock.
                    const lanczosResampler::RowSource rows{
                        size.sourceWidth, size.sourceHeight, [&](std::int64_t y, std::uint8_t* row) {
                            std::memcpy(row, source.bytes.data() + y * source.bytesPerRow,
                                        static_cast<std::size_t>(size.sourceWidth * source.pixelBytes()));
                        }};
                    lanczosResampler::resample(rows, byRows.destination(), Lobes::five, precision);
                    EXPECT_EQ(byRows.bytes, onePass.bytes) << workers << " workers, rows read one by one";

                    Buffer toRows(size.width, size.height, precision);
                    // Counts deliveries per output row. Each row has its own int, so bands that
                    // write different rows do not touch the same counter. A row delivered twice
                    // with equal contents would leave the bytes right, and only its count would
                    // show it.
                    std::vector<int> written(static_cast<std::size_t>(size.height), 0);
                    // Rows arrive tightly packed and are placed at the padded stride. Just the
                    // pixel bytes are copied, so the padding keeps its 0xEE and the complete
                    // vectors can be compared.
                    const lanczosResampler::RowSink sink{
                        size.width, size.height, [&](std::int64_t y, const std::uint8_t* row) {
                            ++written[static_cast<std::size_t>(y)];
                            std::memcpy(toRows.bytes.data() + y * toRows.bytesPerRow, row,
                                        static_cast<std::size_t>(size.width * toRows.pixelBytes()));
                        }};
                    lanczosResampler::resample(rows, sink, Lobes::five, precision);
                    EXPECT_EQ(toRows.bytes, onePass.bytes) << workers << " workers, rows read and written one by one";
                    EXPECT_TRUE(std::ranges::all_of(written, [](int n) { return n == 1; })) << "each row once";

                    // Fetched in order, a block at a time, into memory that holds only the last block.
                    const std::int64_t rowBytes = size.sourceWidth * source.pixelBytes();
                    // Holds the pixel bytes of the last fetched block alone, with no padding
                    // between its rows.
                    std::vector<std::uint8_t> held;
                    // heldFirst is the source row at the start of the held block. fetchedEnd is
                    // the row after the last one fetched, the lowest row the next fetch may begin
                    // with.
                    std::int64_t heldFirst = 0, fetchedEnd = 0;
                    bool fetchesInOrder = true;
                    // Atomic because reads may come from several bands at once. The fetch callback
                    // changes the held block and heldFirst without a lock, so the test counts on
                    // no row being read while a fetch is running.
                    std::atomic<int> readsOutsideTheBlock{0};
                    const lanczosResampler::RowSource fetched{
                        size.sourceWidth, size.sourceHeight,
                        [&](std::int64_t y, std::uint8_t* row) {
                            // The row's place inside the block. With 64 rows held from row 64 on,
                            // row 70 is at place 6, while row 63 gives −1 and row 128 gives 64,
                            // and both of those are counted as outside.
                            const std::int64_t at = y - heldFirst;
                            if (at < 0 || (at + 1) * rowBytes > static_cast<std::int64_t>(held.size())) {
                                ++readsOutsideTheBlock;
                                // Returning here keeps the copy below within the held memory. The
                                // count then fails the test after both passes instead of stopping
                                // a worker in the middle.
                                return;
                            }
                            std::memcpy(row, held.data() + at * rowBytes, static_cast<std::size_t>(rowBytes));
                        },
                        [&](std::int64_t first, std::int64_t count) {
                            // Rows may be skipped but not fetched again. After a block of rows 0
                            // to 63 a block starting at 64 or 80 is in order, and one starting at
                            // 32 is not. Once false, the flag stays false.
                            fetchesInOrder = fetchesInOrder && first >= fetchedEnd && count >= 1 &&
                                             count <= lanczosResampler::fetchedRows;
                            fetchedEnd = first + count;
                            heldFirst = first;
                            // The block shrinks or grows to the new count and all its rows are
                            // overwritten below. Anything from the block before is lost, which is
                            // how a late read of an old row gets noticed.
                            held.resize(static_cast<std::size_t>(count * rowBytes));
                            for (std::int64_t y = first; y < first + count; ++y)
                                std::memcpy(held.data() + (y - first) * rowBytes,
                                            source.bytes.data() + y * source.bytesPerRow,
                                            static_cast<std::size_t>(rowBytes));
                        }};
                    Buffer inBlocks(size.width, size.height, precision);
                    lanczosResampler::resample(fetched, inBlocks.destination(), Lobes::five, precision);
                    EXPECT_EQ(inBlocks.bytes, onePass.bytes) << workers << " workers, rows fetched in blocks";
                    // A second pass follows with the sink. It begins again at the top of the
                    // source, so fetchedEnd must go back to 0 or its first fetch would count as
                    // out of order. The toRows buffer keeps the bytes of the earlier sink pass, so
                    // the fresh counts show that this pass delivers each row.
                    std::ranges::fill(written, 0);
                    fetchedEnd = 0;
                    lanczosResampler::resample(fetched, sink, Lobes::five, precision);
                    EXPECT_EQ(toRows.bytes, onePass.bytes) << workers << " workers, rows fetched in blocks and written";
                    EXPECT_TRUE(std::ranges::all_of(written, [](int n) { return n == 1; })) << "each row once";
                    // Looked at once, after both block passes, since this flag and the counter
                    // below gather over the two.
                    EXPECT_TRUE(fetchesInOrder);
                    EXPECT_EQ(readsOutsideTheBlock, 0);
                }
                // The checks above are EXPECTs, which carry on after a failure, so this line is
                // still reached. A fatal ASSERT in the loop would leave the last limit set for
                // later tests.
                rowBands::setWorkerLimit(0);
            }
        }
    });
}

TEST(LanczosResampler, ConstantImageStaysExactlyConstant)
{
    // Weights that add up to nearly one are not enough here: the comparison allows no difference
    // at all, so a drift in the last bit fails at any size, with either filter and in either
    // precision.
    for (Lobes lobes : {Lobes::three, Lobes::five})
        for (Precision precision : {Precision::float32, Precision::float16})
            for (const SizeCase& size : sizeCases) {
                Picture flat(size.sourceWidth, size.sourceHeight);
                const float pixel[4] = {0.1234567f, 0.3f, 0.0f, 0.7654321f};
                for (std::int64_t y = 0; y < flat.height; ++y)
                    for (std::int64_t x = 0; x < flat.width; ++x)
                        for (int c = 0; c < 4; ++c)
                            flat.at(x, y, c) = pixel[c];
                // Comparing with the original floats would fail in half precision: 0.3f lies
                // between 1228/4096 and 1229/4096 and is stored as the latter, about 0.30005.
                const Picture in = Buffer::of(flat, precision).picture(); // the values as stored
                const Picture out = resampled(flat, size.width, size.height, lobes, precision);
                // The ASSERT leaves the test at the first wrong sample. The 40 × 31 case alone has
                // 4,960 samples, which would otherwise all be reported.
                for (std::int64_t y = 0; y < out.height; ++y)
                    for (std::int64_t x = 0; x < out.width; ++x)
                        for (int c = 0; c < 4; ++c)
                            ASSERT_EQ(out.at(x, y, c), in.at(0, 0, c)) << size.name << " at " << x << "," << y;
            }
}

TEST(LanczosResampler, SameSizeReproducesTheSource)
{
    // At scale one each output centre falls on a source centre, where the Lanczos kernel is 1, and
    // it is 0 at all other whole distances. Sines computed in floating point are only close to
    // zero there, so exact equality asks for more than the formula gives by itself. Float32 keeps
    // storage rounding out of it.
    const Picture in = randomPicture(23, 11, 3);
    for (Lobes lobes : {Lobes::three, Lobes::five})
        EXPECT_EQ(resampled(in, 23, 11, lobes).samples, in.samples);
}

TEST(LanczosResampler, KeepsTheMeanOfATestChart)
{
    // Bars, a soft gradient and fine checks: content at every frequency.
    Picture chart(400, 300);
    for (std::int64_t y = 0; y < 300; ++y)
        for (std::int64_t x = 0; x < 400; ++x) {
            // Bars 25 pixels wide: columns 0 to 24 hold 0.1, columns 25 to 49 hold 0.9, and so on.
            // The checks below change at every pixel, the finest pattern a picture can hold.
            const float bars = (x / 25) % 2 ? 0.9f : 0.1f;
            const float checks = ((x + y) % 2) ? 1.0f : 0.0f;
            const float ramp = static_cast<float>(y) / 299.0f;
            // The left half covers eight bars, four of each kind, and the right half is checks, so
            // both halves average 0.5. Shrinking must flatten the checks to grey without making
            // them lighter or darker.
            chart.at(x, y, 0) = x < 200 ? bars : checks;
            chart.at(x, y, 1) = ramp;
            chart.at(x, y, 2) = 0.5f * (bars + ramp);
            chart.at(x, y, 3) = 1.0f;
        }
    // The sizes shrink by about 3.7 on both axes, shrink by almost exactly 3, and enlarge by about
    // 1.33. The tolerance of 2e-3 is roughly half a level of an 8-bit picture.
    for (Lobes lobes : {Lobes::three, Lobes::five})
        for (auto [w, h] : {std::pair<std::int64_t, std::int64_t>{108, 81}, {133, 100}, {531, 397}}) {
            const Picture out = resampled(chart, w, h, lobes);
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(mean(out, c), mean(chart, c), 2e-3) << w << "x" << h << " channel " << c;
        }
}

TEST(LanczosResampler, DoesNotShiftThePicture)
{
    // A soft spot; its centre of mass, mapped back through the pixel-centre
    // correspondence, lands where it was.
    struct Spot {
        double x, y;
    };
    // One centre lies on a pixel, one has a quarter fraction and one a half, so an error that
    // cancels at whole positions still shows. Two of them lie off the middle, which would expose a
    // scale taken about the wrong point.
    for (Spot spot : {Spot{50.0, 50.0}, Spot{30.0, 70.25}, Spot{81.5, 19.0}})
        for (Lobes lobes : {Lobes::three, Lobes::five})
            for (auto [w, h] : {std::pair<std::int64_t, std::int64_t>{27, 27}, {64, 39}, {250, 173}}) {
                Picture in(101, 101);
                for (std::int64_t y = 0; y < 101; ++y)
                    for (std::int64_t x = 0; x < 101; ++x) {
                        const double d2 = (x - spot.x) * (x - spot.x) + (y - spot.y) * (y - spot.y);
                        // A Gaussian with a deviation of 5 pixels: 1 at its centre and about 0.61
                        // five pixels away. Shrunk to 27 pixels it still has a deviation of about
                        // 1.3 output pixels, enough to measure a centre from.
                        const float v = static_cast<float>(std::exp(-d2 / (2 * 5.0 * 5.0)));
                        for (int c = 0; c < 4; ++c)
                            in.at(x, y, c) = v;
                    }
                // In source pixel coordinates.
                auto centre = [](const Picture& p) {
                    // Each pixel counts by its value, at its position mapped into the 101-pixel
                    // source. For a 27-pixel result, x = 13 gives 13.5 × 101 / 27 − 0.5 = 50, the
                    // middle of the source. Without the two halves it would give 48.6, a shift of
                    // more than a pixel.
                    double mass = 0, mx = 0, my = 0;
                    for (std::int64_t y = 0; y < p.height; ++y)
                        for (std::int64_t x = 0; x < p.width; ++x) {
                            // One channel is enough, because all four were given the same value.
                            const double v = p.at(x, y, 3);
                            mass += v;
                            mx += v * ((x + 0.5) * 101.0 / p.width - 0.5);
                            my += v * ((y + 0.5) * 101.0 / p.height - 0.5);
                        }
                    return Spot{mx / mass, my / mass};
                };
                // Measured the same way and not taken from the spot itself, since the picture's
                // edge cuts off a little of the tail and moves the true centre slightly.
                const Spot before = centre(in);
                const Spot after = centre(resampled(in, w, h, lobes));
                EXPECT_NEAR(after.x, before.x, 0.02) << w << "x" << h;
                EXPECT_NEAR(after.y, before.y, 0.02) << w << "x" << h;
            }
}

TEST(LanczosResampler, PremultipliedEdgesKeepTheirColour)
{
    // Opaque orange beside fully transparent pixels (premultiplied zero):
    // every resampled pixel that can be seen is still orange once unpremultiplied.
    Picture in(64, 48);
    for (std::int64_t y = 0; y < 48; ++y)
        for (std::int64_t x = 0; x < 64; ++x) {
            // Opaque for columns 20 to 40 and rows 10 to 32. The shrink by 64 / 17 puts the left
            // edge at output column 5.3, between pixels, so partly covered pixels are certain to
            // arise.
            const bool inside = x >= 20 && x < 41 && y >= 10 && y < 33;
            const float orange[4] = {1.0f, 0.5f, 0.25f, 1.0f};
            for (int c = 0; c < 4; ++c)
                in.at(x, y, c) = inside ? orange[c] : 0.0f;
        }
    for (Lobes lobes : {Lobes::three, Lobes::five})
        for (Precision precision : {Precision::float32, Precision::float16}) {
            // All four channels get the same weights, so their ratios survive. A pixel with weight
            // 0.4 on the rectangle holds 0.4, 0.2, 0.1 and alpha 0.4, which divides back to 1, 0.5
            // and 0.25.
            const Picture out = resampled(in, 17, 13, lobes, precision);
            int visibleEdges = 0;
            for (std::int64_t y = 0; y < out.height; ++y)
                for (std::int64_t x = 0; x < out.width; ++x) {
                    const float alpha = out.at(x, y, 3);
                    // Almost transparent pixels are left out: the filter's negative lobes can
                    // bring alpha to zero or below, and dividing by so small a number would
                    // magnify rounding beyond the tolerance.
                    if (alpha < 0.02f)
                        continue;
                    if (alpha < 0.98f)
                        ++visibleEdges;
                    EXPECT_NEAR(out.at(x, y, 0) / alpha, 1.0f, 0.01f);
                    EXPECT_NEAR(out.at(x, y, 1) / alpha, 0.5f, 0.01f);
                    EXPECT_NEAR(out.at(x, y, 2) / alpha, 0.25f, 0.01f);
                }
            // Proves that partly covered pixels took part. If all the visible pixels were opaque,
            // the ratios would hold without testing the edges.
            EXPECT_GT(visibleEdges, 0);
        }
}

TEST(LanczosResampler, PollsAndRefusesBrokenBuffers)
{
    const Buffer source = Buffer::of(randomPicture(40, 300, 1), Precision::float32);
    // With 130 rows a single band polls three times, and two bands of 65 rows poll twice each, so
    // the two splits can be told apart by their counts.
    Buffer destination(10, 130, Precision::float32);
    // Every band polls before its first row and every 64 rows after it.
    struct Case {
        int workers, polls;
    };
    for (const Case c : {Case{1, 3}, Case{2, 4}}) { // rows 0, 64, 128; or 0, 64 and 65, 129
        rowBands::setWorkerLimit(c.workers);
        if (rowBands::workerLimit() != c.workers)
            continue; // a processor short
        // Atomic because each band polls on the thread that runs it.
        std::atomic<int> polls{0};
        lanczosResampler::resample(source.source(), destination.destination(), Lobes::three, Precision::float32,
                                   [&] { ++polls; });
        EXPECT_EQ(polls, c.polls) << c.workers << " workers";
    }
    rowBands::setWorkerLimit(0);

    // A type of the test's own, so the check passes only if the very exception thrown by the poll
    // callback reaches the caller, and not some error of the resampler.
    struct Stop { };
    EXPECT_THROW(lanczosResampler::resample(source.source(), destination.destination(), Lobes::five, Precision::float32,
                                            [] { throw Stop{}; }),
                 Stop);

    using veltrane::platform::PlatformError;
    // Only this copy of the view is altered. The buffer keeps its true stride for the checks that
    // follow.
    auto shortRows = destination.destination();
    // Ten float32 pixels need 160 bytes, so 159 is the largest stride that must be refused.
    shortRows.bytesPerRow = 10 * 16 - 1;
    EXPECT_THROW(lanczosResampler::resample(source.source(), shortRows, Lobes::three, Precision::float32),
                 PlatformError);
    auto empty = destination.destination();
    // An empty destination is an error and not a call that quietly does nothing.
    empty.height = 0;
    EXPECT_THROW(lanczosResampler::resample(source.source(), empty, Lobes::three, Precision::float32), PlatformError);
    auto missing = source.source();
    missing.data = nullptr;
    EXPECT_THROW(lanczosResampler::resample(missing, destination.destination(), Lobes::three, Precision::float32),
                 PlatformError);
}

TEST(LanczosResampler, TemporaryMemoryIsAWindowOfRowsNotAnImage)
{
    // Needs no pixels, only the sizes. Shrinking 3000 rows to 810 takes about 3.7 source rows per
    // output row, so a window spans roughly 22 rows with three lobes and 37 with five. The limit
    // tested below, 12,960,000 bytes, is worth 750 rows of 1080 pixels.
    const auto small = lanczosResampler::temporaryBytes(4000, 3000, 1080, 810, Lobes::three);
    const auto wide = lanczosResampler::temporaryBytes(4000, 3000, 1080, 810, Lobes::five);
    ASSERT_TRUE(small && wide);
    EXPECT_GT(*wide, *small); // five lobes read more rows
    // Well below one intermediate image (1080 × 3000 pixels of 16 bytes).
    EXPECT_LT(*wide, 1080LL * 3000 * 16 / 4);
    // Sizes that cannot be served give an empty result instead of a number: a zero, a negative,
    // and a width whose byte count would not fit in 64 bits.
    EXPECT_FALSE(lanczosResampler::temporaryBytes(0, 3000, 1080, 810, Lobes::three));
    EXPECT_FALSE(lanczosResampler::temporaryBytes(4000, 3000, 1080, -1, Lobes::three));
    EXPECT_FALSE(lanczosResampler::temporaryBytes(4000, 3000, INT64_MAX / 2, 810, Lobes::three));
}

// Opaque 8-bit pixels resampled in 8 bits give the bytes of the route through
// half floats (converted into premultiplied halves, resampled in half
// precision, converted back), on every vector target: odd widths, rows shorter
// and longer than a vector's group of pixels, three- and four-byte pixels.
TEST(LanczosResampler, EightBitPixelsGiveTheBytesOfTheHalfFloatRoute)
{
    using namespace veltrane::platform;
    const auto srgb = ColourSpace::sRGB();
    // Three bytes per pixel means no alpha at all, four means a last byte that is skipped. Both
    // count as opaque, which the 8-bit route requires.
    const auto eightBit = [&](int bytes) {
        return PixelFormat{
            8, 8 * bytes, srgb,
            BitmapInfo{bytes == 4 ? AlphaInfo::noneSkipLast : AlphaInfo::none, ByteOrder::defaultOrder, false},
            RenderingIntent::defaultIntent};
    };
    const PixelFormat halves{16, 64, srgb->extendedVariant(),
                             BitmapInfo{AlphaInfo::premultipliedLast, ByteOrder::order16Little, true},
                             RenderingIntent::defaultIntent};
    struct Case {
        const char* name;
        std::int64_t sourceWidth, sourceHeight, width, height;
    };
    const Case cases[] = {
        {"shrink by a non-integer factor", 301, 97, 83, 29},
        {"enlarge", 13, 9, 70, 41},
        {"shrink one axis, enlarge the other", 150, 7, 37, 23},
        {"a vector group and a tail", 203, 5, 131, 3},
        {"single column", 1, 9, 3, 4},
        {"to one pixel", 9, 9, 1, 1},
        {"same size", 67, 5, 67, 5},
    };
    veltrane::testing::forEveryVectorTarget([&](const char*) {
        for (const Case& size : cases)
            for (Lobes lobes : {Lobes::three, Lobes::five})
                for (int sourceBytes : {3, 4})
                    for (int destinationBytes : {3, 4}) {
                        SCOPED_TRACE(std::string(size.name) + (lobes == Lobes::three ? " lanczos3 " : " lanczos5 ") +
                                     std::to_string(sourceBytes) + " to " + std::to_string(destinationBytes) +
                                     " bytes");
                        // Every code, and a fourth byte that must not be read.
                        std::mt19937 random(11);
                        // Five spare bytes per row put the rows at uneven addresses and make a
                        // mixed-up stride visible: 301 pixels of three bytes take 903 bytes in a
                        // row of 908.
                        const std::int64_t sourceRowBytes = size.sourceWidth * sourceBytes + 5;
                        std::vector<std::uint8_t> source(static_cast<std::size_t>(sourceRowBytes * size.sourceHeight));
                        for (std::uint8_t& b : source)
                            b = static_cast<std::uint8_t>(random());
                        const auto toHalves = PixelConverter::make(eightBit(sourceBytes), halves);
                        const auto fromHalves = PixelConverter::make(halves, eightBit(destinationBytes));
                        const auto codes = toHalves->opaqueCodes();
                        ASSERT_TRUE(codes);
                        EXPECT_EQ(codes->sourceBytesPerPixel, sourceBytes);
                        // resampleEightBit() is given no converter, so the value it assigns to a
                        // code must equal the converter's. Otherwise the two routes would already
                        // start from different samples and their bytes could not agree.
                        for (int code = 0; code < 256; ++code)
                            ASSERT_EQ(codes->halves[static_cast<std::size_t>(code)],
                                      lanczosResampler::halfOfCode(static_cast<std::uint8_t>(code)));
                        // The result is the number of bytes per destination pixel, 3 or 4, and not
                        // a mere yes or no.
                        ASSERT_EQ(fromHalves->opaqueBytesFromHalves(), destinationBytes);

                        const std::int64_t rowBytes = size.width * destinationBytes + 3;
                        std::vector<std::uint8_t> expected(static_cast<std::size_t>(rowBytes * size.height), 0xEE);
                        // Copied before anything is written, so both vectors begin with the same
                        // 0xEE. Their equality then covers the three spare bytes of each row and
                        // the skipped fourth byte as well.
                        std::vector<std::uint8_t> actual = expected;
                        // The long way round: each source row is widened to eight bytes per pixel
                        // as the resampler asks for it, and the sink below packs each finished row
                        // straight into the expected bytes.
                        const lanczosResampler::RowSource rows{
                            size.sourceWidth, size.sourceHeight, [&](std::int64_t y, std::uint8_t* row) {
                                toHalves->convert(
                                    {source.data() + y * sourceRowBytes, size.sourceWidth, 1, sourceRowBytes},
                                    {row, size.sourceWidth, 1, size.sourceWidth * 8});
                            }};
                        const lanczosResampler::RowSink sink{
                            size.width, size.height, [&](std::int64_t y, const std::uint8_t* row) {
                                fromHalves->convert({row, size.width, 1, size.width * 8},
                                                    {expected.data() + y * rowBytes, size.width, 1, rowBytes});
                            }};
                        lanczosResampler::resample(rows, sink, lobes, Precision::float16);
                        // Here the row callback returns a pointer into the caller's memory and
                        // copies nothing, unlike the RowSource above, which fills a row it is
                        // handed.
                        lanczosResampler::resampleEightBit(
                            {size.sourceWidth, size.sourceHeight, sourceBytes,
                             [&](std::int64_t y) { return source.data() + y * sourceRowBytes; }},
                            {actual.data(), size.width, size.height, rowBytes, destinationBytes}, lobes);
                        EXPECT_EQ(actual, expected);

                        // Fetched in order into memory that holds only the last block.
                        std::vector<std::uint8_t> held, inBlocks(expected.size(), 0xEE);
                        std::int64_t heldFirst = 0;
                        lanczosResampler::resampleEightBit(
                            {size.sourceWidth, size.sourceHeight, sourceBytes,
                             [&](std::int64_t y) { return held.data() + (y - heldFirst) * sourceRowBytes; },
                             [&](std::int64_t first, std::int64_t count) {
                                 // The block's first row must be updated together with its bytes,
                                 // since the row callback subtracts it. The assign may also move
                                 // the memory, so a row pointer from the previous block is no
                                 // longer valid after a fetch.
                                 heldFirst = first;
                                 held.assign(source.begin() + first * sourceRowBytes,
                                             source.begin() + (first + count) * sourceRowBytes);
                             }},
                            {inBlocks.data(), size.width, size.height, rowBytes, destinationBytes}, lobes);
                        EXPECT_EQ(inBlocks, expected) << "rows fetched in blocks";
                    }
    });
}

// Only converters that do nothing but look codes up, or unpremultiply and
// round, say so.
TEST(LanczosResampler, OnlyPlainConvertersOfferTheEightBitRoute)
{
    using namespace veltrane::platform;
    const auto format = [](int bits, int pixelBits, ColourSpace::Ptr space, AlphaInfo alpha, ByteOrder order,
                           bool isFloat) {
        return PixelFormat{bits, pixelBits, std::move(space), BitmapInfo{alpha, order, isFloat},
                           RenderingIntent::defaultIntent};
    };
    const auto srgb = ColourSpace::sRGB();
    const auto halves = [&](ColourSpace::Ptr space) {
        return format(16, 64, std::move(space), AlphaInfo::premultipliedLast, ByteOrder::order16Little, true);
    };
    const auto rgb = format(8, 24, srgb, AlphaInfo::none, ByteOrder::defaultOrder, false);
    // The pair that must be accepted, in both directions. Each refusal below changes one thing
    // about it, so a refusal can be put down to that change alone: alpha to carry, Display P3 in
    // place of extended sRGB, or the skipped byte at the front.
    EXPECT_TRUE(PixelConverter::make(rgb, halves(srgb->extendedVariant()))->opaqueCodes());
    EXPECT_TRUE(PixelConverter::make(halves(srgb->extendedVariant()), rgb)->opaqueBytesFromHalves());
    // Alpha to carry, a colour change, or samples in another order.
    EXPECT_FALSE(PixelConverter::make(format(8, 32, srgb, AlphaInfo::last, ByteOrder::defaultOrder, false),
                                      halves(srgb->extendedVariant()))
                     ->opaqueCodes());
    EXPECT_FALSE(PixelConverter::make(rgb, halves(ColourSpace::displayP3()))->opaqueCodes());
    EXPECT_FALSE(PixelConverter::make(format(8, 32, srgb, AlphaInfo::noneSkipFirst, ByteOrder::defaultOrder, false),
                                      halves(srgb->extendedVariant()))
                     ->opaqueCodes());
    EXPECT_FALSE(PixelConverter::make(halves(ColourSpace::displayP3()), rgb)->opaqueBytesFromHalves());
    EXPECT_FALSE(PixelConverter::make(halves(srgb->extendedVariant()),
                                      format(8, 32, srgb, AlphaInfo::last, ByteOrder::defaultOrder, false))
                     ->opaqueBytesFromHalves());
}
