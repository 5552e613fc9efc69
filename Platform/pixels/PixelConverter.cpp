/*
 * Converts rows of pixels from one memory layout and colour space to another. Each format is first
 * read into a plan of sample types and byte offsets, and build() joins two plans with a colour
 * transform where the colours differ, and with lookup tables where a result depends on few enough
 * codes. Rows then take a table when one is ready, or else the general route: unpack to a float
 * work row with straight alpha last, change colours, premultiply if the destination needs it, and
 * pack. Tables are filled by running the general route over every code, so they must look empty
 * until that run ends. Converters are shared through a small cache and across threads; the 16-bit
 * tables, made late, are guarded by a countdown, a once-flag and an atomic flag.
 */
#include "Platform/pixels/PixelConverter.h"

#include <lcms2.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <list>
#include <mutex>
#include <type_traits>
#include <vector>

#include "Platform/pixels/HalfFloatPacking.h"
#include "Platform/pixels/PixelKernels.h"
#include "Platform/system/PlatformError.h"

namespace veltrane::platform {

namespace {

using Kind = PlatformError::Kind;

enum class SampleType { packedBits, uint8, uint16, half, float32 };

// Where each logical sample of a pixel lives in memory and how to read it.
struct LayoutPlan {
    SampleType type = SampleType::uint8;
    int bitsPerComponent = 8;
    int samplesPerPixel = 0; // in memory, including alpha or skipped samples
    int colourSamples = 0;   // colour samples in memory (1 for indexed)
    int bytesPerPixel = 0;   // 0 for packed bits
    bool hasAlpha = false;   // an alpha sample is present
    bool skip = false;       // a skipped sample is present
    bool alphaFirst = false; // the alpha or skipped sample comes first
    bool premultiplied = false;
    bool swap = false;            // each sample's bytes are reversed
    std::array<int, 5> offsets{}; // byte offset of logical sample i (colour samples then alpha)
    bool indexed = false;
};

// Zero for packed bits, where several pixels share a byte and no byte size per sample exists;
// callers deal with that type before they multiply by this size.
int componentBytes(SampleType type)
{
    switch (type) {
    case SampleType::uint8:
        return 1;
    case SampleType::uint16:
    case SampleType::half:
        return 2;
    case SampleType::float32:
        return 4;
    default:
        return 0;
    }
}

// Reads a format into a plan; no value when the converter cannot read it.
std::optional<LayoutPlan> plan(const PixelFormat& format)
{
    if (!format.colourSpace)
        return std::nullopt;
    const ColourSpace& space = *format.colourSpace;
    const int colour = space.componentCount();
    if (colour == 0)
        return std::nullopt;
    // An indexed format is readable only through its table, so it needs a base space with at least
    // one component and a table that is not empty. workingSpace() and unpackRow() rely on this and
    // do not check again.
    if (space.model() == ColourModel::indexed &&
        (!space.baseSpace() || space.baseSpace()->componentCount() == 0 || space.colourTable().empty()))
        return std::nullopt;
    LayoutPlan p;
    p.indexed = space.model() == ColourModel::indexed;
    const auto bpc = format.bitsPerComponent;
    const auto bpp = format.bitsPerPixel;
    const BitmapInfo info = format.bitmapInfo;
    if (info.floatComponents) {
        if (bpc == 16)
            p.type = SampleType::half;
        else if (bpc == 32)
            p.type = SampleType::float32;
        else
            return std::nullopt;
        // A table index has to be an integer, so floating-point samples cannot be indexed.
        if (p.indexed)
            return std::nullopt;
    } else if (bpc == 8) {
        p.type = SampleType::uint8;
    } else if (bpc == 16) {
        p.type = SampleType::uint16;
    } else if (bpc == 1 || bpc == 2 || bpc == 4) {
        p.type = SampleType::packedBits;
    } else {
        return std::nullopt;
    }
    // The palette build() makes has 256 entries, so an index wider than 8 bits could point past
    // its end.
    if (p.indexed && bpc > 8)
        return std::nullopt;
    p.bitsPerComponent = static_cast<int>(bpc);
    switch (info.alphaInfo) {
    case AlphaInfo::none:
        break;
    case AlphaInfo::premultipliedLast:
        p.hasAlpha = p.premultiplied = true;
        break;
    case AlphaInfo::premultipliedFirst:
        p.hasAlpha = p.premultiplied = p.alphaFirst = true;
        break;
    case AlphaInfo::last:
        p.hasAlpha = true;
        break;
    case AlphaInfo::first:
        p.hasAlpha = p.alphaFirst = true;
        break;
    case AlphaInfo::noneSkipLast:
        // A skipped sample takes up memory like alpha but carries no meaning: hasAlpha stays
        // false, unpackRow() gives the pixel alpha 1, and packing writes the sample as zero.
        p.skip = true;
        break;
    case AlphaInfo::noneSkipFirst:
        p.skip = p.alphaFirst = true;
        break;
    default:
        return std::nullopt; // alpha only
    }
    // Premultiplication scales colour values, and the stored sample here is an index rather than a
    // colour.
    if (p.indexed && p.premultiplied)
        return std::nullopt;
    p.colourSamples = colour;
    p.samplesPerPixel = colour + ((p.hasAlpha || p.skip) ? 1 : 0);
    // Padding is accepted only as a whole alpha or skipped sample. RGB at 8 bits per component is
    // therefore 24 bits per pixel, or 32 with one of the alpha or skip settings; 32 bits with
    // AlphaInfo::none is refused, and so are packings with samples of unequal width.
    if (bpp != bpc * p.samplesPerPixel)
        return std::nullopt;
    // Below 8 bits, a pixel is exactly one sample, grey or indexed, with neither alpha nor a
    // skipped sample. The plan returns before the byte order is looked at, so bytesPerPixel and
    // the offsets stay zero and swap stays false.
    if (p.type == SampleType::packedBits) {
        if (p.samplesPerPixel != 1)
            return std::nullopt;
        return p;
    }
    const int c = componentBytes(p.type);
    p.bytesPerPixel = c * p.samplesPerPixel;
    int word = 0;
    bool little = false;
    switch (info.byteOrder) {
    case ByteOrder::defaultOrder:
        break;
    case ByteOrder::order16Little:
        word = 2, little = true;
        break;
    case ByteOrder::order32Little:
        word = 4, little = true;
        break;
    case ByteOrder::order16Big:
        word = 2;
        break;
    case ByteOrder::order32Big:
        word = 4;
        break;
    }
    // A sample must fit within one byte-order word, and words must tile the pixel exactly, or
    // reversal would mix bytes of neighbouring pixels. A 32-bit float with a 16-bit order is
    // refused, as is a 3-byte pixel with a 32-bit order (3 % 4 is not 0).
    if (word != 0 && (word < c || p.bytesPerPixel % word != 0))
        return std::nullopt;
    // Logical order in memory (before word reversal): alpha or skip first or last.
    std::array<int, 5> memoryIndex{}; // memory slot of logical sample i
    // A leading alpha or skipped sample pushes each colour one slot along. For ARGB this gives red
    // 1, green 2 and blue 3, and alpha gets slot 0 below.
    for (int i = 0; i < colour; ++i)
        memoryIndex[i] = p.alphaFirst && (p.hasAlpha || p.skip) ? i + 1 : i;
    // Alpha and the skipped sample share the logical index just after the colours. A plan has at
    // most one of them, so offsets[colour] serves both, and packRow() finds the sample to zero
    // there.
    if (p.hasAlpha || p.skip)
        memoryIndex[colour] = p.alphaFirst ? 0 : colour;
    for (int i = 0; i < p.samplesPerPixel; ++i) {
        const int byte = memoryIndex[i] * c;
        // A little-endian word wider than a sample reverses the order of the samples inside it.
        // With 8-bit ARGB in 32-bit little order, red is at byte 1 and moves to 4 - 1 - 1 = 2,
        // green moves to 1, blue to 0 and alpha to 3, which is BGRA in memory. Two-byte samples
        // change places in pairs: 0 becomes 2 and 2 becomes 0.
        if (little && word > c) {
            const int w = byte / word, position = byte % word;
            p.offsets[i] = w * word + (word - c - position);
        } else {
            p.offsets[i] = byte;
        }
    }
    // Samples are big-endian unless a little order covers them; this machine is little-endian.
    static_assert(std::endian::native == std::endian::little);
    p.swap = c > 1 && !little;
    return p;
}

// --- sample reading and writing -------------------------------------------------

inline std::uint16_t load16(const std::uint8_t* p, bool swap)
{
    // Copying through memcpy lets a sample start at any address; a cast pointer would demand
    // alignment that packed rows need not have.
    std::uint16_t v;
    std::memcpy(&v, p, 2);
    return swap ? static_cast<std::uint16_t>((v >> 8) | (v << 8)) : v;
}

inline float load32f(const std::uint8_t* p, bool swap)
{
    // The bytes are swapped while still an integer and become a float last, so a value in the
    // wrong byte order is never handled as a float.
    std::uint32_t v;
    std::memcpy(&v, p, 4);
    if (swap)
        v = __builtin_bswap32(v);
    return std::bit_cast<float>(v);
}

inline void store16(std::uint8_t* p, std::uint16_t v, bool swap)
{
    if (swap)
        v = static_cast<std::uint16_t>((v >> 8) | (v << 8));
    std::memcpy(p, &v, 2);
}

inline void store32f(std::uint8_t* p, float f, bool swap)
{
    std::uint32_t v = std::bit_cast<std::uint32_t>(f);
    if (swap)
        v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
}

// Reads one row into work: per pixel `channels` colour values then alpha.
// Indexed samples are looked up in the table (base-space colours).
void unpackRow(const LayoutPlan& p, const std::uint8_t* row, std::int64_t width, const std::vector<float>& palette,
               int channels, float* work)
{
    // Each pixel takes channels + 1 floats even when the source is opaque, so later steps find
    // alpha at index channels without asking about the source.
    const int stride = channels + 1;
    if (p.type == SampleType::packedBits) {
        const int bits = p.bitsPerComponent;
        const int max = (1 << bits) - 1;
        const float scale = 1.0f / static_cast<float>(max);
        for (std::int64_t x = 0; x < width; ++x) {
            const std::int64_t bit = x * bits;
            // Pixels fill a byte from its top bit down. At 2 bits per pixel, pixel 5 starts at bit
            // 10: byte 1, bit 2, so the byte is shifted right by 8 - 2 - 2 = 4 and masked with 3.
            // A grey value of 2 then becomes 2 / 3.
            const int value = (row[bit >> 3] >> (8 - bits - (bit & 7))) & max;
            float* out = work + x * stride;
            if (p.indexed)
                std::memcpy(out, palette.data() + value * channels, sizeof(float) * channels);
            else
                out[0] = static_cast<float>(value) * scale;
            out[channels] = 1.0f;
        }
        return;
    }
    if (p.indexed) {
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint8_t* px = row + x * p.bytesPerPixel;
            float* out = work + x * stride;
            // channels is the component count of the base space, not the single sample in memory,
            // so index 7 with an RGB base copies the three floats starting at palette[21].
            std::memcpy(out, palette.data() + px[p.offsets[0]] * channels, sizeof(float) * channels);
            out[channels] = p.hasAlpha ? px[p.offsets[1]] * (1.0f / 255.0f) : 1.0f;
        }
        return;
    }
    // Without a palette, the colour samples in memory equal channels, so logical sample i goes
    // straight to work index i and a source's alpha lands in the alpha slot through the same loop.
    // Opaque sources need the separate write of 1 below.
    const int samples = p.colourSamples + (p.hasAlpha ? 1 : 0);
    switch (p.type) {
    case SampleType::uint8:
        kernels::unpack8(row, width, p.bytesPerPixel, p.offsets.data(), samples, p.hasAlpha, stride, work);
        break;
    case SampleType::uint16:
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint8_t* px = row + x * p.bytesPerPixel;
            float* out = work + x * stride;
            for (int i = 0; i < samples; ++i)
                out[i] = load16(px + p.offsets[i], p.swap) * (1.0f / 65535.0f);
            // The vectors holding work rows are reused between rows and blocks, so alpha left
            // unset would be the value of an earlier pixel.
            if (!p.hasAlpha)
                out[channels] = 1.0f;
        }
        break;
    case SampleType::half:
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint8_t* px = row + x * p.bytesPerPixel;
            float* out = work + x * stride;
            for (int i = 0; i < samples; ++i)
                out[i] = kernels::halfToFloat(load16(px + p.offsets[i], p.swap));
            if (!p.hasAlpha)
                out[channels] = 1.0f;
        }
        break;
    case SampleType::float32:
        for (std::int64_t x = 0; x < width; ++x) {
            const std::uint8_t* px = row + x * p.bytesPerPixel;
            float* out = work + x * stride;
            for (int i = 0; i < samples; ++i)
                out[i] = load32f(px + p.offsets[i], p.swap);
            if (!p.hasAlpha)
                out[channels] = 1.0f;
        }
        break;
    default:
        break;
    }
}

