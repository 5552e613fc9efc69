// The PNG chunk walk under each of its rules: what it gives, where and why it
// stops, the CRC check, and that no length makes it read past its bytes.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Platform/imageio/PngChunkWalker.h"
#include "tests/support/ContainerBytes.h"

using namespace veltrane::platform;
using namespace veltrane::testing;
using namespace std::string_literals;

namespace {

using Stop = PngChunkWalker::Stop;

// Gives the value most significant byte first, the order of a PNG length field, so
// be32(0x80000000) is the bytes 80 00 00 00. With it a case can declare a length that has no such
// data behind it.
std::string be32(std::uint32_t v)
{
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The types are strings of their own because the bytes that were walked are gone once walk()
// returns.
struct Walk {
    std::vector<std::string> types;
    Stop stop;
    std::uint64_t position;
};

Walk walk(const std::string& bytes, PngWalkRules rules = {})
{
    // A copy of exactly the bytes, so a read past them shows under a sanitiser.
    const std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
    PngChunkWalker walker(exact, rules);
    Walk result{{}, Stop::walking, 0};
    while (const auto chunk = walker.next())
        result.types.emplace_back(chunk->type);
    // Read only after next() has given nothing: until then the walk has not ended, and the values
    // set above are placeholders.
    result.stop = walker.stop();
    result.position = walker.position();
    return result;
}

// The expected offsets below rest on these sizes: 8 signature bytes plus a 25-byte IHDR chunk (12
// bytes of framing, 13 of data) put the next chunk at 33.
const std::string header = pngSignature() + pngHeaderChunk(2, 2); // 33 bytes
const std::string iend = pngChunk("IEND", "");                    // 12 bytes

} // namespace

TEST(PngChunkWalker, GivesEachChunkWithItsOffsetLengthAndData)
{
    const std::string png = header + pngChunk("tEXt", "Comment\0hi"s) + iend;
    const std::vector<std::uint8_t> bytes(png.begin(), png.end());
    PngChunkWalker walker(bytes);
    ASSERT_TRUE(walker.next());
    const auto text = walker.next();
    ASSERT_TRUE(text);
    EXPECT_EQ(text->type, "tEXt");
    EXPECT_EQ(text->offset, 33u);
    EXPECT_EQ(text->length, 10u);
    EXPECT_EQ(std::string(text->data.begin(), text->data.end()), "Comment\0hi"s);
    // The end counts the whole chunk: 33 + 4 length + 4 type + 10 data + 4 CRC = 55, which is
    // where IEND starts.
    EXPECT_EQ(text->end(), 55u);
    EXPECT_FALSE(text->isCut());
    const auto end = walker.next();
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->is("IEND"));
    EXPECT_FALSE(walker.next());
    EXPECT_EQ(walker.stop(), Stop::endChunk);
    EXPECT_EQ(walker.position(), bytes.size());
}

