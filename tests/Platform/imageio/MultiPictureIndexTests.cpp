// The multi-picture index of a JPEG: read in both byte orders, its pictures
// located, and every layout that cannot be followed reported as damaged.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/imageio/JpegSegmentWalker.h"
#include "Platform/imageio/MultiPictureIndex.h"
#include "tests/support/ContainerBytes.h"
#include "tests/support/ImageFixtures.h"

using namespace veltrane::platform;
using namespace veltrane::testing;
using namespace std::string_literals;

namespace {

using State = ListedPictures::State;

// Stand-ins for pictures: a start of image, a scan and an end of image.
const std::string first = "\xFF\xD8\xFF\xDA\x00\x02scan of the first\xFF\xD9"s;
const std::string second = "\xFF\xD8\xFF\xDA\x00\x02the second\xFF\xD9"s;

// The index's TIFF header lies ten bytes into the fixture; its second entry's
// size and offset 46 and 50 bytes after that.
constexpr std::size_t header = 10;
constexpr std::size_t secondSize = header + 46;
constexpr std::size_t secondOffset = header + 50;

std::string patched32(std::string bytes, std::size_t at, std::uint32_t value, bool littleEndian)
{
    std::string field;
    for (int i = 0; i < 4; ++i)
        field += static_cast<char>(value >> (8 * (littleEndian ? i : 3 - i)));
    return bytes.replace(at, 4, field);
}

ListedPictures locate(const std::string& bytes)
{
    // Exactly the bytes, so a read past them shows under a sanitiser.
    const std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
    return ListedPictures::locate(exact);
}

} // namespace

TEST(MultiPictureIndex, LocatesTheSecondPictureInEitherByteOrder)
{
    for (const bool littleEndian : {false, true}) {
        SCOPED_TRACE(littleEndian ? "little-endian" : "big-endian");
        const std::string file = multiPictureJPEG(first, second, littleEndian);
        const ListedPictures listed = locate(file);
        ASSERT_EQ(listed.state, State::sound);
        EXPECT_EQ(listed.segmentOffset, 2u);
        EXPECT_EQ(listed.header, header);
        EXPECT_EQ(listed.index.bigEndian, !littleEndian);
        ASSERT_EQ(listed.index.entries.size(), 2u);
        EXPECT_EQ(listed.index.entries[0].offset, 0u);
        EXPECT_EQ(listed.index.entries[0].size, file.size() - second.size());
        EXPECT_EQ(listed.index.entries[0].attribute, 0x20030000u);
        EXPECT_EQ(listed.index.entries[1].sizeField + 6, secondSize);
        EXPECT_EQ(listed.index.entries[1].offsetField + 6, secondOffset);
        ASSERT_EQ(listed.pictures.size(), 1u);
        const ListedPictures::Picture& picture = listed.pictures[0];
        EXPECT_EQ(picture.entry, 1u);
        EXPECT_EQ(file.substr(picture.start, picture.end - picture.start), second);
        EXPECT_FALSE(picture.cut);
    }
    EXPECT_EQ(locate(first).state, State::none);
    // The stated size past the end: located, and cut.
    const ListedPictures cut = locate(multiPictureJPEG(first, second).substr(0, first.size() + 66 + 4));
    ASSERT_EQ(cut.state, State::sound);
    ASSERT_EQ(cut.pictures.size(), 1u);
    EXPECT_TRUE(cut.pictures[0].cut);
}

TEST(MultiPictureIndex, LayoutsThatCannotBeFollowedAreDamaged)
{
    for (const bool littleEndian : {false, true}) {
        const std::string file = multiPictureJPEG(first, second, littleEndian);
        const auto at = [&](std::size_t field, std::uint32_t value) {
            return patched32(file, field, value, littleEndian);
        };
        const std::uint32_t secondAt = static_cast<std::uint32_t>(file.size() - second.size() - header);
        const std::string indexSegment = file.substr(2, 66);
        struct Case {
            const char* name;
            std::string bytes;
        };
        const Case cases[] = {
            {"two indexes", file.substr(0, 2) + indexSegment + file.substr(2)},
            {"an unknown byte order", file.substr(0, header) + "XX" + file.substr(header + 2)},
            {"a directory past the segment", at(header + 4, 4000)},
            {"an entry list that is no multiple of 16", at(header + 14, 31)},
            {"an entry list past the segment", at(header + 18, 4000)},
            {"the second picture past the end", at(secondOffset, secondAt + 4000)},
            {"the second picture not at a start of image", at(secondOffset, secondAt + 2)},
            {"the second picture inside the index", at(secondOffset, 8)},
            {"an entry of no offset with a size", at(secondOffset, 0)},
            {"a first entry with an offset", at(header + 34, 4)},
            {"a size below a start of image", at(secondSize, 1)},
            {"the index cut short", file.substr(0, 40)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (littleEndian ? ", little-endian" : ", big-endian"));
            const ListedPictures listed = locate(c.bytes);
            if (c.bytes.size() == 40) {
                // A cut segment does not walk, so no index is found before the scan.
                EXPECT_EQ(listed.state, State::none);
                continue;
            }
            EXPECT_EQ(listed.state, State::damaged);
            EXPECT_TRUE(listed.pictures.empty());
        }
    }
    // An entry of neither size nor offset lists a picture that is not in the file.
    const ListedPictures absent =
        locate(patched32(patched32(multiPictureJPEG(first, second), secondOffset, 0, false), secondSize, 0, false));
    EXPECT_EQ(absent.state, State::sound);
    EXPECT_TRUE(absent.pictures.empty());
}

