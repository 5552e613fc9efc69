#pragma once
// The first thing the system does with every source: read its bytes once, open
// them with the platform's image source and describe what they are, without
// decoding a pixel. Only bytes that are no image, or whose size is missing or
// invalid, are refused; everything else is an inspection whose warnings and
// capability flags say what later stages may refuse.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "Platform/imageio/ImageSource.h"
#include "VeltraneEngine/requests/ImageFormat.h"
#include "VeltraneEngine/requests/ResourceLimits.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/SourceInspection.h"

namespace veltrane {

// Bytes that were opened, the very image source the inspection was taken from,
// and the inspection. The decoder keeps this so a source is read and opened once.
struct OpenedSource {
    // The whole file; null when the opening read only the parts an inspection needs.
    platform::SharedBytes data;
    std::shared_ptr<const platform::ImageSource> imageSource;
    SourceInspection inspection;
};

class ImageInspector {
public:
    explicit ImageInspector(std::shared_ptr<const CodecCapabilityProviding> capabilityProvider);

    // The whole file, read with read(2). A file larger than largestSource is
    // refused before a byte is read; the leading bytes are sniffed first, so a
    // large file that is no image is refused before the rest is read.
    static platform::SharedBytes readSource(const std::filesystem::path& url,
                                            std::int64_t largestSource = ResourceLimits::defaults().maxDecodedBytes);
    // What an inspection reads of the file: all of it when it is small, else only
    // the parts its format's readers look at, within a fixed bound. A file larger
    // than largestSource is refused before a byte is read, and one that is no
    // image by its leading bytes as readSource refuses it.
    static std::shared_ptr<const platform::SourceExtract> readForInspection(
        const std::filesystem::path& url, std::int64_t largestSource = ResourceLimits::defaults().maxDecodedBytes);
    // The refusal of a source file larger than largestSource, which no stage
    // reads: a compressed source larger than the largest decoded image the
    // limits allow holds more than pixels. Throws resourceLimitExceeded naming both sizes.
    static void checkSourceSize(std::int64_t fileSize, std::int64_t largestSource);
    // The refusal of a source whose headers and metadata are more than an inspection reads.
    static EngineError metadataTooLarge();

    OpenedSource open(platform::SharedBytes data, const std::string& fileName) const;
    // The opening of what readForInspection read; the inspection is the one of the whole file.
    OpenedSource open(std::shared_ptr<const platform::SourceExtract> extract, const std::string& fileName) const;
    // Whether an opening walks the container for descriptive names. The decoder
    // leaves the walk out for a PNG whose structure it has already found broken:
    // it refuses that source before anyone could read the names, and a broken
    // stream of millions of empty chunks would otherwise be walked for nothing.
    enum class ContainerWalk { full, skipped };
    OpenedSource open(platform::SharedBytes data, const std::string& fileName, ContainerWalk walk) const;
    OpenedSource open(std::shared_ptr<const platform::SourceExtract> extract, const std::string& fileName,
                      ContainerWalk walk) const;
    SourceInspection inspect(platform::SharedBytes data, const std::string& fileName) const;
    SourceInspection inspect(const std::filesystem::path& url) const;

    static std::set<std::string> acceptedExtensions(std::optional<ImageFormat> format, std::string_view typeIdentifier);
    static std::optional<PixelSize> pngHeaderDimensions(std::span<const std::uint8_t> bytes);
    // Sorted names of the descriptive metadata: XMP tags that are not structural,
    // "GPS", "IPTC", and the container's non-structural segments and chunks.
    static std::vector<std::string> scanDescriptiveMetadata(std::span<const std::uint8_t> bytes,
                                                            std::optional<ImageFormat> format,
                                                            const platform::ImageSource& imageSource,
                                                            ContainerWalk walk = ContainerWalk::full);

    const std::shared_ptr<const CodecCapabilityProviding>& capabilityProvider() const noexcept
    {
        return capabilityProvider_;
    }

private:
    std::shared_ptr<const CodecCapabilityProviding> capabilityProvider_;
};

// Texts of the inspector that callers and tests compare.
namespace inspectionMessage {
inline constexpr const char* permissionDenied = "Source cannot be read: permission denied.";
inline constexpr const char* doesNotExist = "Source file does not exist.";
inline constexpr const char* cannotBeRead = "Source file cannot be read.";
inline constexpr const char* empty = "Source file is empty.";
inline constexpr const char* notAnImage = "Source is not a recognised image.";
inline constexpr const char* noImage = "Source contains no image.";
inline constexpr const char* noDimensions = "Source does not declare pixel dimensions.";
inline constexpr const char* invalidDimensions = "Source declares invalid pixel dimensions.";
// Followed by the sizes in brackets, the file's as files are counted and the
// limit's as memory is: "(972 MB; the limit is 512 MB)."
inline constexpr const char* tooLargeToRead = "Source file is too large to read";
inline constexpr const char* metadataTooLarge = "Source metadata is too large to read.";
inline constexpr const char* damagedProfileAsSRGB =
    "The embedded colour profile is damaged; colours are interpreted as sRGB.";
inline constexpr const char* damagedProfile =
    "The embedded colour profile is damaged; colours are interpreted with the system default for this format.";
} // namespace inspectionMessage

} // namespace veltrane
