// veltrane-bench decode: one source through the engine's decoder (read, inspect,
// preflight with the default limits, decode, turn), printed as JSON with the
// decoded layout, what was done about the orientation, and the time it took.
// veltrane-bench turn: moving a synthetic image upright by one orientation, the
// decoder's turning step alone, timed in-process.

#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "Platform/colour/ColourSpace.h"
#include "Platform/system/MonotonicClock.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

// Runs two timed subcommands that each parse their arguments, prepare everything first, put the
// clock around a single decoder call and print one JSON object. Decoding works on a real file and
// describes the result's layout and orientation; turning works on an image filled in memory, so no
// file reading or codec is involved. Both take their times through this helper, in milliseconds.
// Bad arguments return 2 before any decoding or turning starts, while exceptions from number
// parsing or from the decoder are not caught here and pass to the caller.
double millisecondsSince(platform::MonotonicClock::time_point start)
{
    return platform::MonotonicClock::secondsSince(start) * 1000;
}

// Copies the layout's fields one by one, so the JSON shows how the pixels lie in memory as well as
// the picture's size. Enumerations are written as their numbers.
Json layoutJson(const platform::PlatformImage& image)
{
    const auto& layout = image.layout();
    Json out = Json::object();
    out["width"] = layout.width;
    out["height"] = layout.height;
    out["bitsPerComponent"] = layout.bitsPerComponent;
    out["bitsPerPixel"] = layout.bitsPerPixel;
    out["bytesPerRow"] = layout.bytesPerRow;
    out["bitmapInfo"] = layout.bitmapInfo.rawValue();
    out["alphaInfo"] = static_cast<std::uint32_t>(layout.bitmapInfo.alphaInfo);
    out["byteOrder"] = static_cast<std::uint32_t>(layout.bitmapInfo.byteOrder);
    out["floatComponents"] = layout.bitmapInfo.floatComponents;
    // Both the colour space and its name can be absent. The key is then written as null, so a
    // reader of the JSON finds it in either case.
    if (const auto& space = image.colourSpace(); space && space->name())
        out["colourSpace"] = *space->name();
    else
        out["colourSpace"] = nullptr;
    return out;
}

// Takes one file and an optional policy in either order. A second plain argument is refused rather
// than replacing the first.
int runDecode(const std::vector<std::string>& arguments)
{
    std::string file;
    OrientationPolicy policy = OrientationPolicy::normalize;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--policy" && i + 1 < arguments.size()) {
            const auto parsed = orientationPolicyFromRawValue(arguments[++i]);
            if (!parsed) {
                std::cerr << "decode: --policy is normalize or preserveTag\n";
                return 2;
            }
            policy = *parsed;
        } else if (file.empty()) {
            file = arguments[i];
        } else {
            std::cerr << "decode: unexpected argument " << arguments[i] << "\n";
            return 2;
        }
    }
    if (file.empty()) {
        std::cerr << "usage: veltrane-bench decode FILE [--policy normalize|preserveTag]\n";
        return 2;
    }
    // Built before the clock starts, so making the inspector and its capability provider is not
    // counted in the decode time.
    const ImageDecoder decoder(ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>()));
    const auto start = platform::MonotonicClock::now();
    const DecodedImage decoded = decoder.decode(file, ResourceLimits::defaults(), policy);
    // Read before any JSON is built, so the figure covers the decode call alone.
    const double elapsed = millisecondsSince(start);

    Json out = Json::object();
    out["file"] = file;
    out["typeIdentifier"] = decoded.inspection.typeIdentifier;
    out["layout"] = layoutJson(decoded.image);
    out["pixelBytes"] = decoded.pixelBytes();
    Json orientation = Json::object();
    orientation["policy"] = toJson(decoded.orientationPolicy);
    orientation["sourceOrientation"] = decoded.inspection.orientation.toJson();
    orientation["orientationTag"] = decoded.orientationTag;
    orientation["orientationWasNormalized"] = decoded.orientationWasNormalized;
    orientation["encodedPixelSize"] = decoded.inspection.encodedPixelSize.toJson();
    orientation["pixelSize"] = decoded.pixelSize.toJson();
    out["orientation"] = orientation;
    out["timing"] = Json{{"decodeMilliseconds", elapsed}};
    std::cout << out.dump(2) << "\n";
    return 0;
}

