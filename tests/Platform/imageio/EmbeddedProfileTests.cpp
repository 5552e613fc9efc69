// The one reading of an embedded profile, on plain bytes: a JPEG's ICC
// segments put together by libjpeg's rule, a PNG iCCP inflated to the length
// its profile declares; and the window a large file is read through.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "Platform/colour/ColourSpace.h"
#include "Platform/imageio/EmbeddedProfile.h"
#include "Platform/imageio/SourceExtract.h"
#include "Platform/system/RegularFile.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane::platform;
using namespace veltrane::testing;
using State = EmbeddedProfile::State;
using namespace std::string_literals;

namespace {

// Copies the profile into a string, since the tests cut, join and patch it with string operations;
// both profile tests also compare what the reader returns with these bytes.
std::string displayP3Bytes()
{
    const auto bytes = ColourSpace::displayP3()->iccData();
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// An APP2 segment: the 12-byte signature, one byte for the part's number counted from 1, one for
// the number of parts, then the part. The explicit length 12 keeps the signature's closing NUL,
// which a plain C string conversion would drop.
std::string iccSegment(int sequence, int count, const std::string& part)
{
    return jpegSegment(0xE2, std::string("ICC_PROFILE\0", 12) + static_cast<char>(sequence) + static_cast<char>(count) +
                                 part);
}

// Start of image, the segments, then a start-of-scan marker with no scan behind it, so a reader
// has to settle the profile from the header alone.
std::string jpegWith(const std::string& segments) { return "\xFF\xD8"s + segments + "\xFF\xDA"s; }

std::string compressed(const std::string& text)
{
    // On entry size is the room in the buffer, here zlib's worst case; compress2 replaces it with
    // the length written, which the resize below cuts to.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
              static_cast<uLong>(text.size()), 9);
    out.resize(size);
    return out;
}

// Overwrites the size field that opens an ICC profile, four bytes with the highest first: 4000
// becomes 00 00 0F A0. The data keeps its real length, so the field and the content can disagree.
std::string withLength(std::string icc, std::uint32_t length)
{
    for (int at = 0; at < 4; ++at)
        icc[static_cast<std::size_t>(at)] = static_cast<char>(length >> (24 - 8 * at));
    return icc;
}

} // namespace

