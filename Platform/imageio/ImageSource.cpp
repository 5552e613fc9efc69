#include "Platform/imageio/ImageSource.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include <exiv2/exiv2.hpp>
#include <lcms2.h>
#include <libheif/heif.h>
#include <tiffio.h>
#include <webp/decode.h>
#include <webp/demux.h>
#include <zlib.h>

#include "Platform/imageio/HeifDecoder.h"
#include "Platform/imageio/XMPToolkit.h"
#include "Platform/imageio/XMPValueEntries.h"
#include "Platform/system/PlatformError.h"
#include "Platform/system/TextServices.h"

namespace veltrane::platform {

using Json = nlohmann::json;

namespace {

std::uint32_t be32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const std::uint8_t* p)
{
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

bool startsWith(std::span<const std::uint8_t> data, std::string_view mark, std::size_t at = 0)
{
    return data.size() >= at + mark.size() && std::memcmp(data.data() + at, mark.data(), mark.size()) == 0;
}

bool contains(std::span<const std::uint8_t> data, std::string_view needle)
{
    return memmem(data.data(), data.size(), needle.data(), needle.size()) != nullptr;
}

// ---- Type identification -------------------------------------------------

bool isHEVCBrand(std::string_view brand)
{
    return brand == "heic" || brand == "heix" || brand == "heim" || brand == "heis" || brand == "hevc" ||
           brand == "hevx";
}

std::optional<std::string> heifTypeOf(std::span<const std::uint8_t> data)
{
    if (data.size() < 12 || !startsWith(data, "ftyp", 4))
        return std::nullopt;
    const std::size_t boxEnd = std::min<std::size_t>(be32(data.data()), data.size());
    std::vector<std::string_view> brands;
    brands.emplace_back(reinterpret_cast<const char*>(data.data() + 8), 4);
    for (std::size_t at = 16; at + 4 <= boxEnd; at += 4)
        brands.emplace_back(reinterpret_cast<const char*>(data.data() + at), 4);
    if (isHEVCBrand(brands.front()))
        return typeIdentifier::heic;
    if (brands.front() == "avif" || brands.front() == "avis")
        return typeIdentifier::avif;
    if (brands.front() != "mif1" && brands.front() != "msf1")
        return std::nullopt;
    if (std::any_of(brands.begin() + 1, brands.end(), isHEVCBrand))
        return typeIdentifier::heic;
    if (std::any_of(brands.begin() + 1, brands.end(), [](std::string_view b) { return b == "avif" || b == "avis"; }))
        return typeIdentifier::avif;
    return typeIdentifier::heif;
}

bool isBMPHeader(std::span<const std::uint8_t> data)
{
    if (data.size() < 18 || !startsWith(data, "BM"))
        return false;
    const std::uint32_t dibSize = le32(data.data() + 14);
    return dibSize == 12 || dibSize == 16 || dibSize == 40 || dibSize == 52 || dibSize == 56 || dibSize == 64 ||
           dibSize == 108 || dibSize == 124;
}

// ---- Colour profiles ----------------------------------------------------

std::optional<std::string> iccDescription(std::span<const std::uint8_t> icc)
{
    if (icc.size() < 132)
        return std::nullopt;
    std::unique_ptr<void, decltype(&cmsCloseProfile)> profile(
        cmsOpenProfileFromMem(icc.data(), static_cast<cmsUInt32Number>(icc.size())), &cmsCloseProfile);
    if (!profile)
        return std::nullopt;
    const cmsUInt32Number needed = cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", nullptr, 0);
    if (needed <= 1)
        return std::nullopt;
    std::string text(needed, '\0');
    cmsGetProfileInfoASCII(profile.get(), cmsInfoDescription, "en", "US", text.data(), needed);
    text.resize(std::strlen(text.c_str()));
    if (text.empty())
        return std::nullopt;
    return text;
}

// Names for code-point colour descriptions (HEIF nclx, PNG cICP) of the
// spaces that have one; others state no profile.
std::optional<std::string> codePointProfileName(int primaries, int transfer)
{
    if (primaries == 1 && transfer == 13)
        return "sRGB IEC61966-2.1";
    if (primaries == 12 && transfer == 13)
        return "Display P3";
    if (primaries == 9 && transfer == 16)
        return "ITU-R BT.2100 PQ";
    if (primaries == 9 && transfer == 18)
        return "ITU-R BT.2100 HLG";
    return std::nullopt;
}

void stateProfile(Json& properties, std::span<const std::uint8_t> icc)
{
    if (auto name = iccDescription(icc))
        properties[imageProperty::profileName] = *name;
}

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
        bool keysValid = true;
        for (auto it = value.begin(); it != value.end(); ++it) {
            makeTextsValid(*it);
            keysValid = keysValid && textServices::isValidUTF8(it.key());
        }
        if (keysValid)
            return;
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

// ---- Metadata (exiv2) ---------------------------------------------------

void initialiseMetadataLibrary()
{
    XMPToolkit::initialise();
    static std::once_flag once;
    std::call_once(once, [] { Exiv2::enableBMFF(true); });
}

struct MetadataFindings {
    std::optional<Json> orientation;
    Json exif = Json::object();
    Json gps = Json::object();
    Json iptc = Json::object();
    Json tiff = Json::object();
    bool hasExif = false, hasGPS = false, hasIPTC = false, hasTIFF = false;
    std::set<std::string> makerDictionaries;
    std::vector<MetadataTag> tags;
    // A JPEG's extended XMP, the packet the main one points at by its digest.
    std::vector<MetadataTag> extendedTags;
    // The library refused the file: whatever it holds was not read.
    bool refused = false;
};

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

// The EXIF 2.3 tags of the CIPA namespace (exifEX), which exiv2 0.27 reads from
// EXIF but leaves out of its EXIF-to-XMP conversion: serial numbers, lens and
// sensitivity. Each is added in its XMP form unless the packet states it already.
void copyExifEXToXmp(const Exiv2::ExifData& exif, Exiv2::XmpData& xmp)
{
    enum class Form { text, integer, rational, rationalSequence };
    struct Mapping {
        const char* exifKey;
        const char* xmpKey;
        Form form;
    };
    static constexpr Mapping mappings[] = {
        {"Exif.Photo.CameraOwnerName", "Xmp.exifEX.CameraOwnerName", Form::text},
        {"Exif.Photo.BodySerialNumber", "Xmp.exifEX.BodySerialNumber", Form::text},
        {"Exif.Photo.LensSpecification", "Xmp.exifEX.LensSpecification", Form::rationalSequence},
        {"Exif.Photo.LensMake", "Xmp.exifEX.LensMake", Form::text},
        {"Exif.Photo.LensModel", "Xmp.exifEX.LensModel", Form::text},
        {"Exif.Photo.LensSerialNumber", "Xmp.exifEX.LensSerialNumber", Form::text},
        {"Exif.Photo.Gamma", "Xmp.exifEX.Gamma", Form::rational},
        {"Exif.Photo.SensitivityType", "Xmp.exifEX.SensitivityType", Form::integer},
        {"Exif.Photo.StandardOutputSensitivity", "Xmp.exifEX.StandardOutputSensitivity", Form::integer},
        {"Exif.Photo.RecommendedExposureIndex", "Xmp.exifEX.RecommendedExposureIndex", Form::integer},
        {"Exif.Photo.ISOSpeed", "Xmp.exifEX.ISOSpeed", Form::integer},
        {"Exif.Photo.ISOSpeedLatitudeyyy", "Xmp.exifEX.ISOSpeedLatitudeyyy", Form::integer},
        {"Exif.Photo.ISOSpeedLatitudezzz", "Xmp.exifEX.ISOSpeedLatitudezzz", Form::integer},
    };
    for (const Mapping& mapping : mappings) {
        const auto datum = exif.findKey(Exiv2::ExifKey(mapping.exifKey));
        if (datum == exif.end() || datum->count() == 0)
            continue;
        const Exiv2::XmpKey key(mapping.xmpKey);
        if (xmp.findKey(key) != xmp.end())
            continue;
        switch (mapping.form) {
        case Form::text: {
            std::string text = datum->toString();
            while (!text.empty() && (text.back() == '\0' || text.back() == ' '))
                text.pop_back();
            if (text.empty())
                break;
            const Exiv2::XmpTextValue value(text);
            xmp.add(key, &value);
            break;
        }
        case Form::integer: {
            const Exiv2::XmpTextValue value(std::to_string(datum->toLong(0)));
            xmp.add(key, &value);
            break;
        }
        case Form::rational: {
            const Exiv2::Rational number = datum->toRational(0);
            const Exiv2::XmpTextValue value(std::to_string(number.first) + "/" + std::to_string(number.second));
            xmp.add(key, &value);
            break;
        }
        case Form::rationalSequence: {
            Exiv2::XmpArrayValue value(Exiv2::xmpSeq);
            for (long i = 0; i < datum->count(); ++i) {
                const Exiv2::Rational number = datum->toRational(i);
                value.read(std::to_string(number.first) + "/" + std::to_string(number.second));
            }
            xmp.add(key, &value);
            break;
        }
        }
    }
}

// Metadata blocks of a container that exiv2 does not walk itself (HEIF items).
struct MetadataBlocks {
    std::vector<std::uint8_t> exif; // from the TIFF header on
    std::string xmp;
};

// The parts of a JPEG's extended XMP, which exiv2 does not read: APP1 segments of
// "http://ns.adobe.com/xmp/extension/", each naming the packet by the digest the
// main packet points at, the packet's full length and the part's offset.
struct ExtendedXMPParts {
    struct Part {
        std::uint32_t fullLength;
        std::uint32_t offset;
        std::span<const std::uint8_t> bytes;
    };
    std::multimap<std::string, Part> byDigest;

    static constexpr std::string_view signature{"http://ns.adobe.com/xmp/extension/\0", 35};
    static constexpr std::size_t headerLength = signature.size() + 32 + 8;

    void add(std::span<const std::uint8_t> body)
    {
        if (body.size() < headerLength)
            return;
        const std::uint8_t* header = body.data() + signature.size();
        byDigest.emplace(std::string(reinterpret_cast<const char*>(header), 32),
                         Part{be32(header + 32), be32(header + 36), body.subspan(headerLength)});
    }

    // The packet of that digest, its parts put together; none unless every
    // part agrees on the length and together they cover it exactly.
    std::optional<std::string> packet(const std::string& digest, std::size_t largest) const
    {
        const auto [first, last] = byDigest.equal_range(digest);
        if (first == last || first->second.fullLength > largest)
            return std::nullopt;
        const std::uint32_t length = first->second.fullLength;
        std::string packet(length, '\0');
        std::vector<bool> covered(length, false);
        std::size_t filled = 0;
        for (auto part = first; part != last; ++part) {
            const Part& p = part->second;
            if (p.fullLength != length || p.offset > length || p.bytes.size() > length - p.offset)
                return std::nullopt;
            for (std::size_t i = 0; i < p.bytes.size(); ++i) {
                if (covered[p.offset + i]) {
                    if (packet[p.offset + i] != static_cast<char>(p.bytes[i]))
                        return std::nullopt; // two parts disagree
                    continue;
                }
                covered[p.offset + i] = true;
                packet[p.offset + i] = static_cast<char>(p.bytes[i]);
                ++filled;
            }
        }
        if (filled != length)
            return std::nullopt;
        return packet;
    }
};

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
                    found.tiff[tag] = datum.toString();
            } else if (group == "Photo" || group == "Iop") {
                found.hasExif = true;
                found.exif[tag] = datum.toString();
            } else if (group == "GPSInfo") {
                found.hasGPS = true;
                found.gps[tag] = datum.toString();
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
            found.iptc[datum.tagName()] = datum.toString();
        }

