#pragma once
// The platform's vision service as the subject analyser uses it, call by call:
// requests that a handler performs over one image, foreground-instance masks
// read from a mask buffer, salient rectangles normalised to the image with
// their origin at the lower left, cancellation of registered requests, and
// errors as a domain and an integer code.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Platform/pixels/PlatformImage.h"

namespace veltrane::platform {

// An error of the vision service. In the backend's own domain code 1 means the
// request was cancelled, and 16, 19, 21 and 22 mean the work is not supported here.
struct VisionError {
    std::string domain;
    std::int64_t code = 0;

    friend bool operator==(const VisionError&, const VisionError&) = default;
};

// A rectangle in fractions of the image, origin at the lower left.
struct NormalisedRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const noexcept { return x; }
    double maxY() const noexcept { return y + height; }
    friend bool operator==(const NormalisedRect&, const NormalisedRect&) = default;
};

constexpr std::uint32_t fourCharacterCode(const char (&code)[5]) noexcept
{
    return static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

// One-component coverage pixels: 8-bit ('L008', 0…255) or 32-bit float
// ('L00f', 0…1), rows bytesPerRow apart.
class MaskBuffer {
public:
    static constexpr std::uint32_t oneComponent8 = fourCharacterCode("L008");
    static constexpr std::uint32_t oneComponent32Float = fourCharacterCode("L00f");

    // Refuses (PlatformError invalidArgument) negative sizes, rows shorter than
    // width × sample size for the two known formats, and bytes shorter than
    // height × bytesPerRow, so readers may index rows without further checks.
    // Null bytes make a buffer without a base address.
    MaskBuffer(std::int64_t width, std::int64_t height, std::int64_t bytesPerRow, std::uint32_t pixelFormat,
               std::shared_ptr<const std::vector<std::uint8_t>> bytes);
    // The same checks; the buffer owns the bytes, so a reader may take them
    // over whole instead of copying a full-size mask (takeBytes).
    MaskBuffer(std::int64_t width, std::int64_t height, std::int64_t bytesPerRow, std::uint32_t pixelFormat,
               std::vector<std::uint8_t> bytes);

    std::int64_t width() const noexcept { return width_; }
    std::int64_t height() const noexcept { return height_; }
    std::int64_t bytesPerRow() const noexcept { return bytesPerRow_; }
    std::uint32_t pixelFormat() const noexcept { return pixelFormat_; }
    // Null when the buffer has no pixels.
    const std::uint8_t* baseAddress() const noexcept
    {
        return bytes_ ? bytes_->data() : owned_ ? owned_->data() : nullptr;
    }

    // The bytes themselves, when the buffer was made from a vector, no copy of
    // the buffer shares them, and they are exactly height × bytesPerRow long;
    // the buffer then has no base address. Otherwise nothing, and the buffer
    // stays as it was.
    std::optional<std::vector<std::uint8_t>> takeBytes() noexcept;

private:
    std::int64_t width_;
    std::int64_t height_;
    std::int64_t bytesPerRow_;
    std::uint32_t pixelFormat_;
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
    // Bytes made for this buffer alone (shared only by copies of the buffer).
    std::shared_ptr<std::vector<std::uint8_t>> owned_;

    void check() const;
};

// One foreground observation: the instances found and what the backend needs
// to draw their mask later.
struct InstanceMaskObservation {
    std::vector<std::int64_t> allInstances;
    std::shared_ptr<const void> backendState;
    // Of the pixels the backend was sure belong to the subject, the share
    // that all the instances together leave out; none when it cannot say.
    std::optional<double> sureSubjectLeftOut;
};

struct SaliencyObservation {
    std::optional<std::vector<NormalisedRect>> salientObjects;
};

class VisionRequest {
public:
    enum class Kind { foregroundInstanceMask, attentionSaliency, objectnessSaliency };

    explicit VisionRequest(Kind kind) noexcept : kind_(kind) { }
    VisionRequest(const VisionRequest&) = delete;
    VisionRequest& operator=(const VisionRequest&) = delete;

    Kind kind() const noexcept { return kind_; }
    // Safe from any thread; a request that is running stops at its next check
    // and its perform fails with code 1 of the backend's domain.
    void cancel() noexcept { cancelled_.store(true, std::memory_order_relaxed); }
    bool isCancelled() const noexcept { return cancelled_.load(std::memory_order_relaxed); }

    // Results a perform left: nothing until then, and nothing after a failure.
    std::optional<std::vector<InstanceMaskObservation>> instanceMaskResults;
    std::optional<std::vector<SaliencyObservation>> saliencyResults;

private:
    Kind kind_;
    std::atomic<bool> cancelled_{false};
};

struct MaskResult {
    std::optional<MaskBuffer> buffer;
    std::optional<VisionError> error;
};

// Performs requests over one image; one handler per step.
class VisionRequestHandler {
public:
    virtual ~VisionRequestHandler() = default;
    // Performs the requests in order; no value on success, else the first error.
    virtual std::optional<VisionError> perform(std::span<const std::shared_ptr<VisionRequest>> requests) = 0;
    // The mask of the given instances of an observation this handler made, at
    // the image's size: a buffer, or an error.
    virtual MaskResult generateScaledMask(const InstanceMaskObservation& observation,
                                          std::span<const std::int64_t> instances) = 0;
};

class VisionBackend {
public:
    struct Identity {
        std::string name;
        std::string version;
    };

    virtual ~VisionBackend() = default;
    // The domain of this backend's own errors.
    virtual std::string errorDomain() const = 0;
    virtual Identity identity() const = 0;
    // A handler over image; the image is kept until the handler goes.
    virtual std::unique_ptr<VisionRequestHandler> makeHandler(const PlatformImage& image) = 0;
};

} // namespace veltrane::platform
