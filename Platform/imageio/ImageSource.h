#pragma once
// The platform's image source: what a byte stream is (its type identifier,
// sniffed from the leading bytes), how many images it holds, the properties of
// frame 0, the frame-0 image's layout and colour space (from headers, no pixels
// decoded), auxiliary gain-map data and the frame-0 metadata as XMP tags.
//
// JPEG, PNG, WebP, HEIF and TIFF are read with their libraries and our own
// header walkers; GIF and BMP are recognised, counted and sized by small walkers
// of our own and have no frame-0 image. Metadata comes from exiv2. A source is
// built once from shared bytes and is immutable afterwards: any number of
// threads may read it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform/imageio/PlatformDecoder.h"
#include "Platform/imageio/SourceExtract.h"
#include "Platform/imageio/XMPToolkit.h"

namespace veltrane::platform {

// Keys of the frame-0 property dictionary (the platform's own key texts).
namespace imageProperty {
inline constexpr const char* pixelWidth = "PixelWidth";
inline constexpr const char* pixelHeight = "PixelHeight";
inline constexpr const char* orientation = "Orientation";
inline constexpr const char* depth = "Depth";
inline constexpr const char* colourModel = "ColorModel";
inline constexpr const char* isIndexed = "IsIndexed";
inline constexpr const char* hasAlpha = "HasAlpha";
inline constexpr const char* profileName = "ProfileName";
// True when an embedded profile is present but cannot be used (see
// ColourSpace::profileIsUsable); the profile name is then not stated.
inline constexpr const char* profileDamaged = "ProfileDamaged";
inline constexpr const char* isFloat = "IsFloat";
inline constexpr const char* exifDictionary = "{Exif}";
inline constexpr const char* gpsDictionary = "{GPS}";
inline constexpr const char* iptcDictionary = "{IPTC}";
inline constexpr const char* tiffDictionary = "{TIFF}";
// Present (as an empty dictionary) when the library decodes that maker's note.
inline constexpr const char* makerAppleDictionary = "{MakerApple}";
inline constexpr const char* makerCanonDictionary = "{MakerCanon}";
inline constexpr const char* makerNikonDictionary = "{MakerNikon}";
} // namespace imageProperty

// Values of the colour-model property.
namespace colourModelName {
inline constexpr const char* rgb = "RGB";
inline constexpr const char* gray = "Gray";
inline constexpr const char* cmyk = "CMYK";
inline constexpr const char* lab = "Lab";
} // namespace colourModelName

namespace typeIdentifier {
inline constexpr const char* jpeg = "public.jpeg";
inline constexpr const char* png = "public.png";
inline constexpr const char* webp = "org.webmproject.webp";
inline constexpr const char* heic = "public.heic";
inline constexpr const char* heif = "public.heif";
inline constexpr const char* avif = "public.avif";
inline constexpr const char* tiff = "public.tiff";
inline constexpr const char* gif = "com.compuserve.gif";
inline constexpr const char* bmp = "com.microsoft.bmp";
} // namespace typeIdentifier

enum class AuxiliaryDataType {
    hdrGainMap, // a vendor gain map: HEIC auxiliary image, JPEG MPF with a gain-map image
    isoGainMap, // ISO 21496-1 gain-map metadata
};

// One top-level XMP tag; the library may not know a tag's prefix, name or
// namespace. The value, with everything below the tag, is what an
// XMPPacketBuilder copies into a new packet.
struct MetadataTag {
    std::optional<std::string> prefix;
    std::optional<std::string> name;
    std::optional<std::string> namespaceURI;
    std::shared_ptr<const XMPValue> value;

    friend bool operator==(const MetadataTag& a, const MetadataTag& b)
    {
        return a.prefix == b.prefix && a.name == b.name && a.namespaceURI == b.namespaceURI &&
               (a.value == b.value || (a.value && b.value && *a.value == *b.value));
    }
};

// Frame 0's XMP packet as the file holds it, with the indices in
// metadataTagsAtIndex0() of the tags that are all of it, each as it states it.
struct SourcePacket {
    std::vector<std::uint8_t> bytes;
    std::vector<std::size_t> tags; // ascending
};

class ImageSource {
public:
    // The leading bytes that decide a type.
    static constexpr std::size_t sniffLength = 64;