        std::set<std::pair<std::string, std::string>> original;
        for (const auto& datum : xmp)
            original.emplace(datum.groupName(), datum.tagName());
        Exiv2::XmpData merged = xmp;
        if (!exif.empty()) {
            Exiv2::copyExifToXmp(exif, merged);
            copyExifEXToXmp(exif, merged);
        }
        if (!iptc.empty())
            Exiv2::copyIptcToXmp(iptc, merged);
        // A tag's entries (array items, structure fields) share its top-level
        // name; they are gathered under the tag in the order met. Built aside,
        // so a fault here leaves no tags rather than some.
        std::vector<MetadataTag> tags;
        std::vector<std::unique_ptr<XMPValue::Entries>> values;
        std::map<std::pair<std::string, std::string>, std::size_t> tagIndex;
        for (const auto& datum : merged) {
            const std::string group = datum.groupName();
            const std::string path = datum.tagName();
            const bool fromPacket = original.contains({group, path});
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
            }
            values[at->second]->entries.push_back(
                XMPValue::Entry{path, std::shared_ptr<const Exiv2::Value>(datum.getValue().release())});
        }
        for (std::size_t i = 0; i < tags.size(); ++i)
            tags[i].value = std::make_shared<const XMPValue>(std::move(values[i]));
        found.tags = std::move(tags);
    }
}

