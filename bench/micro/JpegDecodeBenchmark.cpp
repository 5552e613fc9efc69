// Decoding a 24-megapixel JPEG in one process: the engine's decode (read,
// inspect, preflight, decode, orientation, into a fresh image each time) against
// a plain libjpeg-turbo decode of the same file read the same way, into one
// reused buffer as tjbench decodes, and into a fresh heap buffer. The engine's
// target is 1.1 × the reused-buffer decode.

#include <benchmark/benchmark.h>
#include <jpeglib.h>

#include <unistd.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    std::vector<unsigned char> bytes(static_cast<std::size_t>(std::filesystem::file_size(path)));
    std::ifstream(path, std::ios::binary)
        .read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

struct JumpingErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// range(0) == 1: into one buffer allocated before the loop, as tjbench decodes;
// 0: into a fresh heap buffer each time, whose 4 KiB pages fault in one by one.
void libjpegTurbo(benchmark::State& state)
{
    const auto& path = photograph();
    const bool reused = state.range(0) == 1;
    std::unique_ptr<unsigned char[]> kept;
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
        std::unique_ptr<unsigned char[]> fresh;
        if (!reused || !kept) {
            fresh.reset(new unsigned char[rowBytes * info.output_height]);
            if (reused) {
                std::fill_n(fresh.get(), rowBytes * info.output_height, 0);
                kept = std::move(fresh);
            }
        }
        unsigned char* const pixels = reused ? kept.get() : fresh.get();
        while (info.output_scanline < info.output_height) {
            JSAMPROW rows[16];
            const JDIMENSION count = std::min<JDIMENSION>(16, info.output_height - info.output_scanline);
            for (JDIMENSION i = 0; i < count; ++i)
                rows[i] = pixels + (info.output_scanline + i) * rowBytes;
            jpeg_read_scanlines(&info, rows, count);
        }
        jpeg_finish_decompress(&info);
        jpeg_destroy_decompress(&info);
        benchmark::DoNotOptimize(pixels);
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
    ->ArgName("reusedBuffer")
    ->Arg(1)
    ->Arg(0)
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
