/*
 * Pins the arithmetic of the memory estimate made before an image is processed. Inputs are turned
 * into phases (decode, prepare, encode, verify), each a list of named byte counts, and the peak is
 * the largest phase total plus a fixed process baseline. Each expected estimate is flattened to
 * one line of text, so a wrong component, order, total or peak shows in a single comparison. Much
 * of the table probes the 64-bit limits, where the answer must be no estimate at all instead of a
 * wrapped number. The last test covers the JSON form and what its reader refuses.
 */
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/preparation/WorkingMemoryModel.h"

using namespace veltrane;
using Inputs = workingMemoryModel::Inputs;

namespace {

// 48 MiB, repeated here as a literal so that a change of the model's own baseline fails these
// tests.
constexpr std::int64_t baseline = 50331648;
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// "phase[total]: component=bytes, … | … peak=N", or "none" for no estimate.
std::string summary(const std::optional<WorkingMemoryEstimate>& estimate)
{
    if (!estimate)
        return "none";
    std::string text;
    for (const auto& phase : estimate->phases) {
        text += phase.name + "[" + numberText::integer(phase.totalBytes) + "]:";
        // Components are written in the order stored, so reordering them in the model fails the
        // table. A phase without components leaves its name and a zero total, as in "decode[0]: |
        // ".
        for (std::size_t i = 0; i < phase.components.size(); ++i)
            text += (i ? ", " : " ") + phase.components[i].name + "=" + numberText::integer(phase.components[i].bytes);
        text += " | ";
    }
    return text + "peak=" + numberText::integer(estimate->peakBytes);
}

// Every component of every phase present and told apart by its size.
Inputs everything()
{
    Inputs in;
    in.decodedSourceBytes = 1000;
    in.normalisesOrientation = true;
    in.regionPixels = 100;
    // Differs from the canvas below, which makes the content raster a buffer of its own beside the
    // prepared reference.
    in.contentPixels = 50;
    in.canvasPixels = 60;
    in.workingBytesPerPixel = 16;
    in.resamples = true;
    in.resamplerTemporaryBytes = 300;
    in.referenceBytesPerPixel = 4;
    in.encoderInternalsFactor = 0.5;
    in.encoderFixedAllowanceBytes = 10;
    in.decoderFixedAllowanceBytes = 20;
    in.referenceIsCopy = true;
    in.verificationBytesPerPixel = 3;
    return in;
}

// No resampling, content equal to canvas, reference not a copy, no orientation change.
Inputs plain()
{
    Inputs in = everything();
    in.normalisesOrientation = false;
    in.resamples = false;
    in.contentPixels = 60;
    in.referenceIsCopy = false;
    return in;
}

// Takes the inputs by value, so a case's change cannot leak into another case.
Inputs with(Inputs in, const std::function<void(Inputs&)>& change)
{
    change(in);
    return in;
}

// Everything, with the rows read as they are prepared: one byte a source row.
Inputs streamed()
{
    Inputs in = everything();
    in.readsRows = true;
    in.normalisesOrientation = false;
    // One byte a row lets the expected figures be read as row counts: 192 source rows in the band,
    // and an allowance of 20 + 64 = 84. The 1000 decoded bytes remain in the inputs but are not
    // counted when rows are read.
    in.sourceRowBytes = 1;
    in.encodedSourceBytes = 90;
    return in;
}

} // namespace

