#pragma once
// An immutable text whose copies share one buffer. A plan repeats each destination's
// name and identity in every output, each rule's sentence in every issue, and the
// report repeats an output's ID and path in every line about it: copying one of
// these costs no allocation. A text made from a constant refers to it and owns
// nothing. Copies may be read and dropped on any thread.

#include <algorithm>
#include <compare>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

class SharedText {
public:
    SharedText() noexcept = default;
    // Copies the text into a buffer of its own.
    SharedText(std::string_view text);
    SharedText(const std::string& text) : SharedText(std::string_view(text)) { }
    SharedText(const char* text) : SharedText(std::string_view(text)) { }
    // Refers to text that outlives every copy: a literal or a constant.
    static SharedText constant(std::string_view text) noexcept;

    // Copies and drops are inline: a plan makes about ten per output.
    SharedText(const SharedText& other) noexcept = default;
    SharedText(SharedText&& other) noexcept : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) { }
    SharedText& operator=(const SharedText& other) noexcept = default;
    SharedText& operator=(SharedText&& other) noexcept
    {
        if (this != &other) {
            data_ = std::move(other.data_);
            size_ = std::exchange(other.size_, 0);
        }
        return *this;
    }
    ~SharedText() = default;

    // Bytes [offset, offset + length) of this text, sharing its buffer.
    SharedText part(std::size_t offset, std::size_t length) const& noexcept
    {
        SharedText copy(*this);
        return std::move(copy).part(offset, length);
    }
    // The same, taking this text's share of the buffer instead of adding one.
    SharedText part(std::size_t offset, std::size_t length) && noexcept
    {
        SharedText part(std::move(*this));
        offset = std::min(offset, part.size_);
        const char* start = part.data_.get() + offset;
        part.data_ = std::shared_ptr<const char>(std::move(part.data_), start);
        part.size_ = std::min(length, part.size_ - offset);
        return part;
    }

    // Writes texts back to back into blocks that they share.
    class Writer;

    std::string_view view() const noexcept { return {data(), size_}; }
    operator std::string_view() const noexcept { return view(); }
    std::string str() const { return std::string(view()); }
    const char* data() const noexcept { return data_ ? data_.get() : ""; }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    friend bool operator==(const SharedText& a, const SharedText& b) noexcept { return a.view() == b.view(); }
    friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a.view() == b; }
    friend bool operator==(const SharedText& a, const char* b) noexcept { return a.view() == b; }
    friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept
    {
        return a.view() <=> b.view();
    }
    friend std::ostream& operator<<(std::ostream& stream, const SharedText& text) { return stream << text.view(); }

private:
    // A text of the size with a buffer of its own, its bytes to be written by the caller.
    static SharedText unwritten(std::size_t size);

    // The characters. For a text with a buffer of its own it also holds the buffer,
    // which one allocation makes with its count of holders; a part points into the
    // buffer it holds. A constant's holds no buffer, and copying it counts nothing.
    std::shared_ptr<const char> data_;
    std::size_t size_ = 0;
};

// Writes texts back to back into blocks that they share: a plan makes a few texts
// per output, and one allocation and one count per block of hundreds of them
// cost far less than one each. Each text keeps its whole block alive. One thread
// writes; the texts written may be read and dropped on any.
class SharedText::Writer {
public:
    explicit Writer(std::size_t blockSize = 16384) noexcept : blockSize_(blockSize) { }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // A text holding a copy of the text; a long one gets a buffer of its own.
    SharedText write(std::string_view text);

private:
    std::size_t blockSize_;
    // The block being filled, its whole capacity; only the parts written are read.
    SharedText block_;
    std::size_t used_ = 0;
};

// Written as a JSON string.
inline void to_json(Json& json, const SharedText& text) { json = text.str(); }

} // namespace veltrane

template <> struct std::hash<veltrane::SharedText> {
    std::size_t operator()(const veltrane::SharedText& text) const noexcept
    {
        return std::hash<std::string_view>{}(text.view());
    }
};