// Every sample sits at its own index × size: the row is the work row's layout.
bool inWorkOrder(const LayoutPlan& p, int samples, int sampleBytes)
{
    for (int i = 0; i < samples; ++i)
        if (p.offsets[static_cast<std::size_t>(i)] != i * sampleBytes)
            return false;
    return true;
}

// Writes one row from work (colour values then alpha per pixel), clamping and
// rounding integers; skipped samples are written as zero.
void packRow(const LayoutPlan& p, float* work, std::int64_t width, int channels, bool clampFloats, std::uint8_t* row)
{
    const int stride = channels + 1;
    const int samples = p.colourSamples + (p.hasAlpha ? 1 : 0);
    if (p.type == SampleType::packedBits) {
        const int bits = p.bitsPerComponent;
        const int max = (1 << bits) - 1;
        const std::int64_t bytes = (width * bits + 7) / 8;
        // Values are ORed into the row below, so old bits have to be cleared first. Ten 1-bit
        // pixels clear (10 + 7) / 8 = 2 bytes; the six spare bits of the last byte stay zero, and
        // bytes beyond the pixels are left as they were.
        std::memset(row, 0, static_cast<std::size_t>(bytes));
        for (std::int64_t x = 0; x < width; ++x) {
            // A packed destination holds one colour sample and no alpha, so only the first float
            // of each pixel is read. convertRows() has by then multiplied in the alpha of a source
            // that has one.
            const int value = kernels::quantise(work[x * stride], static_cast<float>(max));
            const std::int64_t bit = x * bits;
            row[bit >> 3] = static_cast<std::uint8_t>(row[bit >> 3] | (value << (8 - bits - (bit & 7))));
        }
        return;
    }
    switch (p.type) {
    case SampleType::uint8:
        kernels::pack8(work, width, stride, samples, p.offsets.data(), p.bytesPerPixel,
                       p.skip ? p.offsets[channels] : -1, row);
        break;
    case SampleType::uint16:
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint8_t* px = row + x * p.bytesPerPixel;
            const float* in = work + x * stride;
            for (int i = 0; i < samples; ++i)
                store16(px + p.offsets[i], static_cast<std::uint16_t>(kernels::quantise(in[i], 65535.0f)), p.swap);
            if (p.skip)
                store16(px + p.offsets[channels], 0, false);
        }
        break;
    case SampleType::half:
        // The vector pass writes one half for each work float in order, so nothing may be swapped,
        // skipped or moved. The offset check matters even for alpha last in native byte order: in
        // a 32-bit little order the 16-bit samples change places in pairs, which the other
        // conditions do not show.
        if (!p.swap && !p.skip && samples == stride && p.bytesPerPixel == 2 * stride && !p.alphaFirst &&
            inWorkOrder(p, samples, 2)) {
            // Native halves in work order: convert the row in one vector pass.
            halfFloatPacking::packRow(work, row, width * stride, clampFloats);
            break;
        }
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint8_t* px = row + x * p.bytesPerPixel;
            const float* in = work + x * stride;
            for (int i = 0; i < samples; ++i)
                store16(px + p.offsets[i], kernels::floatToHalf(clampFloats ? kernels::clamp01(in[i]) : in[i]), p.swap);
            if (p.skip)
                store16(px + p.offsets[channels], 0, false);
        }
        break;
    case SampleType::float32:
        // No offset check is needed here, because plan() reorders samples only when a word is
        // wider than a sample and words are at most 4 bytes. samples == stride already implies
        // alpha, and so no skipped sample. Clamping overwrites the work row in place, which is
        // allowed because the caller refills it for the next row.
        if (!p.swap && samples == stride && p.bytesPerPixel == 4 * stride && !p.alphaFirst) {
            // Native floats in work order: a straight copy.
            if (clampFloats)
                for (std::int64_t i = 0; i < width * stride; ++i)
                    work[i] = kernels::clamp01(work[i]);
            std::memcpy(row, work, static_cast<std::size_t>(width * stride) * sizeof(float));
            break;
        }
        for (std::int64_t x = 0; x < width; ++x) {
            std::uint8_t* px = row + x * p.bytesPerPixel;
            const float* in = work + x * stride;
            for (int i = 0; i < samples; ++i)
                store32f(px + p.offsets[i], clampFloats ? kernels::clamp01(in[i]) : in[i], p.swap);
            if (p.skip)
                store32f(px + p.offsets[channels], 0.0f, false);
        }
        break;
    default:
        break;
    }
}

