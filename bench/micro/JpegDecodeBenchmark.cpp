// Decoding a 24-megapixel JPEG in one process: the engine's decode (read,
// inspect, preflight, decode, orientation) against a plain libjpeg-turbo
// decode of the same file into a fresh RGB buffer, which is what any program
// that holds the whole image pays at least. The engine's target is 1.1 × that.

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/sources/ImageDecoder.h"

namespace {

// Photo-like content, 6000 × 4000 at quality 90, made once per run with ImageMagick.
const std::filesystem::path& photograph()
{
    static const std::filesystem::path path = [] {
        const auto file =
            std::filesystem::temp_directory_path() / ("veltrane-decode-bench-" + std::to_string(::getpid()) + ".jpg");
        const std::string command =
            "convert -seed 6 -size 6000x4000 plasma:fractal -blur 0x1 -quality 90 '" + file.string() + "'";
        if (std::system(command.c_str()) != 0)
            throw std::runtime_error("ImageMagick could not make the test photograph");
        std::atexit([] { std::filesystem::remove(photograph()); });
        return file;
    }();
    return path;
}

std::vector<unsigned char> readWhole(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct JumpingErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void libjpegTurbo(benchmark::State& state)
{
    const auto& path = photograph();
    for (auto _ : state) {
        const std::vector<unsigned char> bytes = readWhole(path);
        jpeg_decompress_struct info;
        JumpingErrors errors;
        info.err = jpeg_std_error(&errors.manager);
        errors.manager.error_exit = [](j_common_ptr common) {
            std::longjmp(reinterpret_cast<JumpingErrors*>(common->err)->jump, 1);
        };
        if (setjmp(errors.jump)) {
            jpeg_destroy_decompress(&info);
            state.SkipWithError("libjpeg failed");
            return;
        }
        jpeg_create_decompress(&info);
        jpeg_mem_src(&info, bytes.data(), bytes.size());
        jpeg_read_header(&info, TRUE);
        info.out_color_space = JCS_RGB;
        jpeg_start_decompress(&info);
        const std::size_t rowBytes = std::size_t{info.output_width} * info.output_components;
        const std::unique_ptr<unsigned char[]> pixels(new unsigned char[rowBytes * info.output_height]);
        while (info.output_scanline < info.output_height) {
            JSAMPROW rows[16];
            const JDIMENSION count = std::min<JDIMENSION>(16, info.output_height - info.output_scanline);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = pixels.get() + (info.output_scanline + i) * rowBytes;
            jpeg_read_scanlines(&info, rows, count);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        benchmark::DoNotOptimize(pixels.get());
    }
    state.SetItemsProcessed(state.iterations() * 24'000'000);
}

void engine(benchmark::State& state)
{
    using namespace veltrane;
    const auto& path = photograph();
    const ImageDecoder decoder(ImageInspector(std::make_shared<ImageIOCodecCapabilityProvider>()));
    for (auto _ : state) {
        const DecodedImage decoded = decoder.decode(path, ResourceLimits::defaults(), OrientationPolicy::normalize);
        benchmark::DoNotOptimize(decoded.image.bytes().data());
    }
    state.SetItemsProcessed(state.iterations() * 24'000'000);
}

// Compared by their medians; run with --benchmark_enable_random_interleaving=true
// so that the two alternate and see the same machine.
BENCHMARK(libjpegTurbo)
    ->Name("JpegDecode24MP/libjpegTurbo")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(engine)
    ->Name("JpegDecode24MP/engine")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2)
    ->Repetitions(5)
    ->ReportAggregatesOnly();

} // namespace