MetadataFindings readMetadata(std::span<const std::uint8_t> data, const std::optional<MetadataBlocks>& blocks,
                              const ExtendedXMPParts* extension = nullptr)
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
            if (!blocks->xmp.empty() && Exiv2::XmpParser::decode(xmp, blocks->xmp) != 0)
                found.refused = true;
            collectMetadata(exif, Exiv2::IptcData(), xmp, found);
            return found;
        }
        auto image = Exiv2::ImageFactory::open(data.data(), static_cast<long>(data.size()));
        if (!image.get())
            return found;
        image->readMetadata();
        // The pointer to an extended packet names segments no output keeps: it is
        // not a tag of the picture, and the packet it names is read on its own.
        Exiv2::XmpData xmp = image->xmpData();
        std::optional<std::string> extendedDigest;
        // Found by name: an XmpKey of a prefix the packet never registered throws.
        const auto pointer = std::find_if(xmp.begin(), xmp.end(), [](const Exiv2::Xmpdatum& datum) {
            return datum.key() == "Xmp.xmpNote.HasExtendedXMP";
        });
        if (pointer != xmp.end()) {
            extendedDigest = pointer->toString();
            xmp.erase(pointer);
        }
        collectMetadata(image->exifData(), image->iptcData(), xmp, found);
        if (extendedDigest && extension) {
            const auto packet = extension->packet(*extendedDigest, data.size());
            Exiv2::XmpData extended;
            // A packet whose parts are missing or do not parse is metadata that
            // could not be read, and says so.
            if (!packet || Exiv2::XmpParser::decode(extended, *packet) != 0) {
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

// ---- Format readers -----------------------------------------------------

struct FormatFindings {
    std::int64_t count = 1;
    // The orientation as the format's own reader found it (TIFF through libtiff,
    // which also reads BigTIFF, where exiv2 0.27 finds nothing).
    std::optional<std::int64_t> orientation;
    Json properties = Json::object();
    bool hdrGainMap = false;
    bool isoGainMap = false;
    std::optional<MetadataBlocks> metadata;
    ExtendedXMPParts extendedXMP;
};

FormatFindings readJPEG(std::span<const std::uint8_t> data)
{
    static constexpr std::string_view isoGainMapMark = "urn:iso:std:iso:ts:21496:-1";
    FormatFindings found;
    std::map<int, std::span<const std::uint8_t>> iccChunks;
    int iccChunkCount = 0;
    bool hasMPF = false;
    std::size_t offset = 2;
    while (offset + 4 <= data.size() && data[offset] == 0xFF) {
        const std::uint8_t marker = data[offset + 1];
        if (marker == 0xFF) {
            ++offset; // fill byte
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            break;
        const std::size_t length = be16(data.data() + offset + 2);
        if (length < 2)
            break;
        const std::size_t end = std::min(offset + 2 + length, data.size());
        const auto body = data.subspan(offset + 4, end - (offset + 4));
        const bool isFrameHeader =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (isFrameHeader && body.size() >= 6) {
            found.properties[imageProperty::depth] = body[0];
            found.properties[imageProperty::pixelHeight] = be16(body.data() + 1);
            found.properties[imageProperty::pixelWidth] = be16(body.data() + 3);
            switch (body[5]) {
            case 1:
                found.properties[imageProperty::colourModel] = colourModelName::gray;
                break;
            case 3:
                found.properties[imageProperty::colourModel] = colourModelName::rgb;
                break;
            case 4:
                found.properties[imageProperty::colourModel] = colourModelName::cmyk;
                break;
            default:
                break;
            }
            found.properties[imageProperty::hasAlpha] = false;
            found.properties[imageProperty::isIndexed] = false;
        } else if (marker == 0xE2 && startsWith(body, std::string_view("ICC_PROFILE\0", 12)) && body.size() >= 14) {
            iccChunks[body[12]] = body.subspan(14);
            iccChunkCount = body[13];
        } else if (marker == 0xE2 && startsWith(body, std::string_view("MPF\0", 4))) {
            hasMPF = true;
        } else if (marker == 0xE1 && startsWith(body, ExtendedXMPParts::signature)) {
            found.extendedXMP.add(body);
        } else if ((marker == 0xE2 || marker == 0xEB) &&
                   contains(body.first(std::min<std::size_t>(body.size(), 64)), isoGainMapMark)) {
            found.isoGainMap = true;
        }
        offset = offset + 2 + length;
    }
    if (iccChunkCount > 0 && static_cast<int>(iccChunks.size()) == iccChunkCount && iccChunks.begin()->first == 1 &&
        iccChunks.rbegin()->first == iccChunkCount) {
        std::vector<std::uint8_t> icc;
        for (const auto& [sequence, chunk] : iccChunks)
            icc.insert(icc.end(), chunk.begin(), chunk.end());
        stateProfile(found.properties, icc);
    }
    // A multi-picture JPEG carries a gain map when one of its pictures is
    // marked as one by the Apple or the Adobe/Google gain-map namespace.
    if (hasMPF && (contains(data, "http://ns.apple.com/HDRGainMap/1.0/") ||
                   contains(data, "http://ns.adobe.com/hdr-gain-map/1.0/")))
        found.hdrGainMap = true;
    return found;
}

std::optional<std::vector<std::uint8_t>> inflateProfile(std::span<const std::uint8_t> compressed)
{
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK)
        return std::nullopt;
    std::vector<std::uint8_t> out;
    std::array<std::uint8_t, 16384> buffer;
    stream.next_in = const_cast<Bytef*>(compressed.data());
    stream.avail_in = static_cast<uInt>(compressed.size());
    int status = Z_OK;
    while (status == Z_OK && out.size() < (64u << 20)) {
        stream.next_out = buffer.data();
        stream.avail_out = buffer.size();
        status = inflate(&stream, Z_NO_FLUSH);
        out.insert(out.end(), buffer.data(), buffer.data() + (buffer.size() - stream.avail_out));
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        return std::nullopt;
    return out;
}

FormatFindings readPNG(std::span<const std::uint8_t> data)
{
    FormatFindings found;
    Json& p = found.properties;
    bool sawICC = false;
    std::size_t offset = 8;
    while (offset + 12 <= data.size()) {
        const std::uint64_t length = be32(data.data() + offset);
        const std::string_view type(reinterpret_cast<const char*>(data.data() + offset + 4), 4);
        if (offset + 12 + length > data.size() || type == "IDAT" || type == "IEND")
            break;
        const auto body = data.subspan(offset + 8, length);
        if (type == "IHDR" && length >= 13) {
            // The PNG standard allows 1 to 2^31 - 1; any other value states no size.
            const std::uint32_t width = be32(body.data());
            const std::uint32_t height = be32(body.data() + 4);
            const auto validDimension = [](std::uint32_t v) { return v >= 1 && v <= 0x7FFFFFFFu; };
            if (validDimension(width) && validDimension(height)) {
                p[imageProperty::pixelWidth] = width;
                p[imageProperty::pixelHeight] = height;
            }
            const int bitDepth = body[8];
            const int colourType = body[9];
            p[imageProperty::depth] = bitDepth;
            p[imageProperty::colourModel] =
                (colourType == 0 || colourType == 4) ? colourModelName::gray : colourModelName::rgb;
            p[imageProperty::isIndexed] = colourType == 3;
            p[imageProperty::hasAlpha] = colourType == 4 || colourType == 6;
        } else if (type == "tRNS") {
            p[imageProperty::hasAlpha] = true;
        } else if (type == "iCCP") {
            const auto nameEnd = std::find(body.begin(), body.end(), 0);
            if (nameEnd != body.end() && std::distance(nameEnd, body.end()) >= 2) {
                const auto compressed =
                    body.subspan(static_cast<std::size_t>(std::distance(body.begin(), nameEnd)) + 2);
                if (auto icc = inflateProfile(compressed)) {
                    stateProfile(p, *icc);
                    sawICC = true;
                }
            }
        } else if (type == "sRGB" && !sawICC) {
            p[imageProperty::profileName] = "sRGB IEC61966-2.1";
        } else if (type == "cICP" && length >= 2 && !sawICC) {
            if (auto name = codePointProfileName(body[0], body[1]))
                p[imageProperty::profileName] = *name;
        } else if (type == "acTL" && length >= 8) {
            found.count = be32(body.data());
        }
        offset += 12 + length;
    }
    return found;
}

// The XMP packet (the iTXt chunk "XML:com.adobe.xmp", compressed or not) and the
// EXIF block (eXIf) of a PNG, found by our own walk to IEND for a file whose other
// chunks the metadata library refuses (a tEXt chunk without its zero byte is
// enough). None when a chunk of either kind is there but cannot be read.
std::optional<MetadataBlocks> pngMetadataBlocks(std::span<const std::uint8_t> data)
{
    static constexpr std::string_view xmpKeyword{"XML:com.adobe.xmp\0", 18};
    MetadataBlocks blocks;
    std::size_t offset = 8;
    while (offset + 12 <= data.size()) {
        const std::uint64_t length = be32(data.data() + offset);
        const std::string_view type(reinterpret_cast<const char*>(data.data() + offset + 4), 4);
        if (offset + 12 + length > data.size() || type == "IEND")
            break;
        const auto body = data.subspan(offset + 8, length);
        if (type == "eXIf" && blocks.exif.empty()) {
            blocks.exif.assign(body.begin(), body.end());
        } else if (type == "iTXt" && blocks.xmp.empty() && startsWith(body, xmpKeyword)) {
            // Keyword, compression flag and method, language tag, translated keyword, text.
            auto rest = body.subspan(xmpKeyword.size());
            if (rest.size() < 2)
                return std::nullopt;
            const bool compressed = rest[0] != 0;
            rest = rest.subspan(2);
            for (int field = 0; field < 2; ++field) {
                const auto zero = std::find(rest.begin(), rest.end(), std::uint8_t{0});
                if (zero == rest.end())
                    return std::nullopt;
                rest = rest.subspan(static_cast<std::size_t>(zero - rest.begin()) + 1);
            }
            if (compressed) {
                const auto inflated = inflateProfile(rest);
                if (!inflated)
                    return std::nullopt;
                blocks.xmp.assign(inflated->begin(), inflated->end());
            } else {
                blocks.xmp.assign(rest.begin(), rest.end());
            }
        }
        offset += 12 + length;
    }
    return blocks;
}

FormatFindings readWebP(std::span<const std::uint8_t> data)
{
    FormatFindings found;
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.data(), data.size(), &features) == VP8_STATUS_OK) {
        found.properties[imageProperty::pixelWidth] = features.width;
        found.properties[imageProperty::pixelHeight] = features.height;
        found.properties[imageProperty::hasAlpha] = features.has_alpha != 0;
        found.properties[imageProperty::depth] = 8;
        found.properties[imageProperty::colourModel] = colourModelName::rgb;
        found.properties[imageProperty::isIndexed] = false;
    }
    WebPData webpData{data.data(), data.size()};
    std::unique_ptr<WebPDemuxer, decltype(&WebPDemuxDelete)> demux(WebPDemux(&webpData), &WebPDemuxDelete);
    if (demux) {
        found.count = std::max<std::int64_t>(1, WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT));
        WebPChunkIterator chunk;
        if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk)) {
            stateProfile(found.properties, {chunk.chunk.bytes, chunk.chunk.size});
            WebPDemuxReleaseChunkIterator(&chunk);
        }
    }
    return found;
}

