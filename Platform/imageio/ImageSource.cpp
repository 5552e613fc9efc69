/*
 * Builds an immutable description of an image stream in one pass. The leading bytes pick a type,
 * the type picks a SourceFormat, and that format's inspect fills the count, header properties and
 * gain-map flags before MetadataFindings adds dictionaries and tags. The metadata budget is asked
 * before inspect and again once inspect has located the blocks, so oversized metadata is refused
 * before it is read. Texts are repaired last, when the properties are complete.
 */
#include "Platform/imageio/ImageSource.h"

#include <algorithm>
#include <cstring>

#include "Platform/imageio/HeaderSupport.h"
#include "Platform/imageio/MetadataBudget.h"
#include "Platform/imageio/MetadataFindings.h"
#include "Platform/imageio/SourceFormat.h"
#include "Platform/system/PlatformError.h"
#include "Platform/system/TextServices.h"

namespace veltrane::platform {

using Json = nlohmann::json;
using headerReading::FormatFindings;
using headerReading::MetadataBlocks;
using headerReading::MetadataFindings;

namespace {

// Texts read from a file (a profile description in Latin-1, an EXIF string in
// any encoding) become valid UTF-8 here, once, so every report and JSON form
// above can carry them; ill-formed sequences become U+FFFD.
void makeTextsValid(Json& value)
{
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        if (!textServices::isValidUTF8(text))
            value = textServices::validUTF8(text);
    } else if (value.is_array()) {
        for (Json& element : value)
            makeTextsValid(element);
    } else if (value.is_object()) {
        // Keys of a JSON object cannot be edited in place, so one ill-formed key means rebuilding
        // the whole object. Values are repaired first, so the rebuild moves finished ones.
        bool keysValid = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            makeTextsValid(*it);
            keysValid = keysValid && textServices::isValidUTF8(it.key());
        }
        if (keysValid)
            return;
        // Two keys that differ only in their ill-formed bytes can become the same text; the one
        // later in iteration order then replaces the earlier.
        Json repaired = Json::object();
        for (auto it = value.begin(); it != value.end(); ++it)
            repaired[textServices::validUTF8(it.key())] = std::move(*it);
        value = std::move(repaired);
    }
}

std::optional<std::string> validText(std::optional<std::string> text)
{
    if (text && !textServices::isValidUTF8(*text))
        text = textServices::validUTF8(*text);
    return text;
}

} // namespace

std::optional<std::string> ImageSource::typeIdentifierOf(std::span<const std::uint8_t> data)
{
    // first() requires a count no greater than the span's size, so a 10-byte stream is sniffed on
    // its 10 bytes, not on 64.
    const std::span<const std::uint8_t> leadingBytes = data.first(std::min(data.size(), sniffLength));
    for (const SourceFormat* format : sourceFormats::all())
        if (std::optional<std::string> type = format->sniff(leadingBytes))
            return type;
    return std::nullopt;
}

// data_ is initialised through the member because the parameter has already been moved from;
// extract_ must therefore stay declared before data_.
ImageSource::ImageSource(std::shared_ptr<const SourceExtract> extract, std::string type)
    : extract_(std::move(extract)), data_(extract_->bytes()), type_(std::move(type))
{
}

std::shared_ptr<const ImageSource> ImageSource::create(SharedBytes data)
{
    if (!data)
        return nullptr;
    return create(SourceExtract::whole(std::move(data)));
}

