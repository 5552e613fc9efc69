// Arbitrary bytes through the XMP budget: the packet's node count and verdict,
// which must never count fewer nodes than the packet's parse holds as tags (a
// count that something hides nodes from lets an unbounded parse through), and
// the same bytes through the container walks that measure a source's metadata
// before the library reads it. Anything else than a clean return is a finding.

#include <cstddef>
#include <cstdint>
#include <span>

#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/MetadataBudget.h"
#include "Platform/imageio/PngSource.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace veltrane;
    using namespace veltrane::platform;
    const std::span<const std::uint8_t> bytes(data, size);
    const std::uint64_t nodes = metadataBudget::xmpNodes(bytes);
    // A packet within the budget is parsed; one beyond it is left out unparsed.
    if (!metadataBudget::xmpTooLarge(bytes) && ImageSource::metadataTagsOfPacket(bytes).size() > nodes)
        fuzzSupport::finding("a packet's parse holds more tags than its counted nodes");
    (void)metadataBudget::ofTIFFStructure(bytes).exceeds();
    for (const char* type : {typeIdentifier::jpeg, typeIdentifier::png, typeIdentifier::tiff})
        (void)metadataBudget::tooLarge(type, bytes);
    if (const auto blocks = pngSource::metadataBlocks(bytes)) {
        (void)metadataBudget::tooLarge(typeIdentifier::png, bytes, blocks);
        (void)metadataBudget::xmpTooLarge(blocks->xmp);
    }
    return 0;
}
