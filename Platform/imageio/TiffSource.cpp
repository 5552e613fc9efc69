#include "Platform/imageio/TiffSource.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tiffio.h>

#include "Platform/imageio/DecoderSupport.h"
#include "Platform/imageio/FrameRows.h"
#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/TiffDirectoryWalker.h"

namespace veltrane::platform {

using headerReading::FormatFindings;
using Json = nlohmann::json;

namespace {

// libtiff over bytes in memory, for reading the headers and for decoding alike;
// the first error the library reports is kept to explain a failed read.
struct Memory {
    std::span<const std::uint8_t> bytes;
    toff_t position = 0;
    std::string firstError;
};

tmsize_t onRead(thandle_t handle, void* out, tmsize_t size)
{
    auto* memory = static_cast<Memory*>(handle);
    if (size <= 0 || memory->position >= memory->bytes.size())
        return 0;
    const toff_t left = memory->bytes.size() - memory->position;
    const toff_t count = static_cast<toff_t>(size) < left ? static_cast<toff_t>(size) : left;
    std::memcpy(out, memory->bytes.data() + memory->position, count);
    memory->position += count;
    return static_cast<tmsize_t>(count);
}

tmsize_t onWrite(thandle_t, void*, tmsize_t) { return -1; }

toff_t onSeek(thandle_t handle, toff_t offset, int whence)
{
    auto* memory = static_cast<Memory*>(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR)
        base = memory->position;
    else if (whence == SEEK_END)
        base = memory->bytes.size();
    if (offset > ~base)
        return static_cast<toff_t>(-1);
    memory->position = base + offset;
    return memory->position;
}

int onClose(thandle_t) { return 0; }

toff_t onSize(thandle_t handle) { return static_cast<Memory*>(handle)->bytes.size(); }

// The handlers are called from libtiff's C frames, which an exception must
// never cross: a message that cannot be kept is lost, and the read still fails
// (with a plainer message) by libtiff's own result.
int onError(TIFF*, void* user, const char* module, const char* format, va_list arguments) noexcept
{
    auto* memory = static_cast<Memory*>(user);
    if (memory->firstError.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        try {
            memory->firstError = std::string(module ? module : "libtiff") + ": " + text;
        } catch (...) {
        }
    }
    return 1;
}

// libtiff's JPEG codec passes libjpeg's warnings on as warnings of the module
// "JPEGLib"; those that report lost or skipped data make the strip corrupt, as
// they do for a JPEG file. Other warnings are harmless.
bool isJPEGDataLoss(const std::string& text)
{
    static constexpr const char* lossTexts[] = {"Corrupt JPEG data", "Premature end of JPEG file",
                                                "Invalid SOS parameters", "Inconsistent progression sequence"};
    for (const char* loss : lossTexts)
        if (text.rfind(loss, 0) == 0)
            return true;
    return false;
}

int onWarning(TIFF*, void* user, const char* module, const char* format, va_list arguments) noexcept
{
    auto* memory = static_cast<Memory*>(user);
    if (!memory || !module || std::strcmp(module, "JPEGLib") != 0 || !memory->firstError.empty())
        return 1;
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    try {
        if (isJPEGDataLoss(text))
            memory->firstError = std::string(module) + ": " + text;
    } catch (...) {
    }
    return 1;
}

struct TiffDeleter {
    void operator()(TIFF* tiff) const noexcept { TIFFClose(tiff); }
};
struct OptionsDeleter {
    void operator()(TIFFOpenOptions* options) const noexcept { TIFFOpenOptionsFree(options); }
};

// The one way bytes are opened with libtiff; null when the library refuses them
// (memory.firstError then says why). memory must outlive the TIFF.
std::unique_ptr<TIFF, TiffDeleter> openClient(Memory& memory)
{
    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options)
        throw PlatformError(PlatformError::Kind::outOfMemory, "TIFF decoder could not be created.");
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, &memory);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, &memory);
    // A single allocation larger than this comes from a hostile header, not a photograph's strip.
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(1) << 30);
    return std::unique_ptr<TIFF, TiffDeleter>(TIFFClientOpenExt("memory", "rm", &memory, onRead, onWrite, onSeek,
                                                                onClose, onSize, nullptr, nullptr, options.get()));
}