// --- lcms2 transforms ----------------------------------------------------------

struct TransformDeleter {
    // unique_ptr runs its deleter only for a non-null handle, so a transform lcms2 failed to
    // create needs no cleanup of its own.
    void operator()(void* t) const noexcept { cmsDeleteTransform(t); }
};
struct ProfileDeleter {
    void operator()(void* h) const noexcept { cmsCloseProfile(h); }
};
using Transform = std::unique_ptr<void, TransformDeleter>;
using Profile = std::unique_ptr<void, ProfileDeleter>;

// The space whose colours the work rows hold (an indexed space's base).
const ColourSpace& workingSpace(const ColourSpace& space)
{
    // The base space is dereferenced without a check: call this only for a format plan() has
    // accepted.
    return space.model() == ColourModel::indexed ? *space.baseSpace() : space;
}

cmsUInt32Number floatFormat(const ColourSpace& space)
{
    // These codes describe the work row to lcms2: 4-byte floats, the colours of the model, then
    // one extra sample for alpha. They must stay in step with the channels + 1 stride used by the
    // unpacking and packing code.
    switch (space.model()) {
    case ColourModel::monochrome:
        return COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | EXTRA_SH(1) | BYTES_SH(4) | FLOAT_SH(1);
    case ColourModel::rgb:
        return COLORSPACE_SH(PT_RGB) | CHANNELS_SH(3) | EXTRA_SH(1) | BYTES_SH(4) | FLOAT_SH(1);
    case ColourModel::cmyk:
        return COLORSPACE_SH(PT_CMYK) | CHANNELS_SH(4) | EXTRA_SH(1) | BYTES_SH(4) | FLOAT_SH(1);
    case ColourModel::lab:
        return COLORSPACE_SH(PT_Lab) | CHANNELS_SH(3) | EXTRA_SH(1) | BYTES_SH(4) | FLOAT_SH(1);
    default:
        return 0;
    }
}

cmsUInt32Number lcmsIntent(RenderingIntent source, RenderingIntent destination)
{
    // The destination's intent wins unless it is the default, and then the source's is used. A
    // perceptual source into a default destination is converted perceptually; when both are
    // default, the choice falls to relative colorimetric.
    const RenderingIntent chosen = destination != RenderingIntent::defaultIntent ? destination : source;
    switch (chosen) {
    case RenderingIntent::perceptual:
    case RenderingIntent::saturation:
        return INTENT_PERCEPTUAL;
    default:
        return INTENT_RELATIVE_COLORIMETRIC;
    }
}

