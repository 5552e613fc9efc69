/*
 * Exercises the WebP encoder from the outside: its factories are checked through the parameters
 * they record and the libwebp configuration they fill in, and its output is read back with
 * libwebp's own decoder and muxer. Most encoding tests start from testPattern, run encode and pass
 * the file to decode, so pixels are compared in one RGBA layout. Failures are compared as whole
 * EngineError values caught by errorOf. The cancellation tests open a Cancellation::Scope on the
 * encoding thread before calling encode, since encode takes no token itself. The last tests attach
 * profile and XMP chunks to a finished file and fetch them again with chunk.
 */
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/mux.h>

#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneWebP/WebPCoder.h"

using namespace veltrane;
using webp::WebPCoder;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A deterministic picture with texture, a transparent corner holding colour
// values, and a soft alpha ramp.
Bytes testPattern(int width, int height)
{
    // One factor is widened to size_t before the multiplication so the byte count is not computed
    // in int.
    Bytes rgba(static_cast<std::size_t>(width) * height * 4);
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The 32-bit unsigned state wraps by definition, so the same size gives the same bytes
            // on each run and platform.
            seed = seed * 1664525u + 1013904223u;
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            // Red runs from 0 at the left edge to 255 at the right; the max keeps a one-pixel-wide
            // picture from dividing by zero. Green does the same from top to bottom.
            p[0] = static_cast<std::uint8_t>((x * 255) / std::max(1, width - 1));
            p[1] = static_cast<std::uint8_t>((y * 255) / std::max(1, height - 1));
            // Five of the generator's upper bits are added to 128, so blue stays between 128 and
            // 159: enough texture to matter, but little enough for a lossy encoding to stay close.
            p[2] = static_cast<std::uint8_t>(128 + ((seed >> 24) & 0x1F));
            // Outside the transparent corner alpha falls from 255 to 192 and starts again every 64
            // columns, so only columns 0, 64, 128 and so on are fully opaque. A 67 by 45 picture
            // has a transparent corner of 16 by 11 pixels.
            p[3] = (x < width / 4 && y < height / 4) ? 0 : static_cast<std::uint8_t>(255 - (x % 64));
        }
    }
    return rgba;
}

struct Decoded {
    int width = 0;
    int height = 0;
    bool hasAlpha = false;
    Bytes rgba;
};

// Returns an empty Decoded when libwebp cannot read the header, and no pixels when decoding fails
// later, so callers notice a broken file by its sizes. The pixel buffer belongs to libwebp: it is
// copied and then given back with WebPFree.
Decoded decode(const Bytes& file)
{
    Decoded out;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(file.data(), file.size(), &features) != VP8_STATUS_OK)
        return out;
    out.hasAlpha = features.has_alpha != 0;
    std::uint8_t* pixels = WebPDecodeRGBA(file.data(), file.size(), &out.width, &out.height);
    if (pixels) {
        out.rgba.assign(pixels, pixels + static_cast<std::size_t>(out.width) * out.height * 4);
        WebPFree(pixels);
    }
    return out;
}

// The payload of one chunk of a WebP file, or nothing when it is missing.
std::optional<Bytes> chunk(const Bytes& file, const char* fourcc)
{
    const WebPData data{file.data(), file.size()};
    // The zero asks the mux not to copy the data, so it reads from the caller's file, which has to
    // stay alive until the mux is deleted.
    WebPMux* mux = WebPMuxCreate(&data, 0);
    if (!mux)
        return std::nullopt;
    WebPData payload;
    std::optional<Bytes> result;
    // The payload points at memory the mux does not hand over, so it is copied before the
    // deletion. A chunk of length zero gives an empty vector, which differs from the nullopt of an
    // absent chunk.
    if (WebPMuxGetChunk(mux, fourcc, &payload) == WEBP_MUX_OK)
        result = Bytes(payload.bytes, payload.bytes + payload.size);
    WebPMuxDelete(mux);
    return result;
}

// Hands back the EngineError that f throws so a test can compare it. When f returns normally, the
// failure is recorded without ending the test, and the placeholder returned is unlike the errors
// the tests expect. Exceptions of other types pass through.
template <typename F> EngineError errorOf(F&& f)
{
    try {
        f();
    } catch (const EngineError& error) {
        return error;
    }
    ADD_FAILURE() << "no EngineError thrown";
    return EngineError(EngineError::Category::internalFailure, "none");
}

} // namespace