// How the first page's samples map onto the decoded layout.
struct Plan {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint16_t samplesPerPixel = 1;
    std::uint16_t bitsPerSample = 1;
    std::uint16_t photometric = PHOTOMETRIC_MINISBLACK;
    bool separate = false;
    int colourSamples = 1; // samples of colour read from the file
    int outputColour = 1;  // colour channels decoded (3 for a palette)
    bool alpha = false;    // the first extra sample is alpha
    bool premultiplied = false;
    bool floating = false;
    bool invert = false; // white is zero
    bool palette = false;
    bool indexed = false; // a palette without alpha, decoded as its indices
    bool viaRGBA = false; // the library's own RGBA conversion (YCbCr without JPEG)
    int outputBits = 8;
    platformDecoder::FrameDescription description;
};

struct Opened {
    std::unique_ptr<Memory> memory;
    std::unique_ptr<TIFF, TiffDeleter> tiff;
    Plan plan;
};

[[noreturn]] void failRead(const Memory& memory, const char* what)
{
    decoding::throwCorrupt(memory.firstError.empty() ? std::string(what)
                                                     : std::string(what) + " (" + memory.firstError + ")");
}

struct PaletteTable {
    std::vector<std::uint8_t> rgb; // 3 bytes per entry
};
PaletteTable readPalette(TIFF* tiff, int bits);

// The rows of a band TiffRows reads at once: a strip, or a row of tiles.
std::uint32_t bandHeightOf(TIFF* tiff, const Plan& plan)
{
    std::uint32_t height = plan.height;
    if (TIFFIsTiled(tiff))
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &height);
    else
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &height);
    return height == 0 || height > plan.height ? plan.height : height;
}

// What TiffRows holds where its band is taller than 64 rows: the band, the
// library's decoded block and the raw block it reads the block from.
std::int64_t rowsHeldBytes(TIFF* tiff, const Plan& plan)
{
    const std::int64_t band = bandHeightOf(tiff, plan);
    if (band <= 64)
        return 0;
    const bool tiled = TIFFIsTiled(tiff) != 0;
    const tmsize_t block = tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
    std::uint64_t raw = 0;
    const std::uint32_t blocks = TIFFNumberOfStrips(tiff); // tiles too
    for (std::uint32_t i = 0; i < blocks; ++i)
        raw = std::max(raw, TIFFGetStrileByteCount(tiff, i));
    return band * plan.description.layout.bytesPerRow + std::max<std::int64_t>(block, 0) +
           static_cast<std::int64_t>(std::min<std::uint64_t>(raw, std::uint64_t(1) << 40));
}