// Equal ICC bytes, or two profiles whose colours are both sRGB's (an sRGB
// profile a camera embeds and the built-in one): no colour transform.
bool sameColours(const ColourSpace& a, const ColourSpace& b)
{
    // Two spaces that both lack ICC data do not count as equal here. They match only if both
    // report sRGB colours; otherwise build() refuses the pair.
    const auto x = a.iccData(), y = b.iccData();
    if (a.model() == b.model() && !x.empty() && std::equal(x.begin(), x.end(), y.begin(), y.end()))
        return true;
    return a.hasSRGBColours() && b.hasSRGBColours();
}

// Scales between the work rows' 0…1 samples and lcms2's float encodings
// (CMYK in percent, Lab in L* 0…100 and a*, b* around 0).
void toLcms(ColourModel model, float* work, std::int64_t width)
{
    // A CMYK work pixel is five floats, so every fifth one is alpha and must keep its 0…1 value.
    if (model == ColourModel::cmyk) {
        for (std::int64_t i = 0; i < width * 5; ++i)
            if (i % 5 != 4)
                work[i] *= 100.0f;
    } else if (model == ColourModel::lab) {
        for (std::int64_t x = 0; x < width; ++x) {
            float* px = work + x * 4;
            px[0] *= 100.0f;
            // Maps the 8-bit code range onto -128…127: code 128 arrives as 128 / 255 and becomes
            // 0, the neutral axis, while 0 becomes -128 and 1 becomes 127.
            px[1] = px[1] * 255.0f - 128.0f;
            px[2] = px[2] * 255.0f - 128.0f;
        }
    }
}

// The inverse of toLcms(), but called with the destination's model on the row lcms2 wrote. When
// the models differ, say CMYK to Lab, the two calls scale different channels by different amounts.
void fromLcms(ColourModel model, float* work, std::int64_t width)
{
    if (model == ColourModel::cmyk) {
        for (std::int64_t i = 0; i < width * 5; ++i)
            if (i % 5 != 4)
                work[i] *= 0.01f;
    } else if (model == ColourModel::lab) {
        for (std::int64_t x = 0; x < width; ++x) {
            float* px = work + x * 4;
            px[0] *= 0.01f;
            px[1] = (px[1] + 128.0f) / 255.0f;
            px[2] = (px[2] + 128.0f) / 255.0f;
        }
    }
}

} // namespace

struct PixelConverter::Implementation {
    LayoutPlan source;
    LayoutPlan destination;
    int sourceChannels = 0;      // colour values per pixel in the source work rows
    int destinationChannels = 0; // colour values per pixel in the destination work rows
    ColourModel sourceModel = ColourModel::unknown;
    ColourModel destinationModel = ColourModel::unknown;
    std::vector<float> palette;                        // indexed sources: table entries as 0…1 base colours
    // Stays set even when matrixShaper does the work, since the rest of the code reads a non-null
    // transform as "the colours change".
    Transform transform;                               // null when the spaces are the same
    std::optional<kernels::MatrixShaper> matrixShaper; // the fast path of matrix/TRC RGB pairs
    // False when the destination space uses extended range, so that floating-point results below 0
    // or above 1 survive. Integer destinations are limited when they are quantised whatever this
    // says.
    bool clampFloats = true;
    // 8-bit samples into floating point without a colour change: each code's
    // destination sample, looked up instead of computed (halves or floats).
    std::vector<std::uint16_t> halfCodes;
    // At most one of halfCodes and floatCodes is filled, and one that is not empty is itself the
    // signal that convertRows() should look codes up.
    std::vector<float> floatCodes;
    // One 8- or 16-bit colour sample per pixel (grey, indexed) through a colour
    // change: each code's destination pixel, and for a source with alpha each
    // alpha code's destination alpha sample, worked out once by the general route.
    struct PixelCodes {
        std::vector<std::uint8_t> pixels;
        std::vector<std::uint8_t> alpha;
    };
    // 8 bits: made with the converter.
    PixelCodes byteCodes;
    // 16 bits: 65,536 codes cost as much as converting a 256 × 256 image, so they
    // are made once the converter has converted that many pixels (small images
    // never pay for them), by the first thread to get there; until they are
    // ready, rows take the general route.
    bool tabulatesWideCodes = false;
    // Written once inside call_once and read only after wideCodesReady has been seen true; that
    // order is what lets a const converter be used from several threads without a lock around each
    // row.
    mutable PixelCodes wideCodes;
    mutable std::once_flag wideCodesMade;
    mutable std::atomic<bool> wideCodesReady{false};
    // Counts down over every conversion made with this converter, including those of other callers
    // that got it from the cache, and may go below zero.
    mutable std::atomic<std::int64_t> pixelsBeforeWideCodes{65536};

    void countTowardsWideCodes(std::int64_t pixels) const;

    void convertRowsByCode(const ConstPixels& source, const MutablePixels& destination, std::int64_t first,
                           std::int64_t count) const;
    void convertRowsByPixelCode(const PixelCodes& codes, const ConstPixels& source, const MutablePixels& destination,
                                std::int64_t first, std::int64_t count) const;

    void convertRows(const ConstPixels& source, const MutablePixels& destination, std::int64_t first,
                     std::int64_t count, std::vector<float>& in, std::vector<float>& out) const;
};

PixelConverter::PixelConverter(PixelFormat source, PixelFormat destination,
                               std::shared_ptr<const Implementation> implementation)
    : source_(std::move(source)), destination_(std::move(destination)), implementation_(std::move(implementation))
{
}

// Serves as the key comparison of the converter cache. Colour spaces are compared by pointer
// first, which also covers two null ones, and by value only when both exist.
bool operator==(const PixelFormat& a, const PixelFormat& b) noexcept
{
    if (a.bitsPerComponent != b.bitsPerComponent || a.bitsPerPixel != b.bitsPerPixel ||
        !(a.bitmapInfo == b.bitmapInfo) || a.renderingIntent != b.renderingIntent)
        return false;
    if (a.colourSpace == b.colourSpace)
        return true;
    return a.colourSpace && b.colourSpace && *a.colourSpace == *b.colourSpace;
}

std::optional<PixelFormat> PixelFormat::of(const PlatformImage& image)
{
    PixelFormat format{image.bitsPerComponent(), image.bitsPerPixel(), image.colourSpace(), image.bitmapInfo(),
                       image.renderingIntent()};
    if (!format.isSupported())
        return std::nullopt;
    return format;
}

// Runs the whole plan and drops it, so the answer cannot drift from what build() accepts as a
// source. A supported format may still be refused as a destination: indexed ones can be read but
// not written.
bool PixelFormat::isSupported() const noexcept { return plan(*this).has_value(); }

