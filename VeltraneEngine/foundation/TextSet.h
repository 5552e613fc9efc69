#pragma once
// A set of texts kept back to back in one buffer and found by open addressing. A plan
// looks each output's name up several times and keeps one per output: a node and a
// string per entry would cost two allocations each, and a cache miss per step of a
// lookup.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

class TextSet {
public:
    // Room for expected texts, of expectedBytes together, before the set grows.
    explicit TextSet(std::size_t expected = 0, std::size_t expectedBytes = 0);

    // The hash the set files a text under, for asking about one text more than once.
    static std::uint64_t hashOf(std::string_view text) noexcept;

    // Each text carries one or both of two marks, so that one set can hold texts of
    // two kinds and one lookup answers for both.
    static constexpr std::uint8_t firstMark = 1;
    static constexpr std::uint8_t secondMark = 2;

    bool contains(std::string_view text) const noexcept { return contains(text, hashOf(text)); }
    bool contains(std::string_view text, std::uint64_t hash) const noexcept { return marksOf(text, hash) != 0; }
    // The text's marks; none when the set does not hold it.
    std::uint8_t marksOf(std::string_view text, std::uint64_t hash) const noexcept;
    // Adds the text unless the set holds it, and gives it the marks (one or both);
    // whether the text was new.
    bool insert(std::string_view text) { return insert(text, hashOf(text)); }
    bool insert(std::string_view text, std::uint64_t hash, std::uint8_t marks = firstMark);
    std::size_t size() const noexcept { return count_; }
    // Starts fetching the first slot a text with this hash is looked up in, so that a
    // caller can do other work while it arrives.
    void prefetch(std::uint64_t hash) const noexcept
    {
        __builtin_prefetch(&slots_[static_cast<std::size_t>(hash) & (slots_.size() - 1)]);
    }

private:
    // Sixteen bytes, four to a cache line: most lookups cost the miss on their slot.
    // The hash's top two bits hold the marks; the table is indexed by its low bits.
    struct Slot {
        std::uint64_t hash = 0;
        std::uint32_t offset = 0;
        std::uint32_t length = vacant;
    };
    static constexpr std::uint32_t vacant = static_cast<std::uint32_t>(-1);

    // The slot holding the text, or the vacant one where it would go.
    std::size_t slotOf(std::string_view text, std::uint64_t hash) const noexcept;
    void grow();

    std::vector<Slot> slots_;
    std::string texts_;
    std::size_t count_ = 0;
};

} // namespace veltrane