Opened openPlanned(std::span<const std::uint8_t> bytes)
{
    Opened opened;
    opened.memory = std::make_unique<Memory>();
    opened.memory->bytes = bytes;
    opened.tiff = openClient(*opened.memory);
    if (!opened.tiff)
        failRead(*opened.memory, "TIFF header is corrupt.");
    TIFF* tiff = opened.tiff.get();
    Plan& plan = opened.plan;

    std::uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    std::uint16_t planar = PLANARCONFIG_CONTIG;
    std::uint16_t compression = COMPRESSION_NONE;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &plan.width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &plan.height))
        failRead(*opened.memory, "TIFF does not declare its size.");
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &plan.samplesPerPixel);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &plan.bitsPerSample);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    if (!TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &plan.photometric))
        plan.photometric = plan.samplesPerPixel >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
    plan.separate = planar == PLANARCONFIG_SEPARATE;

    switch (plan.photometric) {
    case PHOTOMETRIC_MINISWHITE:
        plan.invert = true;
        [[fallthrough]];
    case PHOTOMETRIC_MINISBLACK:
        plan.colourSamples = plan.outputColour = 1;
        break;
    case PHOTOMETRIC_RGB:
        plan.colourSamples = plan.outputColour = 3;
        break;
    case PHOTOMETRIC_PALETTE:
        plan.palette = true;
        plan.colourSamples = 1;
        plan.outputColour = 3;
        break;
    case PHOTOMETRIC_SEPARATED: {
        std::uint16_t inkSet = INKSET_CMYK;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_INKSET, &inkSet);
        if (inkSet != INKSET_CMYK)
            decoding::throwUnsupported("TIFF ink set is not CMYK.");
        plan.colourSamples = plan.outputColour = 4;
        break;
    }
    case PHOTOMETRIC_YCBCR:
        if (compression == COMPRESSION_JPEG) {
            // The JPEG codec converts to RGB itself.
            TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            plan.colourSamples = plan.outputColour = 3;
        } else {
            plan.viaRGBA = true;
        }
        break;
    default:
        decoding::throwUnsupported("TIFF photometric interpretation is not one this decoder reads.");
    }

    std::span<const std::uint8_t> icc;
    std::uint32_t iccLength = 0;
    void* iccData = nullptr;
    if (TIFFGetField(tiff, TIFFTAG_ICCPROFILE, &iccLength, &iccData) && iccData)
        icc = {static_cast<const std::uint8_t*>(iccData), iccLength};

    if (plan.viaRGBA) {
        char message[1024] = {};
        if (!TIFFRGBAImageOK(tiff, message))
            decoding::throwUnsupported(std::string("TIFF cannot be converted: ") + message);
        plan.description.layout = decoding::tightLayout(plan.width, plan.height, 4, 8, AlphaInfo::noneSkipLast);
        plan.description.colourSpace = decoding::colourSpaceFor(icc, 3);
        return opened;
    }

    if (plan.samplesPerPixel < plan.colourSamples)
        decoding::throwCorrupt("TIFF has fewer samples than its colour model needs.");
    if (plan.samplesPerPixel > plan.colourSamples) {
        std::uint16_t extraCount = 0;
        std::uint16_t* extra = nullptr;
        if (TIFFGetField(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra) && extraCount > 0 && extra) {
            plan.alpha = extra[0] == EXTRASAMPLE_ASSOCALPHA || extra[0] == EXTRASAMPLE_UNASSALPHA;
            plan.premultiplied = extra[0] == EXTRASAMPLE_ASSOCALPHA;
        }
    }
    if (sampleFormat == SAMPLEFORMAT_IEEEFP && plan.bitsPerSample == 32 && !plan.palette) {
        plan.floating = true;
        plan.outputBits = 32;
    } else if (sampleFormat == SAMPLEFORMAT_UINT && plan.bitsPerSample == 16) {
        plan.outputBits = plan.palette ? 8 : 16;
    } else if (sampleFormat == SAMPLEFORMAT_UINT && plan.bitsPerSample >= 1 && plan.bitsPerSample <= 8) {
        plan.outputBits = 8;
    } else {
        decoding::throwUnsupported("TIFF sample format is not one this decoder reads.");
    }
    if (plan.palette && plan.bitsPerSample > 8)
        decoding::throwUnsupported("TIFF palette index is wider than 8 bits.");
    // A palette without alpha keeps its indices, over an indexed space of the
    // colour map's 2^bits entries; with alpha it is expanded to RGBA.
    plan.indexed = plan.palette && !plan.alpha;
    if (plan.indexed)
        plan.outputColour = 1;
    const AlphaInfo alphaInfo =
        !plan.alpha ? AlphaInfo::none : (plan.premultiplied ? AlphaInfo::premultipliedLast : AlphaInfo::last);
    plan.description.layout = decoding::tightLayout(plan.width, plan.height, plan.outputColour + (plan.alpha ? 1 : 0),
                                                    plan.outputBits, alphaInfo, plan.floating);
    plan.description.colourSpace = decoding::colourSpaceFor(icc, plan.palette ? 3 : plan.outputColour);
    if (plan.indexed) {
        // The colour map's own entries (bits are at most 8, so the 256-entry table holds them).
        const std::vector<std::uint8_t> map = readPalette(tiff, plan.bitsPerSample).rgb;
        const auto entries = static_cast<std::ptrdiff_t>((std::size_t(1) << plan.bitsPerSample) * 3);
        plan.description.colourSpace = ColourSpace::indexed(
            plan.description.colourSpace, std::vector<std::uint8_t>(map.begin(), map.begin() + entries));
        if (!plan.description.colourSpace)
            decoding::throwUnsupported("TIFF colour map cannot be described as a colour space.");
    }
    return opened;
}

Opened open(std::span<const std::uint8_t> bytes)
{
    Opened opened = openPlanned(bytes);
    opened.plan.description.rowDecoderHeldBytes = rowsHeldBytes(opened.tiff.get(), opened.plan);
    return opened;
}

// One sample of a packed row: bits big-endian within bytes, 16- and 32-bit
// samples already in the host's order.
inline std::uint32_t sampleAt(const std::uint8_t* row, std::int64_t index, int bits)
{
    switch (bits) {
    case 8:
        return row[index];
    case 16: {
        std::uint16_t v;
        std::memcpy(&v, row + index * 2, 2);
        return v;
    }
    case 32: {
        std::uint32_t v;
        std::memcpy(&v, row + index * 4, 4);
        return v;
    }
    default: {
        const std::int64_t bit = index * bits;
        std::uint32_t v = 0;
        for (int i = 0; i < bits; ++i) {
            const std::int64_t b = bit + i;
            v = (v << 1) | ((row[b >> 3] >> (7 - (b & 7))) & 1u);
        }
        return v;
    }
    }
}