// The layout does not carry the colour space; whoever builds an image from it passes that
// separately, as convertImage() does.
PlatformImage::Layout PixelFormat::layout(std::int64_t width, std::int64_t height,
                                          std::int64_t bytesPerRow) const noexcept
{
    PlatformImage::Layout layout;
    layout.width = width;
    layout.height = height;
    layout.bitsPerComponent = bitsPerComponent;
    layout.bitsPerPixel = bitsPerPixel;
    layout.bytesPerRow = bytesPerRow;
    layout.bitmapInfo = bitmapInfo;
    layout.renderingIntent = renderingIntent;
    return layout;
}

namespace {

// When every destination sample is a function of one 8-bit source code (no
// colour change, no multiplication by an alpha other than 1, a floating-point
// destination laid out as the work rows are), the converter looks codes up.
// Each entry is what unpacking, premultiplying by 1 and packing give for that
// code, so the bytes are the same as the general route's.
void tabulateCodes(PixelConverter::Implementation& impl)
{
    const LayoutPlan& s = impl.source;
    const LayoutPlan& d = impl.destination;
    const int stride = impl.destinationChannels + 1;
    const int sampleBytes = componentBytes(d.type);
    if (s.type != SampleType::uint8 || s.indexed || s.premultiplied || impl.sourceChannels != impl.destinationChannels)
        return;
    // Looked-up samples are written as a plain array of halves or floats, so the destination must
    // be in native byte order, with alpha last and no gaps.
    if ((d.type != SampleType::half && d.type != SampleType::float32) || d.swap || d.skip || d.alphaFirst ||
        !d.hasAlpha || d.colourSamples + 1 != stride || d.bytesPerPixel != sampleBytes * stride ||
        !inWorkOrder(d, stride, sampleBytes))
        return;
    // With alpha in the source, a premultiplied sample depends on two codes, colour and alpha, and
    // one table of 256 cannot hold it. An opaque source multiplies by 1, so its table stays valid.
    if (d.premultiplied && s.hasAlpha)
        return;
    for (int code = 0; code < 256; ++code) {
        const float value = static_cast<float>(code) * (1.0f / 255.0f); // as unpacking computes it
        const float held = impl.clampFloats ? kernels::clamp01(value) : value;
        if (d.type == SampleType::half)
            impl.halfCodes.push_back(kernels::floatToHalf(held));
        else
            impl.floatCodes.push_back(held);
    }
}

// A colour change of one-sample pixels costs a full evaluation of the profiles
// per pixel (powers, for parametric curves), yet the pixel takes one of 256
// colours, or of 65,536 at 16 bits: the general route converts each code once,
// and rows are looked up. For 16 bits that is the work of a 256 × 256 image,
// once per converter. Colour and alpha must not mix (no premultiplication on
// either side), so a pixel's bytes are its colour code's with its alpha code's
// alpha sample: what the general route gives for that pixel.
bool canTabulatePixelCodes(const PixelConverter::Implementation& impl)
{
    const LayoutPlan& s = impl.source;
    const LayoutPlan& d = impl.destination;
    // One colour sample covers both grey and indexed sources. Packed sources are left out, as are
    // packed destinations, which have no whole bytes per pixel to copy.
    if (!impl.transform || (s.type != SampleType::uint8 && s.type != SampleType::uint16) || s.colourSamples != 1 ||
        s.premultiplied || d.type == SampleType::packedBits || d.bytesPerPixel == 0)
        return false;
    // An opaque source may go to a premultiplied destination, or one without alpha, because its
    // alpha of 1 changes nothing. With source alpha, the destination has to keep alpha separate
    // and straight.
    return !(s.hasAlpha && (d.premultiplied || !d.hasAlpha));
}

PixelConverter::Implementation::PixelCodes tabulatePixelCodes(const PixelConverter::Implementation& impl)
{
    const LayoutPlan& s = impl.source;
    const LayoutPlan& d = impl.destination;
    const bool wide = s.type == SampleType::uint16;
    const int codeCount = wide ? 65536 : 256;
    std::vector<std::uint8_t> codes(static_cast<std::size_t>(codeCount * s.bytesPerPixel), 0);
    // Builds an image one row high whose pixel n holds code n, and converts it. The first pass
    // varies the colour with alpha at its maximum; the second varies alpha with the colour at 0.
    // Two passes over N codes replace the N × N pairs a joint table would need.
    auto convertCodes = [&](bool alphaCodes) {
        const auto put = [&](std::uint8_t* sample, int code) {
            if (wide)
                store16(sample, static_cast<std::uint16_t>(code), s.swap);
            else
                *sample = static_cast<std::uint8_t>(code);
        };
        for (int code = 0; code < codeCount; ++code) {
            std::uint8_t* pixel = codes.data() + static_cast<std::ptrdiff_t>(code) * s.bytesPerPixel;
            put(pixel + s.offsets[0], alphaCodes ? 0 : code);
            // codeCount - 1 is the largest code, 255 or 65535, which unpacks to alpha 1, so the
            // colour table holds unscaled colours.
            if (s.hasAlpha)
                put(pixel + s.offsets[1], alphaCodes ? code : codeCount - 1);
        }
        std::vector<std::uint8_t> converted(static_cast<std::size_t>(codeCount * d.bytesPerPixel));
        std::vector<float> in, out;
        // This must take the general route. It does because the tables are returned by value and
        // stored only after this call, so byteCodes is still empty and wideCodesReady still false.
        // Filling or announcing them earlier would make the tables read themselves.
        impl.convertRows({codes.data(), codeCount, 1, codeCount * s.bytesPerPixel},
                         {converted.data(), codeCount, 1, codeCount * d.bytesPerPixel}, 0, 1, in, out);
        return converted;
    };
    PixelConverter::Implementation::PixelCodes tables;
    tables.pixels = convertCodes(false);
    if (s.hasAlpha) {
        const int alphaBytes = componentBytes(d.type);
        const std::vector<std::uint8_t> alphas = convertCodes(true);
        tables.alpha.resize(static_cast<std::size_t>(codeCount * alphaBytes));
        // Of each pixel in the second pass only the alpha sample is kept. Its bytes are copied as
        // packed, already in the destination's byte order, so row conversion never has to swap
        // them.
        for (int code = 0; code < codeCount; ++code)
            std::memcpy(tables.alpha.data() + static_cast<std::ptrdiff_t>(code) * alphaBytes,
                        alphas.data() + static_cast<std::ptrdiff_t>(code) * d.bytesPerPixel +
                            d.offsets[impl.destinationChannels],
                        static_cast<std::size_t>(alphaBytes));
    }
    return tables;
}

// Refuses what it cannot handle by throwing, before anything reaches the cache. The plans come
// first because later steps use the colour spaces and palette without checks, and the tables come
// last because filling them converts rows with the otherwise finished object.
std::shared_ptr<const PixelConverter::Implementation> build(const PixelFormat& source, const PixelFormat& destination)
{
    auto sourcePlan = plan(source);
    auto destinationPlan = plan(destination);
    if (!sourcePlan)
        throw PlatformError(Kind::unsupported, "The source pixel format cannot be read.");
    if (!destinationPlan || destinationPlan->indexed)
        throw PlatformError(Kind::unsupported, "The destination pixel format cannot be written.");
    auto impl = std::make_shared<PixelConverter::Implementation>();
    impl->source = *sourcePlan;
    impl->destination = *destinationPlan;
    const ColourSpace& from = workingSpace(*source.colourSpace);
    const ColourSpace& to = *destination.colourSpace;
    impl->sourceChannels = from.componentCount();
    impl->destinationChannels = to.componentCount();
    impl->sourceModel = from.model();
    impl->destinationModel = to.model();
    impl->clampFloats = !to.usesExtendedRange();
    if (sourcePlan->indexed) {
        const auto table = source.colourSpace->colourTable();
        // Padded with zeros to 256 entries, so an 8-bit index beyond a short table still reads
        // inside the palette. With 16 RGB colours, entries 16 to 255 are zero in each channel.
        impl->palette.assign(256 * static_cast<std::size_t>(impl->sourceChannels), 0.0f);
        for (std::size_t i = 0; i < table.size(); ++i)
            impl->palette[i] = table[i] / 255.0f;
    }
    // The early return leaves transform null, which convertRows() takes to mean that the work row
    // keeps its colours and its stride.
    if (sameColours(from, to)) {
        tabulateCodes(*impl);
        return impl;
    }
    const auto fromBytes = from.iccData(), toBytes = to.iccData();
    if (fromBytes.empty() || toBytes.empty())
        throw PlatformError(Kind::unsupported, "A colour space without ICC data cannot be converted.");
    // Both profiles close when build() ends. An lcms2 transform does not need its profiles after
    // creation, and the matrix shaper is also made before that point.
    Profile input(cmsOpenProfileFromMem(fromBytes.data(), static_cast<cmsUInt32Number>(fromBytes.size())));
    Profile output(cmsOpenProfileFromMem(toBytes.data(), static_cast<cmsUInt32Number>(toBytes.size())));
    if (!input || !output)
        throw PlatformError(Kind::unsupported, "An ICC profile could not be opened.");
    const cmsUInt32Number intent = lcmsIntent(source.renderingIntent, destination.renderingIntent);
    // COPY_ALPHA makes lcms2 carry the extra sample across; without it, the alpha slots of the
    // output row would not be written. NOCACHE turns off the one-pixel result cache of a transform
    // that several threads may share.
    impl->transform.reset(cmsCreateTransform(input.get(), floatFormat(from), output.get(), floatFormat(to), intent,
                                             cmsFLAGS_NOCACHE | cmsFLAGS_COPY_ALPHA));
    if (!impl->transform)
        throw PlatformError(Kind::unsupported, "Little CMS cannot convert between these colour spaces.");
    // Tried for RGB pairs only. If matrixShaper stays empty, rows go through the lcms2 transform
    // instead, so both routes have to accept the same work rows.
    if (from.model() == ColourModel::rgb && to.model() == ColourModel::rgb)
        impl->matrixShaper = kernels::MatrixShaper::make(
            input.get(), output.get(),
            destinationPlan->type == SampleType::uint8 || destinationPlan->type == SampleType::packedBits ? 4096
                                                                                                          : 65536);
    if (canTabulatePixelCodes(*impl)) {
        // 8-bit tables are cheap enough to make at once. The 16-bit ones are merely allowed here,
        // and countTowardsWideCodes() makes them later: for grey to four floats, the pixel table
        // alone takes 65,536 × 16 bytes, or 1 MiB.
        if (sourcePlan->type == SampleType::uint16)
            impl->tabulatesWideCodes = true;
        else
            impl->byteCodes = tabulatePixelCodes(*impl);
    }
    return impl;
}

struct CacheEntry {
    PixelFormat source;
    PixelFormat destination;
    std::shared_ptr<const PixelConverter> converter;
};

} // namespace

