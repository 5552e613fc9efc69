#pragma once
// The chunk list of a PNG stream as the metadata inspector reads it: signature
// unexamined, CRCs ignored, stopping quietly at a chunk that runs past the end
// and after IEND.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace veltrane::pngChunks {

struct Chunk {
    std::string type;    // the four type bytes, as UTF-8 with replacement
    std::int64_t length; // the data length as stored
    // Text chunks only; none when the data holds no zero byte. As UTF-8: tEXt and
    // zTXt keywords decoded from Latin-1, iTXt ones from UTF-8 with replacement.
    std::optional<std::string> keyword;

    friend bool operator==(const Chunk&, const Chunk&) = default;
};

// Text keywords are cut to their first 79 bytes.
std::vector<Chunk> chunks(std::span<const std::uint8_t> bytes);

// Bytes as UTF-8, each invalid sequence replaced by U+FFFD.
std::string decodeUTF8(std::span<const std::uint8_t> bytes);
// Latin-1 bytes as UTF-8.
std::string decodeLatin1(std::span<const std::uint8_t> bytes);

} // namespace veltrane::pngChunks