PaletteTable readPalette(TIFF* tiff, int bits)
{
    std::uint16_t* red = nullptr;
    std::uint16_t* green = nullptr;
    std::uint16_t* blue = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_COLORMAP, &red, &green, &blue) || !red || !green || !blue)
        decoding::throwCorrupt("TIFF palette image has no colour map.");
    const std::size_t entries = std::size_t(1) << bits;
    // Some writers store 8-bit values in the 16-bit map; keep them as they are.
    bool eightBit = true;
    for (std::size_t i = 0; i < entries; ++i)
        if (red[i] >= 256 || green[i] >= 256 || blue[i] >= 256)
            eightBit = false;
    // Built at its full size at once: GCC 12 at -O3 misreads a resize here as
    // writing past the table.
    PaletteTable table{std::vector<std::uint8_t>(256 * 3, 0)};
    for (std::size_t i = 0; i < entries; ++i) {
        auto narrow = [eightBit](std::uint32_t v) {
            return static_cast<std::uint8_t>(eightBit ? v : (v * 255 + 32767) / 65535);
        };
        table.rgb[i * 3 + 0] = narrow(red[i]);
        table.rgb[i * 3 + 1] = narrow(green[i]);
        table.rgb[i * 3 + 2] = narrow(blue[i]);
    }
    return table;
}

// Copies the part of one block (strip or tile) of one plane into the output.
struct BlockCopy {
    const Plan& plan;
    const PaletteTable* palette;
    std::uint8_t* out;
    std::int64_t outRowBytes;
    int outChannels;
    int outBytesPerSample;

    // Source sample index (within a pixel) of each output channel; -1 for a palette lookup.
    void put(const std::uint8_t* blockRow, std::int64_t blockX0, std::int64_t columns, std::int64_t y, int plane,
             int samplesInBlockPixel) const
    {
        std::uint8_t* to = out + y * outRowBytes + blockX0 * outChannels * outBytesPerSample;
        const int bits = plan.bitsPerSample;
        const std::uint32_t maximum = bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u);
        for (std::int64_t x = 0; x < columns; ++x) {
            for (int channel = 0; channel < outChannels; ++channel) {
                int source = channel; // sample index within the file's pixel
                if (plan.palette)
                    source = channel < 3 ? 0 : 1;
                if (plan.separate && source != plane)
                    continue;
                const std::int64_t index = x * samplesInBlockPixel + (plan.separate ? 0 : source);
                std::uint32_t v = sampleAt(blockRow, index, bits);
                std::uint8_t* target = to + (x * outChannels + channel) * outBytesPerSample;
                const bool isAlpha = channel == plan.outputColour;
                if (plan.floating) {
                    float f;
                    std::memcpy(&f, &v, 4);
                    if (plan.invert && !isAlpha)
                        f = 1.0f - f;
                    std::memcpy(target, &f, 4);
                } else if (plan.indexed) {
                    *target = static_cast<std::uint8_t>(v);
                } else if (plan.palette && !isAlpha) {
                    *target = palette->rgb[(v & 0xFF) * 3 + channel];
                } else if (outBytesPerSample == 2) {
                    if (plan.invert && !isAlpha)
                        v = 65535 - v;
                    const std::uint16_t s = static_cast<std::uint16_t>(v);
                    std::memcpy(target, &s, 2);
                } else {
                    if (bits < 8)
                        v = (v * 255 + maximum / 2) / maximum;
                    if (plan.invert && !isAlpha)
                        v = 255 - v;
                    *target = static_cast<std::uint8_t>(v);
                }
            }
        }
    }
};

// How the page is cut into blocks (strips or tiles) and read, checked before
// any block is read.
struct Blocks {
    bool tiled = false;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int samplesInBlockPixel = 1;
    std::int64_t rowBytes = 0;
    std::int64_t bytes = 0;
    tmsize_t libraryBytes = 0;
};