void PixelConverter::Implementation::convertRowsByCode(const ConstPixels& src, const MutablePixels& dst,
                                                       std::int64_t first, std::int64_t count) const
{
    const int stride = destinationChannels + 1;
    const int samples = source.colourSamples + (source.hasAlpha ? 1 : 0);
    const int bytesPerPixel = source.bytesPerPixel;
    const int* offsets = source.offsets.data();
    const bool opaque = !source.hasAlpha;
    // The table's element type sets the type of the written samples, so one body serves halves and
    // floats. one is alpha 1 in that same type, since an opaque source has no alpha code to look
    // up.
    auto rows = [&](auto* table, auto one) {
        using Sample = std::remove_const_t<std::remove_pointer_t<decltype(table)>>;
        for (std::int64_t y = first; y < first + count; ++y) {
            const std::uint8_t* row = src.data + y * src.bytesPerRow;
            auto* out = reinterpret_cast<Sample*>(dst.data + y * dst.bytesPerRow);
            if (opaque && samples == 3 && bytesPerPixel == 3 && offsets[0] == 0 && offsets[1] == 1 && offsets[2] == 2 &&
                stride == 4) {
                // Packed RGB, the common decoded layout.
                for (std::int64_t x = 0; x < src.width; ++x, row += 3, out += 4) {
                    out[0] = table[row[0]];
                    out[1] = table[row[1]];
                    out[2] = table[row[2]];
                    out[3] = one;
                }
                continue;
            }
            // The general layout. A source's alpha goes through the same table as its colours,
            // which holds because tabulateCodes() refuses premultiplied destinations for such
            // sources. A skipped source byte is stepped over without being read.
            for (std::int64_t x = 0; x < src.width; ++x, row += bytesPerPixel, out += stride) {
                for (int i = 0; i < samples; ++i)
                    out[i] = table[row[offsets[i]]];
                if (opaque)
                    out[stride - 1] = one;
            }
        }
    };
    if (!halfCodes.empty())
        rows(halfCodes.data(), kernels::floatToHalf(1.0f)); // the alpha of an opaque source
    else
        rows(floatCodes.data(), 1.0f);
}

void PixelConverter::Implementation::countTowardsWideCodes(std::int64_t pixels) const
{
    // fetch_sub returns the count before subtraction, so "greater than pixels" means some remains.
    // Two 200 × 200 images: the first sees 65,536, more than 40,000, and returns; the second sees
    // 25,536 and goes on to make the tables. A single image of 256 × 256 gets there at once.
    if (!tabulatesWideCodes || wideCodesReady.load(std::memory_order_acquire) ||
        pixelsBeforeWideCodes.fetch_sub(pixels, std::memory_order_relaxed) > pixels)
        return;
    // A thread arriving while the tables are being made waits here. If making them throws,
    // call_once lets a later caller try again, and the spent countdown sends it straight here. The
    // release store comes after the assignment, so a reader that sees true also sees complete
    // tables.
    std::call_once(wideCodesMade, [this] {
        wideCodes = tabulatePixelCodes(*this);
        wideCodesReady.store(true, std::memory_order_release);
    });
}