TEST(WebPCoderConfiguration, LossyRecordsEverySettingAndSetsLibWebPFields)
{
    struct Case {
        double quality;
        int method;
        bool sharpYUV;
        bool exact;
        WebPCoder::Parameters expected;
        float libwebpQuality;
    };
    // Quality goes in as 0 to 1 and reaches libwebp as 0 to 100. The last case shows that only the
    // recorded text is rounded: 0.123456 is written as 12.35 while the configuration keeps
    // 12.3456.
    const std::vector<Case> cases = {
        {0.8,
         4,
         false,
         true,
         {{"method", "4"}, {"lossless", "0"}, {"quality", "80.00"}, {"use_sharp_yuv", "0"}, {"exact", "1"}},
         80.0f},
        {0.0,
         0,
         true,
         false,
         {{"method", "0"}, {"lossless", "0"}, {"quality", "0.00"}, {"use_sharp_yuv", "1"}, {"exact", "0"}},
         0.0f},
        {1.0,
         6,
         false,
         false,
         {{"method", "6"}, {"lossless", "0"}, {"quality", "100.00"}, {"use_sharp_yuv", "0"}, {"exact", "0"}},
         100.0f},
        {0.123456,
         2,
         false,
         true,
         {{"method", "2"}, {"lossless", "0"}, {"quality", "12.35"}, {"use_sharp_yuv", "0"}, {"exact", "1"}},
         12.3456f},
    };
    for (const Case& c : cases) {
        const WebPCoder coder = WebPCoder::lossy(c.quality, c.method, c.sharpYUV, c.exact);
        EXPECT_EQ(coder.parameters(), c.expected) << c.quality;
        const WebPConfig& config = coder.config();
        EXPECT_EQ(config.lossless, 0);
        EXPECT_FLOAT_EQ(config.quality, c.libwebpQuality);
        EXPECT_EQ(config.method, c.method);
        EXPECT_EQ(config.use_sharp_yuv, c.sharpYUV ? 1 : 0);
        EXPECT_EQ(config.exact, c.exact ? 1 : 0);
        // Fields the encoder does not set keep the default preset's values.
        WebPConfig preset;
        ASSERT_TRUE(WebPConfigPreset(&preset, WEBP_PRESET_DEFAULT, 75.0f));
        EXPECT_EQ(config.segments, preset.segments);
        EXPECT_EQ(config.filter_strength, preset.filter_strength);
        EXPECT_EQ(config.alpha_quality, preset.alpha_quality);
        EXPECT_EQ(config.thread_level, preset.thread_level);
    }
}

TEST(WebPCoderConfiguration, LosslessPresetLevelsAreRecordedWithThePresetsChoices)
{
    struct Case {
        std::int64_t level;
        WebPCoder::LevelChoice choice;
        bool exact;
        WebPCoder::Parameters expected;
    };
    // The level alone fixes both method and effort: 0 gives method 0 at 0, 6 gives method 4 at 75,
    // and 9 gives method 6 at 100. The choice changes only the recorded text, never the
    // configuration.
    const std::vector<Case> cases = {
        {0,
         WebPCoder::LevelChoice::explicitSetting,
         true,
         {{"lossless preset level", "0"},
          {"lossless preset chosen by", "explicit setting"},
          {"lossless", "1"},
          {"method", "0"},
          {"quality (lossless effort)", "0.0"},
          {"exact", "1"}}},
        {6,
         WebPCoder::LevelChoice::effortPolicy,
         true,
         {{"lossless preset level", "6"},
          {"lossless preset chosen by", "effort policy (ADR 0018)"},
          {"lossless", "1"},
          {"method", "4"},
          {"quality (lossless effort)", "75.0"},
          {"exact", "1"}}},
        {9,
         WebPCoder::LevelChoice::explicitSetting,
         false,
         {{"lossless preset level", "9"},
          {"lossless preset chosen by", "explicit setting"},
          {"lossless", "1"},
          {"method", "6"},
          {"quality (lossless effort)", "100.0"},
          {"exact", "0"}}},
    };
    for (const Case& c : cases) {
        const WebPCoder coder = WebPCoder::lossless(c.level, c.choice, c.exact);
        EXPECT_EQ(coder.parameters(), c.expected) << c.level;
        EXPECT_EQ(coder.config().lossless, 1);
        EXPECT_EQ(coder.config().exact, c.exact ? 1 : 0);
        WebPConfig preset;
        ASSERT_TRUE(WebPConfigPreset(&preset, WEBP_PRESET_DEFAULT, 75.0f));
        // Sharp YUV has no meaning for lossless files and is not among the recorded parameters, so
        // it has to stay at the preset's value.
        EXPECT_EQ(coder.config().use_sharp_yuv, preset.use_sharp_yuv);
    }
}

