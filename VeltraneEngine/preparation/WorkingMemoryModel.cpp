/*
 * Estimates a conversion's memory by listing named byte counts for each phase and taking the
 * largest phase total plus a fixed process baseline as the peak. Sizes travel as optional values:
 * one that cannot be computed makes its phase absent in buildPhase, and finish then gives up the
 * whole estimate. estimate works out the sizes and picks between a whole-image and a row-reading
 * layout, which share the encode and verify phases. verificationOnlyEstimate builds its single
 * phase itself. The closing part converts the result to and from JSON through one field table per
 * struct.
 */
#include "VeltraneEngine/preparation/WorkingMemoryModel.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string_view>
#include <utility>

#include "VeltraneEngine/foundation/CheckedArithmetic.h"
#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

using Bytes = std::optional<std::int64_t>;

namespace {

// A product of two counts: no value when either is negative or the product overflows.
Bytes countProduct(std::int64_t a, std::int64_t b)
{
    // Two negative factors would otherwise multiply to a plausible positive size. Zero passes:
    // with workingBytesPerPixel at 0 the working buffer comes out as 0, and buildPhase leaves it
    // out.
    if (a < 0 || b < 0)
        return std::nullopt;
    return checked::multiply(a, b);
}

// ceil(factor × bytes) + fixed: no value when the product is not a finite number that
// fits, or the sum overflows.
Bytes scaledAllowance(double factor, Bytes bytes, std::int64_t fixed)
{
    if (!bytes)
        return std::nullopt;
    // Rounds up before the fixed part is added: factor 1.5 on 101 bytes is 151.5, so 152, and with
    // a fixed 10 the result is 162.
    const double product = std::ceil(factor * static_cast<double>(*bytes));
    // The bounds are -2^63 and 2^63. The upper one is excluded because 2^63 is one more than the
    // largest int64, and casting a double outside the range is undefined. NaN compares false with
    // both bounds, so it needs the isfinite test.
    if (!std::isfinite(product) || product < -9223372036854775808.0 || product >= 9223372036854775808.0)
        return std::nullopt;
    return checked::add(static_cast<std::int64_t>(product), fixed);
}

// One candidate component. The name is only a view; buildPhase copies it into a string for the
// components it keeps.
struct Part {
    std::string_view name;
    Bytes bytes;
};

// A phase is absent when any of its components is; zero and negative components are
// dropped, and the total must fit.
std::optional<WorkingMemoryEstimate::Phase> buildPhase(std::string_view name, std::initializer_list<Part> parts)
{
    WorkingMemoryEstimate::Phase phase{std::string(name), {}, 0};
    for (const Part& part : parts) {
        if (!part.bytes)
            return std::nullopt;
        // A negative size must not be added, since it would lower the total and hide memory that
        // other components need.
        if (*part.bytes <= 0)
            continue;
        // Total and list grow together, so totalBytes stays equal to the sum of the components
        // kept.
        const Bytes total = checked::add(phase.totalBytes, *part.bytes);
        if (!total)
            return std::nullopt;
        phase.totalBytes = *total;
        phase.components.push_back({std::string(part.name), *part.bytes});
    }
    return phase;
}

// Keeps the phases in the order given. Totals of 100, 160, 120 and 90 MiB give a peak of 160 + 48
// = 208 MiB.
std::optional<WorkingMemoryEstimate> finish(std::vector<std::optional<WorkingMemoryEstimate::Phase>> built)
{
    WorkingMemoryEstimate estimate;
    std::int64_t largest = 0;
    for (auto& phase : built) {
        if (!phase)
            return std::nullopt;
        largest = std::max(largest, phase->totalBytes);
        estimate.phases.push_back(std::move(*phase));
    }
    const Bytes peak = checked::add(largest, WorkingMemoryEstimate::processBaseline);
    if (!peak)
        return std::nullopt;
    estimate.peakBytes = *peak;
    estimate.processBaselineBytes = WorkingMemoryEstimate::processBaseline;
    return estimate;
}

// Names used in more than one phase are shared constants, so that the same item reads the same
// wherever it is listed.
constexpr std::string_view decodedSource = "decoded source";
constexpr std::string_view preparedReference = "prepared reference";
constexpr std::string_view encodedOutput = "encoded output (upper bound)";
constexpr std::string_view decoderInternals = "decoder internals (allowance)";

constexpr std::string_view encodedSource = "encoded source";

// A quality search also decodes each candidate to measure it.
std::optional<WorkingMemoryEstimate::Phase> encodePhase(const workingMemoryModel::Inputs& in, Bytes p, Bytes e,
                                                        Bytes r)
{
    // r is passed on only for a search, but an r that overflowed still voids the estimate, because
    // verifyPhase counts it every time.
    const bool searches = in.measurementReferenceBytes > 0;
    return buildPhase("encode", {
                                    {preparedReference, p},
                                    {"encoder internals (allowance)", e},
                                    {encodedOutput, p},
                                    {"kept measurement reference", in.measurementReferenceBytes},
                                    {"decoded candidate", searches ? r : Bytes(0)},
                                });
}

// The decoder's internals are taken to be as large as the raster it produces. With p at 12 MB and
// r at 16 MB the phase totals 12 + 12 + 16 + 16 = 56 MB.
std::optional<WorkingMemoryEstimate::Phase> verifyPhase(Bytes p, Bytes r)
{
    return buildPhase("verify", {
                                    {preparedReference, p},
                                    {encodedOutput, p},
                                    {"verification raster", r},
                                    {decoderInternals, r},
                                });
}

} // namespace