void PixelConverter::Implementation::convertRowsByPixelCode(const PixelCodes& codes, const ConstPixels& src,
                                                            const MutablePixels& dst, std::int64_t first,
                                                            std::int64_t count) const
{
    const int sourceBytes = source.bytesPerPixel;
    const int colourOffset = source.offsets[0];
    const int alphaOffset = source.offsets[1];
    const bool withAlpha = source.hasAlpha;
    const bool swap = source.swap;
    // The destination's alpha sits at the logical index after its colours. It is used only when
    // the source has alpha, and then canTabulatePixelCodes() has made sure that the destination
    // has it too.
    const int destinationAlphaOffset = destination.offsets[static_cast<std::size_t>(destinationChannels)];
    const auto alphaBytes = static_cast<std::size_t>(componentBytes(destination.type));
    auto rows = [&](auto pixelBytes, auto wide) {
        // pixelBytes is either an integral_constant, which makes the copy size known at compile
        // time, or a plain int for less usual sizes.
        const auto size = static_cast<std::size_t>(pixelBytes);
        const auto code = [&](const std::uint8_t* sample) -> std::size_t {
            if constexpr (decltype(wide)::value)
                return load16(sample, swap);
            else
                return *sample;
        };
        for (std::int64_t y = first; y < first + count; ++y) {
            const std::uint8_t* in = src.data + y * src.bytesPerRow;
            std::uint8_t* out = dst.data + y * dst.bytesPerRow;
            for (std::int64_t x = 0; x < src.width; ++x, in += sourceBytes, out += size) {
                // Copies the whole packed pixel, alpha 1 included, and then overwrites just the
                // alpha sample when the source has its own. The order matters: the other way
                // round, the pixel copy would erase the alpha. For 16-bit code 32,768 and 16-byte
                // pixels, the entry starts at byte 524,288.
                std::memcpy(out, codes.pixels.data() + code(in + colourOffset) * size, size);
                if (withAlpha)
                    std::memcpy(out + destinationAlphaOffset, codes.alpha.data() + code(in + alphaOffset) * alphaBytes,
                                alphaBytes);
            }
        }
    };
    // Fixed sizes for the common destinations let each copy be a single move.
    auto bySize = [&](auto wide) {
        switch (destination.bytesPerPixel) {
        case 16:
            rows(std::integral_constant<int, 16>(), wide);
            break;
        case 8:
            rows(std::integral_constant<int, 8>(), wide);
            break;
        case 4:
            rows(std::integral_constant<int, 4>(), wide);
            break;
        case 3:
            rows(std::integral_constant<int, 3>(), wide);
            break;
        default:
            rows(destination.bytesPerPixel, wide);
            break;
        }
    };
    if (source.type == SampleType::uint16)
        bySize(std::true_type());
    else
        bySize(std::false_type());
}

void PixelConverter::Implementation::convertRows(const ConstPixels& src, const MutablePixels& dst, std::int64_t first,
                                                 std::int64_t count, std::vector<float>& in,
                                                 std::vector<float>& out) const
{
    // The first table found wins, and the general route runs when none is ready. in and out are
    // scratch rows owned by the caller, so their memory is reused from block to block; table
    // routes leave them untouched.
    if (!halfCodes.empty() || !floatCodes.empty()) {
        convertRowsByCode(src, dst, first, count);
        return;
    }
    if (!byteCodes.pixels.empty()) {
        convertRowsByPixelCode(byteCodes, src, dst, first, count);
        return;
    }
    // Tested at every call, so an image may begin on the general route and continue by table once
    // another thread has made the tables. This leaves no seam, as the entries came from the
    // general route.
    if (tabulatesWideCodes && wideCodesReady.load(std::memory_order_acquire)) {
        convertRowsByPixelCode(wideCodes, src, dst, first, count);
        return;
    }
    const std::int64_t width = src.width;
    const int inStride = sourceChannels + 1, outStride = destinationChannels + 1;
    // An integer destination cannot hold values outside 0…1, so the shaper may clamp for it even
    // when its colour space uses extended range. Only half and float destinations in such a space
    // keep them.
    const bool clampLinear =
        clampFloats || !(destination.type == SampleType::half || destination.type == SampleType::float32);
    // Premultiplied sources are left out because alpha has to be divided out between unpacking and
    // linearising, and indexed ones because their bytes are not colours.
    const bool fused8 = matrixShaper && source.type == SampleType::uint8 && !source.indexed && !source.premultiplied;
    in.resize(static_cast<std::size_t>(width * inStride));
    // lcms2 writes to a second row because the pixel size can change, for instance from five
    // floats for CMYK to four for RGB. The shaper works in place, since RGB to RGB keeps four.
    if (transform)
        out.resize(static_cast<std::size_t>(width * outStride));
    for (std::int64_t y = first; y < first + count; ++y) {
        float* work = in.data();
        const std::uint8_t* row = src.data + y * src.bytesPerRow;
        if (fused8) {
            // 8-bit straight RGB: unpack, linearise and convert in one pass.
            matrixShaper->apply8(row, width, source.bytesPerPixel, source.offsets.data(), source.hasAlpha, clampLinear,
                                 work);
        } else {
            // Division by alpha comes before the colour change, as transfer curves are not linear
            // and would give wrong colours for scaled values. It also happens when the colours
            // stay the same, so that packing always starts from straight values.
            unpackRow(source, row, width, palette, sourceChannels, work);
            if (source.premultiplied)
                kernels::unpremultiply(work, width, sourceChannels);
        }
        if (transform && !fused8) {
            if (matrixShaper) {
                matrixShaper->apply(work, width, clampLinear);
            } else {
                // The order is fixed: scale by the source's model, transform, switch work to the
                // new row, then scale back by the destination's model.
                toLcms(sourceModel, work, width);
                cmsDoTransform(transform.get(), work, out.data(), static_cast<cmsUInt32Number>(width));
                work = out.data();
                fromLcms(destinationModel, work, width);
            }
        }
        // Only the lcms2 route leaves the result in out with the destination's stride. After the
        // shaper, or with no colour change, the pixels are still in the input row.
        const int stride = transform && !matrixShaper ? outStride : inStride;
        // Straight red 1.0 at alpha 0.5 is packed as 0.5 for a premultiplied destination and also
        // for one without alpha. An opaque source skips the multiplication when the destination
        // has no alpha, as its alpha is 1.
        const int channels = stride - 1;
        // Premultiplied destinations, and destinations without alpha (colour over black).
        if (destination.premultiplied || (!destination.hasAlpha && (source.hasAlpha)))
            kernels::premultiply(work, width, channels);
        packRow(destination, work, width, channels, clampFloats, dst.data + y * dst.bytesPerRow);
    }
}