// Each case pairs the reason for stopping with the position reached. A refused chunk leaves the
// position at its own start, while a chunk that was given moves it to that chunk's declared end,
// even when the bytes run out sooner.
TEST(PngChunkWalker, StopsWhereTheStructureStopsFitting)
{
    struct Case {
        const char* name;
        std::string bytes;
        PngWalkRules rules;
        std::vector<std::string> types;
        Stop stop;
        std::uint64_t position;
    };
    const PngWalkRules strict{};
    const PngWalkRules pastEnd{.stopAtEndChunk = false};
    // Only a chunk whose declared end lies past the bytes is affected by this rule: it is given
    // once, cut, and the walk still stops with pastTheEnd.
    const PngWalkRules cut{.allowCutLastChunk = true};
    const std::string text = pngChunk("tEXt", "a\0b"s); // 15 bytes
    // Worked positions: the 15-byte text chunk after the header ends at 33 + 15 = 48, although the
    // cut copy leaves only 47 bytes. A cut IEND of length 4 gives 33 + 12 + 4 = 49 and reports
    // pastTheEnd, not endChunk. Eleven trailing bytes are one short of the smallest chunk, so they
    // count as a cut header.
    const std::vector<Case> cases = {
        {"signature alone", pngSignature(), strict, {}, Stop::endOfData, 8},
        {"shorter than the signature", "\x89PNG", strict, {}, Stop::endOfData, 8},
        {"signature not examined", "NOTAPNG!" + pngHeaderChunk(2, 2), strict, {"IHDR"}, Stop::endOfData, 33},
        {"eleven trailing bytes", header + std::string(11, '\0'), strict, {"IHDR"}, Stop::cutHeader, 33},
        {"chunk past the end", header + text.substr(0, 14), strict, {"IHDR"}, Stop::pastTheEnd, 33},
        {"largest length",
         header + be32(0xFFFFFFFF) + "IDAT" + std::string(8, '\0'),
         strict,
         {"IHDR"},
         Stop::pastTheEnd,
         33},
        {"length of 2^31",
         header + be32(0x80000000) + "IDAT" + std::string(8, '\0'),
         strict,
         {"IHDR"},
         Stop::pastTheEnd,
         33},
        {"end chunk ends the walk", header + iend + text, strict, {"IHDR", "IEND"}, Stop::endChunk, 45},
        {"reading on past the end chunk", header + iend + text, pastEnd, {"IHDR", "IEND", "tEXt"}, Stop::endOfData, 60},
        {"cut last chunk allowed", header + text.substr(0, 14), cut, {"IHDR", "tEXt"}, Stop::pastTheEnd, 48},
        {"cut end chunk", header + be32(4) + "IEND" + "abcd", cut, {"IHDR", "IEND"}, Stop::pastTheEnd, 49},
        {"data whole, checksum cut off",
         header + text + be32(4) + "IDAT" + "abcd",
         cut,
         {"IHDR", "tEXt", "IDAT"},
         Stop::pastTheEnd,
         64},
        {"type bytes unchecked",
         header + pngChunk("\x80\x81zz", ""),
         strict,
         {"IHDR", "\x80\x81zz"},
         Stop::endOfData,
         45},
    };
    for (const Case& c : cases) {
        const Walk result = walk(c.bytes, c.rules);
        EXPECT_EQ(result.types, c.types) << c.name;
        EXPECT_EQ(result.stop, c.stop) << c.name;
        EXPECT_EQ(result.position, c.position) << c.name;
    }
}

TEST(PngChunkWalker, ACutLastChunkHoldsOnlyTheBytesThere)
{
    const std::string png = header + be32(0xFFFFFFF0) + "IDAT" + "abcd";
    const std::vector<std::uint8_t> bytes(png.begin(), png.end());
    PngChunkWalker walker(bytes, {.allowCutLastChunk = true});
    ASSERT_TRUE(walker.next());
    const auto data = walker.next();
    ASSERT_TRUE(data);
    // The length stays as the file declares it, while the data span is shortened to the four bytes
    // present, so a reader must take its size from the span.
    EXPECT_EQ(data->length, 0xFFFFFFF0u);
    EXPECT_EQ(std::string(data->data.begin(), data->data.end()), "abcd");
    EXPECT_TRUE(data->isCut());
    // The sum is 4294967325, just over 2^32; in 32 bits it would wrap to 29, a place before the
    // chunk itself.
    EXPECT_EQ(data->end(), std::uint64_t{33} + 12 + 0xFFFFFFF0u) << "past the data, without wrapping";
    EXPECT_FALSE(walker.crcMatches(*data));
    EXPECT_FALSE(walker.next());
    EXPECT_EQ(walker.stop(), Stop::pastTheEnd);
}

