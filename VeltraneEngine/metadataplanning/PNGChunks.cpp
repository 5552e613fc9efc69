/*
 * Lists the chunks of a PNG stream by type, stored length and, for text chunks, keyword, without
 * keeping their data. The walker hands over chunks in stream order, and the two decoders turn
 * their type and keyword bytes into UTF-8, so odd bytes in a file still give well-formed strings.
 */
#include "VeltraneEngine/metadataplanning/PNGChunks.h"

#include <algorithm>

#include <unicode/unistr.h>

#include "Platform/imageio/PngChunkWalker.h"

namespace veltrane::pngChunks {

namespace {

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
            // Latin-1 codes equal the first 256 code points, so two bytes suffice: 0xE9 gives 0xC0
            // | 3 = 0xC3, then 0x80 | 0x29 = 0xA9.
            text.push_back(static_cast<char>(0xC0 | (byte >> 6)));
            text.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
        }
    }
    return text;
}

std::vector<Chunk> chunks(std::span<const std::uint8_t> bytes)
{
    std::vector<Chunk> found;
    platform::PngChunkWalker walker(bytes);
    while (const auto walked = walker.next()) {
        Chunk chunk{decodeUTF8(std::span(reinterpret_cast<const std::uint8_t*>(walked->type.data()), 4)),
                    std::int64_t{walked->length}, std::nullopt};
        if (chunk.type == "tEXt" || chunk.type == "zTXt" || chunk.type == "iTXt") {
            const auto data = walked->data;
            const auto zero = std::find(data.begin(), data.end(), std::uint8_t{0});
            // Without a zero byte the keyword stays unset, while a zero as the first byte gives an
            // empty keyword, so the two cases remain distinct.
            if (zero != data.end()) {
                const auto keywordLength = static_cast<std::size_t>(zero - data.begin());
                // The cut counts bytes, not characters, so it can split a UTF-8 sequence in an
                // iTXt keyword; decodeUTF8 then ends it with U+FFFD.
                const auto keyword = data.first(std::min(keywordLength, keywordLimit));
                // The international chunk's writers put UTF-8 there; the plain
                // text chunks are Latin-1 throughout.
                chunk.keyword = chunk.type == "iTXt" ? decodeUTF8(keyword) : decodeLatin1(keyword);
            }
        }
        found.push_back(std::move(chunk));
    }
    return found;
}

} // namespace veltrane::pngChunks
