// The multi-picture index of a JPEG: read in both byte orders, its pictures
// located, and every layout that cannot be followed reported as damaged.

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