TEST(PngChunkWalker, ChecksTheCRCOfTypeAndData)
{
    // In a chunk on its own the length is at bytes 0 to 3, the type at 4 to 7 and the data from 8,
    // so byte 9 is the zero between a and b. None of the three changes touches the length, so the
    // chunk is still walked and only its CRC can tell.
    std::string damagedData = pngChunk("tEXt", "a\0b"s);
    damagedData[9] ^= 1;
    std::string damagedCRC = pngChunk("tEXt", "a\0b"s);
    damagedCRC.back() ^= 1;
    std::string damagedType = pngChunk("tEXt", "a\0b"s);
    damagedType[4] = 'T';
    const std::string idat = pngChunk("IDAT", "abcd");
    const PngWalkRules cut{.allowCutLastChunk = true};
    struct Case {
        const char* name;
        std::string chunks; // after the header; the last one given is checked
        PngWalkRules rules;
        bool matches;
        bool isCut;
    };
    const std::vector<Case> cases = {
        {"as written", pngChunk("tEXt", "a\0b"s), {}, true, false},
        {"empty data", iend, {}, true, false},
        {"a data byte changed", damagedData, {}, false, false},
        {"a CRC byte changed", damagedCRC, {}, false, false},
        {"a type byte changed", damagedType, {}, false, false},
        // Its data ends exactly at the end of the bytes: the four CRC bytes lie past them.
        {"data whole, checksum cut off", pngChunk("tEXt", "a\0b"s) + idat.substr(0, idat.size() - 4), cut, false, true},
        {"one checksum byte cut off", idat.substr(0, idat.size() - 1), cut, false, true},
        {"data cut", pngChunk("IDAT", "abcdefgh").substr(0, 14), cut, false, true},
    };
    for (const Case& c : cases) {
        const std::string png = header + c.chunks;
        // Exactly the bytes, so a read past them shows under a sanitiser.
        const std::vector<std::uint8_t> bytes(png.begin(), png.end());
        // Starting at the header's end skips the signature and IHDR, so the chunks of the case are
        // the only ones given.
        PngChunkWalker walker(bytes, c.rules, header.size());
        std::optional<PngChunk> last;
        while (const auto chunk = walker.next())
            last = chunk;
        ASSERT_TRUE(last) << c.name;
        EXPECT_EQ(last->isCut(), c.isCut) << c.name;
        EXPECT_EQ(walker.crcMatches(*last), c.matches) << c.name;
    }
}

TEST(PngChunkWalker, NeverChecksACRCOutsideItsBytes)
{
    // A chunk from another walk, or one altered by its reader, is refused, not read.
    const std::string png = header + pngChunk("IDAT", "abcd");
    const std::vector<std::uint8_t> bytes(png.begin(), png.end());
    PngChunkWalker walker(bytes, {}, header.size());
    const auto chunk = walker.next();
    ASSERT_TRUE(chunk);
    // The unaltered chunk must match first; otherwise the refusals below would prove nothing about
    // the alterations.
    ASSERT_TRUE(walker.crcMatches(*chunk));
    // Length and data agree with each other here, at five bytes, but the CRC would then end at 33
    // + 12 + 5 = 50, one past the 49 bytes.
    PngChunk longer = *chunk;
    longer.length += 1;
    longer.data = std::span(bytes).subspan(header.size() + 8, 5);
    PngChunk later = *chunk;
    later.offset += 1;
    PngChunk far = *chunk;
    // This is 2^64 - 5, so adding the 8 bytes of length and type wraps round to 3, which a bounds
    // check made after the addition would take for a valid place.
    far.offset = ~std::uint64_t{0} - 4;
    for (const PngChunk& forged : {longer, later, far})
        EXPECT_FALSE(walker.crcMatches(forged)) << forged.offset << " " << forged.length;
}

TEST(PngChunkWalker, ManyEmptyChunksAreWalkedInOnePass)
{
    // A hostile stream of 100,000 empty chunks: each is given once, in order.
    std::string png = header;
    const std::string empty = pngChunk("zzZz", "");
    for (int i = 0; i < 100'000; ++i)
        png += empty;
    const std::vector<std::uint8_t> bytes(png.begin(), png.end());
    PngChunkWalker walker(bytes);
    // The first chunk, IHDR, starts right after the 8-byte signature; it is also the one beyond
    // the 100,000 in the final count.
    std::uint64_t count = 0, expected = 8;
    while (const auto chunk = walker.next()) {
        // Each chunk must start where the one before it ended, so none is skipped or given twice.
        // A fatal check ends the test at the first mismatch instead of reporting every later one.
        ASSERT_EQ(chunk->offset, expected);
        expected = chunk->end();
        ++count;
    }
    EXPECT_EQ(count, 100'001u);
    EXPECT_EQ(walker.stop(), Stop::endOfData);
}
