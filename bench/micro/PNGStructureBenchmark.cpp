/*
 * Times the structural check of a PNG of about 50 MB beside a bare checksum of the same bytes. The
 * stream is assembled in memory on first use and shared by both benchmarks, outside their timed
 * loops. Its image data is random bytes, so it is well formed as chunks but holds no decodable
 * picture.
 */
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include <zlib.h>

#include "VeltraneEngine/sources/FormatIdentification.h"

namespace {

void appendBigEndian(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The length counts the data alone, while the checksum covers type and data. The type's place is
// kept as an index because inserting can move the storage.
void appendChunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data)
{
    appendBigEndian(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    appendBigEndian(out, static_cast<std::uint32_t>(crc32(0, out.data() + typeAt, static_cast<uInt>(data.size() + 4))));
}

// A 50 MB PNG stream in the shape encoders write: IDAT chunks of 64 KiB.
const std::vector<std::uint8_t>& largePNG()
{
    static const std::vector<std::uint8_t> png = [] {
        std::vector<std::uint8_t> out{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
        // Declares 4096 × 4096 pixels, 8-bit RGB, not interlaced.
        appendChunk(out, "IHDR", {0, 0, 0x10, 0, 0, 0, 0x10, 0, 8, 2, 0, 0, 0});
        std::mt19937 random(7);
        std::vector<std::uint8_t> data(65536);
        // Each chunk adds 65536 + 12 bytes, so the loop stops after 763 of them, slightly past the
        // limit.
        while (out.size() < 50'000'000) {
            for (auto& byte : data)
                byte = static_cast<std::uint8_t>(random());
            appendChunk(out, "IDAT", data);
        }
        appendChunk(out, "IEND", {});
        return out;
    }();
    return png;
}

// The structural test of a PNG source before decoding, and of every PNG output.
void validatePNGStructure50MB(benchmark::State& state)
{
    const auto& png = largePNG();
    for (auto _ : state)
        veltrane::validatePNGStructure(png);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * png.size()));
}
BENCHMARK(validatePNGStructure50MB)->Unit(benchmark::kMillisecond);

// The floor: zlib's crc32 over the same bytes in one call.
void crc32Of50MB(benchmark::State& state)
{
    const auto& png = largePNG();
    for (auto _ : state)
        benchmark::DoNotOptimize(crc32(0, png.data(), static_cast<uInt>(png.size())));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * png.size()));
}
BENCHMARK(crc32Of50MB)->Unit(benchmark::kMillisecond);

} // namespace
