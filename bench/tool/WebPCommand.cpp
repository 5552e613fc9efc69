// veltrane-bench webp: encodes a PNG, PPM or PAM picture with the WebP encoder
// and writes the file, for side-by-side runs with cwebp on the same pixels.

#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include <png.h>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/PlatformImage.h"
#include "Platform/system/MonotonicClock.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/preparation/PreparedReference.h"
#include "VeltraneWebP/LibWebPEncoder.h"
#include "bench/tool/BenchCommand.h"
#include "bench/tool/UserFiles.h"

namespace veltrane::bench {
namespace {

using platform::AlphaInfo;
using platform::PlatformImage;

// What both readers produce: 8-bit samples without row padding, so pixels holds width * height * 3
// bytes, or * 4 with alpha. The layout built in run relies on this.
struct Input {
    std::int64_t width = 0;
    std::int64_t height = 0;
    bool hasAlpha = false;
    std::shared_ptr<platform::PixelBuffer> pixels; // R, G, B (and A with alpha), rows packed
};

// Decodes through libpng's simplified API. An empty result means only that the bytes did not
// decode as PNG; run then tries them as PNM.
std::optional<Input> readPNG(const std::vector<std::uint8_t>& bytes)
{
    png_image image;
    // libpng requires the structure to be zeroed and its version set before the first call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return std::nullopt;
    Input input;
    input.width = image.width;
    input.height = image.height;
    input.hasAlpha = (image.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    // The output format must be set before the buffer is sized, because PNG_IMAGE_SIZE computes
    // from it: 100 by 50 pixels with alpha give 20000 bytes. It also makes libpng convert palette,
    // grey and 16-bit pictures to 8-bit RGB or RGBA.
    image.format = input.hasAlpha ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
    input.pixels = std::make_shared<platform::PixelBuffer>(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for packed rows. No background is needed, as alpha is kept whenever
    // the file has it.
    if (!png_image_finish_read(&image, nullptr, input.pixels->data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return input;
}

// Binary PPM (P6) and PAM (P7, RGB or RGB_ALPHA) with 8-bit samples.
std::optional<Input> readPNM(const std::vector<std::uint8_t>& bytes)
{
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    // Header tokens, skipping whitespace and comments.
    auto token = [&]() {
        std::string text;
        int c = in.get();
        // Goes round again after each comment, since more whitespace or another comment may
        // follow. At the end of the input c is EOF, both inner loops stop and the token comes back
        // empty.
        for (;;) {
            while (c != EOF && std::isspace(c))
                c = in.get();
            if (c != '#')
                break;
            while (c != EOF && c != '\n')
                c = in.get();
        }
        while (c != EOF && !std::isspace(c)) {
            text.push_back(static_cast<char>(c));
            c = in.get();
        }
        // The one whitespace byte after a token is consumed with it.
        return text;
    };
    auto number = [](const std::string& text) {
        // from_chars leaves the value alone when there are no digits or the number is too large,
        // so -1 stays and the range checks below refuse it. Characters after the digits are
        // ignored.
        std::int64_t value = -1;
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    };
    Input input;
    std::int64_t maxValue = 0;
    int channels = 3;
    const std::string magic = token();
    if (magic == "P6") {
        input.width = number(token());
        input.height = number(token());
        maxValue = number(token());
    } else if (magic == "P7") {
        // A PAM header is read as pairs of key and value in any order. An unknown key such as
        // TUPLTYPE is dropped with its value, so DEPTH alone decides about alpha. An empty key
        // means the input ended before ENDHDR, and stops the loop.
        for (std::string key = token(); key != "ENDHDR" && !key.empty(); key = token()) {
            const std::string value = token();
            if (key == "WIDTH")
                input.width = number(value);
            else if (key == "HEIGHT")
                input.height = number(value);
            else if (key == "DEPTH")
                channels = static_cast<int>(number(value));
            else if (key == "MAXVAL")
                maxValue = number(value);
        }
    } else {
        return std::nullopt;
    }
    // A missing MAXVAL is still 0 and is refused here. The limit on the sides keeps the 64-bit
    // product below from overflowing: 65535 * 65535 * 4 is 17179344900.
    if (maxValue != 255 || (channels != 3 && channels != 4) || input.width <= 0 || input.height <= 0 ||
        input.width > 65535 || input.height > 65535)
        return std::nullopt;
    input.hasAlpha = channels == 4;
    const std::size_t size = static_cast<std::size_t>(input.width * input.height * channels);
    input.pixels = std::make_shared<platform::PixelBuffer>(size);
    // The stream already stands on the first sample, because token consumed the whitespace byte
    // that ends the header. Too few bytes fail the read; bytes after the picture are ignored.
    if (!in.read(reinterpret_cast<char*>(input.pixels->data()), static_cast<std::streamsize>(size)))
        return std::nullopt;
    return input;
}

// Returns 2 for bad arguments, 1 when the input cannot be decoded or the output not written, and 0
// after the report.
int run(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        return 2;
    const std::string inputPath = args[0];
    const std::string outputPath = args[1];
    double quality = 0.8;
    bool lossless = false;
    std::optional<std::int32_t> level;
    std::optional<double> budget;
    std::int32_t method = 4;
    bool sharpYUV = false;
    bool exact = true;
    std::optional<std::vector<std::uint8_t>> xmp;
    for (std::size_t i = 2; i < args.size(); ++i) {
        const std::string& a = args[i];
        const bool hasValue = i + 1 < args.size();
        if (a == "--quality" && hasValue)
            quality = std::stod(args[++i]);
        else if (a == "--lossless")
            lossless = true;
        else if (a == "--level" && hasValue)
            level = std::stoi(args[++i]);
        else if (a == "--budget" && hasValue)
            budget = std::stod(args[++i]);
        else if (a == "--method" && hasValue)
            method = std::stoi(args[++i]);
        else if (a == "--sharp-yuv")
            sharpYUV = true;
        else if (a == "--no-exact")
            exact = false;
        else if (a == "--xmp" && hasValue) {
            // Read while the options are parsed, before the clock starts, so the packet is in
            // neither of the reported times.
            xmp.emplace(userFiles::bytes(args[++i]));
        } else {
            std::cerr << "veltrane-bench webp: unknown option " << a << "\n";
            return 2;
        }
    }

    const auto start = platform::MonotonicClock::now();
    const std::vector<std::uint8_t> inputBytes = userFiles::bytes(inputPath);
    // PNG is tried first and PNM second, judged by content; the file's extension plays no part.
    std::optional<Input> input = readPNG(inputBytes);
    if (!input)
        input = readPNM(inputBytes);
    if (!input) {
        std::cerr << "veltrane-bench webp: cannot read " << inputPath << " as PNG, PPM or PAM\n";
        return 1;
    }
    PlatformImage::Layout layout;
    layout.width = input->width;
    layout.height = input->height;
    layout.bitsPerPixel = input->hasAlpha ? 32 : 24;
    // Has to match the packed rows of the readers; a padded stride would shift each row after the
    // first.
    layout.bytesPerRow = input->width * layout.bytesPerPixel();
    layout.bitmapInfo.alphaInfo = input->hasAlpha ? AlphaInfo::last : AlphaInfo::none;
    // The samples are labelled sRGB whatever the file says about colour, as Input carries no
    // profile.
    const PlatformImage image(layout, platform::ColourSpace::sRGB(), input->pixels);
    const double readSeconds = platform::MonotonicClock::secondsSince(start);

    const auto encodeStart = platform::MonotonicClock::now();
    const LibWebPEncoder encoder(
        {.method = method, .preserveTransparentColour = exact, .sharpYUV = sharpYUV, .losslessLevel = level});
    PreparedReference reference{image, {}};
    reference.description.pixelSize = {image.width(), image.height()};
    // Both readers deliver colour that is not multiplied by alpha, hence straight, in agreement
    // with AlphaInfo::last above.
    reference.description.alpha = input->hasAlpha ? AlphaRepresentation::straight : AlphaRepresentation::none;
    EncodingSettings settings;
    settings.format = ImageFormat::webp;
    // With --lossless the quality is not used, even when --quality was given.
    settings.compression = lossless ? Compression::lossless() : Compression::lossy(quality);
    settings.timeBudgetSeconds = budget;
    if (xmp) {
        settings.metadata.emplace();
        settings.metadata->xmp = *xmp;
    }
    const EncodedImage result = encoder.encode(reference, settings);
    // Refers into result, which must therefore live until the file is written and reported.
    const std::vector<std::uint8_t>& file = result.data;
    const double encodeSeconds = platform::MonotonicClock::secondsSince(encodeStart);

    std::ofstream out(outputPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    // A failed open also ends here: the stream is then already in its failed state and the write
    // does nothing.
    if (!out) {
        std::cerr << "veltrane-bench webp: cannot write " << outputPath << "\n";
        return 1;
    }
    Json report = Json::object();
    report["bytes"] = file.size();
    report["parameters"] = result.applied.parameters;
    report["readSeconds"] = readSeconds;
    report["encodeSeconds"] = encodeSeconds;
    std::cout << report.dump() << "\n";
    return 0;
}

const BenchCommandRegistration registration{{
    "webp",
    "INPUT.{png,ppm,pam} OUTPUT.webp [--quality Q | --lossless [--level N] [--budget S]] [--method M] "
    "[--sharp-yuv] [--no-exact] [--xmp PACKET.xml]",
    run,
}};

} // namespace
} // namespace veltrane::bench
