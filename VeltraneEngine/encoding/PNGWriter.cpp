#include "VeltraneEngine/encoding/PNGWriter.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <memory>
#include <unordered_map>

#include <libdeflate.h>
#include <zlib.h>

#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane {

namespace {

// zlib is handed its input in steps of 64 KiB, and the stream's length is looked
// at after each: a stream that has reached its limit stops within a few blocks
// of it, not a mebibyte of input later. zlib writes the same stream however its
// input is cut up when nothing is flushed.
constexpr std::size_t outputBufferSize = 65'536;
constexpr std::size_t inputStepSize = 65'536;
constexpr std::size_t zlibHeaderAndChecksumBytes = 2 + 4;
constexpr std::size_t keptOutputBytes = 1'048'576;
constexpr std::int64_t palettePollStride = 262'144;
constexpr std::int64_t rasterPollRows = 64;
constexpr std::array<std::uint8_t, 8> signature{0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

void appendBigEndian32(pngWriter::Bytes& output, std::uint32_t value)
{
    output.push_back(static_cast<std::uint8_t>(value >> 24));
    output.push_back(static_cast<std::uint8_t>(value >> 16));
    output.push_back(static_cast<std::uint8_t>(value >> 8));
    output.push_back(static_cast<std::uint8_t>(value));
}

std::uint8_t paethPredictor(int a, int b, int c)
{
    const int pa = std::abs(b - c);
    const int pb = std::abs(a - c);
    const int pc = std::abs(a + b - 2 * c);
    if (pa <= pb && pa <= pc)
        return static_cast<std::uint8_t>(a);
    if (pb <= pc)
        return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

// Filters one row with a fixed type (0…4) into out (rowBytes bytes, no type
// byte); above the first row, previous is a row of zeros. One loop a type, the
// pixels without a left neighbour first, keeps the per-byte work to the
// predictor itself.
void filterRow(int type, const std::uint8_t* row, const std::uint8_t* previous, std::int64_t rowBytes,
               std::int64_t unit, std::uint8_t* out)
{
    const std::int64_t head = std::min(unit, rowBytes);
    switch (type) {
    case 0:
        std::copy(row, row + rowBytes, out);
        return;
    case 1:
        std::copy(row, row + head, out);
        for (std::int64_t j = head; j < rowBytes; ++j)
            out[j] = static_cast<std::uint8_t>(row[j] - row[j - unit]);
        return;
    case 2:
        for (std::int64_t j = 0; j < rowBytes; ++j)
            out[j] = static_cast<std::uint8_t>(row[j] - previous[j]);
        return;
    case 3:
        for (std::int64_t j = 0; j < head; ++j)
            out[j] = static_cast<std::uint8_t>(row[j] - previous[j] / 2);
        for (std::int64_t j = head; j < rowBytes; ++j)
            out[j] = static_cast<std::uint8_t>(row[j] - (row[j - unit] + previous[j]) / 2);
        return;
    default:
        // Without a left neighbour the predictor is the byte above.
        for (std::int64_t j = 0; j < head; ++j)
            out[j] = static_cast<std::uint8_t>(row[j] - previous[j]);
        for (std::int64_t j = head; j < rowBytes; ++j)
            out[j] = static_cast<std::uint8_t>(row[j] - paethPredictor(row[j - unit], previous[j], previous[j - unit]));
        return;
    }
}

std::uint64_t rowScore(const std::uint8_t* bytes, std::int64_t count)
{
    std::uint64_t score = 0;
    for (std::int64_t j = 0; j < count; ++j)
        score += bytes[j] < 128 ? bytes[j] : 256 - bytes[j];
    return score;
}

struct DeflateStreamEnd {
    void operator()(z_stream* stream) const noexcept
    {
        deflateEnd(stream);
        delete stream;
    }
};

EngineError tooLargeForPNG()
{
    return EngineError(EngineError::Category::internalFailure, "The image is too large for a PNG file.");
}

} // namespace

int pngWriter::zlibStrategy(Strategy strategy) noexcept
{
    switch (strategy) {
    case Strategy::standard:
        return Z_DEFAULT_STRATEGY;
    case Strategy::filtered:
        return Z_FILTERED;
    case Strategy::runLength:
        return Z_RLE;
    case Strategy::huffmanOnly:
        return Z_HUFFMAN_ONLY;
    case Strategy::nearOptimal:
        break;
    }
    return Z_DEFAULT_STRATEGY;
}

namespace {

// Everything of the direct-colour image but its rows.
pngWriter::Image directShape(const CanonicalRaster& raster)
{
    pngWriter::Image image;
    image.width = raster.width;
    image.height = raster.height;
    image.bitDepth = raster.bitDepth;
    const bool grey = raster.model == CanonicalRaster::ColourModel::grey;
    image.colourType = grey ? (raster.hasAlpha ? 4 : 0) : (raster.hasAlpha ? 6 : 2);
    image.filterUnit = raster.channels() * raster.bytesPerSample();
    // The raster's invariant already bounds width × filterUnit by its sample count.
    image.rowBytes = raster.width * image.filterUnit;
    return image;
}

// An image of one sample of depth bits (1, 2, 4 or 8) a pixel, its rows all
// zeros; the leftmost pixel goes in a byte's most significant bits.
pngWriter::Image packedShape(const CanonicalRaster& raster, int depth, std::uint8_t colourType)
{
    pngWriter::Image image;
    image.width = raster.width;
    image.height = raster.height;
    image.bitDepth = depth;
    image.colourType = colourType;
    image.filterUnit = 1;
    image.rowBytes = (raster.width * depth + 7) / 8;
    image.rows.assign(static_cast<std::size_t>(image.rowBytes * raster.height), 0);
    return image;
}

} // namespace

pngWriter::Image pngWriter::Image::fromRaster(const CanonicalRaster& raster)
{
    Image image = directShape(raster);
    image.rows = raster.samples;
    return image;
}

pngWriter::Image pngWriter::Image::fromRaster(CanonicalRaster&& raster)
{
    Image image = directShape(raster);
    image.rows = std::move(raster.samples);
    raster.samples.clear();
    return image;
}

std::optional<pngWriter::Image> pngWriter::paletteImage(const CanonicalRaster& raster)
{
    if (raster.bitDepth != 8 || raster.model != CanonicalRaster::ColourModel::rgb)
        return std::nullopt;

    const std::int64_t pixelCount = raster.width * raster.height;
    const int channels = raster.channels();
    // Written before it is read; left uncleared, only the pages reached before a
    // 257th colour is met are ever touched.
    const auto keys = std::make_unique_for_overwrite<std::uint32_t[]>(static_cast<std::size_t>(pixelCount));
    std::vector<std::uint32_t> distinct;
    distinct.reserve(256);
    std::unordered_map<std::uint32_t, std::uint32_t> seen;
    seen.reserve(512);
    std::uint32_t lastKey = 0;
    bool haveLast = false;
    const std::uint8_t* p = raster.samples.data();
    for (std::int64_t i = 0; i < pixelCount; ++i, p += channels) {
        if (i % palettePollStride == 0)
            Cancellation::check();
        const std::uint32_t alpha = raster.hasAlpha ? p[3] : 255u;
        const std::uint32_t key =
            (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | alpha;
        keys[static_cast<std::size_t>(i)] = key;
        if (haveLast && key == lastKey)
            continue;
        lastKey = key;
        haveLast = true;
        if (seen.find(key) != seen.end())
            continue;
        if (distinct.size() == 256)
            return std::nullopt;
        seen.emplace(key, 0);
        distinct.push_back(key);
    }

    std::sort(distinct.begin(), distinct.end(), [](std::uint32_t a, std::uint32_t b) {
        const bool aOpaque = (a & 0xFF) == 0xFF;
        const bool bOpaque = (b & 0xFF) == 0xFF;
        if (aOpaque != bOpaque)
            return !aOpaque;
        return a < b;
    });
    for (std::size_t index = 0; index < distinct.size(); ++index)
        seen[distinct[index]] = static_cast<std::uint32_t>(index);

    const std::size_t n = distinct.size();
    const int depth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;

    Image image = packedShape(raster, depth, 3);
    Bytes palette;
    palette.reserve(3 * n);
    Bytes transparency;
    for (std::uint32_t key : distinct) {
        palette.push_back(static_cast<std::uint8_t>(key >> 24));
        palette.push_back(static_cast<std::uint8_t>(key >> 16));
        palette.push_back(static_cast<std::uint8_t>(key >> 8));
        transparency.push_back(static_cast<std::uint8_t>(key));
    }
    while (!transparency.empty() && transparency.back() == 255)
        transparency.pop_back();
    image.palette = std::move(palette);
    if (!transparency.empty())
        image.transparency = std::move(transparency);

    const std::int64_t perByte = 8 / depth;
    std::uint32_t cachedKey = 0;
    std::uint32_t cachedIndex = 0;
    bool haveCached = false;
    for (std::int64_t y = 0; y < raster.height; ++y) {
        std::uint8_t* row = image.rows.data() + y * image.rowBytes;
        const std::uint32_t* rowKeys = keys.get() + y * raster.width;
        for (std::int64_t x = 0; x < raster.width; ++x) {
            const std::uint32_t key = rowKeys[x];
            if (!haveCached || key != cachedKey) {
                cachedKey = key;
                cachedIndex = seen.find(key)->second;
                haveCached = true;
            }
            const int shift = 8 - depth * static_cast<int>((x % perByte) + 1);
            row[x / perByte] |= static_cast<std::uint8_t>(cachedIndex << shift);
        }
    }
    return image;
}

std::optional<pngWriter::Image> pngWriter::lowBitGreyImage(const CanonicalRaster& raster)
{
    if (raster.bitDepth != 8 || raster.model != CanonicalRaster::ColourModel::grey || raster.hasAlpha)
        return std::nullopt;
    std::array<bool, 256> present{};
    for (std::int64_t y = 0; y < raster.height; ++y) {
        if (y % rasterPollRows == 0)
            Cancellation::check();
        const std::uint8_t* row = raster.samples.data() + y * raster.width;
        for (std::int64_t x = 0; x < raster.width; ++x)
            present[row[x]] = true;
    }
    int depth = 0;
    int step = 0;
    for (const int candidate : {1, 2, 4}) {
        const int candidateStep = 255 / ((1 << candidate) - 1);
        bool holds = true;
        for (int value = 0; value < 256 && holds; ++value)
            holds = !present[static_cast<std::size_t>(value)] || value % candidateStep == 0;
        if (holds) {
            depth = candidate;
            step = candidateStep;
            break;
        }
    }
    if (depth == 0)
        return std::nullopt;

    // Each value's level, looked up rather than divided; a byte at a time, the
    // last one of a row padded with zeros.
    std::array<std::uint8_t, 256> level{};
    for (int value = 0; value < 256; value += step)
        level[static_cast<std::size_t>(value)] = static_cast<std::uint8_t>(value / step);
    Image image = packedShape(raster, depth, 0);
    const int perByte = 8 / depth;
    for (std::int64_t y = 0; y < raster.height; ++y) {
        if (y % rasterPollRows == 0)
            Cancellation::check();
        const std::uint8_t* samples = raster.samples.data() + y * raster.width;
        std::uint8_t* row = image.rows.data() + y * image.rowBytes;
        for (std::int64_t x = 0; x < raster.width; ++row) {
            unsigned packed = 0;
            for (int k = 0; k < perByte; ++k, ++x)
                packed = (packed << depth) | (x < raster.width ? level[samples[x]] : 0u);
            *row = static_cast<std::uint8_t>(packed);
        }
    }
    return image;
}

pngWriter::Bytes pngWriter::filterRows(const Image& image, Filter filter)
{
    Bytes output;
    filterRows(image, filter, output);
    return output;
}

void pngWriter::filterRows(const Image& image, Filter filter, Bytes& output)
{
    const std::int64_t rowBytes = image.rowBytes;
    const std::int64_t stride = rowBytes + 1;
    output.resize(static_cast<std::size_t>(image.height * stride));
    Bytes trial(filter == Filter::adaptive ? static_cast<std::size_t>(rowBytes) : 0);
    const Bytes zeros(static_cast<std::size_t>(rowBytes), 0);
    for (std::int64_t y = 0; y < image.height; ++y) {
        const std::uint8_t* row = image.rows.data() + y * rowBytes;
        const std::uint8_t* previous = y > 0 ? row - rowBytes : zeros.data();
        std::uint8_t* out = output.data() + y * stride;
        if (filter != Filter::adaptive) {
            const int type = static_cast<int>(filter);
            out[0] = static_cast<std::uint8_t>(type);
            filterRow(type, row, previous, rowBytes, image.filterUnit, out + 1);
            continue;
        }
        // Type 0 first; a later type replaces it only with a strictly lower score,
        // so ties keep the lowest type number.
        filterRow(0, row, previous, rowBytes, image.filterUnit, out + 1);
        out[0] = 0;
        std::uint64_t best = rowScore(out + 1, rowBytes);
        for (int type = 1; type <= 4; ++type) {
            filterRow(type, row, previous, rowBytes, image.filterUnit, trial.data());
            const std::uint64_t score = rowScore(trial.data(), rowBytes);
            if (score < best) {
                best = score;
                out[0] = static_cast<std::uint8_t>(type);
                std::copy(trial.begin(), trial.end(), out + 1);
            }
        }
    }
    Cancellation::check();
}

std::string_view pngWriter::libdeflateVersion() noexcept { return LIBDEFLATE_VERSION_STRING; }

namespace {

struct CompressorFree {
    void operator()(libdeflate_compressor* compressor) const noexcept { libdeflate_free_compressor(compressor); }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

Compressor newCompressor(int level)
{
    Compressor compressor(libdeflate_alloc_compressor(level));
    if (!compressor)
        throw EngineError(EngineError::Category::internalFailure, "libdeflate could not be initialised.");
    return compressor;
}

// A buffer of at least the bytes asked for, used again by the next stream that fits it.
// Left uninitialised: clearing it took a fifth of a quick stream's time.
struct OutputBuffer {
    std::unique_ptr<std::uint8_t[]> bytes;
    std::size_t size = 0;

    std::uint8_t* atLeast(std::size_t wanted)
    {
        if (size < wanted) {
            bytes.reset();
            bytes = std::make_unique_for_overwrite<std::uint8_t[]>(wanted);
            size = wanted;
        }
        return bytes.get();
    }
};

} // namespace

// Levels 0 to 12, libdeflate's.
struct pngWriter::DeflateWorkspace::State {
    std::array<Compressor, 13> compressors;
    OutputBuffer output;
};

pngWriter::DeflateWorkspace::DeflateWorkspace() : state_(std::make_unique<State>()) { }
pngWriter::DeflateWorkspace::~DeflateWorkspace() = default;

namespace {

// libdeflate's zlib stream at a level, in one call; none when it reaches limit bytes.
std::optional<pngWriter::Bytes> libdeflateStream(std::span<const std::uint8_t> input, int level,
                                                 std::optional<std::int64_t> limit,
                                                 pngWriter::DeflateWorkspace* workspace)
{
    Compressor own;
    libdeflate_compressor* compressor = nullptr;
    if (workspace) {
        Compressor& kept = workspace->state().compressors.at(static_cast<std::size_t>(level));
        if (!kept)
            kept = newCompressor(level);
        compressor = kept.get();
    } else {
        own = newCompressor(level);
        compressor = own.get();
    }
    // The whole bound: libdeflate may refuse a buffer cut to the limit even when
    // the stream would fit it. A large image's buffer is not kept: it would stay
    // beside the zlib streams that follow, for pages that cost little beside its compression.
    const std::size_t room = libdeflate_zlib_compress_bound(compressor, input.size());
    OutputBuffer ownOutput;
    OutputBuffer& output = workspace && room <= keptOutputBytes ? workspace->state().output : ownOutput;
    std::uint8_t* buffer = output.atLeast(room);
    const std::size_t written = libdeflate_zlib_compress(compressor, input.data(), input.size(), buffer, room);
    Cancellation::check();
    if (written == 0)
        throw EngineError(EngineError::Category::internalFailure, "libdeflate failed while compressing.");
    // A stream of limit bytes or more is pruned, as zlib's are.
    if (limit && static_cast<std::int64_t>(written) >= *limit)
        return std::nullopt;
    return pngWriter::Bytes(buffer, buffer + written);
}

} // namespace

pngWriter::Bytes pngWriter::quickStream(std::span<const std::uint8_t> input, DeflateWorkspace* workspace)
{
    Cancellation::check();
    return *libdeflateStream(input, quickLevel, std::nullopt, workspace);
}

std::optional<pngWriter::Bytes> pngWriter::deflate(std::span<const std::uint8_t> input, int level, Strategy strategy,
                                                   std::optional<std::int64_t> limit, Deadline deadline,
                                                   int memoryLevel, DeflateWorkspace* workspace)
{
    if (strategy == Strategy::nearOptimal) {
        if (platform::MonotonicClock::now() >= deadline)
            return std::nullopt;
        Cancellation::check();
        const int libdeflateLevel =
            level >= quickerNearOptimalLevel && level <= nearOptimalLevel ? level : nearOptimalLevel;
        return libdeflateStream(input, libdeflateLevel, limit, workspace);
    }
    // Huffman coding alone writes every input byte as a literal, and no block
    // type codes a literal in less than a bit: with the stream's header and
    // checksum, a stream that could not stay under the limit is known unwritten
    // without compressing a byte (on most screenshots, palettes and icons).
    if (strategy == Strategy::huffmanOnly && limit &&
        static_cast<std::int64_t>(zlibHeaderAndChecksumBytes + (input.size() + 7) / 8) >= *limit)
        return std::nullopt;
    std::unique_ptr<z_stream, DeflateStreamEnd> stream;
    {
        auto fresh = std::make_unique<z_stream>();
        fresh->zalloc = Z_NULL;
        fresh->zfree = Z_NULL;
        fresh->opaque = Z_NULL;
        if (deflateInit2(fresh.get(), level, Z_DEFLATED, 15, memoryLevel, zlibStrategy(strategy)) != Z_OK)
            throw EngineError(EngineError::Category::internalFailure, "zlib could not be initialised.");
        stream.reset(fresh.release());
    }

    // Overwritten by zlib before it is read: clearing it took as long as a
    // small image's Huffman coding.
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(outputBufferSize);
    Bytes result;
    // A stream kept under a limit never holds more than the limit and one
    // buffer: reserved at once, a large image's stream is not copied again as it grows.
    if (limit && *limit > 0)
        result.reserve(
            std::min(static_cast<std::size_t>(*limit) + outputBufferSize,
                     static_cast<std::size_t>(deflateBound(stream.get(), static_cast<uLong>(input.size())))));
    Cancellation::check();

    std::size_t consumed = 0;
    for (;;) {
        if (platform::MonotonicClock::now() >= deadline)
            return std::nullopt;
        const std::size_t step = std::min(input.size() - consumed, inputStepSize);
        // zlib takes a non-const pointer but never writes through next_in.
        stream->next_in = const_cast<Bytef*>(input.data() + consumed);
        stream->avail_in = static_cast<uInt>(step);
        consumed += step;
        const bool allHandedOver = consumed == input.size();
        const int flush = allHandedOver ? Z_FINISH : Z_NO_FLUSH;
        for (;;) {
            stream->next_out = buffer.get();
            stream->avail_out = static_cast<uInt>(outputBufferSize);
            const int status = ::deflate(stream.get(), flush);
            if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
                throw EngineError(EngineError::Category::internalFailure, "zlib failed while compressing.");
            const std::size_t produced = outputBufferSize - stream->avail_out;
            result.insert(result.end(), buffer.get(), buffer.get() + produced);
            if (limit && static_cast<std::int64_t>(result.size()) >= *limit)
                return std::nullopt;
            if (status == Z_STREAM_END)
                return result;
            if (stream->avail_out == 0 || allHandedOver)
                continue;
            break;
        }
        Cancellation::check();
    }
}

void pngWriter::appendChunk(std::string_view type, std::span<const std::uint8_t> data, Bytes& output)
{
    appendBigEndian32(output, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeStart = output.size();
    output.insert(output.end(), type.begin(), type.end());
    output.insert(output.end(), data.begin(), data.end());
    uLong crc = crc32(0L, Z_NULL, 0);
    // crc32 takes an unsigned length; feed large payloads in pieces.
    const std::uint8_t* cursor = output.data() + typeStart;
    std::size_t remaining = output.size() - typeStart;
    while (remaining > 0) {
        const uInt piece = static_cast<uInt>(std::min<std::size_t>(remaining, std::numeric_limits<uInt>::max()));
        crc = crc32(crc, cursor, piece);
        cursor += piece;
        remaining -= piece;
    }
    appendBigEndian32(output, static_cast<std::uint32_t>(crc));
}

pngWriter::WriteResult pngWriter::write(const Image& image, Filter filter, Strategy strategy, int level,
                                        const std::optional<ProfileChunk>& profile, const std::optional<Bytes>& xmp,
                                        std::optional<std::int64_t> limit, Deadline deadline, int memoryLevel)
{
    constexpr std::int64_t largestDimension = 0x7FFFFFFF; // PNG's own limit on width and height
    if (image.width < 1 || image.height < 1 || image.width > largestDimension || image.height > largestDimension)
        throw tooLargeForPNG();

    const Bytes filtered = filterRows(image, filter);
    std::optional<Bytes> stream = deflate(filtered, level, strategy, limit, deadline, memoryLevel);
    if (!stream)
        return platform::MonotonicClock::now() >= deadline ? WriteResult::outOfTime() : WriteResult::pruned();
    return WriteResult::written(frame(image, *stream, profile, xmp));
}

pngWriter::Framing pngWriter::framing(const Image& image, const std::optional<ProfileChunk>& profile,
                                      const std::optional<Bytes>& xmp)
{
    constexpr std::int64_t largestDimension = 0x7FFFFFFF; // PNG's own limit on width and height
    if (image.width < 1 || image.height < 1 || image.width > largestDimension || image.height > largestDimension)
        throw tooLargeForPNG();

    Bytes file(signature.begin(), signature.end());
    Bytes header;
    appendBigEndian32(header, static_cast<std::uint32_t>(image.width));
    appendBigEndian32(header, static_cast<std::uint32_t>(image.height));
    header.push_back(static_cast<std::uint8_t>(image.bitDepth));
    header.push_back(image.colourType);
    header.push_back(0); // compression method
    header.push_back(0); // filter method
    header.push_back(0); // no interlacing
    appendChunk("IHDR", header, file);

    if (profile && profile->kind == ProfileChunk::Kind::sRGB) {
        const std::array<std::uint8_t, 1> perceptual{0};
        appendChunk("sRGB", perceptual, file);
    } else if (profile) {
        const auto profileDeadline = platform::MonotonicClock::now() + std::chrono::seconds(3600);
        std::optional<Bytes> compressed =
            deflate(profile->iccData, 9, Strategy::standard, std::nullopt, profileDeadline);
        if (!compressed)
            throw EngineError(EngineError::Category::internalFailure, "The colour profile could not be compressed.");
        constexpr std::string_view keyword = "ICC profile";
        Bytes payload(keyword.begin(), keyword.end());
        payload.push_back(0); // keyword terminator
        payload.push_back(0); // compression method
        payload.insert(payload.end(), compressed->begin(), compressed->end());
        appendChunk("iCCP", payload, file);
    }
    if (xmp) {
        constexpr std::string_view keyword = "XML:com.adobe.xmp";
        Bytes payload(keyword.begin(), keyword.end());
        // Terminator, uncompressed flag, method, empty language tag and translated keyword.
        payload.insert(payload.end(), {0, 0, 0, 0, 0});
        payload.insert(payload.end(), xmp->begin(), xmp->end());
        appendChunk("iTXt", payload, file);
    }
    if (image.palette)
        appendChunk("PLTE", *image.palette, file);
    if (image.transparency)
        appendChunk("tRNS", *image.transparency, file);
    return Framing{std::move(file)};
}

namespace {
constexpr std::size_t chunkFramingBytes = 12; // length, type and CRC-32
} // namespace

std::int64_t pngWriter::Framing::fileSize(std::size_t streamBytes) const
{
    return static_cast<std::int64_t>(head.size() + chunkFramingBytes + streamBytes + chunkFramingBytes);
}

pngWriter::Bytes pngWriter::Framing::file(std::span<const std::uint8_t> stream) const
{
    if (stream.size() > std::numeric_limits<std::uint32_t>::max() - 1)
        throw tooLargeForPNG();
    Bytes file;
    // Reserved whole: a file of a large image is copied once, not again as it grows.
    file.reserve(static_cast<std::size_t>(fileSize(stream.size())));
    file.insert(file.end(), head.begin(), head.end());
    appendChunk("IDAT", stream, file);
    appendChunk("IEND", {}, file);
    return file;
}

pngWriter::Bytes pngWriter::frame(const Image& image, std::span<const std::uint8_t> stream,
                                  const std::optional<ProfileChunk>& profile, const std::optional<Bytes>& xmp)
{
    if (stream.size() > std::numeric_limits<std::uint32_t>::max() - 1)
        throw tooLargeForPNG();
    return framing(image, profile, xmp).file(stream);
}

} // namespace veltrane
