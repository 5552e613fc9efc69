#pragma once
// The libwebp half of the WebP encoder: the coding configuration with the
// parameter texts that report it, the in-memory encoding of 8-bit RGBA pixels
// under the current task's cancellation, and the attachment of "ICCP" and
// "XMP " chunks. Nothing outside VeltraneWebP includes this header.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <webp/encode.h>

namespace veltrane::webp {

// The descriptor identifier of the WebP encoder, named in its refusals.
inline constexpr std::string_view encoderIdentifier = "libwebp";

class WebPCoder {
public:
    using Parameters = std::map<std::string, std::string>;
    // Who chose the lossless preset level: the caller, or the effort policy.
    enum class LevelChoice { explicitSetting, effortPolicy };

    // The lossless preset of a level (0 to 9) over the default preset at
    // quality 75. Refuses a level outside 0 to 9 (invalidRequest) and a
    // configuration that libwebp rejects.
    static WebPCoder lossless(std::int64_t level, LevelChoice choice, bool exact);
    // Lossy coding at quality × 100 over the default preset at quality 75; the
    // quality is not examined here (libwebp rejects what it cannot use).
    static WebPCoder lossy(double quality, std::int32_t method, bool sharpYUV, bool exact);

    // The lossless preset level the effort policy picks for an image: 6 when the
    // estimated lossless time at that level fits the budget (2 s when absent),
    // otherwise 0 (also for a budget that is not a number).
    static std::int32_t effortLevel(std::int64_t pixelCount, std::optional<double> timeBudgetSeconds);

    const WebPConfig& config() const noexcept { return config_; }
    // Every coding choice as the texts stored in the applied encoding.
    const Parameters& parameters() const noexcept { return parameters_; }

    // Encodes width × height pixels of 8-bit R, G, B, A (or R, G, B when
    // bytesPerPixel is 3), rows `stride` bytes apart; without alpha a fourth
    // byte is ignored and the picture is opaque.
    // The progress hook stops libwebp once the calling task is cancelled, which
    // ends in EngineError(cancelled); every libwebp object is released on every
    // path.
    std::vector<std::uint8_t> encode(std::span<const std::uint8_t> rgba, std::int32_t width, std::int32_t height,
                                     std::int32_t stride, std::int32_t bytesPerPixel, bool hasAlpha) const;
    // The same, handing libwebp's output to `finish` while it is still held in
    // the memory writer, so the file is copied only where finish makes it; what
    // finish throws passes unchanged, and the writer is released all the same.
    using Finish = std::function<std::vector<std::uint8_t>(std::span<const std::uint8_t>)>;
    // Called with the percentage at each of libwebp's progress reports, from
    // whichever of its threads reports, before the stop request is looked at:
    // for tests that request a stop at a chosen point of an encoding. It must
    // not throw.
    using ProgressObserver = std::function<void(int percent)>;
    std::vector<std::uint8_t> encode(std::span<const std::uint8_t> rgba, std::int32_t width, std::int32_t height,
                                     std::int32_t stride, std::int32_t bytesPerPixel, bool hasAlpha,
                                     const Finish& finish, const ProgressObserver& observeProgress = {}) const;

private:
    WebPCoder();
    void validate() const;

    WebPConfig config_;
    Parameters parameters_;
};

// A new WebP file: the image of `file` with an "ICCP" chunk holding `profile`
// and an "XMP " chunk holding `xmp`, each only when given.
std::vector<std::uint8_t> attachChunks(std::span<const std::uint8_t> file,
                                       std::optional<std::span<const std::uint8_t>> profile,
                                       std::optional<std::span<const std::uint8_t>> xmp);

} // namespace veltrane::webp