// libtiff over bytes in memory.
struct TIFFMemory {
    std::span<const std::uint8_t> data;
    std::uint64_t position = 0;
};

tmsize_t tiffRead(thandle_t handle, void* buffer, tmsize_t size)
{
    auto* memory = static_cast<TIFFMemory*>(handle);
    if (size < 0 || memory->position >= memory->data.size())
        return 0;
    const auto count =
        std::min<std::uint64_t>(static_cast<std::uint64_t>(size), memory->data.size() - memory->position);
    std::memcpy(buffer, memory->data.data() + memory->position, count);
    memory->position += count;
    return static_cast<tmsize_t>(count);
}
tmsize_t tiffWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiffSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* memory = static_cast<TIFFMemory*>(handle);
    const std::uint64_t base = whence == SEEK_CUR ? memory->position : whence == SEEK_END ? memory->data.size() : 0;
    memory->position = base + offset;
    return memory->position;
}
int tiffClose(thandle_t) { return 0; }
toff_t tiffSize(thandle_t handle) { return static_cast<TIFFMemory*>(handle)->data.size(); }
int tiffMap(thandle_t, void**, toff_t*) { return 0; }
void tiffUnmap(thandle_t, void*, toff_t) { }
int tiffQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

FormatFindings readTIFF(std::span<const std::uint8_t> data)
{
    FormatFindings found;
    TIFFMemory memory{data};
    std::unique_ptr<TIFFOpenOptions, decltype(&TIFFOpenOptionsFree)> options(TIFFOpenOptionsAlloc(),
                                                                             TIFFOpenOptionsFree);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), &tiffQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), &tiffQuiet, nullptr);
    std::unique_ptr<TIFF, decltype(&TIFFClose)> tiff(TIFFClientOpenExt("source", "rm", &memory, tiffRead, tiffWrite,
                                                                       tiffSeek, tiffClose, tiffSize, tiffMap,
                                                                       tiffUnmap, options.get()),
                                                     TIFFClose);
    if (!tiff) {
        found.count = 0;
        return found;
    }
    Json& p = found.properties;
    std::uint32_t width = 0, height = 0;
    if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width))
        p[imageProperty::pixelWidth] = width;
    if (TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        p[imageProperty::pixelHeight] = height;
    std::uint16_t bits = 1, samples = 1, photometric = 0, sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    p[imageProperty::depth] = bits;
    p[imageProperty::isFloat] = sampleFormat == SAMPLEFORMAT_IEEEFP;
    if (TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric)) {
        switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            p[imageProperty::colourModel] = colourModelName::gray;
            break;
        case PHOTOMETRIC_RGB:
        case PHOTOMETRIC_PALETTE:
        case PHOTOMETRIC_YCBCR:
            p[imageProperty::colourModel] = colourModelName::rgb;
            break;
        case PHOTOMETRIC_SEPARATED:
            p[imageProperty::colourModel] = colourModelName::cmyk;
            break;
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB:
            p[imageProperty::colourModel] = colourModelName::lab;
            break;
        default:
            break;
        }
    }
    p[imageProperty::isIndexed] = photometric == PHOTOMETRIC_PALETTE;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    bool alpha = false;
    for (std::uint16_t i = 0; i < extraCount; ++i)
        alpha = alpha || extraTypes[i] == EXTRASAMPLE_ASSOCALPHA || extraTypes[i] == EXTRASAMPLE_UNASSALPHA;
    p[imageProperty::hasAlpha] = alpha;
    std::uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc)
        stateProfile(p, {static_cast<const std::uint8_t*>(icc), iccLength});
    std::uint16_t orientation = 0;
    if (TIFFGetField(tiff.get(), TIFFTAG_ORIENTATION, &orientation))
        found.orientation = orientation;
    found.count = TIFFNumberOfDirectories(tiff.get());
    return found;
}

