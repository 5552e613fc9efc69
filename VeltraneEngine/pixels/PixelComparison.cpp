/*
 * Compares two images of equal size, depth and channel count pixel by pixel, counting visible
 * differences, differences hidden under zero alpha, and the largest channel difference. Each
 * image's layout is resolved once, and from the two layouts one of three row kernels is picked:
 * vector code for 8-byte or 4-byte pixels laid out alike, or a templated scalar loop for the rest.
 * Rows whose bytes match are skipped where equal bytes prove equal pixels. The kernels add to one
 * shared set of counts, which decides the outcome at the end, and all of them must apply the same
 * counting rules.
 */
#include "VeltraneEngine/pixels/PixelComparison.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/NumberText.h"
#include "VeltraneEngine/foundation/RecordFields.h"
#include "VeltraneEngine/pixels/PixelLayout.h"

namespace veltrane {

namespace {

// One image's samples at precomputed offsets.
struct SampleReader {
    // Borrowed from the image, which must outlive the reader.
    const std::uint8_t* base = nullptr;
    std::int64_t bytesPerRow = 0;
    std::int64_t bytesPerPixel = 0;
    std::int64_t colourOffsets[3] = {0, 0, 0};
    // -1 stands for no alpha. It is not used as an offset, because the alpha reader is
    // instantiated with HasAlpha only for layouts that have one.
    std::int64_t alphaOffset = -1;
    // Points into the layout's own palette, so the layout must outlive the reader too. Null when
    // the image has no palette.
    const std::uint8_t* palette = nullptr;
    std::size_t paletteSize = 0;
    // A 16-bit sample's two bytes move to these bit positions (no branch per sample).
    int firstByteShift = 8;
    int secondByteShift = 0;

