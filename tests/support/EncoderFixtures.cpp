/*
 * Builds the inputs that encoder tests need without decoding a file or running an encoder. A
 * descriptor made by systemEncoder can be adjusted by the test and then given to describedEncoder,
 * which wraps it as an encoder object. The text from xmpPacket can go into metadataWith, whose
 * result stands beside a reference from referenceOf as planned output.
 */
#include "tests/support/EncoderFixtures.h"

#include "Platform/colour/ColourSpace.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane::testing {

EncoderDescriptor systemEncoder(std::string id, ImageFormat format, bool alpha, std::vector<std::int64_t> depths)
{
    EncoderDescriptor d;
    d.id = std::move(id);
    // Copied from d.id, since id has already been moved from.
    d.name = d.id;
    d.implementation = EncoderDescriptor::Implementation::operatingSystem;
    d.version = "1";
    d.format = format;
    // A format other than PNG or JPEG leaves both the lossless and the lossy flag false.
    d.supportsLossless = format == ImageFormat::png;
    d.supportsLossy = format == ImageFormat::jpeg;
    d.bitDepths = std::move(depths);
    d.supportsAlpha = alpha;
    d.supportsGrayscale = true;
    d.embedsICCProfile = true;
    d.writesOrientationTag = true;
    d.maxPixelDimension = 65535;
    d.internalMemoryFactorLossless = 1;
    d.internalMemoryFactorLossy = 1;
    return d;
}

namespace {

// Owns its descriptor, so the reference that descriptor() returns stays valid for as long as the
// encoder lives.
class DescribedEncoder final : public ImageEncoding {
public:
    explicit DescribedEncoder(EncoderDescriptor descriptor) : descriptor_(std::move(descriptor)) { }
    const EncoderDescriptor& descriptor() const override { return descriptor_; }
    EncodedImage encode(const PreparedReference&, const EncodingSettings&) const override
    {
        throw EngineError(EngineError::Category::internalFailure, "not for encoding");
    }

private:
    EncoderDescriptor descriptor_;
};

} // namespace

std::shared_ptr<const ImageEncoding> describedEncoder(EncoderDescriptor descriptor)
{
    return std::make_shared<DescribedEncoder>(std::move(descriptor));
}

SourceInspection taggedSRGBPhoto(std::int64_t width, std::int64_t height)
{
    SourceInspection i;
    i.fileName = "photo.jpg";
    i.fileSizeBytes = 1000;
    i.typeIdentifier = "public.jpeg";
    i.format = ImageFormat::jpeg;
    i.encodedPixelSize = {width, height};
    i.displayPixelSize = {width, height};
    i.orientation = Determination<std::int64_t>::known(1);
    i.bitsPerComponent = Determination<std::int64_t>::known(8);
    i.colourModel = Determination<std::string>::known("RGB");
    i.hasAlpha = Determination<bool>::known(false);
    i.colourSpaceName = Determination<std::string>::known(std::string(platform::colourSpaceNames::sRGB));
    i.embeddedProfileName = Determination<std::string>::known("sRGB IEC61966-2.1");
    i.embeddedICCProfile = ICCProfileSummary{3144, std::string(64, 'a'), std::string(platform::colourSpaceNames::sRGB)};
    i.isWideGamut = Determination<bool>::known(false);
    // Three bytes per pixel, for 8-bit RGB without alpha: 4000 × 3000 gives 36000000.
    i.estimatedDecodedBytes = width * height * 3;
    return i;
}

PreparedReference referenceOf(platform::PlatformImage image, std::int64_t orientationTag)
{
    PreparedReferenceDescription description;
    description.orientationTag = orientationTag;
    description.pixelSize = PixelSize{image.width(), image.height()};
    description.bitsPerComponent = image.bitsPerComponent();
    // Counts whole rows as stored, so padding at the row ends is included.
    description.bufferBytes = image.bytesPerRow() * image.height();
    // The image is moved only here, after its size, depth and row length have been read.
    return PreparedReference{std::move(image), std::move(description)};
}

std::string xmpPacket(const std::string& format, std::size_t paddedSize)
{
    std::string packet =
        "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:format>" +
        format + "</dc:format></rdf:Description></rdf:RDF></x:xmpmeta>\n";
    const std::string trailer = "<?xpacket end=\"w\"?>";
    // The spaces go before the trailer, which must stay last. Comparing first keeps the unsigned
    // subtraction from wrapping when the packet is already long enough. A packet of 300 bytes with
    // the 19-byte trailer and a paddedSize of 1000 gets 681 spaces.
    if (packet.size() + trailer.size() < paddedSize)
        packet.append(paddedSize - packet.size() - trailer.size(), ' ');
    return packet + trailer;
}

OutputMetadata metadataWith(MetadataPolicy policy, const std::optional<std::string>& xmp)
{
    OutputMetadata metadata;
    metadata.policy = policy;
    // With no text the field keeps its default, while an empty string still assigns a vector of no
    // bytes.
    if (xmp)
        metadata.xmp = std::vector<std::uint8_t>(xmp->begin(), xmp->end());
    return metadata;
}

} // namespace veltrane::testing
