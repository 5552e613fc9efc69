#pragma once
// An image made ready for the screen: frame 0 decoded by the engine's own
// decoder within the default resource limits, turned upright, and in 8-bit
// sRGB: as decoded when it is 8-bit sRGB R G B already, else converted to
// R G B X, or to premultiplied R G B A when the image has alpha. Decoding
// happens on a worker, never on the main thread; a failure of any kind is an
// EngineError the caller shows as "no image".

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/pixels/PlatformImage.h"
#include "VeltraneApplicationServices/publishing/FileIdentity.h"
#include "VeltraneEngine/foundation/PixelSize.h"

namespace veltrane::direct {

// Which file, and which version of its contents: a file replaced under the same
// name has another identity, one rewritten in place another size or time.
struct FileVersion {
    FileIdentity identity;
    std::int64_t size = 0;
    std::int64_t modifiedNanoseconds = 0;

    friend bool operator==(const FileVersion&, const FileVersion&) = default;

    static FileVersion of(const struct ::stat& status);
    // The version at path, following links; none when it cannot be examined.
    static std::optional<FileVersion> at(const std::filesystem::path& path);
};

struct DisplayImage {
    // 8 bits per component in sRGB: 24 bits per pixel without alpha (R G B),
    // or 32 with alpha noneSkipLast (R G B X) or premultipliedLast (R G B A).
    platform::PlatformImage image;

    bool hasAlpha() const noexcept { return image.bitmapInfo().hasAlpha(); }
    PixelSize pixelSize() const noexcept { return {image.width(), image.height()}; }

    // Encoded bytes held in memory (a preview's reference PNG or output).
    // Throws EngineError; checks Cancellation between stages.
    static DisplayImage decode(std::shared_ptr<const std::vector<std::uint8_t>> bytes, const std::string& name);

    // A file on disk, read here: only a regular file is read (a FIFO or device
    // is refused without waiting on it), and a file larger than the largest
    // decoded size the limits allow is refused before it is read.
    // version, when given, receives the version of the file that was read.
    static DisplayImage decodeFile(const std::filesystem::path& path, FileVersion* version = nullptr);
};

// Texts of refusals that tests compare.
namespace displayImageMessage {
inline constexpr const char* notRegularFile = "Only regular files can be shown.";
inline constexpr const char* tooLarge = "The file is larger than any image Veltrane can show.";
} // namespace displayImageMessage

} // namespace veltrane::direct