TEST(WebPCoderConfiguration, RefusesLevelsOutsideZeroToNineAndConfigurationsLibWebPRejects)
{
    // The smallest 64-bit value and 4294967296, which is 2 to the 32nd, both become 0 when cut to
    // 32 bits. They would pass as level 0 if the range were checked after narrowing.
    for (const std::int64_t level :
         {std::int64_t{-1}, std::int64_t{10}, std::numeric_limits<std::int64_t>::min(), std::int64_t{4294967296}}) {
        const EngineError error =
            errorOf([&] { WebPCoder::lossless(level, WebPCoder::LevelChoice::explicitSetting, true); });
        EXPECT_EQ(error, EngineError(EngineError::Category::invalidRequest, "The WebP lossless level must be 0 to 9.",
                                     {{"encoder", "libwebp"}}))
            << level;
    }
    // libwebp's own range checks: a method above 6 or a quality above 100.
    for (const auto& [quality, method] : {std::pair{0.5, 7}, std::pair{1.5, 4}, std::pair{0.5, -1}}) {
        // Each pair has one bad value: method 7, quality 150 after scaling, and method -1. This
        // error carries no encoder detail, unlike the one for a level out of range.
        const EngineError error = errorOf([&] { WebPCoder::lossy(quality, method, false, true); });
        EXPECT_EQ(error, EngineError(EngineError::Category::invalidRequest, "libwebp rejected the configuration."));
    }
}

TEST(WebPCoderEffortPolicy, PicksLevelSixExactlyWhileTheEstimateFitsTheBudget)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        std::int64_t pixels;
        std::optional<double> budget;
        std::int32_t level;
    };
    // The cases fit an estimate of 0.1 s plus one second for each two million pixels, compared
    // inclusively: 3,800,000 pixels take 0.1 + 1.9 = 2 s and 12,000,000 take 6.1 s. One pixel more
    // than 3,800,000 exceeds the default budget and drops to level 0. A NaN budget satisfies no
    // comparison and so also gives 0, while an infinite one admits even the largest count.
    const std::vector<Case> cases = {
        {3'800'000, std::nullopt, 6}, // 2000 × 1900: the estimate is exactly the default 2 s
        {3'800'001, std::nullopt, 0},
        {12'000'000, std::nullopt, 0},
        {0, std::nullopt, 6},
        {0, 0.1, 6}, // the estimate of nothing is 0.1 s
        {1, 0.1, 0},
        {0, 0.0999, 0},
        {12'000'000, 6.1, 6},
        {12'000'002, 6.1, 0},
        {1, nan, 0},
        {std::numeric_limits<std::int64_t>::max(), infinity, 6},
        {1, -infinity, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebPCoder::effortLevel(c.pixels, c.budget), c.level)
            << c.pixels << " pixels, budget " << (c.budget ? *c.budget : -1);
}

TEST(WebPCoderEncoding, LosslessKeepsEveryPixelAndTheHiddenColoursWhenExact)
{
    // Odd sides that are no multiple of a block size also exercise the picture's partial edge
    // blocks.
    const int width = 67, height = 45;
    const Bytes rgba = testPattern(width, height);
    for (const int level : {0, 6, 9}) {
        const Bytes file = WebPCoder::lossless(level, WebPCoder::LevelChoice::explicitSetting, true)
                               .encode(rgba, width, height, width * 4, 4, true);
        const Decoded decoded = decode(file);
        EXPECT_EQ(decoded.width, width);
        EXPECT_EQ(decoded.height, height);
        EXPECT_TRUE(decoded.hasAlpha);
        // The whole buffer is compared, so the colours stored under alpha 0 in the corner count as
        // well.
        EXPECT_EQ(decoded.rgba, rgba) << "level " << level;
    }
    // Without exact, libwebp may change what fully transparent pixels hold, never what shows.
    const Bytes loose = WebPCoder::lossless(6, WebPCoder::LevelChoice::explicitSetting, false)
                            .encode(rgba, width, height, width * 4, 4, true);
    const Decoded decoded = decode(loose);
    // The loop below indexes both buffers with the same offsets, so a failed decode has to end the
    // test here.
    ASSERT_EQ(decoded.rgba.size(), rgba.size());
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        if (rgba[i + 3] != 0)
            ASSERT_TRUE(std::equal(&rgba[i], &rgba[i + 4], &decoded.rgba[i])) << "pixel " << i / 4;
        else
            ASSERT_EQ(decoded.rgba[i + 3], 0);
    }
}

