/*
 * Packs a small sorted set of text pairs into one reference-counted block of 32-bit words. The
 * list constructor and emplace both gather pointers to pairs, sort them, drop repeated keys and
 * have the block written in one pass; the readers rebuild views from the stored offsets. A block
 * does not change once a map holds it, so an insertion makes a new one and other copies keep
 * theirs.
 */
#include "VeltraneEngine/foundation/DetailMap.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace veltrane {

// Offsets into the characters; the value follows its key.
struct DetailMap::Entry {
    std::uint32_t offset = 0;
    std::uint32_t keyLength = 0;
    std::uint32_t valueLength = 0;
};

namespace {

// Sorted by key, the earlier of equal keys first; then each key once, the first kept.
// The lists are a handful of entries: an insertion sort in place, with no allocation.
std::size_t sortedUnique(const DetailMap::value_type** entries, std::size_t count) noexcept
{
    // The strict comparison leaves equal keys unswapped, so the one given first stays in front and
    // survives the pass below.
    for (std::size_t i = 1; i < count; ++i)
        for (std::size_t j = i; j > 0 && entries[j]->first < entries[j - 1]->first; --j)
            std::swap(entries[j], entries[j - 1]);
    std::size_t kept = 0;
    // kept never exceeds i, so compacting in place overwrites only pointers already looked at:
    // keys a, a, b keep positions 0 and 2, and 2 is returned.
    for (std::size_t i = 0; i < count; ++i)
        if (kept == 0 || entries[kept - 1]->first != entries[i]->first)
            entries[kept++] = entries[i];
    return kept;
}

// Short lists sort in place on the stack; longer ones (none the planner makes) on the heap.
template <typename Use> auto withPointers(std::size_t count, Use use)
{
    constexpr std::size_t onStack = 16;
    if (count <= onStack) {
        const DetailMap::value_type* pointers[onStack];
        return use(pointers);
    }
    std::vector<const DetailMap::value_type*> pointers(count);
    return use(pointers.data());
}

} // namespace

std::shared_ptr<std::uint32_t[]> DetailMap::blockOf(const value_type* const* entries, std::size_t count)
{
    // An empty list gets no block, so it equals a default-made map and size() reads 0.
    if (count == 0)
        return {};
    std::size_t characters = 0;
    for (std::size_t i = 0; i < count; ++i)
        characters += entries[i]->first.size() + entries[i]->second.size();
    // Offsets and lengths are 32-bit: the values of one issue stay far below 4 GiB.
    if (characters >= std::numeric_limits<std::uint32_t>::max() || count >= std::numeric_limits<std::uint32_t>::max())
        throw std::length_error("DetailMap holds more than 4 GiB of text.");
    // For a=1 and b=2 this is 4 + 2 × 12 + 4 = 32 bytes, or 8 words; the division below rounds up
    // so that a partial last word still has room.
    const std::size_t bytes = sizeof(std::uint32_t) + count * sizeof(Entry) + characters;
    auto block =
        std::make_shared_for_overwrite<std::uint32_t[]>((bytes + sizeof(std::uint32_t) - 1) / sizeof(std::uint32_t));
    block[0] = static_cast<std::uint32_t>(count);
    auto* table = reinterpret_cast<Entry*>(block.get() + 1);
    auto* text = reinterpret_cast<char*>(table + count);
    std::uint32_t offset = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const auto [key, value] = *entries[i];
        // Only the key's offset is stored, since the value starts at offset + keyLength; with a=1
        // and b=2 the text is a1b2 and b has offset 2.
        new (table + i) Entry{offset, static_cast<std::uint32_t>(key.size()), static_cast<std::uint32_t>(value.size())};
        // An empty view may hold a null pointer, which memcpy must not get even for zero bytes.
        if (!key.empty())
            std::memcpy(text + offset, key.data(), key.size());
        offset += static_cast<std::uint32_t>(key.size());
        if (!value.empty())
            std::memcpy(text + offset, value.data(), value.size());
        offset += static_cast<std::uint32_t>(value.size());
    }
    return block;
}

DetailMap::DetailMap(std::initializer_list<value_type> entries)
{
    block_ = withPointers(entries.size(), [&](const value_type** pointers) {
        std::size_t count = 0;
        for (const value_type& entry : entries)
            pointers[count++] = &entry;
        return blockOf(pointers, sortedUnique(pointers, count));
    });
}

std::size_t DetailMap::size() const noexcept { return block_ ? block_[0] : 0; }

const DetailMap::Entry* DetailMap::table() const noexcept { return reinterpret_cast<const Entry*>(block_.get() + 1); }

// index must be below size(). The views hold no share of the block, so they last only while some
// map still does.
DetailMap::value_type DetailMap::entry(std::size_t index) const noexcept
{
    const Entry* entries = table();
    const auto* text = reinterpret_cast<const char*>(entries + size());
    const Entry& entry = entries[index];
    return {std::string_view(text + entry.offset, entry.keyLength),
            std::string_view(text + entry.offset + entry.keyLength, entry.valueLength)};
}

DetailMap::const_iterator DetailMap::find(std::string_view key) const noexcept
{
    const std::size_t count = size();
    for (std::size_t i = 0; i < count; ++i)
        if (entry(i).first == key)
            return {this, i};
    return end();
}

std::string_view DetailMap::at(std::string_view key) const
{
    const const_iterator found = find(key);
    if (found == end())
        throw std::out_of_range("DetailMap has no value for " + std::string(key) + ".");
    return (*found).second;
}

bool DetailMap::emplace(std::string_view key, std::string_view value)
{
    if (contains(key))
        return false;
    const std::size_t count = size() + 1;
    // The entries refer to this map's buffer, which stays until the new one is made.
    std::shared_ptr<std::uint32_t[]> made = withPointers(count, [&](const value_type** pointers) {
        std::vector<value_type> entries;
        entries.reserve(count);
        for (const value_type entry : *this)
            entries.push_back(entry);
        entries.emplace_back(key, value);
        for (std::size_t i = 0; i < count; ++i)
            pointers[i] = &entries[i];
        return blockOf(pointers, sortedUnique(pointers, count));
    });
    // Replaced only now, so a throw while building leaves the map as it was; if no copy shares the
    // old block, earlier views into it end here.
    block_ = std::move(made);
    return true;
}

bool operator==(const DetailMap& a, const DetailMap& b) noexcept
{
    if (a.block_ == b.block_)
        return true;
    if (a.size() != b.size())
        return false;
    // Needs the equal sizes checked above, as this form of std::equal reads b for as long as a
    // lasts; sorted keys make insertion order irrelevant.
    return std::equal(a.begin(), a.end(), b.begin());
}

std::ostream& operator<<(std::ostream& stream, const DetailMap& map)
{
    stream << '{';
    bool first = true;
    for (const auto& [key, value] : map) {
        stream << (first ? "" : ", ") << key << ": " << value;
        first = false;
    }
    return stream << '}';
}

} // namespace veltrane
