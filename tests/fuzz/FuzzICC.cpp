// Arbitrary bytes through the JPEG and PNG readers' colour profiles: the ICC
// run of a JPEG's APP2 segments and a PNG's iCCP chunk, as inspection states
// them and as the decoder's header reads them. For a JPEG the two must agree:
// a profile inspection calls damaged is not the decoder's, and a profile the
// decoder applies is the one inspection names. Platform errors are the
// expected refusals; anything else is a finding.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include <nlohmann/json.hpp>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/HeaderSupport.h"
#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/JpegSource.h"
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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::span<const std::uint8_t> bytes(data, size);
    jpegAgrees(bytes);
    (void)pngSource::inspect(bytes);
    try {
        (void)pngSource::describe(bytes);
    } catch (const PlatformError&) {
    }
    return 0;
}