TEST(WebPCoderEncoding, OpaqueRowsOfThreeOrFourBytesGiveTheSameOpaqueFile)
{
    const int width = 40, height = 30;
    const Bytes rgba = testPattern(width, height);
    Bytes rgb;
    // Dropping each fourth byte gives the same picture in tightly packed rows of three bytes per
    // pixel.
    for (std::size_t i = 0; i < rgba.size(); i += 4)
        rgb.insert(rgb.end(), &rgba[i], &rgba[i + 3]);
    const std::vector<WebPCoder> coders = {
        WebPCoder::lossless(6, WebPCoder::LevelChoice::effortPolicy, true),
        WebPCoder::lossy(0.9, 4, false, true),
    };
    for (const WebPCoder& coder : coders) {
        // The fourth byte holds the pattern's alpha, which must be ignored.
        const Bytes fromRGBX = coder.encode(rgba, width, height, width * 4, 4, false);
        // Only the stride and pixel size differ between the two calls, so equal files show that
        // the input layout leaves no trace in the output.
        EXPECT_EQ(coder.encode(rgb, width, height, width * 3, 3, false), fromRGBX);
        const Decoded decoded = decode(fromRGBX);
        ASSERT_EQ(decoded.width, width);
        EXPECT_FALSE(decoded.hasAlpha);
        for (std::size_t i = 0; i < decoded.rgba.size(); i += 4)
            ASSERT_EQ(decoded.rgba[i + 3], 255);
        // Only lossless output can be held to the exact colours. The pattern's transparent corner
        // is included: with alpha ignored those pixels become visible and must keep their colours.
        if (coder.config().lossless) {
            for (std::size_t i = 0; i < rgba.size(); i += 4)
                ASSERT_TRUE(std::equal(&rgba[i], &rgba[i + 3], &decoded.rgba[i])) << "pixel " << i / 4;
        }
    }
}

// The file libwebp writes from a picture held as ARGB, with nothing but the
// configuration under test.
Bytes encodeFromARGB(const WebPConfig& config, const Bytes& rgba, int width, int height)
{
    WebPPicture picture;
    EXPECT_TRUE(WebPPictureInit(&picture));
    // This has to be set before the import, which otherwise converts the pixels to YUV at once.
    // Held as ARGB, they are converted inside WebPEncode, where the configuration's sharp YUV and
    // exact settings take effect.
    picture.use_argb = 1;
    picture.width = width;
    picture.height = height;
    EXPECT_TRUE(WebPPictureImportRGBA(&picture, rgba.data(), width * 4));
    WebPMemoryWriter writer;
    WebPMemoryWriterInit(&writer);
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &writer;
    // The checks here are EXPECT rather than ASSERT because a fatal assertion returns without a
    // value, which a function returning Bytes does not allow.
    EXPECT_TRUE(WebPEncode(&config, &picture));
    // The writer owns its memory, so the file is copied out before the writer is cleared.
    Bytes file(writer.mem, writer.mem + writer.size);
    WebPMemoryWriterClear(&writer);
    WebPPictureFree(&picture);
    return file;
}

TEST(WebPCoderEncoding, EveryModeWritesTheFileOfAnARGBPicture)
{
    const int width = 83, height = 61;
    const Bytes rgba = testPattern(width, height);
    const std::vector<WebPCoder> coders = {
        WebPCoder::lossy(0.8, 4, false, true),
        WebPCoder::lossy(0.8, 4, false, false),
        WebPCoder::lossy(0.35, 6, false, true),
        WebPCoder::lossy(0.8, 4, true, true),
        WebPCoder::lossless(6, WebPCoder::LevelChoice::effortPolicy, true),
        WebPCoder::lossless(1, WebPCoder::LevelChoice::explicitSetting, false),
    };
    // The reference uses the coder's own configuration, so a difference can only come from how the
    // picture is imported or written. Byte equality is stricter than equal pixels and also catches
    // a changed conversion to YUV.
    for (const WebPCoder& coder : coders)
        EXPECT_EQ(coder.encode(rgba, width, height, width * 4, 4, true),
                  encodeFromARGB(coder.config(), rgba, width, height))
            << testing::PrintToString(coder.parameters());
}

