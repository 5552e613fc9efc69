// The comparison viewer's decode for the screen (engine decode within the
// default limits, upright, converted to 8-bit sRGB R G B X) against a plain
// libjpeg-turbo or libpng decode of the same bytes to 8-bit RGB into a reused
// buffer: a 1080 × 1350 JPEG output, its reference PNG, and a 24-megapixel
// original read from its file. The target is 1.3 × the plain decode.

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <png.h>

#include <unistd.h>

#include <csetjmp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "VeltraneDirect/workspace/DisplayImage.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"

namespace {

using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Photo-like content made once per run with ImageMagick; removed at exit.
std::filesystem::path made(const std::string& name, const std::string& arguments)
{
    const auto file =
        std::filesystem::temp_directory_path() / ("veltrane-display-bench-" + std::to_string(::getpid()) + "-" + name);
    const std::string command = "convert " + arguments + " '" + file.string() + "'";
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("ImageMagick could not make " + name);
    return file;
}

struct Inputs {
    std::filesystem::path output = made("output.jpg", "-seed 4 -size 1080x1350 plasma:fractal -blur 0x1 -quality 85");
    std::filesystem::path reference =
        made("reference.png", "-seed 4 -size 1080x1350 plasma:fractal -blur 0x1 -depth 8");
    std::filesystem::path original =
        made("original.jpg", "-seed 6 -size 6000x4000 plasma:fractal -blur 0x1 -quality 90");

    ~Inputs()
    {
        for (const auto& path : {output, reference, original})
            std::filesystem::remove(path);
    }
};

const Inputs& inputs()
{
    static const Inputs made;
    return made;
}

Bytes readWhole(const std::filesystem::path& path)
{
    auto bytes = std::make_shared<std::vector<std::uint8_t>>(std::filesystem::file_size(path));
    std::ifstream(path, std::ios::binary)
        .read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
    return bytes;
}

struct JumpingErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Into one buffer kept from call to call, as tjbench decodes: fresh memory costs
// a page fault per page, which on some machines is more than the decode.
bool plainJpeg(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& pixels)
{
    jpeg_decompress_struct info;
    JumpingErrors errors;
    info.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = [](j_common_ptr common) {
        std::longjmp(reinterpret_cast<JumpingErrors*>(common->err)->jump, 1);
    };
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), bytes.size());
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    const std::size_t rowBytes = std::size_t{info.output_width} * info.output_components;
    pixels.resize(rowBytes * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[16];
        const JDIMENSION count = std::min<JDIMENSION>(16, info.output_height - info.output_scanline);
        for (JDIMENSION i = 0; i < count; ++i)
            rows[i] = pixels.data() + (info.output_scanline + i) * rowBytes;
        jpeg_read_scanlines(&info, rows, count);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    benchmark::DoNotOptimize(pixels.data());
    return true;
}

bool plainPng(const std::vector<std::uint8_t>& bytes, std::vector<std::uint8_t>& pixels)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        return false;
    image.format = PNG_FORMAT_RGB;
    pixels.resize(PNG_IMAGE_SIZE(image));
    const bool read = png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) != 0;
    benchmark::DoNotOptimize(pixels.data());
    return read;
}

enum class Input { output, reference, original };

const std::filesystem::path& pathOf(Input input)
{
    switch (input) {
    case Input::output:
        return inputs().output;
    case Input::reference:
        return inputs().reference;
    default:
        return inputs().original;
    }
}

void plain(benchmark::State& state)
{
    const auto input = static_cast<Input>(state.range(0));
    const auto& path = pathOf(input);
    // The preview's images are in memory already; the original is read from its file each time.
    const Bytes kept = readWhole(path);
    std::vector<std::uint8_t> file(kept->size());
    std::vector<std::uint8_t> pixels;
    // One decode before timing sizes and touches the kept buffer, as tjbench does.
    if (!(input == Input::reference ? plainPng(*kept, pixels) : plainJpeg(*kept, pixels))) {
        state.SkipWithError("the plain decode failed");
        return;
    }
    for (auto _ : state) {
        if (input == Input::original) {
            // Read again each time, into the same memory.
            std::ifstream(path, std::ios::binary)
                .read(reinterpret_cast<char*>(file.data()), static_cast<std::streamsize>(file.size()));
        }
        const std::vector<std::uint8_t>& bytes = input == Input::original ? file : *kept;
        const bool decoded = input == Input::reference ? plainPng(bytes, pixels) : plainJpeg(bytes, pixels);
        if (!decoded) {
            state.SkipWithError("the plain decode failed");
            return;
        }
    }
}

void display(benchmark::State& state)
{
    using veltrane::direct::DisplayImage;
    const auto input = static_cast<Input>(state.range(0));
    const auto& path = pathOf(input);
    const Bytes kept = readWhole(path);
    for (auto _ : state) {
        const DisplayImage image =
            input == Input::original ? DisplayImage::decodeFile(path) : DisplayImage::decode(kept, path.string());
        benchmark::DoNotOptimize(image.image.bytes().data());
    }
}

// The engine's decode alone, to tell its own cost from the display's.
void engine(benchmark::State& state)
{
    using namespace veltrane;
    const auto input = static_cast<Input>(state.range(0));
    const auto& path = pathOf(input);
    const Bytes kept = readWhole(path);
    const ImageDecoder decoder(ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>()));
    for (auto _ : state) {
        const DecodedImage decoded =
            input == Input::original ? decoder.decode(path, ResourceLimits::defaults(), OrientationPolicy::normalize)
                                     : decoder.decode(kept, path.filename().string(), ResourceLimits::defaults(),
                                                      OrientationPolicy::normalize);
        benchmark::DoNotOptimize(decoded.image.bytes().data());
    }
}

// Compared by their medians; run with --benchmark_enable_random_interleaving=true
// so that both sides see the same machine.
void inputsOf(benchmark::internal::Benchmark* benchmark)
{
    benchmark->ArgName("output0reference1original2")->Arg(0)->Arg(1)->Arg(2);
    benchmark->Unit(benchmark::kMillisecond)->MinTime(0.5)->Repetitions(3)->ReportAggregatesOnly();
}

BENCHMARK(plain)->Name("DisplayDecode/plain")->Apply(inputsOf);
BENCHMARK(engine)->Name("DisplayDecode/engine")->Apply(inputsOf);
BENCHMARK(display)->Name("DisplayDecode/display")->Apply(inputsOf);

} // namespace
