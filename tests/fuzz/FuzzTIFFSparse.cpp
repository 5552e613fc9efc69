// Arbitrary bytes through the sparse copy of a TIFF that the metadata library
// reads in place of the file, its XMP entry emptied so that the packet is
// measured and parsed apart. The copy holds only the file's own bytes (or
// zeros where a part is left out), the first directory's XMP entry stays
// empty in it whatever later parts cover, and a packet taken is one within
// the budget; then the whole metadata read of the file. Anything else than a
// clean return is a finding.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "Platform/imageio/MetadataBudget.h"
#include "Platform/imageio/MetadataFindings.h"
#include "Platform/imageio/TiffDirectoryWalker.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace veltrane;
    using namespace veltrane::platform;
    constexpr std::uint16_t xmpTag = 700;
    const std::span<const std::uint8_t> bytes(data, size);
    const std::optional<headerReading::SourceWithoutXMP> hidden = headerReading::tiffWithoutXMP(bytes);
    if (!hidden)
        return 0;
    const std::span<const std::uint8_t> copy = hidden->bytes();
    if (copy.size() != bytes.size())
        fuzzSupport::finding("the sparse copy is not as long as the file");
    for (std::size_t at = 0; at < copy.size(); ++at)
        if (copy[at] != 0 && copy[at] != bytes[at])
            fuzzSupport::finding("the sparse copy holds a byte the file does not hold there");
    TiffDirectoryWalker walker([&](std::uint64_t offset, std::uint64_t count) {
        if (offset >= copy.size())
            return std::span<const std::uint8_t>();
        return copy.subspan(static_cast<std::size_t>(offset),
                            static_cast<std::size_t>(std::min<std::uint64_t>(count, copy.size() - offset)));
    });
    if (walker.readHeader())
        walker.walk([](const TiffDirectoryWalker::Entry& entry) {
            if (entry.inFirstDirectory && entry.tag == xmpTag && entry.count != 0)
                fuzzSupport::finding("the library is given the XMP entry's count in the sparse copy");
        });
    if (!hidden->packetLeftOut && metadataBudget::xmpTooLarge(hidden->packet))
        fuzzSupport::finding("a packet beyond the budget is taken for parsing");
    (void)headerReading::MetadataFindings::read(bytes, std::nullopt);
    return 0;
}