TEST(EmbeddedProfile, AJPEGRunIsPutTogetherOnlyWhenEveryCountAgreesAndEachPartIsThereOnce)
{
    const std::string icc = displayP3Bytes();
    // Bytes 0 to 99, 100 to 299, and the rest from 300. The parts differ in length and content, so
    // joining them in any order but a, b, c cannot give back icc.
    const std::string a = icc.substr(0, 100), b = icc.substr(100, 200), c = icc.substr(300);
    struct Case {
        const char* name;
        std::string segments;
        State state;
    };
    // The damaged rows hold a whole profile or usable parts except the last, so finding good bytes
    // is not enough: "2 of 2 after 1 of 1" is refused although its first segment is complete by
    // itself.
    const Case cases[] = {
        {"no segment", jpegSegment(0xE1, "Exif\0\0"s), State::absent},
        {"one segment", iccSegment(1, 1, icc), State::present},
        {"three, out of order", iccSegment(2, 3, b) + iccSegment(3, 3, c) + iccSegment(1, 3, a), State::present},
        {"a part twice", iccSegment(1, 1, icc) + iccSegment(1, 1, icc), State::damaged},
        {"2 of 2 after 1 of 1", iccSegment(1, 1, icc) + iccSegment(2, 2, c), State::damaged},
        {"counts disagree", iccSegment(1, 2, a + b) + iccSegment(2, 3, c), State::damaged},
        {"a part missing", iccSegment(1, 3, a) + iccSegment(3, 3, c), State::damaged},
        {"sequence 0", iccSegment(0, 1, icc), State::damaged},
        {"count 0", iccSegment(1, 0, icc), State::damaged},
        {"no bytes at all", iccSegment(1, 2, "") + iccSegment(2, 2, ""), State::damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string jpeg = jpegWith(c.segments);
        const std::vector<std::uint8_t> exact(jpeg.begin(), jpeg.end());
        const EmbeddedProfile profile = EmbeddedProfile::ofJPEG(exact);
        EXPECT_EQ(profile.state, c.state);
        if (c.state == State::present) {
            EXPECT_EQ(std::string(profile.bytes.begin(), profile.bytes.end()), icc);
        } else {
            // A refused run must hand out no partial bytes, and an absent profile has none.
            EXPECT_TRUE(profile.bytes.empty());
        }
    }

    // Larger together than any usable profile: measured, never put together.
    const std::string part(60000, 'p');
    std::string many;
    // 80 parts of 60,000 bytes make 4,800,000, numbered 1 to 80 with one agreed count, so the
    // numbering gives no ground for refusal. A part stays below the 65,535 bytes a JPEG segment
    // length can express.
    for (int index = 1; index <= 80; ++index)
        many += iccSegment(index, 80, part);
    const std::string jpeg = jpegWith(many);
    EXPECT_EQ(EmbeddedProfile::ofJPEG(toBytes(jpeg)).state, State::damaged);
}

TEST(EmbeddedProfile, AnICCPIsInflatedToTheLengthItsProfileDeclaresAndNoFurther)
{
    const std::string icc = displayP3Bytes();
    const std::string stream = compressed(icc);
    // The profile, then more zeros than any profile holds, in one stream.
    std::string trailing;
    {
        z_stream z{};
        deflateInit(&z, 9);
        std::string input = icc + std::string(std::size_t{8} << 20, '\0');
        // With room for deflateBound's worst case, a single deflate call with Z_FINISH can
        // complete the stream, which the Z_STREAM_END check relies on.
        trailing.resize(deflateBound(&z, static_cast<uLong>(input.size())));
        z.next_in = reinterpret_cast<Bytef*>(input.data());
        z.avail_in = static_cast<uInt>(input.size());
        z.next_out = reinterpret_cast<Bytef*>(trailing.data());
        z.avail_out = static_cast<uInt>(trailing.size());
        ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        trailing.resize(z.total_out);
        deflateEnd(&z);
    }
    struct Case {
        const char* name;
        std::string chunk;
        State state;
    };
    // A chunk is a name, a NUL, a compression method byte that must be 0, then the zlib stream.
    // "followed by zeros" must still yield exactly icc, so output stops at the declared length;
    // 100 is refused because an ICC header alone takes 128 bytes.
    const Case cases[] = {
        {"whole", "P3\0\0"s + stream, State::present},
        {"followed by zeros", "P3\0\0"s + trailing, State::present},
        {"cut short", "P3\0\0"s + stream.substr(0, stream.size() / 2), State::damaged},
        {"cut in its header", "P3\0\0"s + stream.substr(0, 6), State::damaged},
        {"declares 200 MB", "P3\0\0"s + compressed(withLength(icc, 200u << 20)), State::damaged},
        {"declares more than it holds", "P3\0\0"s + compressed(withLength(icc, 4000)), State::damaged},
        {"declares less than a header", "P3\0\0"s + compressed(withLength(icc, 100)), State::damaged},
        {"not zlib", "P3\0\0"s + icc, State::damaged},
        {"method 1", "P3\0\1"s + stream, State::damaged},
        {"no name", "\0\0"s + stream, State::damaged},
        {"no end to its name", std::string(100, 'n'), State::damaged},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::uint8_t> exact(c.chunk.begin(), c.chunk.end());
        const EmbeddedProfile profile = EmbeddedProfile::ofICCPChunk(exact);
        EXPECT_EQ(profile.state, c.state);
        if (c.state == State::present) {
            EXPECT_EQ(std::string(profile.bytes.begin(), profile.bytes.end()), icc);
        }
    }
    // The first iCCP before the image data is the file's.
    const std::string png =
        minimalPNG(2, 2, pngChunk("iCCP", "P3\0\0"s + stream.substr(0, 9)) + pngChunk("iCCP", "P3\0\0"s + stream));
    // The first chunk's stream is cut to 9 bytes and the second is whole: the result is damaged
    // because the reader must not fall back to a later chunk.
    EXPECT_EQ(EmbeddedProfile::ofPNG(toBytes(png)).state, State::damaged);
    EXPECT_EQ(EmbeddedProfile::ofPNG(toBytes(minimalPNG(2, 2))).state, State::absent);
}

namespace {

// Read calls this process has made (Linux).
std::int64_t readCalls()
{
    // The file holds lines such as "syscr: 123", so the key is read with its colon. If it cannot
    // be opened or has no such line, the result is -1, and the caller skips its test.
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = 0;
    while (io >> key >> value)
        if (key == "syscr:")
            return value;
    return -1;
}

} // namespace

// A scan forward through a large file is served from the window it holds,
// refilled only past its end: each block is read about once, however many
// bytes the scan stops at.
TEST(FileParts, AScanForwardReadsEachBlockOnce)
{
    if (readCalls() < 0)
        GTEST_SKIP() << "no read counts for this process";
    TemporaryDirectory folder;
    const auto path = folder / "stuffed.bin";
    constexpr std::size_t size = std::size_t{4} << 20;
    {
        std::string bytes(size, '\0');
        // 0xFF stands at the multiples of 7 and zeros fill the rest. The last one is at 4,194,302,
        // which is size - 2, so a zero follows even that mark.
        for (std::size_t at = 0; at < size; at += 7)
            bytes[at] = '\xFF';
        // The temporary stream is closed at the end of this statement, so the data is on file
        // before RegularFile opens it.
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    RegularFile file(path);
    FileParts parts(file);
    // Taken after the file is opened, so that opening it does not count. The counter covers the
    // whole process.
    const std::int64_t before = readCalls();
    std::uint64_t marks = 0;
    std::uint64_t at = 0;
    while (const auto mark = parts.find(at, 0xFF)) {
        ++marks;
        ASSERT_EQ(parts.byteAt(*mark + 1), std::optional<std::uint8_t>(0));
        // Steps over the mark and the zero after it: from 0 the search resumes at 2 and finds 7.
        // After the last mark it resumes at size, where nothing is left and the loop ends.
        at = *mark + 2;
    }
    // The last three bytes include the mark at size - 2; the last byte alone is zero.
    EXPECT_TRUE(parts.anyNonZeroFrom(size - 3));
    EXPECT_FALSE(parts.anyNonZeroFrom(size - 1));
    const std::int64_t calls = readCalls() - before;
    EXPECT_EQ(marks, (size + 6) / 7);
    // Allows two reads per window and four more. One read per mark would come to about 600,000.
    EXPECT_LE(calls, static_cast<std::int64_t>(2 * size / FileParts::windowSize + 4));
}

// The condensed stream is the file's bytes in the order they were kept: parts
// read through the window and parts read straight in, cut at the file's end,
// amended in place, and kept more than once, so that it outgrows the file.
TEST(FileParts, TheCondensedStreamHoldsWhatWasKeptInOrder)
{
    TemporaryDirectory folder;
    const auto path = folder / "stream.bin";
    constexpr std::size_t size = (std::size_t{3} << 20) + 12345;
    std::string bytes(size, '\0');
    for (std::size_t at = 0; at < size; ++at)
        bytes[at] = static_cast<char>((at * 131 + at / 4093) & 0xFF);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));

    struct Kept {
        std::uint64_t offset;
        std::uint64_t count;
    };
    const struct Case {
        const char* name;
        std::vector<Kept> parts;
    } cases[] = {
        {"small parts", {{0, 100}, {5000, 2}, {size - 10, 10}}},
        {"straight in", {{1, size - 1}}},
        {"past the end", {{size - (std::size_t{200} << 10), std::size_t{1} << 30}, {size, 10}}},
        {"outgrows the file", {{0, size}, {7, size}, {0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RegularFile file(path);
        // Kept bytes accumulate in a FileParts, so each case starts with a new one.
        FileParts parts(file);
        std::string expected;
        for (const Kept& k : c.parts) {
            parts.keepFrom(k.offset, k.count);
            // substr cuts a count that runs past the end, just as keepFrom is expected to.
            if (k.offset < size)
                expected += bytes.substr(k.offset, k.count);
        }
        const auto kept = parts.kept();
        // Must stop the test on a mismatch: the comparison below is given no end for expected and
        // would run beyond a shorter one.
        ASSERT_EQ(kept.size(), expected.size());
        EXPECT_TRUE(std::equal(kept.begin(), kept.end(), expected.begin(),
                               [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
        parts.amendKept(expected.size() - 2, std::vector<std::uint8_t>{1, 2});
        // Two bytes at the last position overrun by one, and the whole amendment is dropped,
        // including the 3 that would have fitted; the stream therefore still ends in 1, 2.
        parts.amendKept(expected.size() - 1, std::vector<std::uint8_t>{3, 4}); // past the end: left as it is
        expected.replace(expected.size() - 2, 2, std::string{'\1', '\2'});
        const auto extract = parts.finish();
        // The size reported is the source file's, whatever the length of the kept stream.
        EXPECT_EQ(extract->fileSize(), size);
        EXPECT_EQ(std::string(extract->bytes().begin(), extract->bytes().end()), expected);
    }
}