Blocks blocksOf(TIFF* tiff, const Plan& plan, const Memory& memory)
{
    const auto& layout = plan.description.layout;
    Blocks blocks;
    blocks.tiled = TIFFIsTiled(tiff) != 0;
    blocks.width = plan.width;
    blocks.height = plan.height;
    if (blocks.tiled) {
        TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &blocks.width);
        TIFFGetField(tiff, TIFFTAG_TILELENGTH, &blocks.height);
    } else {
        std::uint32_t rowsPerStrip = plan.height;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
        blocks.height = rowsPerStrip == 0 || rowsPerStrip > plan.height ? plan.height : rowsPerStrip;
    }
    if (blocks.width == 0 || blocks.height == 0)
        decoding::throwCorrupt("TIFF declares empty tiles or strips.");
    blocks.samplesInBlockPixel = plan.separate ? 1 : plan.samplesPerPixel;
    blocks.rowBytes =
        (static_cast<std::int64_t>(blocks.width) * blocks.samplesInBlockPixel * plan.bitsPerSample + 7) / 8;
    blocks.bytes = blocks.rowBytes * blocks.height;
    // A tile may overhang the image, but not by more than a tile of a few megabytes.
    if (blocks.bytes > layout.bytesPerRow * layout.height * 2 + (std::int64_t(16) << 20))
        decoding::throwCorrupt("TIFF tiles are far larger than the image.");
    blocks.libraryBytes = blocks.tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
    if (blocks.libraryBytes <= 0 || blocks.libraryBytes < blocks.bytes)
        failRead(memory, "TIFF strip or tile size is inconsistent.");
    return blocks;
}

// Reads the block of one plane at (x0, y0) into block.
void readBlock(TIFF* tiff, const Plan& plan, const Memory& memory, const Blocks& blocks, std::uint32_t x0,
               std::uint32_t y0, int plane, std::vector<std::uint8_t>& block)
{
    const std::uint32_t rows = std::min(blocks.height, plan.height - y0);
    tmsize_t read;
    tmsize_t expected;
    if (blocks.tiled) {
        read = TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x0, y0, 0, static_cast<std::uint16_t>(plane)),
                                   block.data(), blocks.libraryBytes);
        expected = static_cast<tmsize_t>(blocks.bytes);
    } else {
        read = TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, y0, static_cast<std::uint16_t>(plane)), block.data(),
                                    blocks.libraryBytes);
        expected = static_cast<tmsize_t>(blocks.rowBytes * rows);
    }
    if (read < expected || !memory.firstError.empty())
        failRead(memory, "TIFF image data is incomplete or corrupt.");
}

BlockCopy copyInto(const Plan& plan, const PaletteTable* palette, std::uint8_t* out)
{
    const auto& layout = plan.description.layout;
    return BlockCopy{plan,
                     palette,
                     out,
                     layout.bytesPerRow,
                     static_cast<int>(layout.bitsPerPixel / layout.bitsPerComponent),
                     static_cast<int>(layout.bitsPerComponent / 8)};
}

// The planes a decode reads: colour and alpha, without other extra samples.
int planesRead(const Plan& plan)
{
    return plan.separate ? std::min<int>(plan.samplesPerPixel, plan.colourSamples + (plan.alpha ? 1 : 0)) : 1;
}

// Every block in the whole decode's order: plane by plane, each top to bottom.
// With out null the blocks are only read, to find the failure the whole
// decode meets first.
void decodeBlocks(TIFF* tiff, const Plan& plan, Memory& memory, std::uint8_t* out, const std::function<void()>& poll)
{
    const Blocks blocks = blocksOf(tiff, plan, memory);
    std::vector<std::uint8_t> block(static_cast<std::size_t>(blocks.libraryBytes));

    PaletteTable palette;
    if (plan.palette && out)
        palette = readPalette(tiff, plan.bitsPerSample);
    const BlockCopy copy = copyInto(plan, plan.palette ? &palette : nullptr, out);
    for (int plane = 0; plane < planesRead(plan); ++plane) {
        for (std::uint32_t y0 = 0; y0 < plan.height; y0 += blocks.height) {
            if (poll)
                poll();
            const std::uint32_t rows = std::min(blocks.height, plan.height - y0);
            for (std::uint32_t x0 = 0; x0 < plan.width; x0 += blocks.width) {
                readBlock(tiff, plan, memory, blocks, x0, y0, plane, block);
                if (!out)
                    continue;
                const std::uint32_t columns = std::min(blocks.width, plan.width - x0);
                for (std::uint32_t r = 0; r < rows; ++r)
                    copy.put(block.data() + r * blocks.rowBytes, x0, columns, y0 + r, plane,
                             blocks.samplesInBlockPixel);
            }
        }
    }
}