std::optional<WorkingMemoryEstimate> workingMemoryModel::estimate(const Inputs& in)
{
    const std::int64_t d = in.decodedSourceBytes;
    // Half the decoded source on top of the fixed part, rounded down: 1000 fixed and 301 decoded
    // bytes give 1150.
    const Bytes a = checked::add(in.decoderFixedAllowanceBytes, d / 2);
    const Bytes w = countProduct(in.regionPixels, in.workingBytesPerPixel);
    const Bytes v = in.resamples ? countProduct(in.contentPixels, in.workingBytesPerPixel) : Bytes(0);
    // A separate content raster counts only when padding makes the canvas larger. Content of
    // 800×600 on an 800×800 canvas at 4 bytes adds 1,920,000 bytes beside the 2,560,000 of p; with
    // equal counts p alone covers it.
    const Bytes c =
        in.contentPixels != in.canvasPixels ? countProduct(in.contentPixels, in.referenceBytesPerPixel) : Bytes(0);
    const Bytes p = countProduct(in.canvasPixels, in.referenceBytesPerPixel);
    const Bytes r = countProduct(in.canvasPixels, in.verificationBytesPerPixel);
    const Bytes e = scaledAllowance(in.encoderInternalsFactor, p, in.encoderFixedAllowanceBytes);

    if (in.readsRows) {
        // Nothing is decoded before preparation reads the rows; the decoder
        // holds its own band, which the allowance covers, and what it keeps of
        // the whole frame besides.
        const Bytes rows = countProduct(in.sourceRowBytes, heldSourceRows);
        // For a row of 12,000 bytes the band is 768,000 bytes, beside 2,304,000 for the rows held.
        const Bytes band = countProduct(in.sourceRowBytes, decoderBandRows);
        // The held bytes are clamped here because they are summed before buildPhase could drop a
        // negative value, which would shrink the allowance.
        const Bytes rowAllowance = checked::add(checked::add(Bytes(in.decoderFixedAllowanceBytes), band),
                                                Bytes(std::max<std::int64_t>(in.rowDecoderHeldBytes, 0)));
        // d, a, w and v are left out, so a working buffer too large to count does not void this
        // path. The prepared reference counts whatever referenceIsCopy says, as there are no whole
        // decoded pixels for it to share.
        return finish({
            buildPhase("decode",
                       {
                           {encodedSource, in.encodedSourceBytes},
                           {decoderInternals, rowAllowance},
                       }),
            buildPhase("prepare",
                       {
                           {encodedSource, in.encodedSourceBytes},
                           {"source rows", rows},
                           {"resampler temporary buffer", in.resamples ? in.resamplerTemporaryBytes : 0},
                           {"content raster", c},
                           {preparedReference, p},
                           {decoderInternals, rowAllowance},
                       }),
            encodePhase(in, p, e, r),
            verifyPhase(p, r),
        });
    }

    // The encoded source counts only while decoding, whereas the decoded source stays through
    // prepare. A reference that is not a copy counts as 0 there, since its pixels are already in
    // d.
    return finish({
        buildPhase("decode",
                   {
                       {encodedSource, in.encodedSourceBytes},
                       {decodedSource, d},
                       {"orientation copy", in.normalisesOrientation ? d : 0},
                       {decoderInternals, a},
                   }),
        buildPhase("prepare",
                   {
                       {decodedSource, d},
                       {"working buffer", w},
                       {"resampler temporary buffer", in.resamples ? in.resamplerTemporaryBytes : 0},
                       {"resampled working buffer", v},
                       {"content raster", c},
                       {preparedReference, in.referenceIsCopy ? p : Bytes(0)},
                       {"framework internals (allowance)", a},
                   }),
        encodePhase(in, p, e, r),
        verifyPhase(p, r),
    });
}

