/*
 * Reads a source and works out what can be said of its image without decoding pixels. A decode
 * reads the complete bytes and a path inspection reads an extract; both check the file size and
 * the leading bytes before going on. The open overloads end in a single one that creates the image
 * source, fills the inspection field by field, gathers the warnings and asks the capability
 * provider which types can be handled. Later fields build on earlier ones: size, layout and depth
 * feed the decoded-size estimate, and the colour model and HDR flags decide whether the engine can
 * decode the source.
 */
#include "VeltraneEngine/sources/ImageInspector.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <new>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/EmbeddedProfile.h"
#include "Platform/system/ByteCountFormat.h"
#include "Platform/system/RegularFile.h"
#include "Platform/system/TextServices.h"
#include "VeltraneEngine/foundation/CheckedArithmetic.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/sources/DescriptiveMetadataScan.h"
#include "VeltraneEngine/sources/FormatIdentification.h"
#include "VeltraneEngine/sources/ProfileWarnings.h"

namespace veltrane {

namespace {

using platform::ImageSource;
namespace property = platform::imageProperty;

// As this does not return, callers may use a value right after the test that leads here, as open()
// does with the PNG header dimensions.
[[noreturn]] void failInput(const char* message, EngineError::Context context = {})
{
    throw EngineError(EngineError::Category::invalidInput, message, std::move(context));
}

[[noreturn]] void failRead(int error)
{
    if (error == EACCES || error == EPERM)
        throw EngineError(EngineError::Category::permissionDenied, inspectionMessage::permissionDenied);
    // ENOTDIR means that an earlier part of the path is not a directory, so the file cannot exist
    // there and is reported like a missing one.
    if (error == ENOENT || error == ENOTDIR)
        failInput(inspectionMessage::doesNotExist);
    // The context carries the errno value itself, in decimal digits.
    failInput(inspectionMessage::cannotBeRead, {{"cocoaErrorCode", numberText::integer(error)}});
}

// A stated whole number: an integer, or a floating-point value that is exactly one.
std::optional<std::int64_t> wholeNumber(const Json* value)
{
    if (!value)
        return std::nullopt;
    // The integer test accepts unsigned values too, so those above INT64_MAX are sorted out before
    // the signed read; 2^63 gives nothing instead of a negative number.
    if (value->is_number_integer()) {
        if (value->is_number_unsigned() && value->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return value->get<std::int64_t>();
    }
    if (value->is_number_float()) {
        const double d = value->get<double>();
        // The bounds keep the cast within the signed 64-bit range, as 9.2e18 lies just below 2^63.
        // 6.0 gives 6, while 6.5, infinities and NaN give nothing.
        if (std::isfinite(d) && d == std::trunc(d) && d >= -9.2e18 && d <= 9.2e18)
            return static_cast<std::int64_t>(d);
    }
    return std::nullopt;
}

// The pointer leads into properties and is valid as long as that object lives unchanged; null
// means that the key is absent.
const Json* member(const Json& properties, const char* key)
{
    const auto it = properties.find(key);
    return it == properties.end() ? nullptr : &*it;
}

std::optional<std::string> statedText(const Json& properties, const char* key)
{
    const Json* value = member(properties, key);
    // A value of another type counts as not stated. Calling get() on it without the test would
    // throw.
    return value && value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}

std::optional<bool> statedBool(const Json& properties, const char* key)
{
    const Json* value = member(properties, key);
    // Just a JSON boolean counts: a number 1 in its place is treated as absent.
    return value && value->is_boolean() ? std::optional(value->get<bool>()) : std::nullopt;
}

// The text form of a stated orientation that is not valid: a number's decimal
// digits, a text unchanged, anything else in its JSON text.
std::string statedText(const Json& value)
{
    if (value.is_string())
        return value.get<std::string>();
    // Unsigned goes before integer because the integer test is true for both, and a value above
    // INT64_MAX would be misread as a signed one.
    if (value.is_number_unsigned())
        return numberText::unsignedInteger(value.get<std::uint64_t>());
    if (value.is_number_integer())
        return numberText::integer(value.get<std::int64_t>());
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // A whole floating-point value is written without a fraction, so 9.0 becomes 9 and reads
        // like the integer.
        if (auto whole = wholeNumber(&value))
            return numberText::integer(*whole);
        return numberText::decimal(d);
    }
    return value.dump();
}

std::string lowerCasedExtension(const std::string& fileName)
{
    // The dot is removed afterwards, so photo.JPG gives jpg and scan.tar.gz gives gz. A name
    // without a dot, or one whose sole dot is its first character, gives an empty text.
    std::string extension = std::filesystem::path(fileName).filename().extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    // Only A to Z are changed, by adding 32. This does not depend on the locale, and the bytes of
    // non-ASCII characters stay as they are.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return extension;
}

// Gives the bytes of one decoded copy of the frame, without the second copy a turn needs;
// ImageDecoder::preflight doubles the figure for that. An empty result means overflow or an
// unusable layout, and preflight refuses it as over the limit.
std::optional<std::int64_t> estimateDecodedBytes(
    const PixelSize& size, const std::optional<platform::platformDecoder::FrameDescription>& image,
    const Determination<std::int64_t>& bitsPerComponent)
{
    if (image) {
        const std::int64_t bitsPerPixel = image->layout.bitsPerPixel;
        if (bitsPerPixel <= 0)
            return std::nullopt;
        const auto rowBits = checked::multiply(size.width, bitsPerPixel);
        if (!rowBits)
            return std::nullopt;
        // Rounds up by the remainder instead of adding 7 first, so this step cannot overflow. 10
        // pixels of 1 bit are 10 bits, so 2 bytes.
        std::int64_t rowBytes = *rowBits / 8 + (*rowBits % 8 != 0 ? 1 : 0);
        // The decoder's rows may be longer than their pixels need; the longer figure is what the
        // buffer takes.
        rowBytes = std::max(rowBytes, image->layout.bytesPerRow);
        return checked::multiply(rowBytes, size.height);
    }
    const auto& bits = bitsPerComponent.knownValue();
    // Without a layout four channels are assumed. An unknown depth or one below 8 counts as 32
    // bits per pixel, and a depth of 16 gives 64: 100 such pixels are 6400 bits, or 800 bytes a
    // row. Zero marks the case where the depth is present and at least 8, so the dereference on
    // the next line has a value.
    const std::int64_t bitsPerPixel = (!bits || *bits < 8) ? 32 : 0;
    const auto perPixel = bitsPerPixel != 0 ? std::optional<std::int64_t>(bitsPerPixel) : checked::multiply(4, *bits);
    const auto rowBits = checked::add(checked::multiply(std::optional<std::int64_t>(size.width), perPixel),
                                      std::optional<std::int64_t>(7));
    if (!rowBits)
        return std::nullopt;
    return checked::multiply(*rowBits / 8, size.height);
}

bool contains(const std::vector<std::string>& list, const std::string& value)
{
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

ImageInspector::ImageInspector(std::shared_ptr<const CodecCapabilityProviding> capabilityProvider)
    : capabilityProvider_(std::move(capabilityProvider))
{
}

void ImageInspector::checkSourceSize(std::int64_t fileSize, std::int64_t largestSource)
{
    // A file of exactly the limit passes. The message gives rounded sizes for people, while the
    // context keeps the exact byte counts.
    if (fileSize <= largestSource)
        return;
    throw EngineError(
        EngineError::Category::resourceLimitExceeded,
        std::string(inspectionMessage::tooLargeToRead) + " (" + platform::byteCountFormat::file(fileSize) +
            "; the limit is " + platform::byteCountFormat::memory(largestSource) + ").",
        {{"fileSizeBytes", numberText::integer(fileSize)}, {"maxSourceBytes", numberText::integer(largestSource)}});
}

platform::SharedBytes ImageInspector::readSource(const std::filesystem::path& url, std::int64_t largestSource)
{
    using platform::RegularFile;
    try {
        RegularFile file(url);
        // The size comes from the file already opened, before a byte of it is read, so an
        // oversized file costs no buffer.
        checkSourceSize(file.status().st_size, largestSource);
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(ImageSource::sniffLength);
        // The buffer starts at the sniffing length and shrinks to what was read, so its size tells
        // how far the file reached.
        bytes->resize(file.read(bytes->data(), bytes->size()));
        // An empty file is returned as it is; open() then refuses it with the message for empty
        // sources.
        if (bytes->empty())
            return bytes;
        // Refuse a file that is no image before reading the rest of it.
        if (!ImageSource::typeIdentifierOf(*bytes))
            failInput(inspectionMessage::notAnImage);
        // A shorter first read means the file ended there and is already complete. A full one may
        // have more behind it, which is appended to the same buffer.
        if (bytes->size() == ImageSource::sniffLength)
            file.readRestInto(*bytes);
        return bytes;
    } catch (const RegularFile::Failure& failure) {
        failRead(failure.errnoValue());
    } catch (const std::bad_alloc&) {
        // Running out of memory for the bytes is reported as a file that cannot be read, so
        // std::bad_alloc does not leave this method.
        failInput(inspectionMessage::cannotBeRead);
    }
}

// The counterpart of readSource for inspections from a path: the size check, the refusal of other
// file types and the error mapping match, but the result is an extract, and one whose metadata is
// too large has its own error.
std::shared_ptr<const platform::SourceExtract> ImageInspector::readForInspection(const std::filesystem::path& url,
                                                                                 std::int64_t largestSource)
{
    using platform::RegularFile;
    try {
        RegularFile file(url);
        checkSourceSize(file.status().st_size, largestSource);
        auto extract = platform::SourceExtract::read(file);
        // A file that is no image is refused as readSource refuses it.
        if (extract->fileSize() > 0 && !ImageSource::typeIdentifierOf(extract->bytes()))
            failInput(inspectionMessage::notAnImage);
        return extract;
    } catch (const RegularFile::Failure& failure) {
        failRead(failure.errnoValue());
    } catch (const platform::SourceExtract::TooLarge&) {
        throw metadataTooLarge();
    } catch (const std::bad_alloc&) {
        failInput(inspectionMessage::cannotBeRead);
    } catch (const platform::PlatformError&) {
        // Takes the platform errors that the clauses above did not; they are reported without
        // details.
        failInput(inspectionMessage::cannotBeRead);
    }
}

// Returned and not thrown, because both readForInspection and open() raise it and should give the
// same category and text.
EngineError ImageInspector::metadataTooLarge()
{
    return EngineError(EngineError::Category::resourceLimitExceeded, inspectionMessage::metadataTooLarge);
}

OpenedSource ImageInspector::open(platform::SharedBytes data, const std::string& fileName) const
{
    return open(std::move(data), fileName, ContainerWalk::full);
}

OpenedSource ImageInspector::open(platform::SharedBytes data, const std::string& fileName, ContainerWalk walk) const
{
    // Bytes in memory are wrapped as an extract, so both kinds of input share the one
    // implementation below.
    return open(platform::SourceExtract::whole(std::move(data)), fileName, walk);
}

OpenedSource ImageInspector::open(std::shared_ptr<const platform::SourceExtract> extract,
                                  const std::string& fileName) const
{
    return open(std::move(extract), fileName, ContainerWalk::full);
}

OpenedSource ImageInspector::open(std::shared_ptr<const platform::SourceExtract> extract, const std::string& fileName,
                                  ContainerWalk walk) const
{
    // Something that opens as an image, with at least one frame.
    if (!extract || extract->fileSize() == 0)
        failInput(inspectionMessage::empty);
    // The extract is passed without being moved from, as its file size and bytes are read again at
    // the end.
    auto source = ImageSource::create(extract);
    if (!source)
        failInput(inspectionMessage::notAnImage);
    // Oversized metadata is fatal here only when it left no frame; with a frame the inspection
    // goes on. The test comes before the one for a missing image, so that the cause is named and
    // not its effect.
    if (source->metadataTooLarge() && source->count() < 1)
        throw metadataTooLarge();
    SourceInspection s;
    s.typeIdentifier = source->typeIdentifier();
    if (source->count() < 1)
        failInput(inspectionMessage::noImage);
    s.frameCount = source->count();
    // The format is known or not by its type; properties may be absent.
    s.format = imageFormatFromUniformTypeIdentifier(s.typeIdentifier);
    // Anything but an object is replaced by an empty one, so the lookups below find no key instead
    // of meeting another type. The conditional yields a temporary, which this reference keeps
    // alive to the end of the method.
    const Json& properties = source->propertiesAtIndex0().is_object() ? source->propertiesAtIndex0() : Json::object();

    // Pixel dimensions, from the PNG header when the properties lack them.
    auto width = wholeNumber(member(properties, property::pixelWidth));
    auto height = wholeNumber(member(properties, property::pixelHeight));
    // When either dimension is missing both are taken from the header, so that the pair comes from
    // one place. Other formats have no such fallback and are refused.
    if (!width || !height) {
        const auto header = s.format == ImageFormat::png ? pngHeaderDimensions(source->data()) : std::nullopt;
        if (!header)
            failInput(inspectionMessage::noDimensions, {{"type", s.typeIdentifier}});
        width = header->width;
        height = header->height;
    }
    // From here on both sides are at least 1, which the size arithmetic and the decoder's limits
    // rely on.
    if (*width < 1 || *height < 1)
        failInput(inspectionMessage::invalidDimensions, {{"type", s.typeIdentifier}});
    s.encodedPixelSize = PixelSize{*width, *height};

    // Orientation, kept as stated; a value outside EXIF's 1–8 is reported, not guessed.
    std::vector<EngineWarning> warnings;
    if (const Json* stated = member(properties, property::orientation)) {
        const auto value = wholeNumber(stated);
        // 6 and 6.0 are both accepted as 6. A 9, or a 6 stated as text, is malformed and keeps its
        // text form for the report.
        if (value && *value >= 1 && *value <= 8) {
            s.orientation = Determination<std::int64_t>::known(*value);
        } else {
            s.orientation = Determination<std::int64_t>::malformed(statedText(*stated));
            warnings.push_back({EngineWarning::Code::malformedOrientation,
                                "Orientation tag is not a valid EXIF value; the image is treated as upright."});
        }
    } else {
        s.orientation = Determination<std::int64_t>::notPresent();
    }
    const auto orientation = s.orientation.knownValue();
    // Orientations 5 to 8 swap the sides: 4000 by 3000 with orientation 6 is shown as 3000 by
    // 4000. A malformed or absent tag leaves them as encoded.
    s.displayPixelSize = (orientation && *orientation >= 5) ? PixelSize{*height, *width} : s.encodedPixelSize;

    // The first frame's layout and colour space, no pixels.
    const auto image = source->imageAtIndex0();

    // Depth, colour model, palette, alpha and profile name: stated properties
    // first, the first frame's layout where they are silent.
    if (auto depth = wholeNumber(member(properties, property::depth)))
        s.bitsPerComponent = Determination<std::int64_t>::known(*depth);
    else if (image)
        s.bitsPerComponent = Determination<std::int64_t>::known(image->layout.bitsPerComponent);
    else
        s.bitsPerComponent = Determination<std::int64_t>::undetermined();

    // The stated name alone is recorded, with no fallback to the colour space. The warning below
    // and the decoder's preflight both judge the model by this value.
    if (auto model = statedText(properties, property::colourModel))
        s.colourModel = Determination<std::string>::known(*model);

    // Kept apart from the space used further down: whether the image is indexed must be asked of
    // the palette's own space, before it is replaced by its base.
    const std::shared_ptr<const platform::ColourSpace> imageSpace = image ? image->colourSpace : nullptr;
    if (auto indexed = statedBool(properties, property::isIndexed))
        s.isIndexed = *indexed;
    else
        s.isIndexed = imageSpace && imageSpace->model() == platform::ColourModel::indexed;

    // Here the layout is asked first and the stated flag is the fallback, the other way round from
    // depth and palette. With neither, the field keeps its default.
    if (image)
        s.hasAlpha = Determination<bool>::known(image->layout.bitmapInfo.hasAlpha());
    else if (auto alpha = statedBool(properties, property::hasAlpha))
        s.hasAlpha = Determination<bool>::known(*alpha);

    const auto profileName = statedText(properties, property::profileName);
    s.embeddedProfileName =
        profileName ? Determination<std::string>::known(*profileName) : Determination<std::string>::notPresent();
    // A profile counts as embedded when the properties name it. This one flag decides both whether
    // a summary is made and which colour warning is given.
    const bool untagged = !profileName;

    // What the colour space says (a palette's base space): profile, float, HDR,
    // extended range, gain map, name and gamut.
    std::shared_ptr<const platform::ColourSpace> space = imageSpace;
    // A palette's entries are colours of the base space, so name, gamut and HDR are read from that
    // one. It may be missing, hence the tests for null below.
    if (space && space->model() == platform::ColourModel::indexed)
        space = space->baseSpace();
    // Without a stated name the space is not presented as an embedded profile, though its name and
    // gamut are still recorded.
    if (!untagged)
        s.embeddedICCProfile = ICCProfileSummary::of(space);
    if (image)
        s.isFloatingPoint = image->layout.bitmapInfo.floatComponents;
    else
        s.isFloatingPoint = statedBool(properties, property::isFloat).value_or(false);
    if (space) {
        s.isHDR = space->usesITUR2100TF() || space->isHDR();
        s.usesExtendedRange = space->usesExtendedRange();
    }
    s.hasGainMap = source->hasAuxiliaryData(platform::AuxiliaryDataType::hdrGainMap) ||
                   source->hasAuxiliaryData(platform::AuxiliaryDataType::isoGainMap);
    if (space) {
        s.colourSpaceName = space->name() ? Determination<std::string>::known(*space->name())
                                          : Determination<std::string>::notPresent();
        s.isWideGamut = Determination<bool>::known(space->isWideGamutRGB());
    }

    // Ancillary metadata present, and the decoded size the memory model plans with.
    s.hasAncillaryMetadata =
        properties.contains(property::exifDictionary) || properties.contains(property::gpsDictionary) ||
        properties.contains(property::iptcDictionary) || properties.contains(property::tiffDictionary);
    // Needs the encoded size, the layout and the depth, so it must stay below the lines that set
    // them. ImageDecoder::preflight compares the result with its memory limit.
    s.estimatedDecodedBytes = estimateDecodedBytes(s.encodedPixelSize, image, s.bitsPerComponent);
    if (image && image->rowDecoderHeldBytes > 0)
        s.rowDecoderHeldBytes = image->rowDecoderHeldBytes;

    // Warnings, in this order.
    const auto accepted = acceptedExtensions(s.format, s.typeIdentifier);
    // An empty set means there is nothing to compare with, so no warning is given. The comparison
    // uses the lower-cased extension, so PNG and png are alike.
    if (!accepted.empty() && !accepted.contains(lowerCasedExtension(fileName)))
        warnings.push_back({EngineWarning::Code::extensionMismatch,
                            "File name extension does not match the detected format " + s.typeIdentifier + "."});
    // What ImageDecoder::preflight refuses is just a warning here, so such a source can still be
    // inspected and described.
    if (s.frameCount != 1)
        warnings.push_back(
            {EngineWarning::Code::multipleFrames, "Source has " + numberText::integer(s.frameCount) +
                                                      " frames or pages. Multi-frame images are not processed in V1."});
    if (!s.format)
        warnings.push_back({EngineWarning::Code::formatOutsideV1Scope,
                            s.typeIdentifier + " is recognised but is not a V1 input format."});
    // Remembered beyond the warning, because the engine's capability flag below depends on it too.
    bool unsupportedModel = false;
    if (const auto& model = s.colourModel.knownValue();
        model && *model != platform::colourModelName::rgb && *model != platform::colourModelName::gray) {
        unsupportedModel = true;
        warnings.push_back(
            {EngineWarning::Code::unsupportedColourModel, "Colour model " + *model + " cannot be processed yet."});
    }
    // A profile that is there but cannot be used, or does not fit the image's
    // colour model, is read as no profile, the same way the decoder reads it,
    // and the warning says which.
    const bool rgb = s.colourModel.knownValue() == std::optional<std::string>(platform::colourModelName::rgb);
    // At most one of these three warnings is given, the most specific first: damaged, then
    // mismatched, then simply absent. A source with a named profile gets none. The texts that
    // mention sRGB are kept for the rgb model.
    if (untagged && statedBool(properties, property::profileDamaged).value_or(false))
        warnings.push_back(
            {EngineWarning::Code::untaggedColour, rgb ? std::string(inspectionMessage::damagedProfileAsSRGB)
                                                      : std::string(inspectionMessage::damagedProfile)});
    else if (untagged && statedBool(properties, property::profileMismatched).value_or(false))
        warnings.push_back(
            {EngineWarning::Code::untaggedColour, rgb ? std::string(profileWarnings::mismatchedAsSRGB)
                                                      : std::string(profileWarnings::mismatched)});
    else if (untagged)
        warnings.push_back(
            {EngineWarning::Code::untaggedColour,
             "No colour profile is embedded; colours are interpreted with the system default for this format."});
    if (s.isHDR)
        warnings.push_back({EngineWarning::Code::hdrContent,
                            "The source uses an HDR transfer function; it cannot be processed without tone mapping."});
    // Shares its code with the warning above, and a source may get both. Unlike isHDR, a gain map
    // does not stop the engine from decoding.
    if (s.hasGainMap)
        warnings.push_back({EngineWarning::Code::hdrContent, "The source carries an HDR gain map."});
    s.warnings = std::move(warnings);

    // Whether the codecs and the engine can take it.
    const CodecCapabilityReport report = capabilityProvider_->capabilityReport();
    // These two flags come from the provider's lists by type alone; the one for the engine below
    // looks at this particular source.
    s.capabilities.canDecodeNatively = contains(report.decodableTypeIdentifiers, s.typeIdentifier);
    s.capabilities.canEncodeSameFormatNatively = contains(report.encodableTypeIdentifiers, s.typeIdentifier);
    s.capabilities.isV1InputFormat = s.format.has_value();
    // The tests on frame count, format, description and colour model mirror refusals in
    // ImageDecoder. HDR transfer functions are ruled out as well, and extended range is accepted
    // in floating-point pixels alone. Size limits play no part, as they belong to a request.
    s.capabilities.isDecodableByEngine = s.frameCount == 1 && s.format && image && !unsupportedModel && !s.isHDR &&
                                         (!s.usesExtendedRange || s.isFloatingPoint);

    // Descriptive metadata, read from the container without decoding pixels.
    s.descriptiveMetadata = scanDescriptiveMetadata(source->data(), s.format, *source, walk);
    s.fileSizeBytes = static_cast<std::int64_t>(extract->fileSize());
    // The name travels in reports and JSON, so it is made valid UTF-8 here; the
    // caller keeps the name as given for opening the file.
    s.fileName = platform::textServices::validUTF8(fileName);
    return OpenedSource{extract->wholeBytes(), std::move(source), std::move(s)};
}

SourceInspection ImageInspector::inspect(platform::SharedBytes data, const std::string& fileName) const
{
    return open(std::move(data), fileName).inspection;
}

SourceInspection ImageInspector::inspect(const std::filesystem::path& url) const
{
    // Goes through the extract and not through readSource, which would load the complete file. The
    // name passed on is the last path component.
    return open(readForInspection(url), url.filename().string()).inspection;
}

std::set<std::string> ImageInspector::acceptedExtensions(std::optional<ImageFormat> format,
                                                         std::string_view typeIdentifier)
{
    // The qualified name is needed: inside this method the plain one finds the method itself,
    // which would call itself without end. The same holds for pngHeaderDimensions below.
    return veltrane::acceptedExtensions(format, typeIdentifier);
}

std::optional<PixelSize> ImageInspector::pngHeaderDimensions(std::span<const std::uint8_t> bytes)
{
    return veltrane::pngHeaderDimensions(bytes);
}

std::vector<std::string> ImageInspector::scanDescriptiveMetadata(std::span<const std::uint8_t> bytes,
                                                                 std::optional<ImageFormat> format,
                                                                 const platform::ImageSource& imageSource,
                                                                 ContainerWalk walk)
{
    // A set, because the tags, the dictionaries and the container walk can yield the same name. It
    // also returns the names in sorted order, whatever order they were found in.
    std::set<std::string> names;
    const auto& structural = structuralTagNames();
    for (const platform::MetadataTag& tag : imageSource.metadataTagsAtIndex0()) {
        // A tag lacking a part is still listed, for example as unknown:Title. The joined form is
        // what the structural names are compared with, so both sides must use the same colon.
        std::string name = tag.prefix.value_or("unknown") + ":" + tag.name.value_or("unknown");
        if (!structural.contains(name))
            names.insert(std::move(name));
    }
    // Read straight from the source and so not necessarily an object; contains() answers false for
    // other JSON types, which makes a test unnecessary.
    const Json& properties = imageSource.propertiesAtIndex0();
    if (properties.contains(property::gpsDictionary))
        names.insert("GPS");
    if (properties.contains(property::iptcDictionary))
        names.insert("IPTC");
    // ImageDecoder::open skips the walk for a PNG whose structure is broken. The names from tags
    // and dictionaries are collected all the same, so the list is then shorter but not empty of
    // them.
    if (walk == ContainerWalk::full)
        for (std::string& name : scanContainerStructure(bytes, format))
            names.insert(std::move(name));
    return {names.begin(), names.end()};
}

} // namespace veltrane
