// The JPEG segment walk under each of its rules: what it gives, where and why
// it stops, and that it never reads past the bytes it was given.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/imageio/JpegSegmentWalker.h"
#include "tests/support/ContainerBytes.h"

using namespace veltrane::platform;
using namespace veltrane::testing;
using namespace std::string_literals;

namespace {

using Stop = JpegSegmentWalker::Stop;

// What a finished walk left behind: the markers in the order given, why it stopped and at which
// offset.
struct Walk {
    std::vector<std::uint8_t> markers;
    Stop stop;
    std::size_t position;
};

// Runs a walk to its end and copies out plain values, so nothing in the result refers to the local
// buffer once it is gone.
Walk walk(const std::string& bytes, JpegWalkRules rules = {})
{
    // A copy of exactly the bytes, so a read past them shows under a sanitiser.
    const std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
    JpegSegmentWalker walker(exact, rules);
    Walk result{{}, Stop::walking, 0};
    while (const auto segment = walker.next())
        result.markers.push_back(segment->marker);
    // Read after the loop, since the reason and position describe the end of the walk once next()
    // has come back empty.
    result.stop = walker.stop();
    result.position = walker.position();
    return result;
}

const std::string soi = "\xFF\xD8";
const std::string eoi = "\xFF\xD9";
const std::string com = jpegSegment(0xFE, "note"); // eight bytes
const std::string app1 = jpegSegment(0xE1, "Exif\0\0"s);

} // namespace

TEST(JpegSegmentWalker, GivesEachSegmentWithItsOffsetLengthAndBody)
{
    // Offsets: the start marker takes 0 to 1, the APP1 segment 2 to 11, the comment 12 to 19, and
    // the scan's marker begins at 20.
    const std::string jpeg = soi + app1 + com + jpegSegment(0xDA, "sos") + "entropy" + eoi;
    const std::vector<std::uint8_t> bytes(jpeg.begin(), jpeg.end());
    JpegSegmentWalker walker(bytes);
    const auto first = walker.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->marker, 0xE1);
    EXPECT_EQ(first->offset, 2u);
    // The length counts its own two bytes and the six of the body but not the marker, so the end
    // is 2 + 2 + 8 = 12.
    EXPECT_EQ(first->length, 8u);
    EXPECT_EQ(std::string(first->body.begin(), first->body.end()), "Exif\0\0"s);
    EXPECT_EQ(first->end(), 12u);
    const auto second = walker.next();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->offset, 12u);
    // The scan is not handed out under the default rules; the position stays on its marker at 20,
    // where a caller can find it.
    EXPECT_FALSE(walker.next());
    EXPECT_EQ(walker.stop(), Stop::startOfScan);
    EXPECT_EQ(walker.position(), 20u);
    EXPECT_FALSE(walker.next()) << "a stopped walk stays stopped";
}

