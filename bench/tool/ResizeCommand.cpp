// veltrane-bench resize: JPEG in, Lanczos-scaled PPM out, the way an export
// resamples: decode, widen to premultiplied floating-point RGBA, scale, narrow
// back to 8 bits. Decoding uses libjpeg-turbo directly.

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

#include <jpeglib.h>

#include "BenchCommand.h"
#include "Platform/LanczosResampler.h"
#include "Platform/PixelMemory.h"

namespace veltrane::bench {
namespace {

using platform::LanczosResampler;

std::vector<std::uint8_t> readWholeFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot read " + path);
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

struct Decoded {
    std::int64_t width = 0, height = 0;
    platform::PixelMemory rgbx; // 4 bytes per pixel, the fourth unused
};

Decoded decodeJpeg(const std::vector<std::uint8_t>& bytes)
{
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    errors.error_exit = [](j_common_ptr common) {
        char message[JMSG_LENGTH_MAX];
        (*common->err->format_message)(common, message);
        throw std::runtime_error(std::string("JPEG: ") + message);
    };
    jpeg_create_decompress(&info);
    std::unique_ptr<jpeg_decompress_struct, void (*)(jpeg_decompress_struct*)> guard(&info, jpeg_destroy_decompress);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_EXT_RGBX;
    jpeg_start_decompress(&info);
    Decoded decoded;
    decoded.width = info.output_width;
    decoded.height = info.output_height;
    decoded.rgbx = platform::PixelMemory(static_cast<std::size_t>(decoded.width * decoded.height * 4));
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = decoded.rgbx.data() + static_cast<std::size_t>(info.output_scanline) * decoded.width * 4;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    return decoded;
}

int run(const std::vector<std::string>& args)
{
    if (args.size() < 3)
        throw std::runtime_error("usage: resize IN.jpg OUT.ppm SCALE [lanczos3|lanczos5] [half|float]");
    const double scale = std::stod(args[2]);
    const auto lobes = args.size() > 3 && args[3] == "lanczos5" ? LanczosResampler::Lobes::five : LanczosResampler::Lobes::three;
    const bool half = !(args.size() > 4 && args[4] == "float");
    const auto precision = half ? LanczosResampler::Precision::float16 : LanczosResampler::Precision::float32;

    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const Decoded decoded = decodeJpeg(readWholeFile(args[0]));
    const auto t1 = Clock::now();

    // Opaque pixels: premultiplying changes nothing, widening is a table look-up.
    const std::int64_t pixelBytes = half ? 8 : 16;
    const std::size_t pixels = static_cast<std::size_t>(decoded.width * decoded.height);
    platform::PixelMemory working(pixels * static_cast<std::size_t>(pixelBytes));
    if (half) {
        _Float16 table[256];
        for (int i = 0; i < 256; ++i)
            table[i] = static_cast<_Float16>(i / 255.0f);
        auto* out = reinterpret_cast<_Float16*>(working.data());
        for (std::size_t i = 0; i < pixels; ++i) {
            out[4 * i] = table[decoded.rgbx.data()[4 * i]];
            out[4 * i + 1] = table[decoded.rgbx.data()[4 * i + 1]];
            out[4 * i + 2] = table[decoded.rgbx.data()[4 * i + 2]];
            out[4 * i + 3] = static_cast<_Float16>(1.0f);
        }
    } else {
        auto* out = reinterpret_cast<float*>(working.data());
        for (std::size_t i = 0; i < pixels; ++i) {
            for (int c = 0; c < 3; ++c)
                out[4 * i + c] = decoded.rgbx.data()[4 * i + c] * (1.0f / 255.0f);
            out[4 * i + 3] = 1.0f;
        }
    }
    const auto t2 = Clock::now();

    const std::int64_t width = std::max<std::int64_t>(1, std::llround(decoded.width * scale));
    const std::int64_t height = std::max<std::int64_t>(1, std::llround(decoded.height * scale));
    platform::PixelMemory scaled(static_cast<std::size_t>(width * height * pixelBytes));
    LanczosResampler::resample({working.data(), decoded.width, decoded.height, decoded.width * pixelBytes},
                               {scaled.data(), width, height, width * pixelBytes}, lobes, precision);
    const auto t3 = Clock::now();

    platform::PixelMemory rgb(static_cast<std::size_t>(width * height * 3));
    const std::size_t outputPixels = static_cast<std::size_t>(width * height);
    if (half) {
        // Every half value's 8-bit sample, clamped: one look-up per sample.
        std::vector<std::uint8_t> toByte(65536);
        for (std::uint32_t bits = 0; bits < 65536; ++bits) {
            _Float16 h;
            const std::uint16_t b = static_cast<std::uint16_t>(bits);
            std::memcpy(&h, &b, 2);
            const float v = static_cast<float>(h);
            toByte[bits] = v > 0.0f ? static_cast<std::uint8_t>(std::min(v, 1.0f) * 255.0f + 0.5f) : 0;
        }
        const auto* in = reinterpret_cast<const std::uint16_t*>(scaled.data());
        for (std::size_t i = 0; i < outputPixels; ++i)
            for (int c = 0; c < 3; ++c)
                rgb.data()[3 * i + c] = toByte[in[4 * i + c]];
    } else {
        const auto* in = reinterpret_cast<const float*>(scaled.data());
        for (std::size_t i = 0; i < outputPixels; ++i)
            for (int c = 0; c < 3; ++c)
                rgb.data()[3 * i + c] = static_cast<std::uint8_t>(std::clamp(in[4 * i + c], 0.0f, 1.0f) * 255.0f + 0.5f);
    }
    FILE* file = std::fopen(args[1].c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot write " + args[1]);
    std::fprintf(file, "P6\n%lld %lld\n255\n", static_cast<long long>(width), static_cast<long long>(height));
    std::fwrite(rgb.data(), 1, rgb.size(), file);
    std::fclose(file);
    const auto t4 = Clock::now();

    auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
    std::cerr << "decode " << ms(t0, t1) << " ms, widen " << ms(t1, t2) << " ms, resample " << ms(t2, t3)
              << " ms, narrow+write " << ms(t3, t4) << " ms\n";
    return 0;
}

const BenchCommandRegistration registration{
    {"resize", "IN.jpg OUT.ppm SCALE [lanczos3|lanczos5] [half|float]", run}};

} // namespace
} // namespace veltrane::bench
