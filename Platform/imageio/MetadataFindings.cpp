#include "Platform/imageio/MetadataFindings.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>

#include <exiv2/exiv2.hpp>

#include "Platform/imageio/EmbeddedProfile.h"
#include "Platform/imageio/ExifTagForms.h"
#include "Platform/imageio/JpegSegmentWalker.h"
#include "Platform/imageio/MetadataBudget.h"
#include "Platform/imageio/PngChunkWalker.h"
#include "Platform/imageio/PngSource.h"
#include "Platform/imageio/TiffSource.h"
#include "Platform/imageio/XMPToolkit.h"
#include "Platform/imageio/XMPValueEntries.h"
#include "Platform/system/SparseBytes.h"

namespace veltrane::platform::headerReading {

using Json = nlohmann::json;

namespace {

void initialiseMetadataLibrary()
{
    xmpToolkit::initialise();
    static std::once_flag once;
    std::call_once(once, [] { Exiv2::enableBMFF(true); });
}

Json statedValue(const Exiv2::Exifdatum& datum)
{
    switch (datum.typeId()) {
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedByte:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
        if (datum.count() == 1)
            return static_cast<std::int64_t>(datum.toLong(0));
        break;
    case Exiv2::unsignedRational:
    case Exiv2::signedRational:
    case Exiv2::tiffFloat:
    case Exiv2::tiffDouble:
        if (datum.count() == 1)
            return static_cast<double>(datum.toFloat(0));
        break;
    default:
        break;
    }
    std::string text = datum.toString();
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// XMP forms of tags that only describe how a TIFF stores its pixels, and the
// digests the EXIF-to-XMP conversion adds: neither is metadata of the picture.
bool isConversionArtefact(const std::string& prefix, const std::string& name)
{
    static const std::set<std::string> storage{
        "ImageWidth",      "ImageLength",         "BitsPerSample", "Compression",  "PhotometricInterpretation",
        "SamplesPerPixel", "PlanarConfiguration", "StripOffsets",  "RowsPerStrip", "StripByteCounts",
        "NativeDigest"};
    return (prefix == "tiff" || prefix == "exif") && storage.contains(name);
}

std::string xmpPrefix(const std::string& exiv2Prefix)
{
    if (exiv2Prefix == "iptc")
        return "Iptc4xmpCore";
    if (exiv2Prefix == "iptcExt")
        return "Iptc4xmpExt";
    return exiv2Prefix;
}

// A value as the property dictionaries state it. Only whether a dictionary is
// there is ever read, so a long value is stated by its size rather than copied
// once more as text, several bytes of text for each of its own.
std::string statedText(const Exiv2::Metadatum& datum)
{
    constexpr long longestStated = 4096;
    if (datum.size() > longestStated)
        return std::to_string(datum.size()) + " bytes";
    return datum.toString();
}

// Also states which tags are the packet's own (found.packetTags), with
// found.packet set to the packet's text when every one of its tags is among them.
void collectMetadata(const Exiv2::ExifData& exif, const Exiv2::IptcData& iptc, const Exiv2::XmpData& xmp,
                     MetadataFindings& found)
{
    {
        for (const auto& datum : exif) {
            const std::string group = datum.groupName();
            const std::string tag = datum.tagName();
            if (group == "Image") {
                found.hasTIFF = true;
                if (tag == "GPSTag")
                    found.hasGPS = true;
                if (tag == "ExifTag")
                    found.hasExif = true;
                if (tag == "Orientation")
                    found.orientation = statedValue(datum);
                if (tag != "GPSTag" && tag != "ExifTag")
                    found.tiff[tag] = statedText(datum);
            } else if (group == "Photo" || group == "Iop") {
                found.hasExif = true;
                found.exif[tag] = statedText(datum);
            } else if (group == "GPSInfo") {
                found.hasGPS = true;
                found.gps[tag] = statedText(datum);
            } else if (Exiv2::ExifTags::isMakerGroup(group)) {
                if (group.starts_with("Apple"))
                    found.makerDictionaries.insert(imageProperty::makerAppleDictionary);
                else if (group.starts_with("Canon"))
                    found.makerDictionaries.insert(imageProperty::makerCanonDictionary);
                else if (group.starts_with("Nikon"))
                    found.makerDictionaries.insert(imageProperty::makerNikonDictionary);
            }
        }
        for (const auto& datum : iptc) {
            found.hasIPTC = true;
            found.iptc[datum.tagName()] = statedText(datum);
        }

        std::set<std::pair<std::string, std::string>> original;
        // The entries of each of the packet's top-level tags, and, where EXIF or
        // IPTC values are merged in, each entry by key, to tell a value the
        // merge replaced.
        std::map<std::pair<std::string, std::string>, std::size_t> packetEntries;
        const bool merging = !exif.empty() || !iptc.empty();
        std::unordered_map<std::string, const Exiv2::Xmpdatum*> packetByKey;
        for (const auto& datum : xmp) {
            const std::string path = datum.tagName();
            original.emplace(datum.groupName(), path);
            ++packetEntries[{xmpPrefix(datum.groupName()), path.substr(0, path.find_first_of("/["))}];
            if (merging)
                packetByKey.emplace(datum.key(), &datum);
        }
        Exiv2::XmpData merged = xmp;
        // Each EXIF tag under its own name, as EXIF, never another container's.
        if (!exif.empty())
            exifTagForms::copyToXmp(exif, merged);
        if (!iptc.empty())
            Exiv2::copyIptcToXmp(iptc, merged);
        // A tag's entries (array items, structure fields) share its top-level
        // name; they are gathered under the tag in the order met. Built aside,
        // so a fault here leaves no tags rather than some.
        std::vector<MetadataTag> tags;
        std::vector<std::unique_ptr<XMPValue::Entries>> values;
        // Of each tag, how many of its entries are the packet's as it states them.
        std::vector<std::size_t> entriesAsInPacket;
        std::map<std::pair<std::string, std::string>, std::size_t> tagIndex;
        for (const auto& datum : merged) {
            const std::string group = datum.groupName();
            const std::string path = datum.tagName();
            const bool fromPacket = original.contains({group, path});
            bool asInPacket = fromPacket;
            if (fromPacket && merging) {
                const auto stated = packetByKey.find(datum.key());
                asInPacket = stated != packetByKey.end() && stated->second->typeId() == datum.typeId() &&
                             stated->second->toString() == datum.toString();
            }
            const std::string name = path.substr(0, path.find_first_of("/["));
            if (!fromPacket && isConversionArtefact(group, name))
                continue;
            // A language alternative without text is no value: the toolkit
            // never writes one, so listing it would name what no copy can hold.
            if (const auto* alternatives = dynamic_cast<const Exiv2::LangAltValue*>(&datum.value());
                alternatives && std::all_of(alternatives->value_.begin(), alternatives->value_.end(),
                                            [](const auto& entry) { return entry.second.empty(); }))
                continue;
            const std::string prefix = xmpPrefix(group);
            auto [at, added] = tagIndex.emplace(std::pair(prefix, name), tags.size());
            if (added) {
                std::optional<std::string> namespaceURI;
                try {
                    namespaceURI = Exiv2::XmpProperties::ns(group);
                } catch (const std::exception&) {
                }
                tags.push_back(MetadataTag{prefix.empty() ? std::nullopt : std::optional(prefix),
                                           name.empty() ? std::nullopt : std::optional(name),
                                           namespaceURI && !namespaceURI->empty() ? namespaceURI : std::nullopt,
                                           nullptr});
                values.push_back(std::make_unique<XMPValue::Entries>());
                entriesAsInPacket.push_back(0);
            }
            values[at->second]->entries.push_back(
                XMPValue::Entry{path, std::shared_ptr<const Exiv2::Value>(datum.getValue().release())});
            if (asInPacket)
                ++entriesAsInPacket[at->second];
        }
        // A tag is the packet's own when all its entries are, and the packet's
        // every entry of it is there.
        std::vector<std::size_t> packetTags;
        bool wholePacket = true;
        for (const auto& [name, entries] : packetEntries) {
            const auto at = tagIndex.find(name);
            if (at == tagIndex.end() || entries != entriesAsInPacket[at->second] ||
                entries != values[at->second]->entries.size()) {
                wholePacket = false;
                break;
            }
            packetTags.push_back(at->second);
        }
        for (std::size_t i = 0; i < tags.size(); ++i)
            tags[i].value = std::make_shared<const XMPValue>(std::move(values[i]));
        found.tags = std::move(tags);
        if (wholePacket) {
            std::sort(packetTags.begin(), packetTags.end());
            found.packetTags = std::move(packetTags);
        } else {
            found.packet.reset();
        }
    }
}

// A JPEG's segments up to its first scan with its XMP packet hidden from the
// library, and that packet: the library parses the packet it finds inside its
// reading of the file, where no hold on the toolkit can be taken for the parse
// alone, so the packet is parsed on its own. None when the JPEG holds no
// packet before its scan, or its segments do not lead cleanly there.
std::optional<SourceWithoutXMP> withoutXMP(std::span<const std::uint8_t> data)
{
    constexpr std::string_view signature{"http://ns.adobe.com/xap/1.0/\0", 29};
    // Beyond this the segments are not copied; the library reads the packet.
    constexpr std::size_t largestCopy = std::size_t{16} << 20;
    if (data.size() < 4 || data[0] != 0xFF || data[1] != jpegMarker::startOfImage)
        return std::nullopt;
    // Stray bytes before a marker are skipped, as the library skips them.
    JpegSegmentWalker walker(data, {.skipFillBytes = true, .skipStrayBytes = true});
    std::optional<JpegSegment> packetSegment;
    // The parts of an extended packet, which the library passes over and which
    // are read apart (megabytes where a packet is padded), are not copied, nor
    // the colour profile's segments: the library would put them together again,
    // at a cost that grows with the square of their number, and the profile is
    // read on its own (EmbeddedProfile). The ranges of the bytes before the
    // first scan that are copied.
    std::vector<std::pair<std::size_t, std::size_t>> copied{{0, 0}};
    std::size_t copiedBytes = 0;
    bool profileLeftOut = false;
    while (const auto segment = walker.next()) {
        if (!packetSegment && segment->marker == jpegMarker::app1 && startsWith(segment->body, signature))
            packetSegment = segment;
        const bool extension =
            segment->marker == jpegMarker::app1 && startsWith(segment->body, ExtendedXMPParts::signature);
        const bool profile = segment->marker == jpegMarker::app2 && EmbeddedProfile::isJPEGSegment(segment->body);
        profileLeftOut = profileLeftOut || profile;
        if (extension || profile) {
            copiedBytes += segment->offset - copied.back().first;
            copied.back().second = segment->offset;
            copied.emplace_back(segment->end(), 0);
        }
    }
    if ((!packetSegment && !profileLeftOut) || walker.stop() != JpegSegmentWalker::Stop::startOfScan)
        return std::nullopt;
    copied.back().second = walker.position();
    copiedBytes += walker.position() - copied.back().first;
    if (copiedBytes > largestCopy)
        return std::nullopt;
    SourceWithoutXMP found;
    found.segments.reserve(copiedBytes + 2);
    std::optional<std::size_t> packetAt;
    for (const auto& [from, to] : copied) {
        if (packetSegment && packetSegment->offset >= from && packetSegment->offset < to)
            packetAt = found.segments.size() + (packetSegment->offset - from);
        found.segments.insert(found.segments.end(), data.begin() + static_cast<std::ptrdiff_t>(from),
                              data.begin() + static_cast<std::ptrdiff_t>(to));
    }
    found.segments.push_back(0xFF);
    found.segments.push_back(jpegMarker::endOfImage);
    if (packetSegment) {
        // Its signature changed, the segment is one the library passes over.
        if (packetAt)
            found.segments[*packetAt + 4] = 'H';
        found.packet = metadataBudget::xmpText(packetSegment->body.subspan(signature.size()));
    }
    return found;
}

// A PNG's chunks without its pixel data, without its colour profile and
// without the iTXt chunk of its XMP packet, and that packet: as with a JPEG,
// the packet is parsed on its own, where the packets parsed lately serve every
// reading of the source. The library would inflate an iCCP chunk whole, to
// whatever size its stream holds, where the profile is read on its own
// (EmbeddedProfile) and stops at the length the profile declares. None when the
// PNG holds neither such a packet nor a profile. blocks are the PNG's
// (pngSource::metadataBlocks), read once by the caller.
std::optional<SourceWithoutXMP> pngWithoutXMP(std::span<const std::uint8_t> data, std::optional<MetadataBlocks> blocks)
{
    constexpr std::string_view xmpKeyword{"XML:com.adobe.xmp\0", 18};
    const bool hasPacket = blocks && !blocks->xmp.empty();
    SourceWithoutXMP found;
    found.segments.assign(data.begin(), data.begin() + 8);
    PngChunkWalker walker(data);
    bool leftOut = false;
    bool profileLeftOut = false;
    while (const auto chunk = walker.next()) {
        if (chunk->is("IDAT") || chunk->is("fdAT"))
            continue;
        if (chunk->is("iCCP")) {
            profileLeftOut = true;
            continue;
        }
        // The packet's chunk is left out (the library reads no offsets, nor
        // checksums), its padding never copied; so is any other text chunk the
        // library would parse as XMP, whose tags the packet's would replace.
        const bool text = chunk->is("iTXt") || chunk->is("tEXt") || chunk->is("zTXt");
        if (hasPacket && text &&
            (startsWith(chunk->data, xmpKeyword.substr(0, 17)) || startsWith(chunk->data, "Raw profile type xmp"))) {
            leftOut = leftOut || (chunk->is("iTXt") && startsWith(chunk->data, xmpKeyword));
            continue;
        }
        const auto whole = data.subspan(static_cast<std::size_t>(chunk->offset), 12 + chunk->length);
        found.segments.insert(found.segments.end(), whole.begin(), whole.end());
    }
    if (!leftOut && !profileLeftOut)
        return std::nullopt;
    // Chunks that do not lead cleanly to the end: the library meets the frame
    // of the chunk the walk stopped at, which runs past the copy as it runs
    // past the file, and fails on it as it would in the file.
    if (walker.stop() != PngChunkWalker::Stop::endChunk && walker.position() < data.size()) {
        const auto rest = data.subspan(static_cast<std::size_t>(walker.position()));
        const auto frame = rest.first(std::min<std::size_t>(rest.size(), 12));
        found.segments.insert(found.segments.end(), frame.begin(), frame.end());
    }
    if (leftOut)
        found.packet = std::move(blocks->xmp);
    return found;
}

} // namespace

std::optional<SourceWithoutXMP> tiffWithoutXMP(std::span<const std::uint8_t> data)
{
    constexpr std::uint16_t xmpTag = 700;
    if (!startsWith(data, "II*\0") && !startsWith(data, "MM\0*"))
        return std::nullopt;
    const auto within = [&](std::uint64_t offset, std::uint64_t count) {
        if (offset >= data.size())
            return std::span<const std::uint8_t>();
        return data.subspan(static_cast<std::size_t>(offset),
                            static_cast<std::size_t>(std::min<std::uint64_t>(count, data.size() - offset)));
    };
    std::optional<TiffDirectoryWalker::Entry> xmpEntry;
    {
        TiffDirectoryWalker walker(within);
        if (!walker.readHeader())
            return std::nullopt;
        walker.walk([&](const TiffDirectoryWalker::Entry& entry) {
            if (!xmpEntry && entry.inFirstDirectory && entry.tag == xmpTag)
                xmpEntry = entry;
        });
    }
    if (!xmpEntry)
        return std::nullopt;
    SourceWithoutXMP found;
    found.parts = std::make_unique<SparseBytes>(data.size());
    const auto packet =
        xmpEntry->inEntry ? std::span<const std::uint8_t>() : within(xmpEntry->valueOffset, xmpEntry->valueBytes);
    // Every XMP entry of the first directory: one listed twice is emptied twice.
    std::vector<std::uint64_t> emptied;
    tiffSource::placeParts(
        [&](std::uint64_t offset, std::uint64_t count) -> std::span<std::uint8_t> {
            const auto bytes = within(offset, count);
            if (bytes.empty())
                return {};
            std::uint8_t* const at = found.parts->at(static_cast<std::size_t>(offset));
            // The packet is read from the file's bytes, never from the copy.
            if (bytes.data() != packet.data() || bytes.size() != packet.size())
                std::copy(bytes.begin(), bytes.end(), at);
            return {at, bytes.size()};
        },
        [&](const TiffDirectoryWalker::Entry& entry) {
            if (entry.inFirstDirectory && entry.tag == xmpTag)
                emptied.push_back(entry.entryOffset + 4);
        });
    // No values: the library reads an empty packet, which it does not parse.
    // Emptied once every part is placed, since a later part may cover the
    // directory and copy the count back.
    for (const std::uint64_t count : emptied)
        std::fill_n(found.parts->at(static_cast<std::size_t>(count)), 4, std::uint8_t{0});
    // As the library reads the packet: from its first '<' on. One the placing
    // left out as too large to copy, or beyond the budget, is not copied here.
    const auto start = std::find(packet.begin(), packet.end(), std::uint8_t{'<'});
    const auto text = packet.subspan(static_cast<std::size_t>(start - packet.begin()));
    found.packetLeftOut = xmpEntry->valueBytes > tiffSource::largestValue || metadataBudget::xmpTooLarge(text);
    if (!found.packetLeftOut)
        found.packet = metadataBudget::xmpText(text);
    return found;
}

namespace {

bool isPNG(std::span<const std::uint8_t> data) { return startsWith(data, "\x89PNG\r\n\x1a\n"); }

// pngBlocks: a PNG's metadata blocks, when the caller has read them already.
std::optional<SourceWithoutXMP> sourceForLibrary(std::span<const std::uint8_t> data,
                                                 std::optional<MetadataBlocks> pngBlocks)
{
    if (isPNG(data))
        return pngWithoutXMP(data, std::move(pngBlocks));
    std::optional<SourceWithoutXMP> hidden = withoutXMP(data);
    if (!hidden)
        hidden = tiffWithoutXMP(data);
    return hidden;
}

} // namespace

std::optional<SourceWithoutXMP> sourceForLibrary(std::span<const std::uint8_t> data)
{
    return sourceForLibrary(data, isPNG(data) ? pngSource::metadataBlocks(data) : std::nullopt);
}

MetadataFindings MetadataFindings::read(std::span<const std::uint8_t> data, const std::optional<MetadataBlocks>& blocks,
                                        const ExtendedXMPParts* extension)
{
    MetadataFindings found;
    try {
        initialiseMetadataLibrary();
        if (blocks) {
            Exiv2::ExifData exif;
            Exiv2::XmpData xmp;
            if (!blocks->exif.empty())
                Exiv2::ExifParser::decode(exif, blocks->exif.data(), static_cast<std::uint32_t>(blocks->exif.size()));
            // The parser reports a packet it cannot read by its result, not by throwing.
            if (!blocks->xmp.empty() &&
                (metadataBudget::xmpTooLarge(blocks->xmp) || xmpToolkit::decode(xmp, blocks->xmp) != 0))
                found.refused = true;
            else if (!blocks->xmp.empty())
                found.packet = blocks->xmp;
            collectMetadata(exif, Exiv2::IptcData(), xmp, found);
            if (!found.packet)
                found.packetTags.clear();
            return found;
        }
        // A PNG's packet is parsed inside the library's reading of the file, so it
        // is measured first; one beyond the budget is left out, its other
        // metadata read from the chunks that hold it. The blocks are read once,
        // for the measure and for what the library is handed.
        std::optional<MetadataBlocks> pngBlocks;
        if (isPNG(data)) {
            pngBlocks = pngSource::metadataBlocks(data);
            if (pngBlocks && metadataBudget::xmpTooLarge(pngBlocks->xmp)) {
                pngBlocks->xmp.clear();
                MetadataFindings withoutPacket = read(data, pngBlocks);
                withoutPacket.refused = true;
                return withoutPacket;
            }
        }
        std::optional<SourceWithoutXMP> hidden = sourceForLibrary(data, std::move(pngBlocks));
        const std::span<const std::uint8_t> read = hidden ? hidden->bytes() : data;
        auto image = Exiv2::ImageFactory::open(read.data(), static_cast<long>(read.size()));
        if (!image.get())
            return found;
        image->readMetadata();
        Exiv2::XmpData xmp = image->xmpData();
        // As the library does: a packet that does not parse leaves no tags. One
        // beyond the budget is not parsed, and the source says its metadata could
        // not all be read.
        if (hidden && (hidden->packetLeftOut || metadataBudget::xmpTooLarge(hidden->packet))) {
            xmp.clear();
            found.refused = true;
        } else if (hidden && !hidden->packet.empty()) {
            // A packet that does not parse (one invalid UTF-8 sequence is enough)
            // is metadata that could not be read, and says so, as in a WebP.
            if (xmpToolkit::decode(xmp, hidden->packet) != 0) {
                xmp.clear();
                found.refused = true;
            } else {
                found.packet = std::move(hidden->packet);
            }
        }
        // The pointer to an extended packet names segments no output keeps: it is
        // not a tag of the picture, and the packet it names is read on its own.
        std::optional<std::string> extendedDigest;
        // Found by name: an XmpKey of a prefix the packet never registered throws.
        const auto pointer = std::find_if(xmp.begin(), xmp.end(), [](const Exiv2::Xmpdatum& datum) {
            return datum.key() == "Xmp.xmpNote.HasExtendedXMP";
        });
        if (pointer != xmp.end()) {
            extendedDigest = pointer->toString();
            xmp.erase(pointer);
            found.packet.reset();
        }
        collectMetadata(image->exifData(), image->iptcData(), xmp, found);
        if (!found.packet)
            found.packetTags.clear();
        if (extendedDigest && extension) {
            const auto packet = extension->packet(*extendedDigest, data.size());
            Exiv2::XmpData extended;
            // A packet whose parts are missing or do not parse is metadata that
            // could not be read, and says so.
            if (!packet || metadataBudget::xmpTooLarge(*packet) || xmpToolkit::decode(extended, *packet) != 0) {
                found.refused = true;
            } else {
                MetadataFindings extendedFindings;
                collectMetadata(Exiv2::ExifData(), Exiv2::IptcData(), extended, extendedFindings);
                found.extendedTags = std::move(extendedFindings.tags);
            }
        }
    } catch (const std::exception&) {
        // What was gathered before the fault is kept; the source says the rest
        // could not be read.
        found.refused = true;
    }
    return found;
}

} // namespace veltrane::platform::headerReading