FormatFindings readHEIF(std::span<const std::uint8_t> data)
{
    FormatFindings found;
    HeifDecoder::initialiseLibrary();
    std::unique_ptr<heif_context, decltype(&heif_context_free)> context(heif_context_alloc(), heif_context_free);
    if (!context || heif_context_read_from_memory_without_copy(context.get(), data.data(), data.size(), nullptr).code !=
                        heif_error_Ok) {
        found.count = 0;
        return found;
    }
    found.count = heif_context_get_number_of_top_level_images(context.get());
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(context.get(), &rawHandle).code != heif_error_Ok)
        return found;
    std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> handle(rawHandle,
                                                                                    heif_image_handle_release);
    Json& p = found.properties;
    // The size after the stored rotation and mirroring, which the decoder applies.
    p[imageProperty::pixelWidth] = heif_image_handle_get_width(handle.get());
    p[imageProperty::pixelHeight] = heif_image_handle_get_height(handle.get());
    const int depth = heif_image_handle_get_luma_bits_per_pixel(handle.get());
    if (depth > 0)
        p[imageProperty::depth] = depth;
    p[imageProperty::colourModel] = colourModelName::rgb;
    p[imageProperty::isIndexed] = false;
    p[imageProperty::hasAlpha] = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    switch (heif_image_handle_get_color_profile_type(handle.get())) {
    case heif_color_profile_type_prof:
    case heif_color_profile_type_rICC: {
        std::vector<std::uint8_t> icc(heif_image_handle_get_raw_color_profile_size(handle.get()));
        if (!icc.empty() && heif_image_handle_get_raw_color_profile(handle.get(), icc.data()).code == heif_error_Ok)
            stateProfile(p, icc);
        break;
    }
    case heif_color_profile_type_nclx: {
        heif_color_profile_nclx* nclx = nullptr;
        if (heif_image_handle_get_nclx_color_profile(handle.get(), &nclx).code == heif_error_Ok && nclx) {
            if (auto name = codePointProfileName(nclx->color_primaries, nclx->transfer_characteristics))
                p[imageProperty::profileName] = *name;
            heif_nclx_color_profile_free(nclx);
        }
        break;
    }
    default:
        break;
    }
    MetadataBlocks blocks;
    const int blockCount = heif_image_handle_get_number_of_metadata_blocks(handle.get(), nullptr);
    std::vector<heif_item_id> blockIds(static_cast<std::size_t>(std::max(blockCount, 0)));
    if (!blockIds.empty())
        heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), nullptr, blockIds.data(),
                                                         static_cast<int>(blockIds.size()));
    for (heif_item_id id : blockIds) {
        const std::string_view type = heif_image_handle_get_metadata_type(handle.get(), id);
        const char* contentType = heif_image_handle_get_metadata_content_type(handle.get(), id);
        std::vector<std::uint8_t> block(heif_image_handle_get_metadata_size(handle.get(), id));
        if (block.empty() || heif_image_handle_get_metadata(handle.get(), id, block.data()).code != heif_error_Ok)
            continue;
        // An Exif item starts with the offset of the TIFF header after its own four bytes.
        if (type == "Exif" && block.size() > 4 && blocks.exif.empty()) {
            const std::uint64_t offset = 4 + std::uint64_t{be32(block.data())};
            if (offset < block.size())
                blocks.exif.assign(block.begin() + static_cast<std::ptrdiff_t>(offset), block.end());
        } else if (type == "mime" && contentType && std::string_view(contentType) == "application/rdf+xml" &&
                   blocks.xmp.empty()) {
            blocks.xmp.assign(block.begin(), block.end());
        }
    }
    found.metadata = std::move(blocks);

    const int filter = LIBHEIF_AUX_IMAGE_FILTER_OMIT_ALPHA | LIBHEIF_AUX_IMAGE_FILTER_OMIT_DEPTH;
    const int auxiliaryCount = heif_image_handle_get_number_of_auxiliary_images(handle.get(), filter);
    std::vector<heif_item_id> ids(static_cast<std::size_t>(std::max(auxiliaryCount, 0)));
    if (!ids.empty())
        heif_image_handle_get_list_of_auxiliary_image_IDs(handle.get(), filter, ids.data(),
                                                          static_cast<int>(ids.size()));
    for (heif_item_id id : ids) {
        heif_image_handle* rawAuxiliary = nullptr;
        if (heif_image_handle_get_auxiliary_image_handle(handle.get(), id, &rawAuxiliary).code != heif_error_Ok)
            continue;
        std::unique_ptr<heif_image_handle, decltype(&heif_image_handle_release)> auxiliary(rawAuxiliary,
                                                                                           heif_image_handle_release);
        const char* type = nullptr;
        if (heif_image_handle_get_auxiliary_type(auxiliary.get(), &type).code == heif_error_Ok && type) {
            if (std::string_view(type).find("hdrgainmap") != std::string_view::npos)
                found.hdrGainMap = true;
            heif_image_handle_free_auxiliary_types(auxiliary.get(), &type);
        }
    }
    return found;
}

