#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace veltrane {

// Reads of one byte order inside one block (a TIFF directory's EXIF, say); none
// when a read passes the block's end, so a damaged offset never reads outside it.
struct OrderedBlock {
    std::span<const std::uint8_t> block;
    bool bigEndian;

    std::optional<std::uint32_t> read16(std::uint64_t at) const
    {
        if (at + 2 > block.size())
            return std::nullopt;
        const std::uint8_t* p = block.data() + at;
        return bigEndian ? (std::uint32_t{p[0]} << 8) | p[1] : (std::uint32_t{p[1]} << 8) | p[0];
    }
    std::optional<std::uint32_t> read32(std::uint64_t at) const
    {
        if (at + 4 > block.size())
            return std::nullopt;
        const std::uint8_t* p = block.data() + at;
        return bigEndian
                   ? (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3]
                   : (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }
};

} // namespace veltrane
