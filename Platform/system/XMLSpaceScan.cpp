/*
 * Finds the end or the start of a run of XML whitespace, optionally with NUL bytes in it. With
 * SSE2 both directions test 16 bytes at a time and finish the remainder byte by byte; without it
 * the byte loop does everything.
 */
#include "Platform/system/XMLSpaceScan.h"

#include <algorithm>
#include <bit>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace veltrane::platform::xmlSpaceScan {

namespace {

// Must accept exactly the bytes heldMask does, or results would depend on where blocks fall.
bool skipped(std::uint8_t c, AlsoSkipped also) noexcept { return isXMLSpace(c) || (c == 0 && also == AlsoSkipped::nul); }

#if defined(__SSE2__)
// One bit per byte of the 16 at `at`, set where the run holds the byte.
unsigned heldMask(const std::uint8_t* at, AlsoSkipped also) noexcept
{
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i held = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
                                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\t')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))));
    if (also == AlsoSkipped::nul)
        held = _mm_or_si128(held, _mm_cmpeq_epi8(v, _mm_setzero_si128()));
    return static_cast<unsigned>(_mm_movemask_epi8(held));
}
constexpr std::size_t block = 16;
constexpr unsigned allHeld = 0xFFFF;
#endif

} // namespace

std::size_t runEnd(std::span<const std::uint8_t> bytes, std::size_t from, AlsoSkipped also) noexcept
{
    const std::size_t size = bytes.size();
    std::size_t at = std::min(from, size);
#if defined(__SSE2__)
    // Bit 0 is the first byte of the block, so a mask of 0x0007 ends the run three bytes further
    // on.
    for (; size - at >= block; at += block)
        if (const unsigned held = heldMask(bytes.data() + at, also); held != allHeld)
            return at + static_cast<std::size_t>(std::countr_one(held));
#endif
    while (at < size && skipped(bytes[at], also))
        ++at;
    return at;
}

std::size_t runStart(std::span<const std::uint8_t> bytes, std::size_t end, AlsoSkipped also) noexcept
{
    std::size_t at = std::min(end, bytes.size());
#if defined(__SSE2__)
    // Walks blocks backwards. The shift puts the block's last byte in the top bit: 0xE000 becomes
    // 0xE0000000, whose three leading ones move the start back by three.
    for (; at >= block; at -= block)
        if (const unsigned held = heldMask(bytes.data() + at - block, also); held != allHeld)
            return at - static_cast<std::size_t>(std::countl_one(held << 16));
#endif
    while (at > 0 && skipped(bytes[at - 1], also))
        --at;
    return at;
}

} // namespace veltrane::platform::xmlSpaceScan
