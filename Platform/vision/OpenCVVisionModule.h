#pragma once
// The OpenCV vision backend as a module loaded on first use. OpenCV and what it
// pulls in (TBB, BLAS, protobuf, …) take tens of milliseconds to load and
// initialise; a program links this loader instead of the backend, so it pays
// that only once it analyses a subject, never at start-up.
//
// The module is libveltrane-opencv-vision.so in <the executable's folder>/../lib/veltrane,
// else the build tree's or the installed library folder.

#include <filesystem>
#include <memory>
#include <optional>

#include "Platform/vision/VisionBackend.h"

namespace veltrane::platform::openCVVisionModule {

// The backend of OpenCVVisionBackend::processBackend, loaded and self-tested
// once per process; a backend whose every request fails with the backend's
// cannot-run code when the module cannot be loaded.
std::shared_ptr<VisionBackend> processBackend();

// OpenCVVisionBackend::timeGrabCutAlone through the module; none when the
// module cannot be loaded or the image gives no seeds.
std::optional<double> timeGrabCutAlone(const PlatformImage& image);

// A backend whose every request fails with OpenCVVisionBackend's cannot-run
// code: the module could not be loaded, or the backend is off or failed its
// self-test.
std::shared_ptr<VisionBackend> cannotRunBackend(VisionBackend::Identity identity);

// Where the module was found, none before or when it cannot be loaded.
std::optional<std::filesystem::path> loadedFrom();

} // namespace veltrane::platform::openCVVisionModule