TEST(JpegSegmentWalker, StopsWhereTheStructureStopsFitting)
{
    struct Case {
        const char* name;
        std::string bytes;
        JpegWalkRules rules;
        std::vector<std::uint8_t> markers;
        Stop stop;
        // For a segment that does not fit, the offset of its marker rather than of the bad byte
        // inside it.
        std::size_t position;
    };
    // Each set of rules changes one field and leaves the others at their defaults, so a case shows
    // the effect of a single rule.
    const JpegWalkRules strict{};
    // Without this rule, two extra 0xFF before the comment read as marker 0xFF, and the comment's
    // own 0xFF 0xFE as a length of 65534, past the end. With it, the last 0xFF of a run starts the
    // marker.
    const JpegWalkRules fill{.skipFillBytes = true};
    // The position follows the declared length even when the bytes run out: the cut segment at 10
    // gives 10 + 2 + 16 = 28, although the data ends at 16.
    const JpegWalkRules cut{.allowCutLastSegment = true};
    // The scan's segment ends at 9 and eight bytes of coded data follow, so the comment is found
    // at 17 and the end of image at 25. Fill bytes after coded data are passed over even though
    // skipFillBytes is not set here.
    const JpegWalkRules throughScans{.stopAtScan = false};
    // The end marker is then read like any other segment, length included: 2 + 2 + 4 = 8, where
    // the comment starts.
    const JpegWalkRules throughEnd{.stopAtEndOfImage = false};
    // A wrong length can swallow what follows. The 0xE2 segment at 2 claims 7 and so ends at 11,
    // inside the first comment, which is therefore not reported; its remaining text is skipped as
    // stray and the second comment is found at 15.
    const JpegWalkRules stray{.skipStrayBytes = true};
    // Literals holding zero bytes carry the s suffix, or they would be cut at the first zero. Some
    // are split in two because a hex escape takes in any hex digit after it, such as the c after
    // \x00.
    const std::vector<Case> cases = {
        {"nothing after the start", soi, strict, {}, Stop::endOfData, 2},
        {"one byte after the start", soi + "\xFF", strict, {}, Stop::endOfData, 2},
        {"byte other than 0xFF", soi + "\x00"s + com, strict, {}, Stop::notAMarker, 2},
        {"end of image", soi + com + eoi + com, strict, {0xFE}, Stop::endOfImage, 10},
        {"end of image read as a segment",
         soi + eoi + "\x00\x04zz"s + com,
         throughEnd,
         {0xD9, 0xFE},
         Stop::endOfData,
         16},
        {"start of scan", soi + com + jpegSegment(0xDA, "sos") + com, strict, {0xFE}, Stop::startOfScan, 10},
        {"three bytes left", soi + com + "\xFF\xE1\x00"s, strict, {0xFE}, Stop::shortHeader, 10},
        {"length below two", soi + "\xFF\xE1\x00\x01"s + com, strict, {}, Stop::lengthBelowTwo, 2},
        {"length zero", soi + "\xFF\xE1\x00\x00"s + com, strict, {}, Stop::lengthBelowTwo, 2},
        {"length past the end", soi + com + "\xFF\xE1\x00\x10zz"s, strict, {0xFE}, Stop::pastTheEnd, 10},
        {"largest length past the end", soi + "\xFF\xE1\xFF\xFFzz", strict, {}, Stop::pastTheEnd, 2},
        {"cut last segment allowed", soi + com + "\xFF\xE1\x00\x10zz"s, cut, {0xFE, 0xE1}, Stop::endOfData, 28},
        {"fill bytes read as a marker", soi + "\xFF\xFF" + com, strict, {}, Stop::pastTheEnd, 2},
        {"fill bytes skipped", soi + "\xFF\xFF\xFF" + com, fill, {0xFE}, Stop::endOfData, 13},
        {"fill bytes before the end of image", soi + "\xFF\xFF" + eoi, fill, {}, Stop::endOfImage, 4},
        {"fill bytes to the end", soi + "\xFF\xFF\xFF", fill, {}, Stop::endOfData, 4},
        // As libjpeg looks for the next marker: up to 0xFF, over fill, and
        // 0xFF 0x00 is no marker.
        {"stray bytes skipped", soi + "\x00"s + com + "zz" + com + eoi, stray, {0xFE, 0xFE}, Stop::endOfImage, 21},
        {"a stuffed zero is no marker", soi + "a\xFF\x00\xFF\xFF"s + com, stray, {0xFE}, Stop::endOfData, 15},
        {"a length into the next segment",
         soi + "\xFF\xE2\x00\x07z"s + com + com,
         stray,
         {0xE2, 0xFE},
         Stop::endOfData,
         23},
        {"stray bytes to the end", soi + com + "abc", stray, {0xFE}, Stop::endOfData, 13},
        // An application segment or comment with a bogus length is read as
        // empty, the walk going on after its length; a table's is not.
        {"an application segment of length zero",
         soi + "\xFF\xE2\x00\x00zz"s + com,
         stray,
         {0xE2, 0xFE},
         Stop::endOfData,
         16},
        {"a table of length below two", soi + "\xFF\xDB\x00\x01"s + com, stray, {}, Stop::lengthBelowTwo, 2},
        {"markers without a length", soi + "\xFF\xD3\xFF\x01"s + com, stray, {0xFE}, Stop::endOfData, 14},
        {"segments after the scan",
         soi + jpegSegment(0xDA, "sos") +
             "ab\xFF\x00"
             "c\xFF\xD3"
             "d"s +
             com + eoi,
         throughScans,
         {0xDA, 0xFE},
         Stop::endOfImage,
         25},
        {"fill bytes after entropy-coded data",
         soi + jpegSegment(0xDA, "sos") + "ab\xFF\xFF\xFF\xFE\x00\x02"s,
         throughScans,
         {0xDA, 0xFE},
         Stop::endOfData,
         17},
        {"entropy-coded data to the end",
         soi + jpegSegment(0xDA, "sos") + "ab\xFF",
         throughScans,
         {0xDA},
         Stop::endOfData,
         12},
    };
    for (const Case& c : cases) {
        const Walk result = walk(c.bytes, c.rules);
        EXPECT_EQ(result.markers, c.markers) << c.name;
        EXPECT_EQ(result.stop, c.stop) << c.name;
        EXPECT_EQ(result.position, c.position) << c.name;
    }
}