// WIDTHxHEIGHT [--orientation N] [--bytes-per-pixel P] [--repeat N]
int runTurn(const std::vector<std::string>& arguments)
{
    // With no arguments the run turns a 6000 by 4000 image of 3 bytes per pixel, a buffer of
    // 72,000,000 bytes, once with orientation 6.
    std::int64_t width = 6000, height = 4000, orientation = 6, bytesPerPixel = 3, repeat = 1;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (a == "--orientation" && hasValue)
            orientation = std::stoll(arguments[++i]);
        else if (a == "--bytes-per-pixel" && hasValue)
            bytesPerPixel = std::stoll(arguments[++i]);
        else if (a == "--repeat" && hasValue)
            repeat = std::stoll(arguments[++i]);
        else if (a.find('x') != std::string::npos) {
            // Split at the first x: 6000x4000 gives 6000 and 4000. Text that does not start with a
            // number makes stoll throw.
            width = std::stoll(a.substr(0, a.find('x')));
            height = std::stoll(a.substr(a.find('x') + 1));
        } else {
            std::cerr
                << "usage: veltrane-bench turn WIDTHxHEIGHT [--orientation N] [--bytes-per-pixel P] [--repeat N]\n";
            return 2;
        }
    }
    platform::PlatformImage::Layout layout;
    layout.width = width;
    layout.height = height;
    layout.bitsPerComponent = 8;
    layout.bitsPerPixel = bytesPerPixel * 8;
    // Rows are packed without padding, 18,000 bytes for 6000 pixels of 3 bytes. The buffer size
    // and the row offsets below both rest on this value, so they must change together.
    layout.bytesPerRow = width * bytesPerPixel;
    // Only four-byte pixels are marked as having alpha; for other sizes the layout says there is
    // none.
    layout.bitmapInfo.alphaInfo = bytesPerPixel == 4 ? platform::AlphaInfo::last : platform::AlphaInfo::none;
    auto buffer = std::make_shared<platform::PixelBuffer>(static_cast<std::size_t>(layout.bytesPerRow * height));
    // Each row is filled with the low byte of its number, so row 255 holds 255 and row 256 starts
    // again at 0. Filling also touches the whole source buffer before the first timed turn.
    for (std::int64_t y = 0; y < height; ++y)
        std::memset(buffer->data() + y * layout.bytesPerRow, static_cast<int>(y & 0xFF),
                    static_cast<std::size_t>(layout.bytesPerRow));
    const platform::PlatformImage image(layout, platform::ColourSpace::sRGB(), buffer);

    double best = 0;
    for (std::int64_t i = 0; i < repeat; ++i) {
        const auto start = platform::MonotonicClock::now();
        // The turned image lives until the end of the pass and the time is read before that, so
        // releasing it is not counted.
        const platform::PlatformImage turned = ImageDecoder::turnUpright(image, orientation);
        const double elapsed = millisecondsSince(start);
        // The first pass sets the value outright, because a minimum against the initial 0 would
        // stay 0. Times of 12, 9 and 11 give 12, 9 and 9.
        best = i == 0 ? elapsed : std::min(best, elapsed);
    }
    Json out = Json::object();
    out["width"] = width;
    out["height"] = height;
    out["bytesPerPixel"] = bytesPerPixel;
    out["orientation"] = orientation;
    out["bestTurnMilliseconds"] = best;
    std::cout << out.dump(2) << "\n";
    return 0;
}

// Nothing else here calls the two run functions; they are reached through the pointers handed over
// in these registrations.
const BenchCommandRegistration decodeRegistration{{"decode", "FILE [--policy normalize|preserveTag]", runDecode}};
const BenchCommandRegistration turnRegistration{
    {"turn", "WIDTHxHEIGHT [--orientation N] [--bytes-per-pixel P] [--repeat N]", runTurn}};

} // namespace
} // namespace veltrane::bench
