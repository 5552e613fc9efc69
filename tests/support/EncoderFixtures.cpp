#include "tests/support/EncoderFixtures.h"

namespace veltrane::testing {

EncoderDescriptor systemEncoder(std::string id, ImageFormat format, bool alpha, std::vector<std::int64_t> depths)
{
    EncoderDescriptor d;
    d.id = std::move(id);
    d.name = d.id;
    d.implementation = EncoderDescriptor::Implementation::operatingSystem;
    d.version = "1";
    d.format = format;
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

PreparedReference referenceOf(platform::PlatformImage image, std::int64_t orientationTag)
{
    PreparedReferenceDescription description;
    description.orientationTag = orientationTag;
    description.pixelSize = PixelSize{image.width(), image.height()};
    description.bitsPerComponent = image.bitsPerComponent();
    description.bufferBytes = image.bytesPerRow() * image.height();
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
    if (packet.size() + trailer.size() < paddedSize)
        packet.append(paddedSize - packet.size() - trailer.size(), ' ');
    return packet + trailer;
}

OutputMetadata metadataWith(MetadataPolicy policy, const std::optional<std::string>& xmp)
{
    OutputMetadata metadata;
    metadata.policy = policy;
    if (xmp)
        metadata.xmp = std::vector<std::uint8_t>(xmp->begin(), xmp->end());
    return metadata;
}

} // namespace veltrane::testing
