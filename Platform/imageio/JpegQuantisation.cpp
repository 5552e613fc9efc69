/*
 * Judges a JPEG's coding from its headers in two stages. One walk over the segments notes, for
 * each table slot, whether its steps exceed one, and takes sampling factors and table numbers from
 * the frame header. The two are joined after the walk, since a table may be defined later than the
 * frame header that names it. A malformed table or frame header gives no result rather than a
 * partial one.
 */
#include "Platform/imageio/JpegQuantisation.h"

#include <algorithm>
#include <array>

#include "Platform/imageio/JpegSegmentWalker.h"

namespace veltrane::platform {

namespace {

constexpr std::uint8_t defineQuantisationTables = 0xDB;
// Huffman-coded DCT frames: baseline, extended sequential, progressive.
constexpr std::uint8_t firstHuffmanFrame = 0xC0;
constexpr std::uint8_t lastHuffmanFrame = 0xC2;
constexpr int tableSlots = 4;

struct Component {
    int horizontal = 0;
    int vertical = 0;
    int table = 0;
};

} // namespace

std::optional<JpegQuantisation> JpegQuantisation::read(std::span<const std::uint8_t> bytes)
{
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != jpegMarker::startOfImage)
        return std::nullopt;
    // Whether each slot holds a table, and whether that table steps above one; a
    // later definition of a slot replaces an earlier one, as the decoder reads them.
    std::array<std::optional<bool>, tableSlots> aboveOne{};
    std::optional<std::array<Component, 4>> frame;
    int components = 0;
    // Forgiving as the decoder reads headers: fill and stray bytes before a marker are skipped.
    JpegSegmentWalker walker(bytes, {.skipFillBytes = true, .skipStrayBytes = true});
    while (const auto segment = walker.next()) {
        const auto body = segment->body;
        if (segment->marker == defineQuantisationTables) {
            std::size_t at = 0;
            while (at < body.size()) {
                const int precision = body[at] >> 4;
                const int slot = body[at] & 0x0F;
                const std::size_t stepBytes = precision == 0 ? 1 : 2;
                // One byte holds precision and slot, and 64 steps follow it: 64 bytes at precision
                // 0, 128 at precision 1. Checking the room here keeps the loop below inside the
                // body.
                if (precision > 1 || slot >= tableSlots || body.size() - at - 1 < 64 * stepBytes)
                    return std::nullopt;
                bool above = false;
                for (std::size_t i = 0; i < 64; ++i) {
                    const std::size_t step = at + 1 + i * stepBytes;
                    const int value = stepBytes == 1 ? body[step] : body[step] << 8 | body[step + 1];
                    above = above || value > 1;
                }
                aboveOne[static_cast<std::size_t>(slot)] = above;
                // A segment may hold several tables back to back: after an 8-bit table at 0 the
                // next starts at 65.
                at += 1 + 64 * stepBytes;
            }
        } else if (segment->marker >= 0xC0 && segment->marker <= 0xCF && segment->marker != 0xC4 &&
                   segment->marker != 0xC8 && segment->marker != 0xCC) {
            if (frame || segment->marker < firstHuffmanFrame || segment->marker > lastHuffmanFrame ||
                body.size() < 6)
                return std::nullopt;
            components = body[5];
            if (components < 1 || components > 4 || body.size() < 6 + 3 * static_cast<std::size_t>(components))
                return std::nullopt;
            frame.emplace();
            for (int i = 0; i < components; ++i) {
                // Each entry is an identifier, the two sampling factors in one byte, and a table
                // slot: 0x21 means 2 across and 1 down.
                const std::uint8_t* entry = body.data() + 6 + 3 * i;
                (*frame)[static_cast<std::size_t>(i)] = {entry[1] >> 4, entry[1] & 0x0F, entry[2]};
            }
        }
    }
    // Headers that end before a scan may still lack a table or a redefinition, so they give no
    // result.
    if (!frame || walker.stop() != JpegSegmentWalker::Stop::startOfScan)
        return std::nullopt;

    JpegQuantisation found;
    found.components = components;
    // Starts true for colour and is cleared by the first component that fails; a grey frame has no
    // chroma and stays false.
    found.chromaHalvedBothWays = components > 1;
    const Component& luma = (*frame)[0];
    for (int i = 0; i < components; ++i) {
        const Component& component = (*frame)[static_cast<std::size_t>(i)];
        // The slot is a whole byte from the file, so its range is tested before it indexes
        // aboveOne.
        if (component.horizontal < 1 || component.vertical < 1 || component.table >= tableSlots ||
            !aboveOne[static_cast<std::size_t>(component.table)])
            return std::nullopt;
        found.stepsAboveOne = found.stepsAboveOne || *aboveOne[static_cast<std::size_t>(component.table)];
        if (i == 0)
            continue;
        found.subsampledChroma = found.subsampledChroma || component.horizontal < luma.horizontal ||
                                 component.vertical < luma.vertical;
        // With luma 2 by 1 and chroma 1 by 1 (4:2:2), the test holds across but fails down, so
        // chroma is subsampled yet not halved both ways.
        found.chromaHalvedBothWays = found.chromaHalvedBothWays && 2 * component.horizontal <= luma.horizontal &&
                                     2 * component.vertical <= luma.vertical;
    }
    return found;
}

} // namespace veltrane::platform
