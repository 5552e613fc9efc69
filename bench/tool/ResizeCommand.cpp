// veltrane-bench resize: JPEG in, Lanczos-scaled PPM out, the way an export
// resamples: decode with the platform decoder, convert into a premultiplied
// floating-point working buffer, scale, write back into an 8-bit raster.

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/PlatformDecoder.h"
#include "VeltraneEngine/pixels/IntegerRaster.h"
#include "VeltraneEngine/pixels/PixelConversion.h"
#include "bench/tool/BenchCommand.h"
#include "bench/tool/UserFiles.h"

namespace veltrane::bench {
namespace {

// The export's working format: premultiplied RGBA floats, alpha last, in extended sRGB.
platform::PixelFormat workingFormat(bool half)
{
    // Four components per pixel: 4 x 16 = 64 bits for half floats and 4 x 32 = 128 for full ones.
    // The byte order below names the same component width, so all three choices have to change
    // together.
    platform::PixelFormat format;
    format.bitsPerComponent = half ? 16 : 32;
    format.bitsPerPixel = half ? 64 : 128;
    format.colourSpace = platform::ColourSpace::sRGB()->extendedVariant();
    format.bitmapInfo = {platform::AlphaInfo::premultipliedLast,
                         half ? platform::ByteOrder::order16Little : platform::ByteOrder::order32Little, true};
    return format;
}

// The five clock readings split the run into four stages that follow each other without gaps, so
// work added between two readings counts towards that stage.
int run(const std::vector<std::string>& args)
{
    if (args.size() < 3)
        throw std::runtime_error("usage: resize IN.jpg OUT.ppm SCALE [lanczos3|lanczos5] [half|float]");
    const double scale = std::stod(args[2]);
    // The last two arguments go by position, so choosing float means naming the kernel too, as in
    // "lanczos3 float". Left out, they give three lobes and half floats.
    const bool threeLobe = !(args.size() > 3 && args[3] == "lanczos5");
    const bool half = !(args.size() > 4 && args[4] == "float");

    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    // Reading the file falls between t0 and t1, so the decode time includes it.
    const std::vector<std::uint8_t> bytes = userFiles::bytes(args[0]);
    const platform::PlatformImage decoded = platform::platformDecoder::decodeFrame0("public.jpeg", bytes, [] {});
    const auto t1 = Clock::now();

    auto working = pixelConversion::OwnedBuffer::make(decoded.width(), decoded.height(), workingFormat(half));
    pixelConversion::convertRegion(decoded, 0, 0, decoded.width(), decoded.height(), working->buffer().data,
                                   working->buffer().rowBytes, working->format());
    const auto t2 = Clock::now();

    // Each side is rounded on its own and kept at 1 or more. At scale 0.25, 4032 x 3024 becomes
    // 1008 x 756; at 0.1, a side of 3 gives 0.3, rounds to 0 and is raised to 1.
    const std::int64_t width = std::max<std::int64_t>(1, std::llround(static_cast<double>(decoded.width()) * scale));
    const std::int64_t height = std::max<std::int64_t>(1, std::llround(static_cast<double>(decoded.height()) * scale));
    const auto scaled = working->resampled(width, height, threeLobe, half);
    const auto t3 = Clock::now();

    // Three 8-bit components without an alpha slot are the RGB byte triples that a binary PPM
    // holds.
    IntegerRaster raster(width, height, 8, 3, IntegerRaster::AlphaSlot::none, platform::ColourSpace::sRGB());
    scaled->write(raster.data().data(), raster.bytesPerRow(), raster.vImageFormat());
    FILE* file = std::fopen(args[1].c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot write " + args[1]);
    // P6 marks a binary PPM, and 255 is the largest value of an 8-bit component. The format has no
    // row padding, so the single write below relies on rows of exactly width x 3 bytes.
    std::fprintf(file, "P6\n%lld %lld\n255\n", static_cast<long long>(width), static_cast<long long>(height));
    std::fwrite(raster.data().data(), 1, raster.data().size(), file);
    std::fclose(file);
    const auto t4 = Clock::now();

    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    // The write back time covers both the conversion to 8 bits and the writing of the file.
    std::cerr << "decode " << ms(t0, t1) << " ms, convert " << ms(t1, t2) << " ms, resample " << ms(t2, t3)
              << " ms, write back " << ms(t3, t4) << " ms\n";
    return 0;
}

const BenchCommandRegistration registration{{"resize", "IN.jpg OUT.ppm SCALE [lanczos3|lanczos5] [half|float]", run}};

} // namespace
} // namespace veltrane::bench
