// veltrane-bench colour-convert: an uncompressed 8-bit RGBX TIFF with an embedded
// profile in, converted on one thread to 32-bit float RGBA in extended linear
// sRGB, the way the quality measurements read an image. Prints the conversion's
// own time; the pixels stay in memory.
// veltrane-bench write-profile NAME FILE: writes a built-in space's ICC bytes.

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <tiffio.h>

#include "Platform/colour/ColourSpace.h"
#include "Platform/pixels/PixelConverter.h"
#include "Platform/pixels/PixelMemory.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

using namespace platform;

int convert(const std::vector<std::string>& args)
{
    // Usage errors are thrown here, so they reach runBenchCommand and end with status 1, not 2 as
    // in batch and assess.
    if (args.empty())
        throw std::runtime_error("usage: colour-convert INPUT.tif");
    // The deleter closes the file on each throw below as well. The profile bytes fetched into icc
    // belong to this handle, so it has to stay open until fromICCData has read them.
    std::unique_ptr<TIFF, void (*)(TIFF*)> tiff(TIFFOpen(args[0].c_str(), "r"), TIFFClose);
    if (!tiff)
        throw std::runtime_error("cannot open " + args[0]);
    std::uint32_t width = 0, height = 0, iccSize = 0;
    std::uint16_t samples = 0, bits = 0, planar = 0;
    void* icc = nullptr;
    TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height);
    // The defaulted getters fill in the TIFF default when a tag is absent. A file without
    // BitsPerSample reads as 1 bit and is refused by the check below.
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
    if (samples != 4 || bits != 8 || planar != PLANARCONFIG_CONTIG)
        throw std::runtime_error("expected contiguous 8-bit samples, four per pixel");
    if (!TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &iccSize, &icc))
        throw std::runtime_error("the TIFF has no ICC profile");
    const auto space = ColourSpace::fromICCData({static_cast<const std::uint8_t*>(icc), iccSize});
    if (!space)
        throw std::runtime_error("the embedded profile does not parse");

    // Four bytes per pixel in, four floats out: a width of 1920 gives rows of 7680 and 30720
    // bytes. Widening to 64 bits first keeps the product from overflowing 32 bits.
    const std::int64_t inRow = std::int64_t(width) * 4, outRow = std::int64_t(width) * 16;
    PixelMemory input(static_cast<std::size_t>(inRow * height));
    const tmsize_t stripSize = TIFFStripSize(tiff.get());
    std::size_t offset = 0;
    // Strips are read in order and packed end to end, so the buffer becomes one image with no gaps
    // between rows. The last strip may be shorter: 100 rows in strips of 64 give 64 and then 36.
    // The offset therefore advances by the bytes really read, and the size asked for is capped at
    // the room left.
    for (tstrip_t strip = 0; strip < TIFFNumberOfStrips(tiff.get()); ++strip) {
        const tmsize_t n = TIFFReadEncodedStrip(tiff.get(), strip, input.data() + offset,
                                                std::min<tmsize_t>(stripSize, tmsize_t(input.size() - offset)));
        if (n < 0)
            throw std::runtime_error("cannot read strip");
        offset += static_cast<std::size_t>(n);
    }
    PixelMemory output(static_cast<std::size_t>(outRow * height));

    // The fourth byte of each pixel is skipped, not read as alpha.
    const PixelFormat source{8, 32, space, BitmapInfo{AlphaInfo::noneSkipLast, ByteOrder::defaultOrder, false}, {}};
    const PixelFormat destination{32, 128, ColourSpace::extendedLinearSRGB(), *BitmapInfo::fromRawValue(0x2103), {}};
    // Reading the file and allocating both buffers are already done; building the converter is
    // inside the measured time.
    const auto start = std::chrono::steady_clock::now();
    const auto converter = PixelConverter::make(source, destination);
    converter->convert({input.data(), width, height, inRow}, {output.data(), width, height, outRow}, [] {});
    const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const float* first = reinterpret_cast<const float*>(output.data());
    std::cerr << "converted " << width << " x " << height << " (" << space->name().value_or("unnamed") << ") in "
              << elapsed << " ms; first pixel " << first[0] << " " << first[1] << " " << first[2] << "\n";
    return 0;
}

int writeProfile(const std::vector<std::string>& args)
{
    if (args.size() < 2)
        throw std::runtime_error("usage: write-profile NAME FILE");
    // The name is looked up before the file is opened, because "wb" empties an existing file and
    // an unknown name should not cost the user one.
    const auto space = ColourSpace::named(args[0]);
    if (!space)
        throw std::runtime_error("no built-in space " + args[0]);
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(args[1].c_str(), "wb"), std::fclose);
    // The null test comes first, so fwrite never gets a null file. A failed open and a short write
    // share one message.
    if (!file ||
        std::fwrite(space->iccData().data(), 1, space->iccData().size(), file.get()) != space->iccData().size())
        throw std::runtime_error("cannot write " + args[1]);
    return 0;
}

const BenchCommandRegistration convertRegistration{
    {"colour-convert", "colour-convert INPUT.tif   (8-bit RGBX with a profile, to float linear sRGB)", convert}};
const BenchCommandRegistration profileRegistration{
    {"write-profile", "write-profile NAME FILE   (a built-in space's ICC bytes)", writeProfile}};

} // namespace
} // namespace veltrane::bench
