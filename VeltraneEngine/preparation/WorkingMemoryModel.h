#pragma once
// The working-memory model: a pure estimator that turns a handful of sizes into the
// memory a conversion needs, phase by phase and item by item, with its peak. The
// memory budget admits conversions by this estimate before anything is decoded.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

struct WorkingMemoryEstimate {
    struct Component {
        std::string name;
        std::int64_t bytes = 0;

        friend bool operator==(const Component&, const Component&) = default;

        Json toJson() const;
        static Component fromJson(const Json& value);
    };

    struct Phase {
        std::string name;
        // Only the components with more than zero bytes, in the model's fixed order.
        std::vector<Component> components;
        std::int64_t totalBytes = 0;

        friend bool operator==(const Phase&, const Phase&) = default;

        Json toJson() const;
        static Phase fromJson(const Json& value);
    };

    // The fixed allowance for the process itself (48 MiB): its code, libraries
    // and services before a conversion starts (veltrane-bench idles at about
    // 43 MiB), so that the peak compares with the process's resident peak.
    static constexpr std::int64_t processBaseline = 50331648;

    // "decode", "prepare", "encode", "verify"; a verification-only estimate has "verify" alone.
    std::vector<Phase> phases;
    // The largest phase total plus the process baseline, never the sum of the phases.
    std::int64_t peakBytes = 0;
    std::int64_t processBaselineBytes = processBaseline;

    friend bool operator==(const WorkingMemoryEstimate&, const WorkingMemoryEstimate&) = default;

    Json toJson() const;
    static WorkingMemoryEstimate fromJson(const Json& value);
};

// Deterministic and stateless. A quantity that cannot be represented as a signed
// 64-bit count gives no estimate; the caller turns that into its own refusal.
namespace workingMemoryModel {

struct Inputs {
    // Bytes of the decoded source (plus the subject mask's when one is applied).
    std::int64_t decodedSourceBytes = 0;
    // The decoder will turn the pixels upright.
    bool normalisesOrientation = false;
    // Pixels of the crop region taken from the source.
    std::int64_t regionPixels = 0;
    // Pixels of the content after resizing.
    std::int64_t contentPixels = 0;
    // Pixels of the output canvas (content plus padding).
    std::int64_t canvasPixels = 0;
    // Bytes per pixel of the floating-point working buffer; 0 without a floating-point path.
    std::int64_t workingBytesPerPixel = 0;
    // The preparation resizes the region.
    bool resamples = false;
    // The temporary buffer the resampler asks for.
    std::int64_t resamplerTemporaryBytes = 0;
    // Bytes per pixel of the prepared reference raster.
    std::int64_t referenceBytesPerPixel = 0;
    // The chosen encoder's memory per byte of prepared reference.
    double encoderInternalsFactor = 0;
    // A fixed allowance of the chosen encoder.
    std::int64_t encoderFixedAllowanceBytes = 0;
    // A fixed allowance of the source format's decoder.
    std::int64_t decoderFixedAllowanceBytes = 0;
    // The prepared reference is a new raster rather than the decoded pixels themselves.
    bool referenceIsCopy = false;
    // Bytes per pixel of the raster that output verification decodes.
    std::int64_t verificationBytesPerPixel = 0;
    // What a quality search keeps of the reference's measurement for all its
    // candidates (the CIELAB of the sample points); 0 without a search.
    std::int64_t measurementReferenceBytes = 0;
    // The decoder's rows are read as preparation takes them: the whole decoded
    // source never exists, nor a working buffer of the region or the content.
    bool readsRows = false;
    // On that path, the bytes of one decoded source row.
    std::int64_t sourceRowBytes = 0;
    // The encoded source, which the decoder reads from memory: held while the
    // whole image is decoded, or until the rows end where they are read.
    std::int64_t encodedSourceBytes = 0;
    // What the row decoder holds at once beyond its band of rows (a whole
    // frame's coefficients, an interlaced frame's early passes); 0 when none.
    std::int64_t rowDecoderHeldBytes = 0;

    friend bool operator==(const Inputs&, const Inputs&) = default;
};

// Source rows held at once where they are read as they are prepared: the three
// 64-row blocks the region's reading holds ahead; and the decoder's own band,
// counted as one more block.
inline constexpr std::int64_t heldSourceRows = 192;
inline constexpr std::int64_t decoderBandRows = 64;

// The four phases decode, prepare, encode and verify, or no estimate. Decoding
// counts the encoded source beside what it decodes. Where the rows are read as
// they are prepared, decode and prepare count the encoded source, the rows held
// and the decoder's allowance (its band, and what it keeps of the whole frame
// besides) in place of the decoded source, its turned copy and the working buffers.
std::optional<WorkingMemoryEstimate> estimate(const Inputs& inputs);

// For outputs published without re-encoding: the single phase "verify" from the
// source's pixel count, its bits per component when known and its file size.
std::optional<WorkingMemoryEstimate> verificationOnlyEstimate(std::int64_t pixelCount,
                                                              std::optional<std::int64_t> bitsPerComponent,
                                                              std::int64_t fileBytes);

} // namespace workingMemoryModel

} // namespace veltrane