// Hands out the half table so that a caller can look up codes itself instead of converting rows
// first. It has a value only for opaque RGB in bytes 0 to 2 of three- or four-byte pixels, going
// to native half RGBA without a colour change; a trailing skipped byte is the only fourth byte
// accepted.
std::optional<PixelConverter::OpaqueCodes> PixelConverter::opaqueCodes() const
{
    const Implementation& impl = *implementation_;
    const LayoutPlan& s = impl.source;
    // The table route reads samples at their offsets and writes alpha 1 for a
    // source without one.
    if (impl.halfCodes.size() != 256 || s.hasAlpha || s.colourSamples != 3 || impl.destinationChannels != 3 ||
        s.offsets[0] != 0 || s.offsets[1] != 1 || s.offsets[2] != 2 ||
        !(s.bytesPerPixel == 3 || (s.bytesPerPixel == 4 && s.skip && !s.alphaFirst)))
        return std::nullopt;
    OpaqueCodes codes;
    codes.sourceBytesPerPixel = s.bytesPerPixel;
    std::copy(impl.halfCodes.begin(), impl.halfCodes.end(), codes.halves.begin());
    return codes;
}

// The opposite direction: tells a caller holding native premultiplied half RGBA that it may write
// the opaque 8-bit pixels itself, and gives their size, 3 or 4 bytes. No value means that
// convert() has to be used, for example when the colours change or the destination keeps alpha.
std::optional<int> PixelConverter::opaqueBytesFromHalves() const
{
    const Implementation& impl = *implementation_;
    const LayoutPlan& s = impl.source;
    const LayoutPlan& d = impl.destination;
    if (impl.transform || impl.sourceChannels != 3 || impl.destinationChannels != 3)
        return std::nullopt;
    if (s.type != SampleType::half || !s.hasAlpha || !s.premultiplied || s.alphaFirst || s.swap ||
        s.colourSamples != 3 || s.bytesPerPixel != 8 || !inWorkOrder(s, 4, 2))
        return std::nullopt;
    if (d.type != SampleType::uint8 || d.hasAlpha || d.colourSamples != 3 || d.offsets[0] != 0 ||
        d.offsets[1] != 1 || d.offsets[2] != 2 ||
        !(d.bytesPerPixel == 3 || (d.bytesPerPixel == 4 && d.skip && !d.alphaFirst)))
        return std::nullopt;
    return d.bytesPerPixel;
}

std::shared_ptr<const PixelConverter> PixelConverter::make(const PixelFormat& source, const PixelFormat& destination)
{
    static std::mutex mutex;
    static std::list<CacheEntry> cache; // most recently used first
    constexpr std::size_t capacity = 32;
    {
        std::lock_guard lock(mutex);
        for (auto it = cache.begin(); it != cache.end(); ++it)
            if (it->source == source && it->destination == destination) {
                // splice relinks the list node without copying it, so the iterator stays valid for
                // the return that follows.
                cache.splice(cache.begin(), cache, it);
                return it->converter;
            }
    }
    // Built outside the lock, so that opening profiles and filling tables does not hold up lookups
    // of other pairs. Two threads that miss the same pair together each build one; both entries go
    // in and the newer is found first. If build() throws, the cache is unchanged.
    auto converter = std::make_shared<const PixelConverter>(source, destination, build(source, destination));
    std::lock_guard lock(mutex);
    cache.push_front({source, destination, converter});
    // Drops the entry unused for longest once there are 33. Callers still holding that converter
    // keep it alive through their shared_ptr, though a later request for the pair starts with a
    // new countdown for the 16-bit tables.
    if (cache.size() > capacity)
        cache.pop_back();
    return converter;
}

void PixelConverter::convert(const ConstPixels& source, const MutablePixels& destination) const
{
    convert(source, destination, {});
}

void PixelConverter::convert(const ConstPixels& source, const MutablePixels& destination,
                             const std::function<void()>& poll) const
{
    if (source.width != destination.width || source.height != destination.height || source.width < 0 ||
        source.height < 0)
        throw PlatformError(Kind::invalidArgument, "Source and destination sizes differ.");
    // Comes before the pointer check, so an empty image may have null pixel memory.
    if (source.width == 0 || source.height == 0)
        return;
    if (!source.data || !destination.data)
        throw PlatformError(Kind::invalidArgument, "Pixel memory is missing.");
    // Rounds up to whole bytes, which matters for packed formats: 10 pixels at 1 bit need 2 bytes.
    const auto rowBytes = [](std::int64_t width, std::int64_t bitsPerPixel) { return (width * bitsPerPixel + 7) / 8; };
    if (source.bytesPerRow < rowBytes(source.width, source_.bitsPerPixel) ||
        destination.bytesPerRow < rowBytes(destination.width, destination_.bitsPerPixel))
        throw PlatformError(Kind::invalidArgument, "Bytes per row are shorter than one row of pixels.");
    // Counted before the first row, so an image large enough to pass the threshold is itself
    // converted with the tables.
    implementation_->countTowardsWideCodes(source.width * source.height);
    std::vector<float> in, out;
    // poll runs between blocks, never within one. If it throws, the exception passes through and
    // the blocks already done stay written in the destination.
    for (std::int64_t y = 0; y < source.height; y += blockRows) {
        if (poll)
            poll();
        implementation_->convertRows(source, destination, y, std::min(blockRows, source.height - y), in, out);
    }
}

PlatformImage PixelConverter::convertImage(const PlatformImage& image, const PixelFormat& destination,
                                           const std::function<void()>& poll)
{
    const auto format = PixelFormat::of(image);
    if (!format)
        throw PlatformError(Kind::unsupported, "The image's pixel format cannot be described.");
    const auto converter = make(*format, destination);
    // Rows of the new image are packed tightly, rounded up to a byte, whatever padding the source
    // rows have.
    const std::int64_t bytesPerRow = (image.width() * destination.bitsPerPixel + 7) / 8;
    auto buffer = std::make_shared<PixelBuffer>(static_cast<std::size_t>(bytesPerRow * image.height()));
    // The buffer is filled before its ownership moves into the image below, so a failed or
    // interrupted conversion throws without yielding a partly written image.
    converter->convert({image.row(0), image.width(), image.height(), image.bytesPerRow()},
                       {buffer->data(), image.width(), image.height(), bytesPerRow}, poll);
    return PlatformImage(destination.layout(image.width(), image.height(), bytesPerRow), destination.colourSpace,
                         std::move(buffer));
}

} // namespace veltrane::platform