// GIF: logical screen size and the number of image descriptors; a stream cut
// short counts the frames seen so far.
FormatFindings readGIF(std::span<const std::uint8_t> data)
{
    FormatFindings found;
    found.count = 0;
    if (data.size() < 13)
        return found;
    Json& p = found.properties;
    p[imageProperty::pixelWidth] = le16(data.data() + 6);
    p[imageProperty::pixelHeight] = le16(data.data() + 8);
    p[imageProperty::depth] = 8;
    p[imageProperty::colourModel] = colourModelName::rgb;
    p[imageProperty::isIndexed] = true;
    p[imageProperty::hasAlpha] = false;
    std::size_t offset = 13;
    if (data[10] & 0x80)
        offset += 3u * (1u << ((data[10] & 0x07) + 1));
    auto skipSubBlocks = [&](std::size_t at) -> std::optional<std::size_t> {
        while (at < data.size()) {
            const std::size_t length = data[at];
            if (length == 0)
                return at + 1;
            at += 1 + length;
        }
        return std::nullopt;
    };
    while (offset < data.size()) {
        const std::uint8_t introducer = data[offset];
        if (introducer == 0x3B)
            break;
        if (introducer == 0x21) {
            if (offset + 2 >= data.size())
                break;
            const std::uint8_t label = data[offset + 1];
            if (label == 0xF9 && found.count == 0 && offset + 3 < data.size() && data[offset + 2] >= 1 &&
                (data[offset + 3] & 0x01))
                p[imageProperty::hasAlpha] = true;
            const auto next = skipSubBlocks(offset + 2);
            if (!next)
                break;
            offset = *next;
        } else if (introducer == 0x2C) {
            if (offset + 10 > data.size())
                break;
            ++found.count;
            const std::uint8_t packed = data[offset + 9];
            offset += 10;
            if (packed & 0x80)
                offset += 3u * (1u << ((packed & 0x07) + 1));
            const auto next = skipSubBlocks(offset + 1); // after the LZW code size
            if (!next)
                break;
            offset = *next;
        } else {
            break;
        }
    }
    return found;
}