    // The type identifier of a stream that begins with these bytes, or none
    // when it is not a recognised image. Needs at most sniffLength bytes.
    static std::optional<std::string> typeIdentifierOf(std::span<const std::uint8_t> leadingBytes);

    // Null when the bytes are not a recognised image. A recognised stream whose
    // headers do not parse still gives a source, with fewer properties.
    static std::shared_ptr<const ImageSource> create(SharedBytes data);
    // The same over what an inspection read of a file: its whole bytes, or the
    // parts its readers need. Such a source describes the file and its metadata
    // as the whole bytes would; only a whole one can be decoded.
    static std::shared_ptr<const ImageSource> create(std::shared_ptr<const SourceExtract> extract);

    const std::string& typeIdentifier() const noexcept { return type_; }
    // Frames, pages or top-level images; 0 when none could be found.
    std::int64_t count() const noexcept { return count_; }
    // Keys from imageProperty; values as stated (numbers, texts, Booleans,
    // dictionaries). Orientation is kept as stated, valid or not.
    const nlohmann::json& propertiesAtIndex0() const noexcept { return properties_; }
    // Layout and colour space of the frame-0 image as the decoder will give
    // it, read from headers; none when there is no decodable frame 0.
    std::optional<platformDecoder::FrameDescription> imageAtIndex0() const;
    bool hasAuxiliaryData(AuxiliaryDataType type) const noexcept;
    // Top-level XMP tags of frame 0, EXIF and IPTC included in their XMP form.
    const std::vector<MetadataTag>& metadataTagsAtIndex0() const noexcept { return tags_; }
    // Top-level tags of a JPEG's extended XMP, the packet the main one continues in
    // extension segments; the main packet's pointer to it (xmpNote:HasExtendedXMP)
    // is in neither list. Empty for other formats.
    const std::vector<MetadataTag>& extendedXMPTagsAtIndex0() const noexcept { return extendedXMPTags_; }
    // The metadata library refused the file's metadata and nothing of ours read it
    // instead: the tags above may lack what the file holds.
    bool metadataRefused() const noexcept { return metadataRefused_; }
    // The packet, when its tags are all among metadataTagsAtIndex0() as it
    // states them: none when EXIF or IPTC values were merged into them, a tag
    // was left out, the packet continues in an extended one, or the metadata
    // library read the packet inside its reading of the file.
    const std::optional<SourcePacket>& xmpPacketAtIndex0() const noexcept { return xmpPacket_; }
    // The metadata was not read because reading it would copy far more than the
    // file holds (metadataBudget); metadataRefused() then holds too. Where the
    // image's own directories are the metadata (TIFF), nothing was read and
    // count() is 0.
    bool metadataTooLarge() const noexcept { return metadataTooLarge_; }

    // The top-level tags of a bare XMP packet, named as frame-0 tags are; none
    // when the packet does not parse.
    static std::vector<MetadataTag> metadataTagsOfPacket(std::span<const std::uint8_t> packet);

    std::span<const std::uint8_t> data() const noexcept { return data_; }

    ImageSource(std::shared_ptr<const SourceExtract> extract, std::string type);

private:
    std::shared_ptr<const SourceExtract> extract_;
    std::span<const std::uint8_t> data_;
    std::string type_;
    std::int64_t count_ = 0;
    nlohmann::json properties_ = nlohmann::json::object();
    std::vector<MetadataTag> tags_;
    std::vector<MetadataTag> extendedXMPTags_;
    std::optional<SourcePacket> xmpPacket_;
    bool hdrGainMap_ = false;
    bool isoGainMap_ = false;
    bool metadataRefused_ = false;
    bool metadataTooLarge_ = false;

    friend class ImageSourceReader;
};

} // namespace veltrane::platform
