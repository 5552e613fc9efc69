/*
 * Finds the OpenCV module's shared library on disk, opens it and forwards calls through function
 * pointers looked up by name. Nothing is opened until processBackend, timeGrabCutAlone or
 * loadedFrom first runs; all three go through module(), whose function-local static keeps the
 * outcome, success or failure, for later calls. When no library opens, processBackend falls back
 * to a backend that answers requests with an error, so its callers still get a usable pointer,
 * while the other two return nothing.
 */
#include "Platform/vision/OpenCVVisionModule.h"

#include <string>
#include <system_error>
#include <vector>

#include "Platform/system/SharedLibrary.h"
#include "Platform/vision/OpenCVVisionBackend.h"

namespace veltrane::platform::openCVVisionModule {

namespace {

namespace fs = std::filesystem;

constexpr const char* moduleName = "libveltrane-opencv-vision.so";

using ProcessBackendEntry = void (*)(std::shared_ptr<VisionBackend>*);
using TimeGrabCutEntry = void (*)(const PlatformImage*, std::optional<double>*);

// Every request fails with the backend's cannot-run code.
class CannotRunBackend : public VisionBackend {
    class Handler : public VisionRequestHandler {
    public:
        std::optional<VisionError> perform(std::span<const std::shared_ptr<VisionRequest>>) override
        {
            return VisionError{std::string(OpenCVVisionBackend::domain), OpenCVVisionBackend::cannotRunCode};
        }
        MaskResult generateScaledMask(const InstanceMaskObservation&, std::span<const std::int64_t>) override
        {
            return MaskResult{std::nullopt, VisionError{std::string(OpenCVVisionBackend::domain),
                                                        OpenCVVisionBackend::cannotRunCode}};
        }
    };

public:
    explicit CannotRunBackend(Identity identity) : identity_(std::move(identity)) { }
    std::string errorDomain() const override { return std::string(OpenCVVisionBackend::domain); }
    Identity identity() const override { return identity_; }
    std::unique_ptr<VisionRequestHandler> makeHandler(const PlatformImage&) override
    {
        return std::make_unique<Handler>();
    }

private:
    Identity identity_;
};

std::vector<fs::path> candidates()
{
    std::vector<fs::path> folders;
    std::error_code error;
    // An executable at /opt/app/bin/tool gives /opt/app/lib/veltrane. If the link cannot be read,
    // this folder is left out and the two compiled-in ones remain.
    const fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (!error)
        folders.push_back(executable.parent_path().parent_path() / "lib" / "veltrane");
    folders.emplace_back(VELTRANE_VISION_MODULE_BUILD_DIR);
    folders.emplace_back(VELTRANE_VISION_MODULE_INSTALL_DIR);
    std::vector<fs::path> paths;
    for (const fs::path& folder : folders)
        paths.push_back(folder / moduleName);
    return paths;
}

struct Module {
    std::optional<SharedLibrary> library;
    std::optional<fs::path> path;
};

// Loaded once and kept for the life of the process: its backend and the
// objects it makes stay in use until the end.
const Module& module()
{
    // C++ runs this initialiser once even when threads arrive together. A failed search is kept
    // too: the folders are not searched again in this process.
    static const Module loaded = [] {
        Module found;
        // Order decides: the first candidate that opens wins, and a file that exists but does not
        // open only passes the turn to the next.
        for (const fs::path& candidate : candidates()) {
            std::error_code error;
            if (!fs::is_regular_file(candidate, error))
                continue;
            if (auto library = SharedLibrary::open(candidate)) {
                found.library = library;
                found.path = candidate;
                break;
            }
        }
        return found;
    }();
    return loaded;
}

// Gives null when no library is open, so callers test the pointer before calling. The cast checks
// nothing: Entry must match the signature of the exported function exactly.
template <typename Entry> Entry entry(const char* name)
{
    const Module& loaded = module();
    return loaded.library ? reinterpret_cast<Entry>(loaded.library->symbol(name)) : nullptr;
}

} // namespace

std::shared_ptr<VisionBackend> processBackend()
{
    // The fallback is cached like a real backend, and it also covers a module whose entry point
    // leaves the pointer empty.
    static const std::shared_ptr<VisionBackend> backend = []() -> std::shared_ptr<VisionBackend> {
        if (const auto make = entry<ProcessBackendEntry>("veltraneOpenCVVisionProcessBackend")) {
            std::shared_ptr<VisionBackend> made;
            make(&made);
            if (made)
                return made;
        }
        return cannotRunBackend({"OpenCV (not loaded)", ""});
    }();
    return backend;
}

std::shared_ptr<VisionBackend> cannotRunBackend(VisionBackend::Identity identity)
{
    return std::make_shared<CannotRunBackend>(std::move(identity));
}

std::optional<double> timeGrabCutAlone(const PlatformImage& image)
{
    std::optional<double> seconds;
    if (const auto time = entry<TimeGrabCutEntry>("veltraneOpenCVVisionTimeGrabCutAlone"))
        time(&image, &seconds);
    return seconds;
}

std::optional<fs::path> loadedFrom() { return module().path; }

} // namespace veltrane::platform::openCVVisionModule
