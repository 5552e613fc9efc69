#pragma once
// The engine's own PNG writer: pixel representations (direct colour, indexed),
// row filters, a zlib stream written under a byte limit and a deadline, and the
// file with its fixed chunk order. Pure computation on values; no state.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "Platform/system/MonotonicClock.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/pixels/CanonicalRaster.h"

namespace veltrane {

namespace pngWriter {

using Bytes = std::vector<std::uint8_t>;
using Deadline = platform::MonotonicClock::time_point;

// The writer's input: unfiltered rows of one PNG image.
struct Image {
    std::int64_t width = 0;
    std::int64_t height = 0;
    int bitDepth = 8;
    std::uint8_t colourType = 2;
    // Distance in bytes to the corresponding byte of the pixel to the left.
    std::int64_t filterUnit = 3;
    std::int64_t rowBytes = 0;
    Bytes rows;
    std::optional<Bytes> palette;
    std::optional<Bytes> transparency;

    // Direct colour of the unchanged raster.
    static Image fromRaster(const CanonicalRaster& raster);
    // The same, taking the raster's samples instead of copying them.
    static Image fromRaster(CanonicalRaster&& raster);

    friend bool operator==(const Image&, const Image&) = default;
};

enum class Filter { none, sub, up, average, paeth, adaptive };
inline constexpr json::EnumNames<Filter, 6> filterNames{{{
    {Filter::none, "none"},
    {Filter::sub, "sub"},
    {Filter::up, "up"},
    {Filter::average, "average"},
    {Filter::paeth, "paeth"},
    {Filter::adaptive, "adaptive"},
}}};

// zlib's strategies, and libdeflate's near-optimal parsing (its level 12), which
// spends more time to find a shorter stream than any of zlib's.
enum class Strategy { standard, filtered, runLength, huffmanOnly, nearOptimal };
inline constexpr json::EnumNames<Strategy, 5> strategyNames{{{
    {Strategy::standard, "standard"},
    {Strategy::filtered, "filtered"},
    {Strategy::runLength, "runLength"},
    {Strategy::huffmanOnly, "huffmanOnly"},
    {Strategy::nearOptimal, "nearOptimal"},
}}};
// zlib's own strategy; nearOptimal is not one of them and reads as the default.
int zlibStrategy(Strategy strategy) noexcept;
// libdeflate's level for nearOptimal, and its version.
inline constexpr int nearOptimalLevel = 12;
// The lowest level that still parses near-optimally.
inline constexpr int quickerNearOptimalLevel = 10;
std::string_view libdeflateVersion() noexcept;

// Which colour chunk a file gets; no ProfileChunk at all means none.
struct ProfileChunk {
    enum class Kind { sRGB, iCCP };
    Kind kind = Kind::sRGB;
    Bytes iccData; // only for iCCP

    static ProfileChunk sRGB() { return {Kind::sRGB, {}}; }
    static ProfileChunk iCCP(Bytes iccData) { return {Kind::iCCP, std::move(iccData)}; }
};

struct WriteResult {
    enum class Kind { written, pruned, outOfTime };
    Kind kind = Kind::written;
    Bytes file; // only for written

    static WriteResult written(Bytes file) { return {Kind::written, std::move(file)}; }
    static WriteResult pruned() { return {Kind::pruned, {}}; }
    static WriteResult outOfTime() { return {Kind::outOfTime, {}}; }
};

// An indexed image of at most 256 colours from an 8-bit RGB raster; no value
// for any other raster or a 257th colour. Polls cancellation every 262,144 pixels.
std::optional<Image> paletteImage(const CanonicalRaster& raster);

// A grey image of 1, 2 or 4 bits from an 8-bit grey raster without alpha, at
// the smallest depth that holds every sample: each must be a multiple of
// 255 / (2^depth − 1), which a decoder widens back to the same 8-bit value by
// repeating the sample's bits. No value for any other raster. Polls
// cancellation every 64 rows.
std::optional<Image> lowBitGreyImage(const CanonicalRaster& raster);

// height × (rowBytes + 1) bytes, each row prefixed by its filter type.
// Polls cancellation once, after all rows.
Bytes filterRows(const Image& image, Filter filter);
// The same into output, resized to fit: a buffer used again is neither cleared
// nor faulted in again.
void filterRows(const Image& image, Filter filter, Bytes& output);

// zlib's memory level: 9 the most state, 8 zlib's own default (and sometimes smaller output).
inline constexpr int largestMemoryLevel = 9;

// libdeflate's compressors (and a small image's output buffer) for the streams
// of one search, each made on its first use and used again after: a fresh
// compressor's tables are new pages, faulted in again on every stream, and a
// dozen quick streams of a 256-pixel icon took about a quarter less with one
// compressor. One thread at a time.
class DeflateWorkspace {
public:
    DeflateWorkspace();
    ~DeflateWorkspace();
    DeflateWorkspace(const DeflateWorkspace&) = delete;
    DeflateWorkspace& operator=(const DeflateWorkspace&) = delete;

    struct State;
    State& state() noexcept { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// A zlib stream (32 KiB window), or no value when the output reaches limit bytes
// or the deadline has passed, looked at every 64 KiB of input. nearOptimal compresses in
// one call: the deadline is looked at only before it; its level is libdeflate's,
// from quickerNearOptimalLevel to nearOptimalLevel (any other reads as the
// latter), and the memory level does not apply to it; a workspace, when given,
// lends it its compressor. The stream is the same with or without one.
std::optional<Bytes> deflate(std::span<const std::uint8_t> input, int level, Strategy strategy,
                             std::optional<std::int64_t> limit, Deadline deadline,
                             int memoryLevel = largestMemoryLevel, DeflateWorkspace* workspace = nullptr);

// libdeflate's level for quick streams, and such a stream: a tenth of the slow
// passes' time, and sizes that rank filters and representations as theirs do.
inline constexpr int quickLevel = 6;
Bytes quickStream(std::span<const std::uint8_t> input, DeflateWorkspace* workspace = nullptr);

// Length, type, payload and CRC-32 of one chunk, appended to output.
void appendChunk(std::string_view type, std::span<const std::uint8_t> data, Bytes& output);

// The chunks around the pixel stream of one image's files, the same for every
// stream: made once, they give a stream's file size without the file, and the
// file itself only for the streams that need one.
struct Framing {
    Bytes head; // signature, IHDR, sRGB or iCCP, iTXt, PLTE, tRNS

    [[nodiscard]] std::int64_t fileSize(std::size_t streamBytes) const;
    [[nodiscard]] Bytes file(std::span<const std::uint8_t> stream) const;
};
Framing framing(const Image& image, const std::optional<ProfileChunk>& profile, const std::optional<Bytes>& xmp);

// One file around a zlib stream of the image's filtered rows: signature, IHDR,
// sRGB or iCCP, iTXt with the XMP packet, PLTE, tRNS, one IDAT, IEND.
Bytes frame(const Image& image, std::span<const std::uint8_t> stream, const std::optional<ProfileChunk>& profile,
            const std::optional<Bytes>& xmp);

// Filters, compresses and frames one file (see frame).
WriteResult write(const Image& image, Filter filter, Strategy strategy, int level,
                  const std::optional<ProfileChunk>& profile, const std::optional<Bytes>& xmp,
                  std::optional<std::int64_t> limit, Deadline deadline, int memoryLevel = largestMemoryLevel);

} // namespace pngWriter

} // namespace veltrane