TEST(WebPCoderEncoding, LossyFollowsQualityAndStaysCloseToTheSource)
{
    const int width = 96, height = 64;
    const Bytes rgba = testPattern(width, height);
    std::size_t previousSize = 0;
    for (const double quality : {0.3, 0.8, 1.0}) {
        const Bytes file = WebPCoder::lossy(quality, 4, false, true).encode(rgba, width, height, width * 4, 4, true);
        const Decoded decoded = decode(file);
        ASSERT_EQ(decoded.rgba.size(), rgba.size());
        EXPECT_TRUE(decoded.hasAlpha);
        double error = 0;
        std::size_t visible = 0;
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            // Partly transparent pixels are left out. At 96 by 64 this keeps column 0 below the
            // transparent corner (48 pixels) and the whole of column 64 (64 pixels), 112 in all.
            if (rgba[i + 3] == 255) {
                for (int c = 0; c < 3; ++c)
                    error += std::abs(int(rgba[i + c]) - int(decoded.rgba[i + c]));
                ++visible;
            }
        }
        // The mean error per colour channel, over three channels for each counted pixel. The bound
        // is 4 levels for qualities 0.8 and 1.0 and 12 for 0.3.
        EXPECT_LT(error / (3.0 * visible), quality >= 0.8 ? 4.0 : 12.0) << quality;
        // Sizes must rise strictly with quality, which relies on the qualities being listed in
        // ascending order.
        EXPECT_GT(file.size(), previousSize) << quality;
        previousSize = file.size();
    }
}

