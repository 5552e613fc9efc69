/*
 * Steps through a PNG stream chunk by chunk, handing out views into the caller's bytes, which must
 * therefore outlive the walker and its chunks. Each call to next examines the frame at position_,
 * and either moves past it or records in stop_ why it cannot. Checking a CRC is separate and
 * leaves the walk where it is.
 */
#include "Platform/imageio/PngChunkWalker.h"

#include <algorithm>

#include <zlib.h>

namespace veltrane::platform {

namespace {

std::uint32_t be32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

} // namespace

PngChunkWalker::PngChunkWalker(std::span<const std::uint8_t> bytes, PngWalkRules rules, std::uint64_t start)
    : bytes_(bytes), rules_(rules), position_(start)
{
}

std::optional<PngChunk> PngChunkWalker::next()
{
    if (stop_ != Stop::walking)
        return std::nullopt;
    const std::uint64_t size = bytes_.size();
    if (position_ >= size) {
        stop_ = Stop::endOfData;
        return std::nullopt;
    }
    // Twelve bytes are the length, type and CRC of a chunk without data. The subtraction cannot
    // wrap, since position_ is below size here.
    if (size - position_ < 12) {
        stop_ = Stop::cutHeader;
        return std::nullopt;
    }
    const std::uint8_t* frame = bytes_.data() + position_;
    const std::uint32_t length = be32(frame);
    const std::uint64_t end = position_ + 12 + length; // below 2^64: length < 2^32 and position < size
    const bool runsPast = length >= lengthLimit || end > size;
    if (runsPast && !rules_.allowCutLastChunk) {
        stop_ = Stop::pastTheEnd;
        return std::nullopt;
    }
    const std::uint64_t dataAt = position_ + 8;
    // With 100 bytes and a chunk at 80 stating 50, the data is clamped to bytes 88 to 99 while end
    // is 142.
    const std::uint64_t dataEnd = std::min(dataAt + length, size);
    const PngChunk chunk{position_, length, std::string_view(reinterpret_cast<const char*>(frame + 4), 4),
                         bytes_.subspan(dataAt, dataEnd - dataAt), end > size};
    position_ = end;
    // The chunk is still returned; the stop takes effect on the following call. Running past the
    // data outranks IEND as the reason.
    if (runsPast)
        stop_ = Stop::pastTheEnd;
    else if (rules_.stopAtEndChunk && chunk.is("IEND"))
        stop_ = Stop::endChunk;
    return chunk;
}

bool PngChunkWalker::crcMatches(const PngChunk& chunk) const
{
    // Checked against the walked bytes, not only the chunk's own account of itself.
    const std::uint64_t size = bytes_.size();
    if (chunk.isCut() || size < 12 || chunk.offset > size - 12 || chunk.length > size - 12 - chunk.offset)
        return false;
    // zlib's crc32 takes a uInt length; the type and data go in pieces.
    const std::uint8_t* at = bytes_.data() + chunk.offset + 4;
    std::uint64_t left = std::uint64_t{chunk.length} + 4;
    uLong crc = crc32(0L, Z_NULL, 0);
    while (left > 0) {
        // A length of 2^31 - 1 plus the type gives pieces of 2^30, 2^30 and 3 bytes.
        const uInt piece = static_cast<uInt>(std::min<std::uint64_t>(left, 1u << 30));
        crc = crc32(crc, at, piece);
        at += piece;
        left -= piece;
    }
    return static_cast<std::uint32_t>(crc) == be32(bytes_.data() + chunk.end() - 4);
}

} // namespace veltrane::platform
