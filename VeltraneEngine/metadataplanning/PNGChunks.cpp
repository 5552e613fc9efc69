#include "VeltraneEngine/metadataplanning/PNGChunks.h"

#include <algorithm>

#include <unicode/unistr.h>

namespace veltrane::PNGChunks {

namespace {

std::uint32_t be32(const std::uint8_t* p)
{
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

constexpr std::size_t keywordLimit = 79;

} // namespace

std::string decodeUTF8(std::span<const std::uint8_t> bytes)
{
    // ICU replaces each ill-formed sequence with U+FFFD.
    std::string text;
    icu::UnicodeString::fromUTF8(
        icu::StringPiece(reinterpret_cast<const char*>(bytes.data()), static_cast<std::int32_t>(bytes.size())))
        .toUTF8String(text);
    return text;
}

std::string decodeLatin1(std::span<const std::uint8_t> bytes)
{
    std::string text;
    text.reserve(bytes.size());
    for (const std::uint8_t byte : bytes) {
        if (byte < 0x80) {
            text.push_back(static_cast<char>(byte));
        } else {
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

std::vector<Chunk> chunks(std::span<const std::uint8_t> bytes)
{
    std::vector<Chunk> found;
    if (bytes.size() < 9)
        return found;
    std::uint64_t position = 8;
    while (position + 12 <= bytes.size()) {
        const std::uint64_t length = be32(bytes.data() + position);
        const std::uint64_t next = position + 12 + length;
        if (next > bytes.size())
            break;
        Chunk chunk{decodeUTF8(bytes.subspan(position + 4, 4)), static_cast<std::int64_t>(length), std::nullopt};
        if (chunk.type == "tEXt" || chunk.type == "zTXt" || chunk.type == "iTXt") {
            const auto data = bytes.subspan(position + 8, length);
            const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
            if (zero != data.end()) {
                const auto keywordLength = static_cast<std::size_t>(zero - data.begin());
                const auto keyword = data.first(std::min(keywordLength, keywordLimit));
                // The international chunk's writers put UTF-8 there; the plain
                // text chunks are Latin-1 throughout.
                chunk.keyword = chunk.type == "iTXt" ? decodeUTF8(keyword) : decodeLatin1(keyword);
            }
        }
        const bool end = chunk.type == "IEND";
        found.push_back(std::move(chunk));
        if (end)
            break;
        position = next;
    }
    return found;
}

} // namespace veltrane::PNGChunks