TEST(WebPCoderCancellation, AStopRequestedBeforeOrDuringEncodingEndsAsCancelled)
{
    const EngineError cancelled(EngineError::Category::cancelled, "The operation was cancelled.");
    const int small = 16;
    const Bytes smallPicture = testPattern(small, small);
    {
        std::stop_source stop;
        // The request is made before the scope opens, so encode meets a token that is already
        // stopped.
        stop.request_stop();
        const Cancellation::Scope scope(stop.get_token());
        EXPECT_EQ(errorOf([&] {
                      WebPCoder::lossy(0.8, 4, false, true).encode(smallPicture, small, small, small * 4, 4, true);
                  }),
                  cancelled);
    }

    // A slow encoding in another task: its progress hook sees the request made
    // from this thread and libwebp abandons the work, releasing everything.
    const int side = 1800;
    const Bytes large = testPattern(side, side);
    // Slow settings on a large picture leave time for the stop to arrive while libwebp is at work.
    // An encoding that finished first would throw nothing and be reported by errorOf.
    for (const WebPCoder& coder : {WebPCoder::lossless(9, WebPCoder::LevelChoice::explicitSetting, true),
                                   WebPCoder::lossy(1.0, 6, true, true)}) {
        // Declared before the thread that writes it, so it outlives that thread even when the test
        // leaves early.
        std::optional<EngineError> outcome;
        std::jthread task([&](std::stop_token token) {
            // The scope is opened inside the task because the encoding runs on that thread. The
            // token is the one jthread passes in, which task.request_stop() stops.
            const Cancellation::Scope scope(token);
            outcome = errorOf([&] { coder.encode(large, side, side, side * 4, 4, true); });
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        task.request_stop();
        // Joining first makes the task's write to outcome complete and visible before it is read.
        task.join();
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(*outcome, cancelled);
    }
}

// A stop at each stage of an encoding of 3 MP of noise: asked before
// libwebp starts (the picture imported, the writer ready), asked at libwebp's
// first progress report past the half, and thrown by `finish` once libwebp's
// writer holds the whole file, grown many times over. Each ends cancelled with
// every libwebp object released (the address sanitizer watches that).
TEST(WebPCoderCancellation, AStopAtAnyStageReleasesEverything)
{
    const int width = 2000, height = 1500;
    Bytes noise(static_cast<std::size_t>(width) * height * 4);
    std::uint32_t state = 2463534242u;
    for (std::uint8_t& byte : noise) {
        // A xorshift generator, whose state must start nonzero because zero would only produce
        // zeros. Its noise hardly compresses, which makes the written file large.
        state ^= state << 13, state ^= state >> 17, state ^= state << 5;
        byte = static_cast<std::uint8_t>(state);
    }
    const EngineError cancelled(EngineError::Category::cancelled, "The operation was cancelled.");
    enum class Stage { beforeEncoding, halfWay, fileWritten };
    for (const WebPCoder& coder : {WebPCoder::lossy(0.8, 4, false, true),
                                   WebPCoder::lossless(0, WebPCoder::LevelChoice::explicitSetting, true)}) {
        for (const Stage stage : {Stage::beforeEncoding, Stage::halfWay, Stage::fileWritten}) {
            SCOPED_TRACE(coder.parameters().at("lossless") + " at stage " + std::to_string(static_cast<int>(stage)));
            std::stop_source stop;
            const Cancellation::Scope scope(stop.get_token());
            if (stage == Stage::beforeEncoding)
                stop.request_stop();
            std::size_t written = 0;
            // Runs once libwebp has produced the file. In the fileWritten stage the stop is
            // requested here and the check right after it throws, so the exception leaves through
            // encode while the writer still holds its memory.
            const WebPCoder::Finish finish = [&](std::span<const std::uint8_t> file) -> Bytes {
                written = file.size();
                if (stage == Stage::fileWritten)
                    stop.request_stop();
                Cancellation::check();
                return Bytes(file.begin(), file.end());
            };
            std::atomic<int> stoppedAt = -1;
            const WebPCoder::ProgressObserver observe = [&](int percent) {
                int none = -1;
                // The exchange succeeds only while stoppedAt is still -1, so just the first report
                // of 50 or more is recorded and requests the stop. A failed exchange overwrites
                // none, which is why it is set afresh in each call.
                if (stage == Stage::halfWay && percent >= 50 && stoppedAt.compare_exchange_strong(none, percent))
                    stop.request_stop();
            };
            EXPECT_EQ(errorOf([&] { coder.encode(noise, width, height, width * 4, 4, true, finish, observe); }),
                      cancelled);
            // Shows that each stop struck where it was meant to: finish saw a file only in the
            // last stage, and written stays 0 in the other two. The next check does the same for
            // the progress report.
            EXPECT_EQ(written > 100'000, stage == Stage::fileWritten) << written;
            EXPECT_EQ(stoppedAt >= 50, stage == Stage::halfWay);
        }
    }
}

TEST(WebPChunkAttachment, WritesTheProfileAndThePacketThatWereGiven)
{
    const Bytes rgba = testPattern(20, 10);
    const Bytes plain = WebPCoder::lossy(0.8, 4, false, true).encode(rgba, 20, 10, 20 * 4, 4, true);
    // The zero byte in the middle shows that the length comes from the span and not from a
    // terminator.
    const Bytes profile = {'p', 'r', 'o', 'f', 0, 1, 2, 3, 4};
    const Bytes packet = {'<', 'x', '/', '>'};
    const Bytes empty; // an empty packet still gives its (empty) chunk
    struct Case {
        std::optional<std::span<const std::uint8_t>> profile;
        std::optional<std::span<const std::uint8_t>> xmp;
    };
    // The cases hold spans over the vectors above, which must outlive them. An engaged but empty
    // span asks for an empty chunk, whereas nullopt asks for none.
    const std::vector<Case> cases = {
        {profile, packet},
        {profile, std::nullopt},
        {std::nullopt, packet},
        {std::nullopt, std::span<const std::uint8_t>(empty)},
        {profile, std::span<const std::uint8_t>(empty)},
    };
    for (const Case& c : cases) {
        const Bytes file = webp::attachChunks(plain, c.profile, c.xmp);
        // Maps a missing span to nullopt and an empty one to an empty vector, the same distinction
        // that chunk makes, so the two can be compared directly.
        const auto toBytes = [](auto span) {
            return span ? std::optional<Bytes>(Bytes(span->begin(), span->end())) : std::nullopt;
        };
        EXPECT_EQ(chunk(file, "ICCP"), toBytes(c.profile));
        // Chunk names have four characters, so the trailing space is part of the name.
        EXPECT_EQ(chunk(file, "XMP "), toBytes(c.xmp));
        const Decoded decoded = decode(file);
        EXPECT_EQ(decoded.rgba, decode(plain).rgba);
        EXPECT_TRUE(decoded.hasAlpha);
    }
}

TEST(WebPChunkAttachment, BytesThatAreNoWebPImageAreReportedAsBadData)
{
    // A RIFF header with the form type WAVE: the container is familiar but the content is not
    // WebP. The expected -2 is libwebp's WEBP_MUX_BAD_DATA.
    const Bytes notWebP = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    const Bytes profile = {1, 2, 3};
    EXPECT_EQ(errorOf([&] { webp::attachChunks(notWebP, profile, std::nullopt); }),
              EngineError(EngineError::Category::internalFailure, "libwebp could not attach the colour profile.",
                          {{"muxError", "-2"}}));
}
