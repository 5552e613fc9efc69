#pragma once
// The vision service over OpenCV (core, imgproc, objdetect with opencv-data's
// face cascades, contrib saliency; the SLICO superpixels are SlicoSuperpixels,
// which match contrib ximgproc's). It works on a copy of the image
// at most 512 pixels long: a backdrop fitted robustly to the border band decides
// whether the background is plain and its residual seeds GrabCut; otherwise
// boundary-connectivity saliency on SLIC superpixels, with spectral residual,
// seeds it. A frontal face is sure subject and the body below it probable.
// Components under 1 % of the picture are dropped; the rest are the instances.
// Soft edges come from a guided filter computed on the working copy and applied
// at full size in one pass. OpenCV's generator is seeded per analysis, so one
// image always gives one mask.

#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "Platform/vision/VisionBackend.h"

namespace veltrane::platform {

class OpenCVVisionBackend : public VisionBackend {
public:
    static constexpr std::string_view domain = "OpenCV";
    static constexpr std::int64_t cancelledCode = 1;
    static constexpr std::int64_t cannotRunCode = 19;
    // The longest side of the working copy.
    static constexpr std::int64_t workingLength = 512;

    OpenCVVisionBackend();
    ~OpenCVVisionBackend() override;

    std::string errorDomain() const override { return std::string(domain); }
    Identity identity() const override;
    std::unique_ptr<VisionRequestHandler> makeHandler(const PlatformImage& image) override;

    // Whether the backend isolates a drawn disc correctly; run once per process.
    bool passesSelfTest();

    // The process's backend: this one when it passes its self-test and the
    // environment variable VELTRANE_SUBJECT_ANALYSIS is not "off", else one
    // whose every request fails with cannotRunCode.
    static std::shared_ptr<VisionBackend> processBackend();

    // For the benchmark: the seconds of one plain cv::grabCut (five iterations)
    // on the working copy and seeds this backend would use for image; no value
    // when the image gives no seeds.
    static std::optional<double> timeGrabCutAlone(const PlatformImage& image);

    struct Analysis;

private:
    std::mutex lock_;
    // The last image analysed, so that the saliency requests reuse the work of
    // the foreground request before them.
    std::shared_ptr<const Analysis> last_;
    std::weak_ptr<const PixelBuffer> lastBuffer_;
    const std::uint8_t* lastBase_ = nullptr;
    PlatformImage::Layout lastLayout_;

    friend class OpenCVRequestHandler;
    std::shared_ptr<const Analysis> analysisOf(const PlatformImage& image, const VisionRequest& request);
};

} // namespace veltrane::platform