FormatFindings readBMP(std::span<const std::uint8_t> data)
{
    FormatFindings found;
    Json& p = found.properties;
    const std::uint32_t dibSize = le32(data.data() + 14);
    int bitCount = 0;
    if (dibSize == 12 && data.size() >= 26) {
        p[imageProperty::pixelWidth] = le16(data.data() + 18);
        p[imageProperty::pixelHeight] = le16(data.data() + 20);
        bitCount = le16(data.data() + 24);
    } else if (dibSize >= 16 && data.size() >= 30) {
        const auto width = static_cast<std::int32_t>(le32(data.data() + 18));
        const auto height = static_cast<std::int32_t>(le32(data.data() + 22));
        p[imageProperty::pixelWidth] = width;
        // A negative height marks rows stored top-down.
        p[imageProperty::pixelHeight] = height < 0 ? -static_cast<std::int64_t>(height) : height;
        bitCount = le16(data.data() + 28);
    }
    bool alpha = false;
    if (dibSize >= 56 && data.size() >= 14 + 56 && bitCount == 32) {
        const std::uint32_t compression = le32(data.data() + 30);
        alpha = (compression == 3 || compression == 6) && le32(data.data() + 14 + 52) != 0;
    }
    p[imageProperty::depth] = 8;
    p[imageProperty::colourModel] = colourModelName::rgb;
    p[imageProperty::isIndexed] = bitCount > 0 && bitCount <= 8;
    p[imageProperty::hasAlpha] = alpha;
    return found;
}

