#pragma once
// Runs of XML whitespace (space, tab, line feed, carriage return) found a
// vector of bytes at a time: an XMP packet may be megabytes of padding, which
// a loop over single bytes walks at a fraction of the speed memory gives.

#include <cstddef>
#include <cstdint>
#include <span>

namespace veltrane::platform::xmlSpaceScan {

// Which bytes a run holds besides whitespace.
enum class AlsoSkipped { nothing, nul };

[[nodiscard]] constexpr bool isXMLSpace(std::uint8_t c) noexcept
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The offset of the first byte at or after `from` that the run does not hold;
// the size of the bytes when there is none.
[[nodiscard]] std::size_t runEnd(std::span<const std::uint8_t> bytes, std::size_t from,
                                 AlsoSkipped also = AlsoSkipped::nothing) noexcept;

// Where the run that ends at `end` begins: the offset just past the last byte
// before `end` that it does not hold; 0 when there is none.
[[nodiscard]] std::size_t runStart(std::span<const std::uint8_t> bytes, std::size_t end,
                                   AlsoSkipped also = AlsoSkipped::nothing) noexcept;

} // namespace veltrane::platform::xmlSpaceScan
