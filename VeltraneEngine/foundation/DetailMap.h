#pragma once
// The machine-readable values of an issue or a conflict: a few texts by key, in key
// order. A plan gives most blocked outputs an issue with values, and the report
// repeats them in a line of its own: the keys and values live back to back in one
// buffer that copies share, so a copy costs no allocation. Copies may be read and
// dropped on any thread.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <ostream>
#include <string_view>
#include <utility>

namespace veltrane {

class DetailMap {
public:
    using key_type = std::string_view;
    using mapped_type = std::string_view;
    using value_type = std::pair<std::string_view, std::string_view>;
    using size_type = std::size_t;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = DetailMap::value_type;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = value_type;

        const_iterator() noexcept = default;
        value_type operator*() const noexcept;
        const_iterator& operator++() noexcept
        {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) noexcept
        {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        friend bool operator==(const const_iterator&, const const_iterator&) noexcept = default;

    private:
        friend class DetailMap;
        const_iterator(const DetailMap* map, std::size_t index) noexcept : map_(map), index_(index) { }

        const DetailMap* map_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;

    DetailMap() noexcept = default;
    // A key given twice keeps its first value.
    DetailMap(std::initializer_list<value_type> entries);

    std::size_t size() const noexcept;
    bool empty() const noexcept { return size() == 0; }
    const_iterator begin() const noexcept { return {this, 0}; }
    const_iterator end() const noexcept { return {this, size()}; }

    const_iterator find(std::string_view key) const noexcept;
    bool contains(std::string_view key) const noexcept { return find(key) != end(); }
    // The key's value; throws std::out_of_range when the key is not there.
    std::string_view at(std::string_view key) const;

    // Adds the entry unless the key is there already; whether it was added.
    bool emplace(std::string_view key, std::string_view value);

    friend bool operator==(const DetailMap& a, const DetailMap& b) noexcept;
    // "{key: value, …}", for test failures and logs.
    friend std::ostream& operator<<(std::ostream& stream, const DetailMap& map);

private:
    struct Entry;

    // A map of the entries, which are sorted by key and have no key twice.
    static std::shared_ptr<std::uint32_t[]> blockOf(const value_type* const* entries, std::size_t count);
    value_type entry(std::size_t index) const noexcept;
    const Entry* table() const noexcept;

    // The count, the entries, then the characters of every key and value; none
    // for an empty map. One allocation holds the count of holders and the words.
    std::shared_ptr<std::uint32_t[]> block_;
};

inline DetailMap::value_type DetailMap::const_iterator::operator*() const noexcept { return map_->entry(index_); }

} // namespace veltrane
