// Arbitrary bytes through the JPEG and PNG readers' colour profiles: the ICC
// run of a JPEG's APP2 segments and a PNG's iCCP chunk, as inspection states
// them and as the decoder's header reads them. For a JPEG the two must agree:
// a profile inspection calls damaged is not the decoder's, a profile the
// decoder applies is the one inspection names, and the dimensions libjpeg
// reads are those inspection states. The copy the metadata library is handed
// is read back: it never holds a profile chunk or segment. Platform errors are
// the expected refusals; anything else is a finding.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/HeaderSupport.h"
#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/JpegSegmentWalker.h"
#include "Platform/imageio/JpegSource.h"
#include "Platform/imageio/MetadataFindings.h"
#include "Platform/imageio/PngChunkWalker.h"
#include "Platform/imageio/PngFrameDecoder.h"
#include "Platform/imageio/PngSource.h"
#include "Platform/system/PlatformError.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

using namespace veltrane::platform;

void jpegAgrees(std::span<const std::uint8_t> bytes)
{
    const nlohmann::json stated = jpegSource::inspect(bytes).properties;
    platformDecoder::FrameDescription description;
    try {
        description = jpegSource::describe(bytes);
    } catch (const PlatformError&) {
        return;
    }
    if (stated.value(imageProperty::pixelWidth, std::int64_t{-1}) != description.layout.width ||
        stated.value(imageProperty::pixelHeight, std::int64_t{-1}) != description.layout.height)
        veltrane::fuzzSupport::finding("inspection states other dimensions than libjpeg reads");
    const auto& space = description.colourSpace;
    // The decoder's own fallbacks carry no profile of the file.
    if (!space || space == ColourSpace::sRGB() || space == ColourSpace::deviceGrey())
        return;
    if (stated.contains(imageProperty::profileDamaged))
        veltrane::fuzzSupport::finding("the decoder applies a profile inspection calls damaged");
    nlohmann::json applied = nlohmann::json::object();
    headerReading::stateProfile(applied, space->iccData());
    if (stated.value(imageProperty::profileName, std::string()) != applied.value(imageProperty::profileName, std::string()))
        veltrane::fuzzSupport::finding("the decoder applies another profile than inspection names");
}

// The library inflates or puts together a profile whole: what it is handed
// holds none of the source's.
void libraryHandedNoProfile(std::span<const std::uint8_t> bytes)
{
    const auto handed = headerReading::sourceForLibrary(bytes);
    bool pngProfile = false;
    PngChunkWalker png(bytes);
    while (const auto chunk = png.next())
        pngProfile = pngProfile || chunk->is("iCCP");
    if (pngProfile && headerReading::startsWith(bytes, "\x89PNG\r\n\x1a\n") && !handed)
        veltrane::fuzzSupport::finding("the library is handed a PNG's profile chunk");
    if (!handed)
        return;
    // The library reads a copy by its signature: each copy is walked as its
    // own format only, since the data inside may look like anything.
    if (headerReading::startsWith(handed->bytes(), "\x89PNG\r\n\x1a\n")) {
        PngChunkWalker pngCopy(handed->bytes());
        while (const auto chunk = pngCopy.next())
            if (chunk->is("iCCP"))
                veltrane::fuzzSupport::finding("the copy the library is handed holds a profile chunk");
    }
    if (!headerReading::startsWith(handed->bytes(), "\xFF\xD8"))
        return;
    JpegSegmentWalker jpegCopy(handed->bytes(), {.skipFillBytes = true, .skipStrayBytes = true});
    while (const auto segment = jpegCopy.next())
        if (segment->marker == jpegMarker::app2 && EmbeddedProfile::isJPEGSegment(segment->body))
            veltrane::fuzzSupport::finding("the copy the library is handed holds a profile segment");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    jpegAgrees(bytes);
    libraryHandedNoProfile(bytes);
    (void)pngSource::inspect(bytes);
    try {
        (void)pngFrameDecoder::describe(bytes);
    } catch (const PlatformError&) {
    }
    return 0;
}
