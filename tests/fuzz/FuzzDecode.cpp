// Arbitrary bytes through the inspector and the decoder, under both orientation
// policies, within small limits, and the inspection's JSON form. Engine errors
// are expected; anything else (a crash, a sanitizer report, another exception)
// is a finding.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "Platform/imageio/SourceExtract.h"
#include "Platform/system/RegularFile.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"

namespace {

// The decoder reads a path; an in-memory file keeps the disk out of the loop.
int sourceFile()
{
    static const int fd = memfd_create("veltrane-fuzz-source", MFD_CLOEXEC);
    return fd;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace veltrane;
    static const ImageDecoder decoder(ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>()));
    const int fd = sourceFile();
    if (fd < 0 || ftruncate(fd, 0) != 0 || (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)))
        return 0;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // Small enough that a hostile header cannot ask for gigabytes.
    const ResourceLimits limits{4096, 64 << 20, 256 << 20};
    for (const OrientationPolicy policy : {OrientationPolicy::normalize, OrientationPolicy::preserveTag}) {
        try {
            const DecodedImage decoded = decoder.decode(path, limits, policy);
            // Touch every byte so that a short buffer shows.
            unsigned sum = 0;
            for (const std::uint8_t byte : decoded.image.bytes())
                sum += byte;
            (void)sum;
        } catch (const EngineError&) {
        }
    }
    // Every inspection has a JSON form, whatever texts the bytes carry; so has
    // the inspection of the parts a large file's format reads (its headers and
    // metadata), read here whatever the size.
    try {
        (void)decoder.inspector().inspect(path).toJson().dump();
    } catch (const EngineError&) {
    }
    try {
        platform::RegularFile file(path);
        (void)decoder.inspector().open(platform::SourceExtract::read(file, 0), "source").inspection.toJson().dump();
    } catch (const EngineError&) {
    } catch (const platform::PlatformError&) {
    }
    return 0;
}
