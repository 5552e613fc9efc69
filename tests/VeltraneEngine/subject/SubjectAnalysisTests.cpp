/*
 * Tests the parts of subject analysis that need no backend: mask statistics and their JSON form,
 * the JSON form of the isolation outcome, and the static helpers of SubjectAnalyser that convert
 * rectangles, read mask buffers and wrap mask bytes in an image. Masks are small row-by-row byte
 * vectors, so expected values can be worked out by hand. The reading tests build a MaskBuffer with
 * a chosen stride, format and ownership and compare what readMask returns or throws.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <optional>
#include <stop_token>

#include "Platform/colour/ColourSpace.h"
#include "Platform/system/PlatformError.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/subject/SubjectAnalyser.h"
#include "VeltraneEngine/subject/SubjectAnalysis.h"

using namespace veltrane;
using platform::MaskBuffer;
using Statistics = SubjectAnalysis::MaskStatistics;

namespace {

std::vector<std::uint8_t> maskOf(std::int64_t width, std::int64_t height, std::uint8_t fill = 0)
{
    return std::vector<std::uint8_t>(static_cast<std::size_t>(width * height), fill);
}

// Lays packed values out in rows of bytesPerRow bytes, which must be at least width * 4. Padding
// keeps the filler 0xEE, so a reader that ignored the stride would pick up wrong samples.
MaskBuffer floatBuffer(std::int64_t width, std::int64_t height, std::int64_t bytesPerRow,
                       const std::vector<float>& values)
{
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(bytesPerRow * height), 0xEE);
    for (std::int64_t r = 0; r < height; ++r)
        std::memcpy(bytes->data() + r * bytesPerRow, values.data() + r * width, static_cast<std::size_t>(width * 4));
    return MaskBuffer(width, height, bytesPerRow, MaskBuffer::oneComponent32Float, std::move(bytes));
}

} // namespace

TEST(MaskStatistics, FullEmptyAndSinglePixelMasks)
{
    const Statistics full(maskOf(4, 2, 255), 4, 2);
    EXPECT_EQ(full.coverage, 1.0);
    EXPECT_EQ(full.softFraction, 0.0);
    EXPECT_EQ(full.subjectBounds, (PixelRect{0, 0, 4, 2}));
    EXPECT_TRUE(full.touchesEdge);

    const Statistics empty(maskOf(4, 2), 4, 2);
    EXPECT_EQ(empty.coverage, 0.0);
    EXPECT_FALSE(empty.subjectBounds);
    EXPECT_FALSE(empty.touchesEdge);

    auto single = maskOf(5, 3);
    single[1 * 5 + 2] = 128;
    const Statistics one(single, 5, 3);
    // Coverage weighs pixels by value instead of counting them: one pixel of 128 among 15 adds
    // 128/255 of a pixel.
    EXPECT_DOUBLE_EQ(one.coverage, 128.0 / 255.0 / 15.0);
    EXPECT_DOUBLE_EQ(one.softFraction, 1.0 / 15.0);
    EXPECT_EQ(one.subjectBounds, (PixelRect{2, 1, 1, 1}));
    EXPECT_FALSE(one.touchesEdge);

    // The bounds start at 128, so lowering the pixel by one leaves no subject, and the bounds are
    // absent instead of empty.
    single[1 * 5 + 2] = 127;
    EXPECT_FALSE(Statistics(single, 5, 3).subjectBounds);
}

TEST(MaskStatistics, SoftRangeIsTwentySixToTwoTwentyNineInclusive)
{
    // One value on either side of both limits: 26 and 229 are soft, 25 and 230 are not, which
    // gives 2 of 4. The bounds use their own threshold of 128, so they begin at column 2 with 229.
    const std::vector<std::uint8_t> values{25, 26, 229, 230};
    const Statistics statistics(values, 4, 1);
    EXPECT_DOUBLE_EQ(statistics.softFraction, 0.5);
    EXPECT_EQ(statistics.subjectBounds, (PixelRect{2, 0, 2, 1}));
    EXPECT_TRUE(statistics.touchesEdge); // reaches the right edge and the only row
}

TEST(MaskStatistics, EachEdgeIsNoticed)
{
    const struct {
        std::int64_t column, row;
        bool touches;
    } cases[] = {{0, 2, true}, {4, 2, true}, {2, 0, true}, {2, 4, true}, {2, 2, false}};
    for (const auto& c : cases) {
        auto mask = maskOf(5, 5);
        mask[static_cast<std::size_t>(c.row * 5 + c.column)] = 200;
        EXPECT_EQ(Statistics(mask, 5, 5).touchesEdge, c.touches) << c.column << "," << c.row;
    }
}

TEST(MaskStatistics, JsonLeavesAbsentBoundsOutAndReadsNullAsAbsent)
{
    Statistics statistics(maskOf(2, 2), 2, 2);
    const Json written = statistics.toJson();
    EXPECT_FALSE(written.contains("subjectBounds"));
    Json withNull = written;
    // An explicit null has to read like the missing key, so both spellings of absent bounds are
    // accepted.
    withNull["subjectBounds"] = nullptr;
    EXPECT_EQ(Statistics::fromJson(withNull), statistics);

    statistics = Statistics(maskOf(2, 2, 255), 2, 2);
    EXPECT_EQ(Statistics::fromJson(statistics.toJson()), statistics);
    Json missing = statistics.toJson();
    // Leaving a key out is allowed for the bounds but not for this one.
    missing.erase("touchesEdge");
    EXPECT_THROW(Statistics::fromJson(missing), JsonDecodingError);
}

// The constructor does the polling itself, and even a mask of 9 pixels is enough for it to notice
// the stop.
TEST(MaskStatistics, PollsCancellation)
{
    std::stop_source source;
    source.request_stop();
    const Cancellation::Scope scope(source.get_token());
    try {
        (void)Statistics(maskOf(3, 3), 3, 3);
        FAIL() << "expected cancellation";
    } catch (const EngineError& error) {
        EXPECT_EQ(error.category(), EngineError::Category::cancelled);
    }
}

// The single key names the case and its value holds the payload, which is an empty object for
// noSubject. Equality compares the payload too, not just the case.
TEST(SubjectAnalysisIsolation, OneKeyJsonForms)
{
    using Isolation = SubjectAnalysis::Isolation;
    EXPECT_EQ(Isolation::isolated(2).toJson(), Json::parse(R"({"isolated":{"instances":2}})"));
    EXPECT_EQ(Isolation::failed("x").toJson(), Json::parse(R"({"failed":"x"})"));
    EXPECT_EQ(Isolation::unavailable("y").toJson(), Json::parse(R"({"unavailable":"y"})"));
    EXPECT_EQ(Isolation::noSubject().toJson(), Json::parse(R"({"noSubject":{}})"));
    EXPECT_NE(Isolation::failed("a"), Isolation::failed("b"));
    EXPECT_NE(Isolation::isolated(1), Isolation::isolated(2));
}

TEST(SubjectAnalyserRectangles, NormalisedLowerLeftBoxesBecomeTopLeftPixels)
{
    // The top edge is measured from the other side: 80 - (0.5 + 0.25) * 80 = 20.
    EXPECT_EQ(SubjectAnalyser::pixelRect({0.25, 0.5, 0.5, 0.25}, 100, 80), (PixelRect{25, 20, 50, 20}));
    // A width of 0.1 pixel would round to 0; the result is kept at 1 or more.
    EXPECT_EQ(SubjectAnalyser::pixelRect({0.0, 0.0, 0.001, 0.001}, 100, 80).width, 1);
    // 0.125 * 100 is 12.5, which rounding to even would turn into 12.
    EXPECT_EQ(SubjectAnalyser::pixelRect({0.125, 0.0, 0.5, 0.5}, 100, 80).x, 13); // halves away from zero
    // Not clamped: a box reaching outside stays outside.
    EXPECT_EQ(SubjectAnalyser::pixelRect({-0.1, 0.9, 0.2, 0.2}, 100, 100), (PixelRect{-10, -10, 20, 20}));
}

TEST(SubjectAnalyserMaskReading, FloatValuesRoundClampAndNaNIsSubject)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // 0.5 * 255 is 127.5 and rounds up to 128; 1.2 and -0.1 are clamped to 255 and 0; NaN becomes
    // 255.
    const std::vector<float> values{0.5f, 1.2f, -0.1f, nan, 0.0f, 1.0f};
    const auto tight = SubjectAnalyser::readMask(floatBuffer(3, 2, 12, values), 3, 2);
    EXPECT_EQ(tight, (std::vector<std::uint8_t>{128, 255, 0, 255, 0, 255}));
    // Padded rows read the same samples.
    EXPECT_EQ(SubjectAnalyser::readMask(floatBuffer(3, 2, 20, values), 3, 2), tight);
}

TEST(SubjectAnalyserMaskReading, BytesSkipRowPadding)
{
    // Rows are 4 bytes long for 2 pixels, and the 99s mark padding that must not turn up in the
    // result.
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::vector<std::uint8_t>{1, 2, 99, 99, 3, 4, 99, 99});
    const MaskBuffer buffer(2, 2, 4, MaskBuffer::oneComponent8, bytes);
    EXPECT_EQ(SubjectAnalyser::readMask(buffer, 2, 2), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

// Covers when readMask may hand over the buffer's own storage: the buffer is passed as an rvalue,
// is the sole owner, has no row padding and holds exactly width * height bytes. The other cases
// each break one of these conditions and must give a copy with equal content.
TEST(SubjectAnalyserMaskReading, TightBytesTheBufferAloneOwnsAreTakenOverNotCopied)
{
    const std::vector<std::uint8_t> tight{1, 2, 3, 4};
    enum class Make { owned, ownedAndCopied, ownedPadded, ownedTooLong, shared };
    const struct {
        Make make;
        bool takenOver;
    } cases[] = {
        {Make::owned, true},         {Make::ownedAndCopied, false}, {Make::ownedPadded, false},
        {Make::ownedTooLong, false}, {Make::shared, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.make));
        std::vector<std::uint8_t> bytes = tight;
        std::int64_t bytesPerRow = 2;
        if (c.make == Make::ownedPadded) {
            bytes = {1, 2, 99, 3, 4, 99};
            bytesPerRow = 3;
        } else if (c.make == Make::ownedTooLong) {
            bytes.push_back(99);
        }
        // Taken after the push_back, which may reallocate. Moving a vector keeps its storage
        // address, so this pointer still identifies the bytes once they are inside the buffer.
        const std::uint8_t* storage = bytes.data();
        std::optional<MaskBuffer> buffer;
        if (c.make == Make::shared)
            buffer.emplace(2, 2, bytesPerRow, MaskBuffer::oneComponent8,
                           std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
        else
            buffer.emplace(2, 2, bytesPerRow, MaskBuffer::oneComponent8, std::move(bytes));
        std::optional<MaskBuffer> copy;
        // A second buffer on the same bytes ends the sole ownership, so taking them over would
        // empty the copy as well.
        if (c.make == Make::ownedAndCopied)
            copy = *buffer;

        const std::vector<std::uint8_t> read = SubjectAnalyser::readMask(std::move(*buffer), 2, 2);
        EXPECT_EQ(read, tight);
        EXPECT_EQ(read.data() == storage, c.takenOver);
        // A buffer that gave its bytes away has none left; the others are whole.
        EXPECT_EQ(buffer->baseAddress() == nullptr, c.takenOver);
        if (copy) {
            EXPECT_EQ(SubjectAnalyser::readMask(*copy, 2, 2), tight);
        }
    }
}

TEST(SubjectAnalyserMaskReading, RefusesWrongSizeMissingPixelsAndOtherFormats)
{
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(16, 0);
    // Returns the text of the EngineError thrown by readMask, checking category and context on the
    // way, or "no error" if the buffer was accepted, which matches neither expected message.
    const auto message = [](const MaskBuffer& buffer, std::int64_t width, std::int64_t height) {
        try {
            (void)SubjectAnalyser::readMask(buffer, width, height);
        } catch (const EngineError& error) {
            EXPECT_EQ(error.category(), EngineError::Category::internalFailure);
            EXPECT_TRUE(error.context().empty());
            return error.message();
        }
        return std::string("no error");
    };
    const std::string size(SubjectAnalyser::maskSizeMessage), format(SubjectAnalyser::maskFormatMessage);
    EXPECT_EQ(message(MaskBuffer(4, 4, 4, MaskBuffer::oneComponent8, bytes), 4, 3), size);
    EXPECT_EQ(message(MaskBuffer(4, 4, 4, MaskBuffer::oneComponent8, bytes), 3, 4), size);
    // A buffer without pixels has the right dimensions here, yet reports the size message.
    EXPECT_EQ(message(MaskBuffer(4, 4, 4, MaskBuffer::oneComponent8, nullptr), 4, 4), size);
    EXPECT_EQ(message(MaskBuffer(2, 2, 4, platform::fourCharacterCode("L016"), bytes), 2, 2), format);
}

// The MaskBuffer constructor refuses these itself, before readMask is involved. Four float samples
// need 16 bytes a row, so 12 is too short; 20 rows of 4 bytes need 80, more than the 64 supplied;
// 2 rows of 16 fit.
TEST(SubjectAnalyserMaskReading, BuffersWithShortRowsAreRefused)
{
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(64, 0);
    EXPECT_THROW(MaskBuffer(4, 2, 12, MaskBuffer::oneComponent32Float, bytes), platform::PlatformError);
    EXPECT_THROW(MaskBuffer(4, 2, 3, MaskBuffer::oneComponent8, bytes), platform::PlatformError);
    EXPECT_THROW(MaskBuffer(4, 20, 4, MaskBuffer::oneComponent8, bytes), platform::PlatformError);
    EXPECT_NO_THROW(MaskBuffer(4, 2, 16, MaskBuffer::oneComponent32Float, bytes));
}

TEST(SubjectAnalyserMaskImage, ShowsTheBytesAsDeviceGrey)
{
    const std::vector<std::uint8_t> bytes{0, 50, 100, 150, 200, 250};
    const auto image = SubjectAnalyser::maskImage(bytes, 3, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->bitsPerPixel(), 8);
    EXPECT_EQ(image->bytesPerRow(), 3);
    EXPECT_EQ(image->alphaInfo(), platform::AlphaInfo::none);
    EXPECT_EQ(image->colourSpace(), platform::ColourSpace::deviceGrey());
    EXPECT_EQ(std::vector<std::uint8_t>(image->bytes().begin(), image->bytes().end()), bytes);
    // Dimensions that do not suit the bytes give no image instead of an exception: 4 by 2 needs 8
    // bytes where 6 exist, and a width of 0 is refused too.
    EXPECT_FALSE(SubjectAnalyser::maskImage(bytes, 4, 2));
    EXPECT_FALSE(SubjectAnalyser::maskImage(bytes, 0, 2));
}