// For 1,000,000 pixels at 8 bits and a 500,000-byte file, three items of 8,000,000 and one of
// 2,000,000 total 26,000,000, and the baseline makes the peak 76,331,648.
std::optional<WorkingMemoryEstimate> workingMemoryModel::verificationOnlyEstimate(
    std::int64_t pixelCount, std::optional<std::int64_t> bitsPerComponent, std::int64_t fileBytes)
{
    if (pixelCount <= 0 || fileBytes < 0)
        return std::nullopt;
    // The condition groups as (unknown or above 8) ? 8 : 4, so an unknown depth takes the larger
    // size.
    const std::int64_t bytesPerPixel = !bitsPerComponent || *bitsPerComponent > 8 ? 8 : 4;
    const Bytes twice = checked::multiply(checked::multiply(pixelCount, bytesPerPixel), std::int64_t(2));
    const Bytes files = checked::multiply(fileBytes, std::int64_t(4));
    if (!twice || !files)
        return std::nullopt;

    // All four are listed even when one is zero.
    const std::vector<WorkingMemoryEstimate::Component> components = {
        {"decoded source and its pixel copy", *twice},
        {"decoded output and its pixel copy", *twice},
        {std::string(decoderInternals), *twice},
        {"file copies (source, output, read-back, comparison)", *files},
    };
    Bytes total = 0;
    for (const auto& component : components)
        total = checked::add(total, Bytes(component.bytes));
    const Bytes peak = checked::add(total, Bytes(WorkingMemoryEstimate::processBaseline));
    // This test also guards the dereference of total below: the sums rely on an absent operand
    // giving an absent result.
    if (!peak)
        return std::nullopt;
    return WorkingMemoryEstimate{{{"verify", components, *total}}, *peak, WorkingMemoryEstimate::processBaseline};
}

namespace {

// The same table serves toJson and fromJson, so a key changed here changes for both writing and
// reading.
constexpr auto componentFields = json::fields(json::required("name", &WorkingMemoryEstimate::Component::name),
                                              json::required("bytes", &WorkingMemoryEstimate::Component::bytes));

} // namespace

Json WorkingMemoryEstimate::Component::toJson() const { return componentFields.write(*this); }

WorkingMemoryEstimate::Component WorkingMemoryEstimate::Component::fromJson(const Json& value)
{
    return componentFields.read(value, "WorkingMemoryEstimate.Component");
}

namespace {

// totalBytes is stored beside the components and taken from the JSON on reading, not summed again.
constexpr auto phaseFields = json::fields(json::required("name", &WorkingMemoryEstimate::Phase::name),
                                          json::required("components", &WorkingMemoryEstimate::Phase::components),
                                          json::required("totalBytes", &WorkingMemoryEstimate::Phase::totalBytes));

} // namespace

Json WorkingMemoryEstimate::Phase::toJson() const { return phaseFields.write(*this); }

WorkingMemoryEstimate::Phase WorkingMemoryEstimate::Phase::fromJson(const Json& value)
{
    return phaseFields.read(value, "WorkingMemoryEstimate.Phase");
}

namespace {

// The baseline is written out with the peak, so a reader can subtract the value that was actually
// used to get the largest phase.
constexpr auto estimateFields =
    json::fields(json::required("phases", &WorkingMemoryEstimate::phases),
                 json::required("peakBytes", &WorkingMemoryEstimate::peakBytes),
                 json::required("processBaselineBytes", &WorkingMemoryEstimate::processBaselineBytes));

} // namespace

Json WorkingMemoryEstimate::toJson() const { return estimateFields.write(*this); }

WorkingMemoryEstimate WorkingMemoryEstimate::fromJson(const Json& value)
{
    return estimateFields.read(value, "WorkingMemoryEstimate");
}

} // namespace veltrane