// The library's RGBA conversion of a page, begun on construction and ended
// with it; rows come as stored (the orientation tag is reported, not
// applied), packed as A B G R from the top bit: R, G, B, A bytes on a
// little-endian host.
class RgbaConversion {
public:
    explicit RgbaConversion(TIFF* tiff)
    {
        char message[1024] = {};
        if (!TIFFRGBAImageBegin(&image_, tiff, 0, message))
            decoding::throwUnsupported(std::string("TIFF cannot be converted: ") + message);
        image_.req_orientation = image_.orientation;
    }
    ~RgbaConversion() { TIFFRGBAImageEnd(&image_); }
    RgbaConversion(const RgbaConversion&) = delete;
    RgbaConversion& operator=(const RgbaConversion&) = delete;

    // Rows y0 to y0 + rows − 1, width pixels each, into out.
    void read(Memory& memory, std::uint8_t* out, std::uint32_t width, std::uint32_t y0, std::uint32_t rows)
    {
        static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
        image_.row_offset = static_cast<int>(y0);
        image_.col_offset = 0;
        const int ok = TIFFRGBAImageGet(&image_, reinterpret_cast<std::uint32_t*>(out), width, rows);
        if (!ok || !memory.firstError.empty())
            failRead(memory, "TIFF image data is incomplete or corrupt.");
    }

private:
    TIFFRGBAImage image_{};
};

// A page handed over a band at a time, holding one band: a strip or a row of
// tiles of every plane read, or what the library's RGBA conversion makes of
// one. Polls before each band, as a whole decode polls before each strip.
class TiffRows final : public FrameRows {
public:
    TiffRows(Opened opened, std::function<void()> poll) : opened_(std::move(opened)), poll_(std::move(poll))
    {
        const Plan& plan = opened_.plan;
        TIFF* tiff = opened_.tiff.get();
        if (plan.viaRGBA) {
            rgba_.emplace(tiff);
            // Bands start where strips or tiles start: the conversion reads
            // subsampled chroma in whole blocks of a strip or tile.
            bandHeight_ = bandHeightOf(tiff, plan);
        } else {
            blocks_ = blocksOf(tiff, plan, *opened_.memory);
            block_.resize(static_cast<std::size_t>(blocks_.libraryBytes));
            if (plan.palette)
                palette_ = readPalette(tiff, plan.bitsPerSample);
            bandHeight_ = blocks_.height;
        }
        band_.resize(static_cast<std::size_t>(plan.description.layout.bytesPerRow * bandHeight_));
    }

    const platformDecoder::FrameDescription& description() const noexcept override { return opened_.plan.description; }

    std::int64_t keepColumns(std::int64_t x, std::int64_t width) override
    {
        if (next_ != 0 || x < 0 || width < 1 || x > opened_.plan.description.layout.width - width)
            throw PlatformError(PlatformError::Kind::invalidArgument, "Columns are kept before any row is read.");
        return 0; // bands are decoded whole
    }

    std::int64_t rowWidth() const noexcept override { return opened_.plan.description.layout.width; }

    void read(std::uint8_t* out, std::int64_t bytesPerRow, std::int64_t rows) override
    {
        const std::int64_t rowBytes = opened_.plan.description.layout.bytesPerRow;
        if (rows < 0 || rows > remaining() || (out && bytesPerRow < rowBytes))
            throw PlatformError(PlatformError::Kind::invalidArgument, "Rows are read within the frame.");
        for (std::int64_t i = 0; i < rows; ++i, ++next_) {
            if (next_ >= bandEnd_)
                loadBand();
            if (out)
                std::memcpy(out + i * bytesPerRow, band_.data() + (next_ - bandStart_) * rowBytes,
                            static_cast<std::size_t>(rowBytes));
        }
    }

    void skip(std::int64_t rows) override { read(nullptr, 0, rows); }

    void finish() override
    {
        skip(remaining());
        block_ = {};
        band_ = {};
    }

    std::int64_t nextRow() const noexcept override { return next_; }

private:
    std::int64_t remaining() const noexcept { return opened_.plan.description.layout.height - next_; }

    void loadBand()
    {
        if (failed_)
            throw PlatformError(PlatformError::Kind::invalidArgument, "The decode has already failed.");
        const Plan& plan = opened_.plan;
        const auto y0 = static_cast<std::uint32_t>(next_);
        const std::uint32_t rows = std::min(bandHeight_, plan.height - y0);
        failed_ = true; // until the band is read
        if (poll_)
            poll_();
        if (rgba_)
            rgba_->read(*opened_.memory, band_.data(), plan.width, y0, rows);
        else
            readBand(y0, rows);
        failed_ = false;
        bandStart_ = y0;
        bandEnd_ = y0 + rows;
    }

