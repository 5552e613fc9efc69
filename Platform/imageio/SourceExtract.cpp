#include "Platform/imageio/SourceExtract.h"

#include <algorithm>
#include <cstring>

#include "Platform/imageio/ImageSource.h"
#include "Platform/imageio/SourceFormat.h"
#include "Platform/system/MemoryBacking.h"

namespace veltrane::platform {

namespace {

// What a read after a jump past the window takes: a page.
constexpr std::size_t jumpRefill = std::size_t{4} << 10;

// How much a scan forward from offset asks of the window: what it holds from
// offset to its end, or, where it holds nothing there, a whole window read
// anew. Refilled only past its end, the window serves each block once, however
// often the scan stops in it.
std::size_t scanLength(std::uint64_t offset, std::uint64_t windowStart, std::size_t held)
{
    if (offset >= windowStart && offset < windowStart + held)
        return static_cast<std::size_t>(windowStart + held - offset);
    return FileParts::windowSize;
}

} // namespace

std::shared_ptr<const SourceExtract> SourceExtract::whole(SharedBytes bytes)
{
    auto extract = std::shared_ptr<SourceExtract>(new SourceExtract());
    extract->fileSize_ = bytes ? bytes->size() : 0;
    extract->bytes_ = bytes ? std::span<const std::uint8_t>(*bytes) : std::span<const std::uint8_t>();
    extract->whole_ = bytes ? std::move(bytes) : std::make_shared<const std::vector<std::uint8_t>>();
    extract->held_ = extract->fileSize_;
    return extract;
}

std::shared_ptr<const SourceExtract> SourceExtract::read(RegularFile& file, std::uint64_t wholeLimit)
{
    const auto size = static_cast<std::uint64_t>(std::max<off_t>(file.status().st_size, 0));
    if (size <= wholeLimit) {
        // The leading bytes first: of what is no image nothing more is kept (a
        // digest still reads the rest).
        auto bytes = std::make_shared<std::vector<std::uint8_t>>(ImageSource::sniffLength);
        bytes->resize(file.read(bytes->data(), bytes->size()));
        if (bytes->size() < ImageSource::sniffLength || ImageSource::typeIdentifierOf(*bytes)) {
            file.readRestInto(*bytes);
            return whole(std::move(bytes));
        }
        FileParts parts(file);
        parts.place(0, bytes->size());
        file.skipRest();
        return parts.finish();
    }
    FileParts parts(file);
    std::vector<std::uint8_t> leading;
    const auto type = ImageSource::typeIdentifierOf(parts.read(0, ImageSource::sniffLength, leading));
    const SourceFormat* format = type ? sourceFormats::of(*type) : nullptr;
    if (!format || !format->extract) {
        parts.place(0, ImageSource::sniffLength);
        return parts.finish();
    }
    format->extract(parts);
    return parts.finish();
}

FileParts::FileParts(RegularFile& file)
    : file_(file), size_(static_cast<std::uint64_t>(std::max<off_t>(file.status().st_size, 0)))
{
}

void FileParts::count(std::uint64_t bytes)
{
    held_ += bytes;
    if (held_ > SourceExtract::partsBound)
        throw SourceExtract::TooLarge();
}

std::span<const std::uint8_t> FileParts::fetch(std::uint64_t offset, std::size_t count,
                                               std::vector<std::uint8_t>& large)
{
    if (offset >= size_)
        return {};
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
    if (count > windowSize) {
        large.resize(count);
        large.resize(file_.readAt(offset, large.data(), count));
        return large;
    }
    if (offset < windowStart_ || offset + count > windowStart_ + window_.size()) {
        // A walk that reaches the window's end reads a whole window on; one
        // that jumps past it over records larger than a window (megabytes of
        // extended XMP in 64 KB segments) would read a window for each header
        // and use a few bytes of it, so it reads a page.
        const bool jumped = offset > windowStart_ + window_.size();
        const std::size_t refill = jumped ? std::max(count, jumpRefill) : windowSize;
        window_.resize(refill);
        windowStart_ = offset;
        window_.resize(file_.readAt(offset, window_.data(), refill));
    }
    const auto at = static_cast<std::size_t>(offset - windowStart_);
    return std::span<const std::uint8_t>(window_).subspan(at, std::min(count, window_.size() - at));
}

std::span<const std::uint8_t> FileParts::peek(std::uint64_t offset, std::size_t count)
{
    std::vector<std::uint8_t> unused;
    return fetch(offset, std::min(count, windowSize), unused);
}

std::optional<std::uint8_t> FileParts::byteAt(std::uint64_t offset)
{
    const auto got = peek(offset, 1);
    if (got.empty())
        return std::nullopt;
    return got[0];
}

bool FileParts::anyNonZeroFrom(std::uint64_t offset)
{
    std::vector<std::uint8_t> unused;
    for (;;) {
        const auto got = fetch(offset, scanLength(offset, windowStart_, window_.size()), unused);
        if (got.empty())
            return false;
        if (std::any_of(got.begin(), got.end(), [](std::uint8_t b) { return b != 0; }))
            return true;
        offset += got.size();
    }
}

std::optional<std::uint64_t> FileParts::find(std::uint64_t offset, std::uint8_t value)
{
    std::vector<std::uint8_t> unused;
    for (;;) {
        const auto got = fetch(offset, scanLength(offset, windowStart_, window_.size()), unused);
        if (got.empty())
            return std::nullopt;
        if (const void* hit = std::memchr(got.data(), value, got.size()))
            return offset + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - got.data());
        offset += got.size();
    }
}