bool hasFrameDecoder(std::string_view type)
{
    return type == typeIdentifier::jpeg || type == typeIdentifier::png || type == typeIdentifier::webp ||
           type == typeIdentifier::heic || type == typeIdentifier::heif || type == typeIdentifier::tiff;
}

} // namespace

std::optional<std::string> ImageSource::typeIdentifierOf(std::span<const std::uint8_t> data)
{
    using namespace std::string_view_literals;
    if (data.size() >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF)
        return typeIdentifier::jpeg;
    if (startsWith(data, "\x89PNG\r\n\x1a\n"sv))
        return typeIdentifier::png;
    if (startsWith(data, "RIFF"sv) && startsWith(data, "WEBP"sv, 8))
        return typeIdentifier::webp;
    if (startsWith(data, "GIF87a"sv) || startsWith(data, "GIF89a"sv))
        return typeIdentifier::gif;
    if (startsWith(data, "II*\0"sv) || startsWith(data, "MM\0*"sv) || startsWith(data, "II+\0"sv) ||
        startsWith(data, "MM\0+"sv))
        return typeIdentifier::tiff;
    if (isBMPHeader(data))
        return typeIdentifier::bmp;
    return heifTypeOf(data.first(std::min(data.size(), sniffLength)));
}

ImageSource::ImageSource(SharedBytes data, std::string type) : data_(std::move(data)), type_(std::move(type)) { }

std::shared_ptr<const ImageSource> ImageSource::create(SharedBytes data)
{
    if (!data)
        return nullptr;
    const std::span<const std::uint8_t> bytes(data->data(), data->size());
    auto type = typeIdentifierOf(bytes);
    if (!type)
        return nullptr;
    auto source = std::make_shared<ImageSource>(std::move(data), std::move(*type));
    const std::string& t = source->type_;
    FormatFindings found;
    if (t == typeIdentifier::jpeg)
        found = readJPEG(bytes);
    else if (t == typeIdentifier::png)
        found = readPNG(bytes);
    else if (t == typeIdentifier::webp)
        found = readWebP(bytes);
    else if (t == typeIdentifier::tiff)
        found = readTIFF(bytes);
    else if (t == typeIdentifier::gif)
        found = readGIF(bytes);
    else if (t == typeIdentifier::bmp)
        found = readBMP(bytes);
    else
        found = readHEIF(bytes);
    source->count_ = found.count;
    source->properties_ = std::move(found.properties);
    source->hdrGainMap_ = found.hdrGainMap;
    source->isoGainMap_ = found.isoGainMap;

    if (t != typeIdentifier::gif && t != typeIdentifier::bmp) {
        MetadataFindings metadata = readMetadata(bytes, found.metadata, &found.extendedXMP);
        // Every other PNG record is listed by the inspector's own chunk walk, so
        // the packet and the EXIF block are all that the library's refusal hides.
        if (metadata.refused && t == typeIdentifier::png)
            if (const std::optional<MetadataBlocks> blocks = pngMetadataBlocks(bytes))
                metadata = readMetadata(bytes, blocks);
        source->metadataRefused_ = metadata.refused;
        Json& p = source->properties_;
        // HEIF's own rotation and mirror are applied by the decoder; an EXIF
        // orientation inside it must not turn the upright pixels again.
        const bool heif = t == typeIdentifier::heic || t == typeIdentifier::heif || t == typeIdentifier::avif;
        if (!metadata.orientation && found.orientation)
            metadata.orientation = *found.orientation;
        if (metadata.orientation && !heif)
            p[imageProperty::orientation] = *metadata.orientation;
        if (metadata.hasExif)
            p[imageProperty::exifDictionary] = std::move(metadata.exif);
        if (metadata.hasGPS)
            p[imageProperty::gpsDictionary] = std::move(metadata.gps);
        if (metadata.hasIPTC)
            p[imageProperty::iptcDictionary] = std::move(metadata.iptc);
        if (metadata.hasTIFF || t == typeIdentifier::tiff)
            p[imageProperty::tiffDictionary] = std::move(metadata.tiff);
        for (const std::string& key : metadata.makerDictionaries)
            p[key] = Json::object();
        source->tags_ = std::move(metadata.tags);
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
    blocks.xmp.assign(packet.begin(), packet.end());
    return readMetadata(packet, blocks).tags;
}

std::optional<PlatformDecoder::FrameDescription> ImageSource::imageAtIndex0() const
{
    if (count_ < 1 || !hasFrameDecoder(type_))
        return std::nullopt;
    try {
        return PlatformDecoder::describeFrame0(type_, data());
    } catch (const PlatformError&) {
        return std::nullopt;
    }
}

bool ImageSource::hasAuxiliaryData(AuxiliaryDataType type) const noexcept
{
    return type == AuxiliaryDataType::hdrGainMap ? hdrGainMap_ : isoGainMap_;
}

} // namespace veltrane::platform