    void readBand(std::uint32_t y0, std::uint32_t rows)
    {
        const Plan& plan = opened_.plan;
        const BlockCopy copy = copyInto(plan, plan.palette ? &palette_ : nullptr, band_.data());
        try {
            for (int plane = 0; plane < planesRead(plan); ++plane) {
                for (std::uint32_t x0 = 0; x0 < plan.width; x0 += blocks_.width) {
                    readBlock(opened_.tiff.get(), plan, *opened_.memory, blocks_, x0, y0, plane, block_);
                    const std::uint32_t columns = std::min(blocks_.width, plan.width - x0);
                    for (std::uint32_t r = 0; r < rows; ++r)
                        copy.put(block_.data() + r * blocks_.rowBytes, x0, columns, r, plane,
                                 blocks_.samplesInBlockPixel);
                }
            }
        } catch (const CorruptImageError&) {
            // Planes are read band by band here but one after another whole by
            // the whole decode, which may meet other damage first: its failure
            // is found by reading the blocks again in its order.
            if (plan.separate) {
                Opened again = open(opened_.memory->bytes);
                decodeBlocks(again.tiff.get(), again.plan, *again.memory, nullptr, poll_);
            }
            throw;
        }
    }

    Opened opened_;
    std::function<void()> poll_;
    Blocks blocks_;
    PaletteTable palette_;
    std::optional<RgbaConversion> rgba_;
    std::uint32_t bandHeight_ = 1;
    std::vector<std::uint8_t> block_;
    std::vector<std::uint8_t> band_;
    std::int64_t next_ = 0;
    std::int64_t bandStart_ = 0;
    std::int64_t bandEnd_ = 0;
    bool failed_ = false;
};

} // namespace

FormatFindings tiffSource::inspect(std::span<const std::uint8_t> bytes)
{
    FormatFindings found;
    Memory memory;
    memory.bytes = bytes;
    const std::unique_ptr<TIFF, TiffDeleter> tiff = openClient(memory);
    if (!tiff) {
        found.count = 0;
        return found;
    }
    Json& p = found.properties;
    std::uint32_t width = 0, height = 0;
    if (TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width))
        p[imageProperty::pixelWidth] = width;
    if (TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        p[imageProperty::pixelHeight] = height;
    std::uint16_t bits = 1, samples = 1, photometric = 0, sampleFormat = SAMPLEFORMAT_UINT;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    p[imageProperty::depth] = bits;
    p[imageProperty::isFloat] = sampleFormat == SAMPLEFORMAT_IEEEFP;
    if (TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric)) {
        switch (photometric) {
        case PHOTOMETRIC_MINISWHITE:
        case PHOTOMETRIC_MINISBLACK:
            p[imageProperty::colourModel] = colourModelName::gray;
            break;
        case PHOTOMETRIC_RGB:
        case PHOTOMETRIC_PALETTE:
        case PHOTOMETRIC_YCBCR:
            p[imageProperty::colourModel] = colourModelName::rgb;
            break;
        case PHOTOMETRIC_SEPARATED:
            p[imageProperty::colourModel] = colourModelName::cmyk;
            break;
        case PHOTOMETRIC_CIELAB:
        case PHOTOMETRIC_ICCLAB:
        case PHOTOMETRIC_ITULAB:
            p[imageProperty::colourModel] = colourModelName::lab;
            break;
        default:
            break;
        }
    }
    p[imageProperty::isIndexed] = photometric == PHOTOMETRIC_PALETTE;
    std::uint16_t extraCount = 0;
    std::uint16_t* extraTypes = nullptr;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes);
    bool alpha = false;
    for (std::uint16_t i = 0; i < extraCount; ++i)
        alpha = alpha || extraTypes[i] == EXTRASAMPLE_ASSOCALPHA || extraTypes[i] == EXTRASAMPLE_UNASSALPHA;
    p[imageProperty::hasAlpha] = alpha;
    std::uint32_t iccLength = 0;
    void* icc = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_ICCPROFILE, &iccLength, &icc) && icc)
        headerReading::stateProfile(p, {static_cast<const std::uint8_t*>(icc), iccLength});
    std::uint16_t orientation = 0;
    if (TIFFGetField(tiff.get(), TIFFTAG_ORIENTATION, &orientation))
        found.orientation = orientation;
    found.count = TIFFNumberOfDirectories(tiff.get());
    return found;
}

platformDecoder::FrameDescription tiffSource::describe(std::span<const std::uint8_t> bytes)
{
    return open(bytes).plan.description;
}