std::span<std::uint8_t> FileParts::place(std::uint64_t offset, std::uint64_t count)
{
    if (offset >= size_ || count == 0)
        return {};
    count = std::min(count, size_ - offset);
    if (!sparse_)
        sparse_ = std::make_shared<SparseBytes>(static_cast<std::size_t>(size_));
    // Memory is taken a page at a time: every page the part touches counts once.
    const std::uint64_t first = offset / SparseBytes::pageSize;
    const std::uint64_t last = (offset + count - 1) / SparseBytes::pageSize;
    for (std::uint64_t page = first; page <= last; ++page)
        if (pages_.insert(page).second)
            this->count(SparseBytes::pageSize);
    std::uint8_t* into = sparse_->at(static_cast<std::size_t>(offset));
    if (count > windowSize) { // straight into the copy, never through a buffer of its own
        populateForWriting(into, static_cast<std::size_t>(count));
        return {into, file_.readAt(offset, into, static_cast<std::size_t>(count))};
    }
    std::vector<std::uint8_t> unused;
    const auto got = fetch(offset, static_cast<std::size_t>(count), unused);
    std::memcpy(into, got.data(), got.size());
    return {into, got.size()};
}

std::span<const std::uint8_t> FileParts::placed() const
{
    return sparse_ ? sparse_->bytes() : std::span<const std::uint8_t>();
}

std::span<const std::uint8_t> FileParts::read(std::uint64_t offset, std::size_t count,
                                              std::vector<std::uint8_t>& buffer)
{
    const auto got = fetch(offset, count, buffer);
    if (got.data() != buffer.data())
        buffer.assign(got.begin(), got.end());
    buffer.resize(got.size());
    return buffer;
}

std::uint8_t* FileParts::extendKept(std::size_t count)
{
    if (!condensing_) {
        // Room for all the stream may hold, taken as it is written: growing
        // by copies would hold twice as much at the end.
        condensedCapacity_ = static_cast<std::size_t>(std::min(size_, SourceExtract::partsBound));
        condensed_ = std::make_unique_for_overwrite<std::uint8_t[]>(condensedCapacity_);
        // Filled a block at a time, each smaller than a huge page.
        preferHugePages(condensed_.get(), condensedCapacity_);
        condensing_ = true;
    }
    if (count > condensedCapacity_ - condensedSize_) {
        // More than the file holds (pictures kept once for each listing):
        // grown as a vector grows, within the bound count() keeps.
        const std::size_t capacity = std::max(condensedSize_ + count, condensedCapacity_ * 2);
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        preferHugePages(grown.get(), capacity);
        std::copy_n(condensed_.get(), condensedSize_, grown.get());
        condensed_ = std::move(grown);
        condensedCapacity_ = capacity;
    }
    std::uint8_t* at = condensed_.get() + condensedSize_;
    condensedSize_ += count;
    return at;
}

void FileParts::keep(std::span<const std::uint8_t> bytes)
{
    count(bytes.size());
    std::uint8_t* into = extendKept(bytes.size());
    if (!bytes.empty())
        std::memcpy(into, bytes.data(), bytes.size());
}

void FileParts::keepFrom(std::uint64_t offset, std::uint64_t count)
{
    keep({});
    constexpr std::uint64_t block = std::uint64_t{1} << 20;
    std::vector<std::uint8_t> unused;
    while (count > 0 && offset < size_) {
        const auto want = static_cast<std::size_t>(std::min({count, block, size_ - offset}));
        std::size_t got = 0;
        if (want <= windowSize) {
            // Small parts come from the window, as a walk's headers do.
            const auto bytes = fetch(offset, want, unused);
            keep(bytes);
            got = bytes.size();
        } else {
            // Large ones are read straight into the stream, never through a
            // buffer of their own.
            std::uint8_t* into = extendKept(want);
            // Backed in one call (huge pages where they fit), not a fault per page.
            populateForWriting(into, want);
            got = file_.readAt(offset, into, want);
            condensedSize_ -= want - got;
            this->count(got);
        }
        if (got == 0)
            return;
        offset += got;
        count -= got;
    }
}

void FileParts::amendKept(std::size_t offset, std::span<const std::uint8_t> bytes)
{
    if (offset <= condensedSize_ && bytes.size() <= condensedSize_ - offset)
        std::copy(bytes.begin(), bytes.end(), condensed_.get() + offset);
}

std::shared_ptr<const SourceExtract> FileParts::finish()
{
    auto extract = std::shared_ptr<SourceExtract>(new SourceExtract());
    extract->fileSize_ = size_;
    extract->held_ = held_;
    if (condensing_) {
        extract->condensed_ = std::move(condensed_);
        extract->bytes_ = std::span<const std::uint8_t>(extract->condensed_.get(), condensedSize_);
    } else {
        if (!sparse_)
            sparse_ = std::make_shared<SparseBytes>(static_cast<std::size_t>(size_));
        extract->bytes_ = sparse_->bytes();
        extract->sparse_ = std::move(sparse_);
    }
    return extract;
}

} // namespace veltrane::platform
