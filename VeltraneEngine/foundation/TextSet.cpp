/*
 * Keeps each text's bytes in one string and finds them through a table of slots probed linearly.
 * Lookup and insertion both go through slotOf, which ends at the matching slot or at the vacant
 * one where the text belongs. Each slot packs the marks into the top two bits of the stored hash,
 * so comparisons mask those bits off.
 */
#include "VeltraneEngine/foundation/TextSet.h"

#include <bit>
#include <functional>
#include <stdexcept>

namespace veltrane {

namespace {

// A power of two at least twice the count, so a table is at most half full.
std::size_t capacityFor(std::size_t count) { return std::bit_ceil(std::max<std::size_t>(16, count * 2)); }

constexpr int markShift = 62;
constexpr std::uint64_t hashBits = (std::uint64_t{1} << markShift) - 1;

} // namespace

TextSet::TextSet(std::size_t expected, std::size_t expectedBytes) : slots_(capacityFor(expected))
{
    texts_.reserve(expectedBytes);
}

std::size_t TextSet::slotOf(std::string_view text, std::uint64_t hash) const noexcept
{
    const std::size_t mask = slots_.size() - 1;
    // Ends because insert keeps at least half the slots vacant; the mask wraps the index since the
    // table size is a power of two.
    for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
        const Slot& slot = slots_[at];
        if (slot.length == vacant)
            return at;
        if ((slot.hash & hashBits) == (hash & hashBits) &&
            std::string_view(texts_).substr(slot.offset, slot.length) == text)
            return at;
    }
}

std::uint64_t TextSet::hashOf(std::string_view text) noexcept { return std::hash<std::string_view>{}(text); }

std::uint8_t TextSet::marksOf(std::string_view text, std::uint64_t hash) const noexcept
{
    const Slot& slot = slots_[slotOf(text, hash)];
    return slot.length == vacant ? 0 : static_cast<std::uint8_t>(slot.hash >> markShift);
}

bool TextSet::insert(std::string_view text, std::uint64_t hash, std::uint8_t marks)
{
    // Marks without either known bit count as firstMark, because a stored text with no marks would
    // look absent to contains.
    const std::uint64_t given = (marks & 3u) != 0 ? (marks & 3u) : firstMark;
    const std::uint64_t marked = (hash & hashBits) | (given << markShift);
    std::size_t at = slotOf(text, hash);
    if (slots_[at].length != vacant) {
        // Marks accumulate: a text held with 1 and inserted again with 2 ends with 3.
        slots_[at].hash |= marked & ~hashBits;
        return false;
    }
    // Offsets and lengths are 32-bit: a set of names stays far below 4 GiB.
    if (texts_.size() + text.size() >= vacant)
        throw std::length_error("TextSet holds more than 4 GiB of text.");
    // In a table of 16, the ninth text gives 18 > 16 and grows it to 32; the slot found before is
    // then stale and is looked up again.
    if ((count_ + 1) * 2 > slots_.size()) {
        grow();
        at = slotOf(text, hash);
    }
    slots_[at] = Slot{marked, static_cast<std::uint32_t>(texts_.size()), static_cast<std::uint32_t>(text.size())};
    texts_.append(text);
    ++count_;
    return true;
}

void TextSet::grow()
{
    std::vector<Slot> old(capacityFor(count_ + 1));
    old.swap(slots_);
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.length == vacant)
            continue;
        // The stored hash suffices to place a slot again, and since the texts are distinct, none
        // are compared.
        std::size_t at = static_cast<std::size_t>(slot.hash) & mask;
        while (slots_[at].length != vacant)
            at = (at + 1) & mask;
        slots_[at] = slot;
    }
}

} // namespace veltrane