std::unique_ptr<FrameRows> tiffSource::rows(std::span<const std::uint8_t> bytes, std::function<void()> poll)
{
    return std::make_unique<TiffRows>(open(bytes), std::move(poll));
}

PlatformImage tiffSource::decode(std::span<const std::uint8_t> bytes, const std::function<void()>& poll)
{
    Opened opened = open(bytes);
    const Plan& plan = opened.plan;
    auto pixels = decoding::allocatePixels(plan.description.layout);
    if (plan.viaRGBA) {
        if (poll)
            poll();
        RgbaConversion(opened.tiff.get()).read(*opened.memory, pixels->data(), plan.width, 0, plan.height);
    } else {
        decodeBlocks(opened.tiff.get(), plan, *opened.memory, pixels->data(), poll);
    }
    return PlatformImage(plan.description.layout, plan.description.colourSpace, std::move(pixels));
}

void tiffSource::placeParts(const PlacePart& place, const std::function<void(const TiffDirectoryWalker::Entry&)>& onEntry)
{
    // Of the image's first strip or tile only the opening is read (libtiff
    // reads a JPEG stream's header there).
    constexpr std::uint64_t firstBlockOpening = std::uint64_t{64} << 10;
    TiffDirectoryWalker walker(
        [&](std::uint64_t offset, std::uint64_t count) -> std::span<const std::uint8_t> { return place(offset, count); });
    if (!walker.readHeader())
        return;
    std::optional<std::uint64_t> firstBlock;
    std::optional<std::uint64_t> firstBlockBytes;
    std::optional<std::uint64_t> thumbnail;
    std::optional<std::uint64_t> thumbnailBytes;
    // The counts of entries whose values are left out, emptied once every part
    // is placed: a later part may cover a directory and copy a count back.
    std::vector<std::uint64_t> emptied;
    walker.walk([&](const TiffDirectoryWalker::Entry& entry) {
        if (entry.valueBytes > largestValue) {
            emptied.push_back(entry.entryOffset + 4);
            return;
        }
        const auto value = place(entry.valueOffset, entry.valueBytes);
        if (onEntry)
            onEntry(entry);
        const std::size_t size = entry.count == 0 ? 0 : static_cast<std::size_t>(entry.valueBytes / entry.count);
        if (value.size() < size || size == 0)
            return;
        const std::uint64_t first = walker.unsignedValue(value, size);
        switch (entry.tag) {
        case TIFFTAG_STRIPOFFSETS:
        case TIFFTAG_TILEOFFSETS:
            if (entry.inFirstDirectory)
                firstBlock = first;
            break;
        case TIFFTAG_STRIPBYTECOUNTS:
        case TIFFTAG_TILEBYTECOUNTS:
            if (entry.inFirstDirectory)
                firstBlockBytes = first;
            break;
        case TIFFTAG_JPEGIFOFFSET:
            thumbnail = first;
            break;
        case TIFFTAG_JPEGIFBYTECOUNT:
            thumbnailBytes = first;
            break;
        default:
            break;
        }
    });
    if (firstBlock)
        place(*firstBlock, std::min(firstBlockBytes.value_or(firstBlockOpening), firstBlockOpening));
    if (thumbnail && thumbnailBytes && *thumbnailBytes <= largestValue)
        place(*thumbnail, *thumbnailBytes);
    for (const std::uint64_t at : emptied) {
        const auto count = place(at, walker.bigTIFF() ? 8 : 4);
        std::fill(count.begin(), count.end(), std::uint8_t{0});
    }
}

void tiffSource::extract(FileParts& parts)
{
    placeParts([&](std::uint64_t offset, std::uint64_t count) { return parts.place(offset, count); });
}

const SourceFormat& tiffSource::format()
{
    using namespace std::string_view_literals;
    static const SourceFormat row{
        .typeIdentifiers = {typeIdentifier::tiff},
        .sniff = [](std::span<const std::uint8_t> data) -> std::optional<std::string> {
            using headerReading::startsWith;
            if (startsWith(data, "II*\0"sv) || startsWith(data, "MM\0*"sv) || startsWith(data, "II+\0"sv) ||
                startsWith(data, "MM\0+"sv))
                return typeIdentifier::tiff;
            return std::nullopt;
        },
        .inspect = inspect,
        .extract = extract,
        .describe = describe,
        .decode = decode,
        .rows = rows,
        .decodedTypeIdentifiers = {typeIdentifier::tiff},
        .alwaysStatesTIFFDictionary = true,
        .directoriesAreMetadata = true,
    };
    return row;
}

} // namespace veltrane::platform