TEST(MultiPictureIndex, ReadsOnlyAnIndex)
{
    EXPECT_FALSE(MultiPictureIndex::read(toBytes("MPF")));
    EXPECT_FALSE(MultiPictureIndex::read(toBytes("ICC_PROFILE\0"s)));
    // No entry list: an index of the other pictures' own attributes, listing none.
    const auto attributes = MultiPictureIndex::read(toBytes("MPF\0MM\0*\0\0\0\x08\0\0"s));
    ASSERT_TRUE(attributes);
    EXPECT_TRUE(attributes->entries.empty());
}

// Crafted indexes: one picture named many times, pictures cut short or lying
// inside one another, more pictures than are read. Each is judged by the same
// rules whether a picture is cut or not, at most mostPictures pictures are
// located, each once, and locating them walks the first picture's segments once,
// however many entries the index holds.
TEST(MultiPictureIndex, CraftedIndexesLocateABoundedCountOfPictures)
{
    const std::uint32_t length = static_cast<std::uint32_t>(second.size());
    const auto repeated = [](const std::string& bytes, std::size_t times) {
        std::string out;
        for (std::size_t i = 0; i < times; ++i)
            out += bytes;
        return out;
    };
    const auto apart = [&](std::size_t count) {
        std::vector<PictureListing> listings;
        for (std::size_t i = 0; i < count; ++i)
            listings.push_back({i * length, length});
        return listings;
    };
    // Each picture's start of image inside a comment of the one before, so that
    // the pictures nest: none of them is one a reader can copy alone.
    std::string nested;
    std::vector<PictureListing> nestedListings;
    for (std::size_t i = 0; i < 4000; ++i) {
        nestedListings.push_back({nested.size(), 0});
        nested += "\xFF\xD8\xFF\xFE\x00\x04"s;
    }
    nested += second.substr(2);
    for (PictureListing& listing : nestedListings)
        listing.size = static_cast<std::uint32_t>(nested.size() - listing.at);
    const std::size_t most = ListedPictures::mostPictures;

    struct Case {
        const char* name;
        std::vector<PictureListing> listings;
        std::string tail;
        State state;
        std::size_t located;
    };
    const Case cases[] = {
        {"one picture named twice", {{0, length}, {0, length}}, second, State::damaged, 0},
        {"one picture named 4,001 times, each claiming 4 GiB",
         std::vector<PictureListing>(4001, {0, 0xFFFFFFFF}),
         second,
         State::damaged,
         0},
        {"a picture cut short with another inside its stated size",
         {{0, 0xFFFFFFFF}, {length, length}},
         second + second,
         State::damaged,
         0},
        {"two pictures cut short from one start", {{0, 0xFFFFFFFF}, {0, 0xFFFFFFF0}}, second, State::damaged, 0},
        {"two pictures overlapping", {{0, length + 2}, {length, length}}, second + second, State::damaged, 0},
        {"4,000 pictures nested in each other's comments", nestedListings, nested, State::damaged, 0},
        {"as many pictures as are read, apart", apart(most), repeated(second, most), State::sound, most},
        {"one more than are read", apart(most + 1), repeated(second, most + 1), State::damaged, 0},
        {"pictures apart with padding, the last cut short",
         {{0, length}, {length + 100, 0xFFFFFFFF}},
         second + std::string(100, '\0') + second,
         State::sound,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = indexedJPEG(first, c.listings, c.tail);
        const std::uint64_t walkedBefore = JpegSegmentWalker::segmentsGivenOnThisThread();
        const ListedPictures listed = locate(file);
        // The index's segment, then the scan ends the walk.
        EXPECT_LE(JpegSegmentWalker::segmentsGivenOnThisThread() - walkedBefore, 2u);
        EXPECT_EQ(listed.state, c.state);
        ASSERT_EQ(listed.pictures.size(), c.located);
        for (std::size_t i = 1; i < listed.pictures.size(); ++i)
            EXPECT_LE(listed.pictures[i - 1].end, listed.pictures[i].start);
        if (c.located == 2) {
            EXPECT_TRUE(listed.pictures.back().cut);
        }
    }
}
