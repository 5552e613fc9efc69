#pragma once
// One allocation holding a reference count and then bytes for its owner's use.
// Handles share the block and the last one frees it. Shared texts and detail
// maps keep their characters in such blocks, so copying them costs no
// allocation; copies and drops are inline because a plan makes millions.
// Handles may be copied and dropped on any thread.

#include <atomic>
#include <cstddef>
#include <utility>

namespace veltrane {

class CountedBlock {
public:
    CountedBlock() noexcept = default;
    // A block of `size` bytes for the owner, not initialised, its count one.
    static CountedBlock allocate(std::size_t size);

    CountedBlock(const CountedBlock& other) noexcept : header_(other.header_)
    {
        if (header_)
            header_->references.fetch_add(1, std::memory_order_relaxed);
    }
    CountedBlock(CountedBlock&& other) noexcept : header_(std::exchange(other.header_, nullptr)) { }
    CountedBlock& operator=(const CountedBlock& other) noexcept
    {
        CountedBlock copy(other);
        return *this = std::move(copy);
    }
    CountedBlock& operator=(CountedBlock&& other) noexcept
    {
        if (this != &other) {
            release();
            header_ = std::exchange(other.header_, nullptr);
        }
        return *this;
    }
    ~CountedBlock() { release(); }

    explicit operator bool() const noexcept { return header_ != nullptr; }
    // The owner's bytes, aligned for any type up to the size of a pointer.
    std::byte* bytes() const noexcept { return reinterpret_cast<std::byte*>(header_ + 1); }
    friend bool operator==(const CountedBlock& a, const CountedBlock& b) noexcept { return a.header_ == b.header_; }

private:
    struct Header {
        std::atomic<std::size_t> references{1};
    };

    void release() noexcept
    {
        if (header_ && header_->references.fetch_sub(1, std::memory_order_acq_rel) == 1)
            destroy(header_);
        header_ = nullptr;
    }
    static void destroy(Header* header) noexcept;

    Header* header_ = nullptr; // none for an empty handle
};

} // namespace veltrane