std::shared_ptr<const ImageSource> ImageSource::create(std::shared_ptr<const SourceExtract> extract)
{
    if (!extract)
        return nullptr;
    const std::span<const std::uint8_t> bytes = extract->bytes();
    auto type = typeIdentifierOf(bytes);
    if (!type)
        return nullptr;
    // bytes was taken before this move and is still used below; the source now holds the extract
    // it came from.
    auto source = std::make_shared<ImageSource>(std::move(extract), std::move(*type));
    const SourceFormat& format = *sourceFormats::of(source->type_);
    bool tooLarge = format.readsMetadata && metadataBudget::tooLarge(source->type_, bytes);
    // Returning before inspect leaves the count at 0, the properties an empty object and both
    // gain-map flags false.
    if (tooLarge && format.directoriesAreMetadata) {
        source->metadataTooLarge_ = source->metadataRefused_ = true;
        return source;
    }
    FormatFindings found = format.inspect(bytes);
    source->count_ = found.count;
    source->properties_ = std::move(found.properties);
    source->hdrGainMap_ = found.hdrGainMap;
    source->isoGainMap_ = found.isoGainMap;
    // The second check weighs the blocks inspect found, and is skipped when the first has already
    // refused.
    tooLarge = tooLarge || (format.readsMetadata && found.metadata &&
                            metadataBudget::tooLarge(source->type_, {}, found.metadata));
    if (tooLarge) {
        source->metadataTooLarge_ = source->metadataRefused_ = true;
        if (found.orientation && !format.decoderOrients)
            source->properties_[imageProperty::orientation] = *found.orientation;
    } else if (format.readsMetadata) {
        MetadataFindings metadata = MetadataFindings::read(bytes, found.metadata, &found.extendedXMP);
        // When the first reading is refused, the format may locate the blocks itself. The second
        // reading replaces the first entirely, its refused flag included.
        if (metadata.refused && format.metadataBlocks)
            if (const std::optional<MetadataBlocks> blocks = format.metadataBlocks(bytes))
                metadata = MetadataFindings::read(bytes, blocks);
        source->metadataRefused_ = metadata.refused;
        Json& p = source->properties_;
        // An EXIF orientation inside a format whose decoder turns the pixels
        // upright itself must not turn them again.
        if (!metadata.orientation && found.orientation)
            metadata.orientation = *found.orientation;
        // The metadata's own orientation wins over the header's: 6 in the metadata and 1 in the
        // headers states 6.
        if (metadata.orientation && !format.decoderOrients)
            p[imageProperty::orientation] = *metadata.orientation;
        if (metadata.hasExif)
            p[imageProperty::exifDictionary] = std::move(metadata.exif);
        if (metadata.hasGPS)
            p[imageProperty::gpsDictionary] = std::move(metadata.gps);
        if (metadata.hasIPTC)
            p[imageProperty::iptcDictionary] = std::move(metadata.iptc);
        if (metadata.hasTIFF || format.alwaysStatesTIFFDictionary)
            p[imageProperty::tiffDictionary] = std::move(metadata.tiff);
        for (const std::string& key : metadata.makerDictionaries)
            p[key] = Json::object();
        source->tags_ = std::move(metadata.tags);
        // packetTags holds indices into tags_, so nothing after this may reorder or remove tags;
        // the loop below only rewrites texts.
        if (metadata.packet && !metadata.refused)
            source->xmpPacket_ = SourcePacket{std::vector<std::uint8_t>(metadata.packet->begin(), metadata.packet->end()),
                                              std::move(metadata.packetTags)};
        source->extendedXMPTags_ = std::move(metadata.extendedTags);
        for (std::vector<MetadataTag>* list : {&source->tags_, &source->extendedXMPTags_})
            for (MetadataTag& tag : *list) {
                tag.prefix = validText(std::move(tag.prefix));
                tag.name = validText(std::move(tag.name));
            }
    }
    makeTextsValid(source->properties_);
    return source;
}

std::vector<MetadataTag> ImageSource::metadataTagsOfPacket(std::span<const std::uint8_t> packet)
{
    if (packet.empty())
        return {};
    MetadataBlocks blocks;
    blocks.xmp = metadataBudget::xmpText(packet);
    return MetadataFindings::read(packet, blocks).tags;
}

std::optional<platformDecoder::FrameDescription> ImageSource::imageAtIndex0() const
{
    if (count_ < 1 || !sourceFormats::decoderOf(type_))
        return std::nullopt;
    // Only a PlatformError becomes "no image"; other exceptions, such as a failed allocation,
    // reach the caller. The result is not cached, so each call describes the frame again.
    try {
        return platformDecoder::describeFrame0(type_, data());
    } catch (const PlatformError&) {
        return std::nullopt;
    }
}

bool ImageSource::hasAuxiliaryData(AuxiliaryDataType type) const noexcept
{
    // Every value but hdrGainMap answers for the ISO map, so a new enumerator needs its own case
    // here.
    return type == AuxiliaryDataType::hdrGainMap ? hdrGainMap_ : isoGainMap_;
}

} // namespace veltrane::platform