    SampleReader(const PixelLayout& layout, const std::uint8_t* bytes)
        : base(bytes), bytesPerRow(layout.bytesPerRow), bytesPerPixel(layout.bytesPerPixel),
          alphaOffset(layout.alphaOffset.value_or(-1)), firstByteShift(layout.littleEndian16 ? 0 : 8),
          secondByteShift(layout.littleEndian16 ? 8 : 0)
    {
        // The array holds three offsets, so any beyond the third are dropped. Unfilled ones stay
        // 0, as for grey or palette images with a single offset.
        for (std::size_t c = 0; c < layout.colourOffsets.size() && c < 3; ++c)
            colourOffsets[c] = layout.colourOffsets[c];
        if (layout.palette) {
            palette = layout.palette->data();
            paletteSize = layout.palette->size();
        }
    }
};

// Assembles one sample as an integer. For little-endian 16-bit data the shifts are 0 and 8, so the
// bytes 0x34 0x12 give 0x1234; big-endian data swaps the shifts.
template <int BytesPerComponent> inline std::int32_t readSample(const SampleReader& r, const std::uint8_t* at) noexcept
{
    if constexpr (BytesPerComponent == 1)
        return at[0];
    else
        return (at[0] << r.firstByteShift) | (at[1] << r.secondByteShift);
}

// An image without alpha reads as full scale, so it compares equal to one whose alpha is fully
// opaque everywhere.
template <int BytesPerComponent, bool HasAlpha>
inline std::int32_t readAlpha(const SampleReader& r, const std::uint8_t* pixel) noexcept
{
    if constexpr (HasAlpha)
        return readSample<BytesPerComponent>(r, pixel + r.alphaOffset);
    else
        return BytesPerComponent == 1 ? 255 : 65535;
}

// Reads one colour channel, through the palette where the image has one. The run-time test remains
// because only one of the two images may have a palette, and both are read by the same
// instantiation.
template <int BytesPerComponent, bool MayHavePalette>
inline std::int32_t readColour(const SampleReader& r, const std::uint8_t* pixel, int channel) noexcept
{
    if constexpr (MayHavePalette) {
        if (r.palette) {
            // An index beyond the table reads as 0.
            const std::size_t position = static_cast<std::size_t>(pixel[r.colourOffsets[0]]) * 3 + channel;
            return position < r.paletteSize ? r.palette[position] : 0;
        }
    }
    return readSample<BytesPerComponent>(r, pixel + r.colourOffsets[channel]);
}

struct Counts {
    // Pixels whose alphas differ, or whose colours differ where alpha is not zero.
    std::int64_t differing = 0;
    // Pixels whose colours differ while both alphas are zero, so the difference cannot be seen. No
    // pixel counts both here and as differing.
    std::int64_t hidden = 0;
    // Largest difference among the differing pixels, in sample units: up to 255 for 8 bits and
    // 65535 for 16. Hidden differences do not raise it.
    std::int32_t maxDifference = 0;
};

// Every layout question is settled before the loop, so the loop body has no
// branches but the counting ones.
template <int BytesPerComponent, int Channels, bool AlphaA, bool AlphaB, bool MayHavePalette>
void compareRow(const SampleReader& a, const SampleReader& b, std::int64_t y, std::int64_t width, Counts& counts)
{
    const std::uint8_t* pa = a.base + y * a.bytesPerRow;
    const std::uint8_t* pb = b.base + y * b.bytesPerRow;
    std::int64_t differing = 0;
    std::int64_t hidden = 0;
    // Starts from the maximum of the earlier rows, since it is assigned back at the end, while the
    // two counts start at zero and are added.
    std::int32_t maxDifference = counts.maxDifference;
    for (std::int64_t x = 0; x < width; ++x, pa += a.bytesPerPixel, pb += b.bytesPerPixel) {
        const std::int32_t alphaA = readAlpha<BytesPerComponent, AlphaA>(a, pa);
        const std::int32_t alphaB = readAlpha<BytesPerComponent, AlphaB>(b, pb);
        // Largest difference over the colour channels: deltas of 3, -9 and 4 give 9.
        std::int32_t d = 0;
        for (int c = 0; c < Channels; ++c) {
            const std::int32_t delta = readColour<BytesPerComponent, MayHavePalette>(a, pa, c) -
                                       readColour<BytesPerComponent, MayHavePalette>(b, pb, c);
            d = std::max(d, delta < 0 ? -delta : delta);
        }
        const std::int32_t alphaDelta = alphaA < alphaB ? alphaB - alphaA : alphaA - alphaB;
        const bool alphasDiffer = alphaDelta != 0;
        // Testing the first image's alpha is enough: visibility only matters once the alphas are
        // known to be equal.
        const bool visible = alphaA != 0;
        // With 8-bit samples, alphas 0 and 0 with a colour delta of 9 count as hidden and leave
        // the maximum alone. Alphas 0 and 5 with that delta count as differing and offer a maximum
        // of 9.
        differing += alphasDiffer || (d > 0 && visible);
        hidden += !alphasDiffer && d > 0 && !visible;
        maxDifference = std::max(maxDifference, alphasDiffer ? std::max(alphaDelta, d) : (visible ? d : 0));
    }
    counts.differing += differing;
    counts.hidden += hidden;
    counts.maxDifference = maxDifference;
}

// 8-bit pixels of four bytes, colour and alpha at the same places in both
// images: four pixels at a time in vector registers (GCC vector extensions,
// SSE2 or NEON), the rest one by one.
// Compiled again for AVX2, chosen at load time where the processor has it.
// Not under ThreadSanitizer: the loader runs the chooser before the sanitizer's
// runtime is up, and its instrumented code then crashes the process.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define VELTRANE_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define VELTRANE_VECTOR_CLONES
#endif

typedef std::uint8_t Bytes16 __attribute__((vector_size(16)));
typedef std::uint32_t Words4 __attribute__((vector_size(16)));
// Comparing unsigned lanes yields signed lanes of the same width, -1 for true and 0 for false.
typedef std::int32_t Masks4 __attribute__((vector_size(16)));

struct QuadLayout {
    // Bytes outside both this mask and the alpha byte are padding, and differences in them are
    // ignored.
    std::uint32_t colourMask = 0; // the colour bytes of a little-endian pixel word
    int alphaShift = -1;          // bit position of the alpha byte; -1 without alpha
};

template <bool HasAlpha>
VELTRANE_VECTOR_CLONES void compareQuads(const std::uint8_t* pa, const std::uint8_t* pb, std::int64_t width,
                                         const QuadLayout& q, Counts& counts)
{
    // The same pixel mask in every lane, so each of the four pixels is handled alike.
    const Words4 colourMask = {q.colourMask, q.colourMask, q.colourMask, q.colourMask};
    const Words4 byteMask = {0xFF, 0xFF, 0xFF, 0xFF};
    const Words4 zero = {0, 0, 0, 0};
    const int shift = HasAlpha ? q.alphaShift : 0;
    Masks4 differing = {0, 0, 0, 0};
    Masks4 hidden = {0, 0, 0, 0};
    Words4 largest = zero;
    std::int64_t x = 0;
    for (; x + 4 <= width; x += 4, pa += 16, pb += 16) {
        Bytes16 a8, b8;
        // Copied in because a row pointer need not be aligned to 16 bytes.
        std::memcpy(&a8, pa, 16);
        std::memcpy(&b8, pb, 16);
        // The larger minus the smaller in each byte, because unsigned bytes would wrap below zero.
        const Bytes16 diff8 = a8 > b8 ? a8 - b8 : b8 - a8;
        // Largest colour difference of each pixel, gathered into its low byte.
        Bytes16 m8 = reinterpret_cast<Bytes16>(reinterpret_cast<Words4>(diff8) & colourMask);
        // Two folds bring the largest of four bytes down to the lowest one. Differences of 3, 9
        // and 4 in bytes 0 to 2 become 9, 9 and 4 after the shift by 8, and the shift by 16 then
        // sets 9 against 4 and leaves 9.
        Bytes16 s8 = reinterpret_cast<Bytes16>(reinterpret_cast<Words4>(m8) >> 8);
        m8 = m8 > s8 ? m8 : s8;
        s8 = reinterpret_cast<Bytes16>(reinterpret_cast<Words4>(m8) >> 16);
        m8 = m8 > s8 ? m8 : s8;
        const Words4 d = reinterpret_cast<Words4>(m8) & byteMask;
        Masks4 alphasDiffer = {0, 0, 0, 0};
        // Without alpha every pixel is visible, so any colour difference counts as differing.
        Masks4 visible = {-1, -1, -1, -1};
        Words4 alphaDelta = zero;
        if constexpr (HasAlpha) {
            alphaDelta = (reinterpret_cast<Words4>(diff8) >> shift) & byteMask;
            alphasDiffer = alphaDelta != zero;
            visible = ((reinterpret_cast<Words4>(a8) >> shift) & byteMask) != zero;
        }
        const Masks4 colourDiffers = d != zero;
        // A true lane is -1, so subtracting the mask adds one to that lane's count.
        differing -= alphasDiffer | (colourDiffers & visible);
        hidden -= ~alphasDiffer & colourDiffers & ~visible;
        const Words4 alphaCase = alphaDelta > d ? alphaDelta : d;
        // The scalar rule for the maximum, chosen per lane: the larger of alpha and colour
        // difference where alphas differ, the colour difference where visible, otherwise zero.
        const Words4 chosen = alphasDiffer ? alphaCase : (visible ? d : zero);
        largest = largest > chosen ? largest : chosen;
    }
    // The lanes hold this row's totals for every fourth pixel. They are summed into the wider
    // counters after each row, so 32 bits only have to hold one row's count.
    for (int lane = 0; lane < 4; ++lane) {
        counts.differing += differing[lane];
        counts.hidden += hidden[lane];
        counts.maxDifference = std::max(counts.maxDifference, static_cast<std::int32_t>(largest[lane]));
    }
    // Up to three pixels remain when the width is not a multiple of four: a width of 10 leaves
    // two. They follow the same rules as the vector loop.
    for (; x < width; ++x, pa += 4, pb += 4) {
        std::int32_t d = 0;
        for (int byte = 0; byte < 4; ++byte)
            if ((q.colourMask >> (8 * byte)) & 0xFF)
                d = std::max(d, std::abs(pa[byte] - pb[byte]));
        // The alpha shift is a multiple of 8, so dividing gives the byte's offset: 24 is byte 3.
        const std::int32_t alphaA = HasAlpha ? (pa[shift / 8]) : 255;
        const std::int32_t alphaB = HasAlpha ? (pb[shift / 8]) : 255;
        const std::int32_t alphaDelta = std::abs(alphaA - alphaB);
        const bool alphasDiffer = alphaDelta != 0;
        const bool isVisible = alphaA != 0;
        counts.differing += alphasDiffer || (d > 0 && isVisible);
        counts.hidden += !alphasDiffer && d > 0 && !isVisible;
        counts.maxDifference =
            std::max(counts.maxDifference, alphasDiffer ? std::max(alphaDelta, d) : (isVisible ? d : 0));
    }
}

// 16-bit pixels of eight bytes, samples at the same places in both images:
// two pixels at a time, each image's byte order put right in the register.
typedef std::uint16_t Samples8 __attribute__((vector_size(16)));
// One 64-bit lane per pixel, so masks, counts and maxima are kept per pixel while the samples
// inside are compared as 16-bit lanes.
typedef std::uint64_t Pixels2 __attribute__((vector_size(16)));
typedef std::int64_t Masks2 __attribute__((vector_size(16)));

struct PairLayout {
    std::uint64_t colourMask = 0; // the colour samples of a pixel read as four 16-bit lanes
    int alphaShift = -1;          // bit position of the alpha lane; -1 without alpha
    // Set separately for each image, so a big-endian image can be compared with a little-endian
    // one without leaving this kernel.
    bool swapFirst = false;       // the first image's samples are big-endian
    bool swapSecond = false;
};

template <bool HasAlpha>
VELTRANE_VECTOR_CLONES void comparePairs(const std::uint8_t* pa, const std::uint8_t* pb, std::int64_t width,
                                         const PairLayout& q, Counts& counts)
{
    const Pixels2 colourMask = {q.colourMask, q.colourMask};
    const Pixels2 laneMask = {0xFFFF, 0xFFFF};
    const Pixels2 zero = {0, 0};
    const int shift = HasAlpha ? q.alphaShift : 0;
    Masks2 differing = {0, 0};
    Masks2 hidden = {0, 0};
    Pixels2 largest = zero;
    auto load = [](const std::uint8_t* at, bool swap) {
        Samples8 v;
        std::memcpy(&v, at, 16);
        // Exchanges the two bytes of every 16-bit lane, 0x3412 becoming 0x1234. This must come
        // before the subtraction, as differences of swapped values would mean nothing.
        return swap ? static_cast<Samples8>((v << 8) | (v >> 8)) : v;
    };
    std::int64_t x = 0;
    for (; x + 2 <= width; x += 2, pa += 16, pb += 16) {
        const Samples8 a = load(pa, q.swapFirst);
        const Samples8 b = load(pb, q.swapSecond);
        const Samples8 diff = a > b ? a - b : b - a;
        Samples8 m = reinterpret_cast<Samples8>(reinterpret_cast<Pixels2>(diff) & colourMask);
        // The same folding as for four bytes, here over four 16-bit lanes: shifts by 16 and then
        // 32 bits leave the pixel's largest colour difference in its lowest lane.
        Samples8 t = reinterpret_cast<Samples8>(reinterpret_cast<Pixels2>(m) >> 16);
        m = m > t ? m : t;
        t = reinterpret_cast<Samples8>(reinterpret_cast<Pixels2>(m) >> 32);
        m = m > t ? m : t;
        const Pixels2 d = reinterpret_cast<Pixels2>(m) & laneMask;
        Masks2 alphasDiffer = {0, 0};
        Masks2 visible = {-1, -1};
        Pixels2 alphaDelta = zero;
        if constexpr (HasAlpha) {
            alphaDelta = (reinterpret_cast<Pixels2>(diff) >> shift) & laneMask;
            alphasDiffer = alphaDelta != zero;
            visible = ((reinterpret_cast<Pixels2>(a) >> shift) & laneMask) != zero;
        }
        const Masks2 colourDiffers = d != zero;
        // True lanes are -1 here too, so subtracting counts up.
        differing -= alphasDiffer | (colourDiffers & visible);
        hidden -= ~alphasDiffer & colourDiffers & ~visible;
        const Pixels2 alphaCase = alphaDelta > d ? alphaDelta : d;
        const Pixels2 chosen = alphasDiffer ? alphaCase : (visible ? d : zero);
        largest = largest > chosen ? largest : chosen;
    }
    for (int lane = 0; lane < 2; ++lane) {
        counts.differing += differing[lane];
        counts.hidden += hidden[lane];
        counts.maxDifference = std::max(counts.maxDifference, static_cast<std::int32_t>(largest[lane]));
    }
    if (x < width) {
        // One pixel left: pair it with a zero pixel in both images, which cannot differ.
        std::uint8_t lastA[16] = {}, lastB[16] = {};
        std::memcpy(lastA, pa, 8);
        std::memcpy(lastB, pb, 8);
        // The nested call gets a width of exactly 2, so it leaves no remainder and goes no deeper.
        // The copy also keeps the 16-byte load from reading past the end of the row.
        comparePairs<HasAlpha>(lastA, lastB, 2, q, counts);
    }
}

// The pair kernel's layout, when both images have it.
std::optional<PairLayout> pairLayout(const PixelLayout& a, const PixelLayout& b)
{
    // The byte orders may differ, since the kernel corrects them, but every sample must sit at the
    // same offset in both images.
    if (a.bytesPerComponent != 2 || b.bytesPerComponent != 2 || a.bytesPerPixel != 8 || b.bytesPerPixel != 8 ||
        a.colourOffsets != b.colourOffsets || a.alphaOffset != b.alphaOffset)
        return std::nullopt;
    PairLayout q;
    // Colour at offsets 0, 2 and 4 with alpha at 6 gives the mask 0x0000FFFFFFFFFFFF and an alpha
    // shift of 48.
    for (std::int64_t offset : a.colourOffsets)
        q.colourMask |= std::uint64_t{0xFFFF} << (8 * offset);
    if (a.alphaOffset)
        q.alphaShift = static_cast<int>(8 * *a.alphaOffset);
    q.swapFirst = !a.littleEndian16;
    q.swapSecond = !b.littleEndian16;
    return q;
}

// The quad kernel's layout, when both images have it.
std::optional<QuadLayout> quadLayout(const PixelLayout& a, const PixelLayout& b)
{
    // Palette images are refused because their bytes are indices, and the distance between two
    // indices says nothing about the colours.
    if (a.bytesPerComponent != 1 || b.bytesPerComponent != 1 || a.bytesPerPixel != 4 || b.bytesPerPixel != 4 ||
        a.palette || b.palette || a.colourOffsets != b.colourOffsets || a.alphaOffset != b.alphaOffset)
        return std::nullopt;
    QuadLayout q;
    // Colour at offsets 0, 1 and 2 with alpha at 3 gives the mask 0x00FFFFFF and an alpha shift of
    // 24.
    for (std::int64_t offset : a.colourOffsets)
        q.colourMask |= 0xFFu << (8 * offset);
    if (a.alphaOffset)
        q.alphaShift = static_cast<int>(8 * *a.alphaOffset);
    return q;
}

using RowComparer = void (*)(const SampleReader&, const SampleReader&, std::int64_t, std::int64_t, Counts&);

// This and the next two functions turn run-time layout facts into template arguments one step at a
// time, so the choice is made once per comparison and not per pixel.
template <int BytesPerComponent, int Channels, bool AlphaA, bool AlphaB> RowComparer withPalette(bool anyPalette)
{
    return anyPalette ? &compareRow<BytesPerComponent, Channels, AlphaA, AlphaB, true>
                      : &compareRow<BytesPerComponent, Channels, AlphaA, AlphaB, false>;
}

template <int BytesPerComponent, int Channels> RowComparer withAlpha(bool alphaA, bool alphaB, bool anyPalette)
{
    if (alphaA)
        return alphaB ? withPalette<BytesPerComponent, Channels, true, true>(anyPalette)
                      : withPalette<BytesPerComponent, Channels, true, false>(anyPalette);
    return alphaB ? withPalette<BytesPerComponent, Channels, false, true>(anyPalette)
                  : withPalette<BytesPerComponent, Channels, false, false>(anyPalette);
}

RowComparer rowComparer(const PixelLayout& a, const PixelLayout& b, std::int64_t channels)
{
    const bool alphaA = a.alphaOffset.has_value(), alphaB = b.alphaOffset.has_value();
    const bool anyPalette = a.palette || b.palette;
    // Only the first layout's depth is looked at, so the caller must already have refused images
    // of different depths. Any channel count other than 1 is handled as 3.
    if (a.bytesPerComponent == 1)
        return channels == 1 ? withAlpha<1, 1>(alphaA, alphaB, anyPalette)
                             : withAlpha<1, 3>(alphaA, alphaB, anyPalette);
    // Palettes hold 8-bit indices only.
    return channels == 1 ? withAlpha<2, 1>(alphaA, alphaB, false) : withAlpha<2, 3>(alphaA, alphaB, false);
}

// Two layouts whose samples sit at the same bytes with the same meaning: equal
// row bytes then mean equal pixels, and the row needs no per-pixel visit.
bool sameSampleBytes(const PixelLayout& a, const PixelLayout& b)
{
    // Equal bytes prove equal pixels only if offsets, byte order and palette all agree: the same
    // index in two different palettes can be two colours.
    return a.bytesPerPixel == b.bytesPerPixel && a.bytesPerComponent == b.bytesPerComponent &&
           a.littleEndian16 == b.littleEndian16 && a.colourOffsets == b.colourOffsets &&
           a.alphaOffset == b.alphaOffset && a.palette == b.palette;
}

// Only the outcome and the reason are set; the counts keep their defaults and say nothing about
// the pixels.
PixelComparison notComparable(std::string reason)
{
    PixelComparison result;
    result.outcome = PixelComparison::Outcome::notComparable;
    result.reason = std::move(reason);
    return result;
}

} // namespace

std::string PixelComparison::bitDepthsDiffer(std::int64_t firstBits, std::int64_t secondBits)
{
    return "Bit depths differ (" + numberText::integer(firstBits) + " and " + numberText::integer(secondBits) +
           " bits per component).";
}

PixelComparison PixelComparison::compare(const platform::PlatformImage& first, const platform::PlatformImage& second)
{
    // The checks run from here on in a fixed order, and the first that fails gives the reason. The
    // kernels rely on them: they take one width, one depth and one channel count for both images.
    if (first.width() != second.width() || first.height() != second.height())
        return notComparable(std::string(dimensionsDiffer));
    const std::optional<PixelLayout> layoutA = PixelLayout::of(first);
    const std::optional<PixelLayout> layoutB = PixelLayout::of(second);
    if (!layoutA || !layoutB)
        return notComparable(std::string(layoutNotReadable));
    if (layoutA->bytesPerComponent != layoutB->bytesPerComponent)
        return notComparable(bitDepthsDiffer(8 * layoutA->bytesPerComponent, 8 * layoutB->bytesPerComponent));
    // Counted after resolving a palette, so a palette image can be compared with a direct colour
    // one.
    const std::int64_t channels = layoutA->resolvedColourChannels();
    if (channels != layoutB->resolvedColourChannels())
        return notComparable(std::string(colourChannelCountsDiffer));
    // Premultiplied and straight colours are different numbers for the same pixel. The kinds
    // matter only when both images have alpha.
    if (layoutA->alphaOffset && layoutB->alphaOffset && layoutA->premultiplied != layoutB->premultiplied)
        return notComparable(std::string(alphaKindsDiffer));

    // The platform image guarantees height × bytes per row readable bytes; the
    // test stays so that a reader never indexes past what it holds.
    const auto bytesA = first.bytes();
    const auto bytesB = second.bytes();
    if (bytesA.data() == nullptr || bytesB.data() == nullptr ||
        static_cast<std::int64_t>(bytesA.size()) < layoutA->height * layoutA->bytesPerRow ||
        static_cast<std::int64_t>(bytesB.size()) < layoutB->height * layoutB->bytesPerRow)
        return notComparable(std::string(pixelDataUnavailable));

    const SampleReader readerA(*layoutA, bytesA.data());
    const SampleReader readerB(*layoutB, bytesB.data());
    const RowComparer compareOneRow = rowComparer(*layoutA, *layoutB, channels);
    const bool rowBytesComparable = sameSampleBytes(*layoutA, *layoutB);
    const std::optional<QuadLayout> quad = quadLayout(*layoutA, *layoutB);
    const std::optional<PairLayout> pair = pairLayout(*layoutA, *layoutB);
    const std::int64_t width = layoutA->width;
    // Covers the pixels only, not padding at the end of a row, which may differ between equal
    // images.
    const std::size_t rowBytes = static_cast<std::size_t>(width * layoutA->bytesPerPixel);

    Counts counts;
    for (std::int64_t y = 0; y < layoutA->height; ++y) {
        if (y % 32 == 0)
            Cancellation::check();
        // A match also rules out hidden differences, so the row adds nothing to any count. A
        // mismatch proves nothing yet, as the bytes that differ may be padding inside pixels, so
        // the row goes on to a kernel.
        if (rowBytesComparable &&
            std::memcmp(readerA.base + y * readerA.bytesPerRow, readerB.base + y * readerB.bytesPerRow, rowBytes) == 0)
            continue;
        // At most one of the two vector layouts is set, as one needs 2 bytes per component and the
        // other 1.
        if (pair) {
            const std::uint8_t* rowA = readerA.base + y * readerA.bytesPerRow;
            const std::uint8_t* rowB = readerB.base + y * readerB.bytesPerRow;
            // One test serves both images, because the layout exists only when their alpha offsets
            // agree.
            if (pair->alphaShift >= 0)
                comparePairs<true>(rowA, rowB, width, *pair, counts);
            else
                comparePairs<false>(rowA, rowB, width, *pair, counts);
        } else if (quad) {
            const std::uint8_t* rowA = readerA.base + y * readerA.bytesPerRow;
            const std::uint8_t* rowB = readerB.base + y * readerB.bytesPerRow;
            if (quad->alphaShift >= 0)
                compareQuads<true>(rowA, rowB, width, *quad, counts);
            else
                compareQuads<false>(rowA, rowB, width, *quad, counts);
        } else {
            compareOneRow(readerA, readerB, y, width, counts);
        }
    }

    PixelComparison result;
    result.differingPixels = counts.differing;
    result.hiddenColourDifferences = counts.hidden;
    result.maxChannelDifference = counts.maxDifference;
    // Any visible difference outweighs hidden ones. With hidden differences alone the maximum
    // stays 0 although the outcome is not identical.
    result.outcome = counts.differing > 0 ? Outcome::different
                     : counts.hidden > 0  ? Outcome::visiblyIdentical
                                          : Outcome::identical;
    return result;
}

namespace {

// One table drives both writing and reading, so the two directions cannot drift apart. The reason
// is optional, as a completed comparison sets none.
constexpr auto comparisonFields =
    json::fields(json::required("outcome", &PixelComparison::outcome, PixelComparison::outcomeNames),
                 json::required("differingPixels", &PixelComparison::differingPixels),
                 json::required("hiddenColourDifferences", &PixelComparison::hiddenColourDifferences),
                 json::required("maxChannelDifference", &PixelComparison::maxChannelDifference),
                 json::optional("reason", &PixelComparison::reason));

} // namespace

Json PixelComparison::toJson() const { return comparisonFields.write(*this); }

PixelComparison PixelComparison::fromJson(const Json& value) { return comparisonFields.read(value, "PixelComparison"); }

} // namespace veltrane