TEST(JpegSegmentWalker, ACutLastSegmentHoldsOnlyTheBytesThere)
{
    // Nine bytes in all: the start marker, a marker with a declared length of 16, and three of the
    // fourteen body bytes promised.
    const std::string jpeg = soi + "\xFF\xE1\x00\x10"s + "abc";
    const std::vector<std::uint8_t> bytes(jpeg.begin(), jpeg.end());
    JpegSegmentWalker walker(bytes, {.allowCutLastSegment = true});
    const auto segment = walker.next();
    ASSERT_TRUE(segment);
    EXPECT_EQ(segment->length, 16u);
    EXPECT_EQ(std::string(segment->body.begin(), segment->body.end()), "abc");
    // The end comes from the declared length, 2 + 2 + 16 = 20, so under this rule it must be
    // checked against the data's size before it is used as an index.
    EXPECT_GT(segment->end(), bytes.size());
    EXPECT_FALSE(walker.next());
    EXPECT_EQ(walker.stop(), Stop::endOfData);
}

TEST(JpegSegmentWalker, ManySmallSegmentsAreWalkedInOnePass)
{
    // A hostile stream of 250,000 empty segments: each is given once, in order.
    std::string jpeg = soi;
    // A length of 2 covers just the length field, so each segment has an empty body and takes four
    // bytes. This is the smallest length the walk accepts, and it must still move forward.
    for (int i = 0; i < 250'000; ++i)
        jpeg += "\xFF\xFE\x00\x02"s;
    const std::vector<std::uint8_t> bytes(jpeg.begin(), jpeg.end());
    JpegSegmentWalker walker(bytes);
    std::size_t count = 0, expected = 2;
    while (const auto segment = walker.next()) {
        // An assertion rather than an expectation, so a walk that goes astray ends the test at
        // once instead of reporting up to 250,000 failures.
        ASSERT_EQ(segment->offset, expected);
        expected += 4;
        ++count;
    }
    EXPECT_EQ(count, 250'000u);
    EXPECT_EQ(walker.stop(), Stop::endOfData);
}

// The offset returned is that of the 0xFF directly before the marker's code, or the size of the
// data when no marker follows.
TEST(JpegSegmentWalker, EntropyCodedDataEndsAtTheFirstRealMarker)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::size_t offset;
    };
    // In the second case the stuffed zero at 1 and the restart markers at 4 and 6 are passed over,
    // and 0xFF 0xD9 at 9 ends the data. With fill bytes the last 0xFF counts, so the third gives
    // 3, not 1. Trailing 0xFF bytes with no code after them belong to the data.
    const std::vector<Case> cases = {
        {"no 0xFF", "abcdef", 6},
        {"stuffed zero and restart markers",
         "a\xFF\x00"
         "b\xFF\xD0\xFF\xD7"
         "c\xFF\xD9"s,
         9},
        {"fill bytes before the marker", "a\xFF\xFF\xFF\xC4", 3},
        {"0xFF as the last byte", "ab\xFF", 3},
        {"fill bytes as the last bytes", "ab\xFF\xFF", 4},
    };
    for (const Case& c : cases)
        EXPECT_EQ(JpegSegmentWalker::skipEntropyCodedData(asSpan(c.bytes), 0), c.offset) << c.name;
}
