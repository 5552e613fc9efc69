#pragma once
// The one walk over the chunks of a PNG stream. Each reader asks for the chunks
// one at a time and learns why the walk stopped; nothing is allocated, and a
// walk never reads outside the bytes or takes longer than one pass over them,
// whatever the lengths say. A length of 2^31 or more, which PNG does not allow,
// counts as running past the data. The signature is not examined, and a CRC
// only when a reader asks.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace veltrane::platform {

struct PngChunk {
    std::uint64_t offset;  // of its length field
    std::uint32_t length;  // of its data, as stored
    std::string_view type; // the four type bytes, unchecked
    // The data, or what the data holds of it where the walk allows a last chunk
    // cut short by the end of the data.
    std::span<const std::uint8_t> data;
    // Whether any of its four CRC bytes lies past the data: a last chunk can
    // hold all its data and still be cut.
    bool crcCut = false;

    // Just past its CRC as its length states it; may lie beyond the data.
    [[nodiscard]] std::uint64_t end() const { return offset + 12 + length; }
    [[nodiscard]] bool isCut() const { return data.size() != length || crcCut; }
    [[nodiscard]] bool is(std::string_view name) const { return type == name; }
};

struct PngWalkRules {
    // The walk ends after the IEND chunk; otherwise it reads on past it.
    bool stopAtEndChunk = true;
    // A chunk whose length runs past the data is given with the data it holds,
    // and the walk ends after it; otherwise the walk ends before it.
    bool allowCutLastChunk = false;
};

class PngChunkWalker {
public:
    enum class Stop {
        walking,    // not stopped yet
        endOfData,  // no byte left
        cutHeader,  // fewer than the twelve bytes of a chunk's frame left
        pastTheEnd, // a length that runs past the data, or one PNG does not allow
        endChunk,   // just after the IEND chunk (stopAtEndChunk)
    };

    // PNG keeps chunk lengths below 2^31.
    static constexpr std::uint64_t lengthLimit = std::uint64_t{1} << 31;

    // Walks from start, by default just past the eight signature bytes.
    explicit PngChunkWalker(std::span<const std::uint8_t> bytes, PngWalkRules rules = {}, std::uint64_t start = 8);

    // The next chunk; none once the walk has stopped.
    [[nodiscard]] std::optional<PngChunk> next();

    [[nodiscard]] Stop stop() const { return stop_; }
    // Where the walk is: after a stop, the offset of the chunk it stopped at,
    // or just past the last chunk given (which may lie beyond the data after a
    // chunk cut short).
    [[nodiscard]] std::uint64_t position() const { return position_; }

    // Whether the stored CRC matches the chunk's type and data; false for a
    // chunk cut short, and for any chunk whose bytes are not all within the
    // walked bytes, so it never reads past them.
    [[nodiscard]] bool crcMatches(const PngChunk& chunk) const;

private:
    std::span<const std::uint8_t> bytes_;
    PngWalkRules rules_;
    std::uint64_t position_;
    Stop stop_ = Stop::walking;
};

} // namespace veltrane::platform
