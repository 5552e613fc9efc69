// The entry points of libveltrane-opencv-vision.so, which openCVVisionModule
// looks up by name once it has loaded the module. Built into the module
// alone, never into a program.

#include <memory>
#include <optional>

#include "Platform/vision/OpenCVVisionBackend.h"

extern "C" {

[[gnu::visibility("default")]] void veltraneOpenCVVisionProcessBackend(
    std::shared_ptr<veltrane::platform::VisionBackend>* backend)
{
    *backend = veltrane::platform::OpenCVVisionBackend::processBackend();
}

[[gnu::visibility("default")]] void veltraneOpenCVVisionTimeGrabCutAlone(const veltrane::platform::PlatformImage* image,
                                                                         std::optional<double>* seconds)
{
    *seconds = veltrane::platform::OpenCVVisionBackend::timeGrabCutAlone(*image);
}

} // extern "C"
