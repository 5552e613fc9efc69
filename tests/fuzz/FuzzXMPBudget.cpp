// Arbitrary bytes through the XMP budget: the packet's node count and verdict,
// the text the toolkit is given read back and measured again,
// which must never count fewer nodes than the packet's parse holds as tags (a
// count that something hides nodes from lets an unbounded parse through), and
// the same bytes through the container walks that measure a source's metadata
// before the library reads it. Anything else than a clean return is a finding.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/MetadataBudget.h"
#include "Platform/imageio/PngSource.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace veltrane::platform;

// A packet within the budget is parsed; one beyond it is left out unparsed.
// The text the toolkit is given, its padding before the header and after the
// body set aside, measures as the packet did: the same nodes, and its bytes
// but for the line break that stands for the padding.
void countsEveryNode(std::span<const std::uint8_t> packet)
{
    const std::uint64_t nodes = metadataBudget::xmpNodes(packet);
    const std::string text = metadataBudget::xmpText(packet);
    const auto given = metadataBudget::measureXMP({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    if (given.nodes != nodes || given.bytes > metadataBudget::measureXMP(packet).bytes + 1)
        veltrane::fuzzSupport::finding("the text the toolkit is given measures otherwise than its packet");
    if (!metadataBudget::xmpTooLarge(packet) && ImageSource::metadataTagsOfPacket(packet).size() > nodes)
        veltrane::fuzzSupport::finding("a packet's parse holds more tags than its counted nodes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    countsEveryNode(bytes);
    (void)metadataBudget::ofTIFFStructure(bytes).exceeds();
    for (const char* type : {typeIdentifier::jpeg, typeIdentifier::png, typeIdentifier::tiff})
        (void)metadataBudget::tooLarge(type, bytes);
    // A PNG's packet, taken from its iTXt chunk (inflated where compressed).
    if (const auto blocks = pngSource::metadataBlocks(bytes)) {
        (void)metadataBudget::tooLarge(typeIdentifier::png, bytes, blocks);
        countsEveryNode({reinterpret_cast<const std::uint8_t*>(blocks->xmp.data()), blocks->xmp.size()});
    }
    return 0;
}
