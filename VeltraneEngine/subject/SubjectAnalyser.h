#pragma once
// The engine's one contact with the vision service. One analysis asks it for a
// foreground-instance mask and for attention and objectness rectangles and
// returns what it learned as a SubjectAnalysis; it decides nothing about
// whether Background Removal may be offered.
//
// All vision work of the process runs on one worker thread, one analysis at a
// time in the order submitted. The caller's cancellation reaches the requests
// in flight through the analysis's in-flight record.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Platform/pixels/PlatformImage.h"
#include "Platform/vision/VisionBackend.h"
#include "VeltraneEngine/subject/SubjectAnalysis.h"
#include "VeltraneEngine/subject/SubjectCrop.h"

namespace veltrane {

class SubjectAnalyser {
public:
    // Texts that name the vision framework and the machine.
    static constexpr std::string_view unavailablePrefix =
        "OpenCV subject isolation is not supported on this computer (OpenCV error ";
    static constexpr std::string_view failedPrefix = "OpenCV could not isolate a subject (";
    static constexpr std::string_view maskReadPrefix = "The mask could not be read (";
    static constexpr std::string_view maskSizeMessage = "The subject mask does not match the image size.";
    static constexpr std::string_view maskFormatMessage = "The subject mask is in an unexpected format.";
    static constexpr std::string_view sheetDrawingMessage = "The review sheet could not be drawn.";
    static constexpr std::string_view sheetEncodingMessage = "The review sheet could not be encoded.";

    // The record shared between a running analysis and the canceller of its caller.
    class InFlight {
    public:
        // Sets the flag and cancels every request registered so far, in order.
        void cancel();
        bool isCancelled() const;
        void registerRequest(std::shared_ptr<platform::VisionRequest> request);
        std::size_t requestCount() const;

    private:
        mutable std::mutex lock_;
        std::vector<std::shared_ptr<platform::VisionRequest>> requests_;
        bool cancelled_ = false;
    };

    // The process's vision backend: OpenCV when it passes its self-test and
    // VELTRANE_SUBJECT_ANALYSIS is not "off", else one that reports every
    // foreground request unsupported.
    SubjectAnalyser();
    explicit SubjectAnalyser(std::shared_ptr<platform::VisionBackend> backend);

    const std::shared_ptr<platform::VisionBackend>& backend() const noexcept { return backend_; }

    // Runs the analysis on the vision worker and waits for it. The current
    // task's cancellation (Cancellation::current) cancels it. Throws only
    // EngineError: cancelled, or internalFailure for a mask that cannot be read.
    SubjectAnalysis analyse(const platform::PlatformImage& image) const;
    // The same with a record that nothing cancels.
    SubjectAnalysis analyseBlocking(const platform::PlatformImage& image) const;

    // The body, run on the vision worker; public so that it can be driven directly.
    SubjectAnalysis runAnalysis(const platform::PlatformImage& image, InFlight& inFlight) const;

    // Mask bytes as an 8-bit device-grey image without alpha, rows of width
    // bytes, over a copy of the bytes; nothing when they do not make one.
    static std::optional<platform::PlatformImage> maskImage(std::span<const std::uint8_t> bytes, std::int64_t width,
                                                            std::int64_t height);

    // width × height coverage bytes from a mask buffer (polls cancellation every 32 rows).
    static std::vector<std::uint8_t> readMask(const platform::MaskBuffer& buffer, std::int64_t width,
                                              std::int64_t height);
    // The same, taking over tight 8-bit bytes the buffer owns instead of copying them.
    static std::vector<std::uint8_t> readMask(platform::MaskBuffer&& buffer, std::int64_t width, std::int64_t height);
    // A normalised lower-left-origin box as pixels with a top-left origin, not clamped.
    static PixelRect pixelRect(const platform::NormalisedRect& normalised, std::int64_t width, std::int64_t height);

    // The photograph with the analysis drawn over it beside the cut-out subject on
    // a checkerboard, as PNG bytes.
    static std::vector<std::uint8_t> reviewSheet(const platform::PlatformImage& image, const SubjectAnalysis& analysis,
                                                 const std::optional<SubjectCrop>& crop, std::int64_t maxWidth);

private:
    void generateForegroundMask(const platform::PlatformImage& image, InFlight& inFlight,
                                SubjectAnalysis& analysis) const;
    void detectSalientRegions(const platform::PlatformImage& image, InFlight& inFlight,
                              SubjectAnalysis& analysis) const;

    std::shared_ptr<platform::VisionBackend> backend_;
};

} // namespace veltrane