TEST(WorkingMemoryModel, EstimateByPhaseAndComponent)
{
    struct Case {
        const char* label;
        Inputs inputs;
        std::string expected;
    };
    // Shared by the cases that keep the 60-pixel canvas and the encoder settings. The encoder
    // allowance is 240 × 0.5 + 10 = 130; the decoder allowance in the verify phase equals the
    // raster of 60 × 3 = 180.
    const std::string encodeAndVerify = "encode[610]: prepared reference=240, encoder internals (allowance)=130, "
                                        "encoded output (upper bound)=240 | "
                                        "verify[840]: prepared reference=240, encoded output (upper bound)=240, "
                                        "verification raster=180, decoder internals (allowance)=180 | ";
    // The greatest phase total for which adding the baseline still fits in a signed 64-bit
    // integer.
    const std::int64_t largestWithPeak = int64Max - baseline;
    const std::vector<Case> cases = {
        {"every component", everything(),
         "decode[2520]: decoded source=1000, orientation copy=1000, decoder internals (allowance)=520 | "
         "prepare[4660]: decoded source=1000, working buffer=1600, resampler temporary buffer=300, "
         "resampled working buffer=800, content raster=200, prepared reference=240, framework internals "
         "(allowance)=520 | " +
             encodeAndVerify + "peak=50336308"},
        {"the whole image decoded from the encoded source, which is held beside it",
         with(everything(), [](Inputs& in) { in.encodedSourceBytes = 5000; }),
         "decode[7520]: encoded source=5000, decoded source=1000, orientation copy=1000, decoder internals "
         "(allowance)=520 | "
         "prepare[4660]: decoded source=1000, working buffer=1600, resampler temporary buffer=300, "
         "resampled working buffer=800, content raster=200, prepared reference=240, framework internals "
         "(allowance)=520 | " +
             encodeAndVerify + "peak=50339168"},
        {"plain preparation", plain(),
         "decode[1520]: decoded source=1000, decoder internals (allowance)=520 | "
         "prepare[3120]: decoded source=1000, working buffer=1600, framework internals (allowance)=520 | " +
             encodeAndVerify + "peak=50334768"},
        {"decoder allowance is half the decoded bytes, rounded down",
         with(plain(),
              [](Inputs& in) {
                  // Half of 1001 is 500.5 and counts as 500, so the phase comes to 1501.
                  in.decodedSourceBytes = 1001;
                  in.decoderFixedAllowanceBytes = 0;
              }),
         "decode[1501]: decoded source=1001, decoder internals (allowance)=500 | "
         "prepare[3101]: decoded source=1001, working buffer=1600, framework internals (allowance)=500 | " +
             encodeAndVerify + "peak=50334749"},
        {"encoder allowance rounds the product up",
         with(Inputs{},
              [](Inputs& in) {
                  // The reference takes 3 bytes, half of that is 1.5, rounded up to 2, and the
                  // fixed 7 makes 9.
                  in.canvasPixels = in.contentPixels = 3;
                  in.referenceBytesPerPixel = 1;
                  in.encoderInternalsFactor = 0.5;
                  in.encoderFixedAllowanceBytes = 7;
              }),
         "decode[0]: | prepare[0]: | "
         "encode[15]: prepared reference=3, encoder internals (allowance)=9, encoded output (upper bound)=3 | "
         "verify[6]: prepared reference=3, encoded output (upper bound)=3 | peak=50331663"},
        {"encoder allowance rounds up even below one half",
         with(Inputs{},
              [](Inputs& in) {
                  // 5 × 0.25 = 1.25 becomes 2. Rounding to the nearest would give 1, which is what
                  // sets this case apart from the one before.
                  in.canvasPixels = in.contentPixels = 5;
                  in.referenceBytesPerPixel = 1;
                  in.encoderInternalsFactor = 0.25;
              }),
         "decode[0]: | prepare[0]: | "
         "encode[12]: prepared reference=5, encoder internals (allowance)=2, encoded output (upper bound)=5 | "
         "verify[10]: prepared reference=5, encoded output (upper bound)=5 | peak=50331660"},
        {"a quality search keeps its measurement reference through the encode phase and decodes candidates",
         with(Inputs{},
              [](Inputs& in) {
                  // The candidate is decoded at the verification depth, 5 × 2 = 10 bytes, and the
                  // encode phase reaches 5 + 5 + 120 + 10 = 140. That beats the verify phase's 30
                  // and so sets the peak.
                  in.canvasPixels = in.contentPixels = 5;
                  in.referenceBytesPerPixel = 1;
                  in.verificationBytesPerPixel = 2;
                  in.measurementReferenceBytes = 120;
              }),
         "decode[0]: | prepare[0]: | "
         "encode[140]: prepared reference=5, encoded output (upper bound)=5, kept measurement reference=120, "
         "decoded candidate=10 | "
         "verify[30]: prepared reference=5, encoded output (upper bound)=5, verification raster=10, "
         "decoder internals (allowance)=10 | peak=50331788"},
        {"no floating-point path drops both working buffers",
         with(everything(), [](Inputs& in) { in.workingBytesPerPixel = 0; }),
         "decode[2520]: decoded source=1000, orientation copy=1000, decoder internals (allowance)=520 | "
         "prepare[2260]: decoded source=1000, resampler temporary buffer=300, content raster=200, "
         "prepared reference=240, framework internals (allowance)=520 | " +
             encodeAndVerify + "peak=50334168"},
        {"negative decoded bytes and allowances are dropped, not refused",
         with(plain(),
              [](Inputs& in) {
                  // The allowance built on this is negative as well, -500 + 20 = -480, so the
                  // decode phase ends up empty. Negative byte counts like these are left out,
                  // while negative pixel counts or bytes per pixel, further down, give no
                  // estimate.
                  in.decodedSourceBytes = -1000;
                  in.resamples = true;
                  in.resamplerTemporaryBytes = -5;
                  // Makes the product -240, which is dropped from the encode phase in the same
                  // way.
                  in.encoderInternalsFactor = -1;
                  in.encoderFixedAllowanceBytes = 0;
              }),
         "decode[0]: | prepare[2560]: working buffer=1600, resampled working buffer=960 | "
         "encode[480]: prepared reference=240, encoded output (upper bound)=240 | "
         "verify[840]: prepared reference=240, encoded output (upper bound)=240, verification raster=180, "
         "decoder internals (allowance)=180 | peak=50334208"},
        {"every phase listed even when empty", Inputs{},
         "decode[0]: | prepare[0]: | encode[0]: | verify[0]: | peak=50331648"},
        {"an unrepresentable resampled buffer counts only when resampling",
         with(Inputs{},
              [](Inputs& in) {
                  in.regionPixels = 1;
                  // Two pixels of 2^62 bytes would need 2^63, one more than the type can hold.
                  // Without resampling that buffer is not needed, so the estimate still stands on
                  // the one-pixel region.
                  in.contentPixels = in.canvasPixels = 2;
                  in.workingBytesPerPixel = std::int64_t(1) << 62;
              }),
         "decode[0]: | prepare[4611686018427387904]: working buffer=4611686018427387904 | encode[0]: | verify[0]: | "
         "peak=4611686018477719552"},
        {"largest phase total that still leaves room for the baseline",
         with(Inputs{},
              [=](Inputs& in) {
                  in.decodedSourceBytes = largestWithPeak;
                  // Cancels the half of the decoded bytes that the allowance would add, leaving
                  // the decoded source as the whole total. The peak then lands exactly on the
                  // largest 64-bit value.
                  in.decoderFixedAllowanceBytes = -(largestWithPeak / 2);
              }),
         "decode[9223372036804444159]: decoded source=9223372036804444159 | "
         "prepare[9223372036804444159]: decoded source=9223372036804444159 | encode[0]: | verify[0]: | "
         "peak=9223372036854775807"},

        // No estimate: some quantity cannot be represented.
        {"one byte more than the largest phase total",
         with(Inputs{},
              [=](Inputs& in) {
                  // The same construction one byte higher: the phase total itself still fits, but
                  // adding the baseline does not.
                  in.decodedSourceBytes = largestWithPeak + 1;
                  in.decoderFixedAllowanceBytes = -((largestWithPeak + 1) / 2);
              }),
         "none"},
        {"negative working bytes per pixel", with(everything(), [](Inputs& in) { in.workingBytesPerPixel = -1; }),
         "none"},
        {"negative region", with(everything(), [](Inputs& in) { in.regionPixels = -1; }), "none"},
        {"negative canvas", with(plain(), [](Inputs& in) { in.canvasPixels = in.contentPixels = -60; }), "none"},
        {"working buffer overflows",
         with(plain(),
              [](Inputs& in) {
                  // The product is 2^64, which a wrapping multiplication would turn into a
                  // harmless-looking 0.
                  in.regionPixels = std::int64_t(1) << 32;
                  in.workingBytesPerPixel = std::int64_t(1) << 32;
              }),
         "none"},
        {"resampled working buffer overflows",
         with(Inputs{},
              [](Inputs& in) {
                  in.regionPixels = 1;
                  in.contentPixels = in.canvasPixels = 2;
                  // The one difference from the earlier case with the same sizes: now the
                  // two-pixel buffer is needed, and its size cannot be represented.
                  in.resamples = true;
                  in.workingBytesPerPixel = std::int64_t(1) << 62;
              }),
         "none"},
        {"content raster overflows",
         with(plain(),
              [](Inputs& in) {
                  // The canvas keeps its 60 pixels and nothing is resampled, so the content raster
                  // is the product that fails.
                  in.contentPixels = int64Max;
                  in.referenceBytesPerPixel = 2;
              }),
         "none"},
        {"prepared reference overflows",
         with(plain(),
              [](Inputs& in) {
                  // Content and canvas are equal here, which leaves the prepared reference as the
                  // quantity that fails.
                  in.canvasPixels = in.contentPixels = int64Max;
                  in.referenceBytesPerPixel = 2;
              }),
         "none"},
        {"verification raster overflows", with(plain(), [](Inputs& in) { in.verificationBytesPerPixel = int64Max; }),
         "none"},
        {"encoder factor not a number", with(plain(), [](Inputs& in) { in.encoderInternalsFactor = std::nan(""); }),
         "none"},
        {"rows read as they are prepared: no decoded source, turned copy or working buffers",
         streamed(),
         "decode[174]: encoded source=90, decoder internals (allowance)=84 | "
         "prepare[1106]: encoded source=90, source rows=192, resampler temporary buffer=300, content raster=200, "
         "prepared reference=240, decoder internals (allowance)=84 | " +
             encodeAndVerify + "peak=50332754"},
        {"a row decoder keeping much of the frame counts it besides its band",
         with(streamed(), [](Inputs& in) { in.rowDecoderHeldBytes = 500; }),
         "decode[674]: encoded source=90, decoder internals (allowance)=584 | "
         "prepare[1606]: encoded source=90, source rows=192, resampler temporary buffer=300, content raster=200, "
         "prepared reference=240, decoder internals (allowance)=584 | " +
             encodeAndVerify + "peak=50333254"},
        {"the row allowance overflows",
         with(plain(),
              [](Inputs& in) {
                  in.readsRows = true;
                  // The fixed part alone fits; adding the share for the rows is what overflows.
                  in.decoderFixedAllowanceBytes = int64Max;
                  in.sourceRowBytes = 1;
              }),
         "none"},
        {"encoder factor infinite",
         with(plain(), [](Inputs& in) { in.encoderInternalsFactor = std::numeric_limits<double>::infinity(); }),
         "none"},
        {"encoder allowance beyond 64 bits", with(plain(), [](Inputs& in) { in.encoderInternalsFactor = 1e300; }),
         "none"},
        {"encoder fixed allowance overflows the sum",
         with(plain(), [](Inputs& in) { in.encoderFixedAllowanceBytes = int64Max; }), "none"},
        {"decoder allowance overflows the sum",
         with(plain(), [](Inputs& in) { in.decoderFixedAllowanceBytes = int64Max; }), "none"},
        {"a phase total overflows",
         with(Inputs{},
              [](Inputs& in) {
                  // Source and orientation copy each fit, but together they make 2^63, so the
                  // check has to cover the additions and not just the products.
                  in.decodedSourceBytes = std::int64_t(1) << 62;
                  in.normalisesOrientation = true;
              }),
         "none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(summary(workingMemoryModel::estimate(c.inputs)), c.expected) << c.label;
}

TEST(WorkingMemoryModel, VerificationOnlyEstimate)
{
    struct Case {
        std::int64_t pixels;
        std::optional<std::int64_t> bitsPerComponent;
        std::int64_t fileBytes;
        std::string expected;
    };
    // Builds the expected line from three equal pixel amounts and the file copies. For 1000 pixels
    // at 8 bytes and a 5000-byte file, that is 3 × 8000 + 4 × 5000 = 44000.
    auto verify = [](std::int64_t pixelBytes, std::int64_t fileBytes, std::int64_t total) {
        const std::string p = numberText::integer(pixelBytes);
        return "verify[" + numberText::integer(total) + "]: decoded source and its pixel copy=" + p +
               ", decoded output and its pixel copy=" + p + ", decoder internals (allowance)=" + p +
               ", file copies (source, output, read-back, comparison)=" + numberText::integer(fileBytes) +
               " | peak=" + numberText::integer(total + baseline);
    };
    // The largest file whose copies still leave room for the baseline beside one 8-byte pixel.
    const std::int64_t largestFile = (int64Max - baseline - 48) / 4;
    // Depths up to 8 bits count 8 bytes a pixel in each amount; deeper or unknown depths count 16,
    // with 9 bits as the first on the larger side. An empty file is accepted, but zero or negative
    // pixels are not. With 2^58 pixels each amount is 2^62 and fits, and it is the sum of three
    // that overflows.
    const std::vector<Case> cases = {
        {1000, 8, 5000, verify(8000, 20000, 44000)},
        {1000, std::nullopt, 5000, verify(16000, 20000, 68000)},
        {1000, 16, 5000, verify(16000, 20000, 68000)},
        {1000, 9, 5000, verify(16000, 20000, 68000)},
        {1000, 1, 5000, verify(8000, 20000, 44000)},
        {1000, 8, 0, verify(8000, 0, 24000)},
        {1, 16, largestFile, verify(16, largestFile * 4, 48 + largestFile * 4)},

        {0, 8, 5000, "none"},
        {-1, 8, 5000, "none"},
        {1000, 8, -1, "none"},
        {int64Max / 8 + 1, 16, 0, "none"},
        {int64Max / 8, 16, 0, "none"},
        {1000, 8, int64Max / 4 + 1, "none"},
        {std::int64_t(1) << 58, 16, 0, "none"},
        {1, 16, largestFile + 1, "none"},
    };
    for (const Case& c : cases) {
        const auto estimate = workingMemoryModel::verificationOnlyEstimate(c.pixels, c.bitsPerComponent, c.fileBytes);
        EXPECT_EQ(summary(estimate), c.expected) << c.pixels << " pixels, " << c.fileBytes << " bytes";
        // A refused estimate has no value to read, so the baseline is checked just for the
        // accepted rows.
        if (estimate) {
            EXPECT_EQ(estimate->processBaselineBytes, baseline);
        }
    }
}

TEST(WorkingMemoryEstimate, JsonRoundTripsAndRefusals)
{
    const auto full = workingMemoryModel::estimate(everything());
    const auto empty = workingMemoryModel::estimate(Inputs{});
    const auto verification = workingMemoryModel::verificationOnlyEstimate(1000, 8, 0);
    // Three different shapes: all components present, phases without any component, and the single
    // verify phase.
    for (const auto* estimate : {&full, &empty, &verification}) {
        ASSERT_TRUE(estimate->has_value());
        // Passing through dumped text checks that large byte counts survive being written and
        // parsed as numbers.
        EXPECT_EQ(WorkingMemoryEstimate::fromJson(json::parse((*estimate)->toJson().dump())), **estimate);
    }
    EXPECT_EQ(empty->processBaselineBytes, baseline);

    // The baseline here is not the model's own, which shows that the reader keeps the stored
    // value. The peak is that baseline plus the 5 bytes of the one phase.
    const Json small =
        json::parse(R"({"phases":[{"name":"verify","components":[{"name":"verification raster","bytes":5}],)"
                    R"("totalBytes":5}],"peakBytes":16777221,"processBaselineBytes":16777216})");
    EXPECT_EQ(WorkingMemoryEstimate::fromJson(small).toJson(), small);
    EXPECT_EQ(WorkingMemoryEstimate::fromJson(small).phases.at(0).components.at(0),
              (WorkingMemoryEstimate::Component{"verification raster", 5}));

    // Each document has one fault at some depth: a missing key in the estimate, a phase or a
    // component, an object where the list of phases belongs, or a fraction where whole bytes are
    // required. The last shows that key names are matched with their case.
    const std::vector<std::string> refused = {
        R"({"peakBytes":1,"processBaselineBytes":1})",
        R"({"phases":[],"processBaselineBytes":1})",
        R"({"phases":[],"peakBytes":1})",
        R"({"phases":{},"peakBytes":1,"processBaselineBytes":1})",
        R"({"phases":[],"peakBytes":1.5,"processBaselineBytes":1})",
        R"({"phases":[{"name":"verify","components":[]}],"peakBytes":1,"processBaselineBytes":1})",
        R"({"phases":[{"name":"verify","totalBytes":0}],"peakBytes":1,"processBaselineBytes":1})",
        R"({"phases":[{"components":[],"totalBytes":0}],"peakBytes":1,"processBaselineBytes":1})",
        R"({"phases":[{"name":"verify","components":[{"name":"x"}],"totalBytes":0}],"peakBytes":1,"processBaselineBytes":1})",
        R"({"phases":[{"name":"verify","components":[{"name":"x","bytes":0.5}],"totalBytes":0}],"peakBytes":1,"processBaselineBytes":1})",
        R"({"Phases":[],"peakBytes":1,"processBaselineBytes":1})",
    };
    for (const std::string& document : refused)
        EXPECT_THROW(WorkingMemoryEstimate::fromJson(json::parse(document)), JsonDecodingError) << document;
}
