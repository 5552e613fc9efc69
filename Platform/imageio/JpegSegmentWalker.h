#pragma once
// The one walk over the marker segments of a JPEG stream. Each reader asks for
// the segments one at a time and learns why the walk stopped; nothing is
// allocated, and a walk never reads outside the bytes or takes longer than one
// pass over them, whatever the lengths say. Readers differ in how forgiving
// they are (fill bytes, a last segment cut short, data past the first scan),
// so those choices are rules of the walk, and what to make of each stop is
// left to the reader.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace veltrane::platform {

namespace jpegMarker {
inline constexpr std::uint8_t startOfImage = 0xD8;
inline constexpr std::uint8_t endOfImage = 0xD9;
inline constexpr std::uint8_t startOfScan = 0xDA;
inline constexpr std::uint8_t app0 = 0xE0;
inline constexpr std::uint8_t app1 = 0xE1;
inline constexpr std::uint8_t app2 = 0xE2;
inline constexpr std::uint8_t app11 = 0xEB;
inline constexpr std::uint8_t app13 = 0xED;
inline constexpr std::uint8_t app14 = 0xEE;
inline constexpr std::uint8_t comment = 0xFE;

[[nodiscard]] constexpr bool isApplication(std::uint8_t marker) { return marker >= 0xE0 && marker <= 0xEF; }
} // namespace jpegMarker

struct JpegSegment {
    std::size_t offset;  // of the 0xFF that opens it
    std::uint8_t marker; // the byte after that 0xFF
    std::size_t length;  // as stored: counts its own two bytes, not the marker
    // length − 2 bytes after the length field, or fewer where the walk allows
    // a last segment cut short by the end of the data.
    std::span<const std::uint8_t> body;

    // Just past the segment as its length states it; may lie beyond the data.
    [[nodiscard]] std::size_t end() const { return offset + 2 + length; }
};

struct JpegWalkRules {
    // Runs of 0xFF before a marker are padding and skipped; otherwise 0xFF 0xFF
    // reads as a segment of marker 0xFF.
    bool skipFillBytes = false;
    // The walk ends at the end-of-image marker; otherwise that marker is read
    // as a segment with a length like any other.
    bool stopAtEndOfImage = true;
    // The walk ends at the first start of scan; otherwise the scan header is
    // given as a segment and the walk goes on after its entropy-coded data.
    bool stopAtScan = true;
    // A segment whose length runs past the data is given with the body the data
    // holds, and the walk ends after it; otherwise the walk ends before it.
    bool allowCutLastSegment = false;
    // Bytes where a marker belongs are skipped up to the next marker (0xFF
    // followed by a byte other than 0x00 and 0xFF), as libjpeg skips them with
    // a warning, and so are the markers without a length (restarts, TEM);
    // otherwise the walk ends at the first stray byte (notAMarker). A length
    // that runs into the next segment is read as stated all the same, and the
    // walk finds the marker after it as libjpeg does.
    bool skipStrayBytes = false;
};

class JpegSegmentWalker {
public:
    enum class Stop {
        walking,     // not stopped yet
        endOfData,   // fewer than two bytes left
        notAMarker,  // a byte other than 0xFF where a marker belongs
        endOfImage,  // at the end-of-image marker (stopAtEndOfImage)
        shortHeader, // a marker with fewer than two length bytes after it
        startOfScan, // at the first start of scan (stopAtScan)
        lengthBelowTwo,
        pastTheEnd, // a length that runs past the data
    };

    // Walks from start, by default just past the start-of-image marker, which
    // is not examined.
    explicit JpegSegmentWalker(std::span<const std::uint8_t> bytes, JpegWalkRules rules = {}, std::size_t start = 2);

    // The next segment; none once the walk has stopped.
    [[nodiscard]] std::optional<JpegSegment> next();

    [[nodiscard]] Stop stop() const { return stop_; }
    // Where the walk is: after a stop, the offset of the 0xFF (or other byte)
    // it stopped at; beyond the data after a segment cut short.
    [[nodiscard]] std::size_t position() const { return position_; }
    // The bytes skipped where a marker belonged (skipStrayBytes).
    [[nodiscard]] std::size_t strayBytes() const { return strayBytes_; }

    // The offset of the first marker after entropy-coded data starting at
    // offset (0xFF followed by a byte that is neither a stuffed zero, a restart
    // marker nor fill), or the size of the data.
    [[nodiscard]] static std::size_t skipEntropyCodedData(std::span<const std::uint8_t> bytes, std::size_t offset);

    // How many segments the walks on the calling thread have given so far: how
    // tests see that a reader walks each part of a file a bounded number of times.
    [[nodiscard]] static std::uint64_t segmentsGivenOnThisThread() noexcept;

private:
    std::span<const std::uint8_t> bytes_;
    JpegWalkRules rules_;
    std::size_t position_;
    std::size_t strayBytes_ = 0;
    Stop stop_ = Stop::walking;
};

} // namespace veltrane::platform
