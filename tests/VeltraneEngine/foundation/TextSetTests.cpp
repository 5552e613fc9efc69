#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneEngine/foundation/TextSet.h"

using namespace veltrane;

namespace {

// Membership agrees with std::set through growth from the smallest table, for the
// texts naming puts in: empty, ones that share a prefix or differ only past it,
// with a NUL inside, and many more than the table first holds.
TEST(TextSetTests, AgreesWithAnOrderedSetThroughGrowth)
{
    std::vector<std::string> texts{
        "", "a", "A", "web/IMG_0001.jpg", "web/IMG_0001.jpg ", std::string("a\0b", 3), std::string("a\0c", 3)};
    for (int i = 0; i < 3000; ++i)
        texts.push_back("folder/photo-" + std::to_string(i % 1700) + ".jpg");

    for (const std::size_t expected : {std::size_t{0}, std::size_t{5000}}) {
        TextSet set(expected);
        std::set<std::string> reference;
        for (const std::string& text : texts) {
            EXPECT_EQ(set.contains(text), reference.contains(text)) << text;
            EXPECT_EQ(set.insert(text), reference.insert(text).second) << text;
            EXPECT_TRUE(set.contains(text)) << text;
        }
        EXPECT_EQ(set.size(), reference.size());
        for (const std::string& text : reference)
            EXPECT_TRUE(set.contains(text)) << text;
        for (const std::string& absent :
             std::vector<std::string>{"b", "web/IMG_0001.jp", "folder/photo-1700.jpg", std::string("a\0", 2)})
            EXPECT_FALSE(set.contains(absent)) << absent;
    }
}

// A set holding two kinds of text answers, for each text, which kinds it was added
// as, as two separate sets would, through growth; a text added under both keeps both.
TEST(TextSetTests, MarksAgreeWithTwoSets)
{
    TextSet set;
    std::set<std::string> first;
    std::set<std::string> second;
    const auto marksIn = [&](const std::string& text) {
        return static_cast<std::uint8_t>((first.contains(text) ? TextSet::firstMark : 0) |
                                         (second.contains(text) ? TextSet::secondMark : 0));
    };
    for (int i = 0; i < 2000; ++i) {
        const std::string text = "web/photo-" + std::to_string(i % 700) + ".jpg";
        const std::uint8_t marks = i % 3 == 0 ? TextSet::firstMark : TextSet::secondMark;
        const bool isNew = !first.contains(text) && !second.contains(text);
        (marks == TextSet::firstMark ? first : second).insert(text);
        EXPECT_EQ(set.insert(text, TextSet::hashOf(text), marks), isNew) << text;
        EXPECT_EQ(set.marksOf(text, TextSet::hashOf(text)), marksIn(text)) << text;
    }
    EXPECT_EQ(set.size(), 700u);
    for (int i = 0; i < 700; ++i) {
        const std::string text = "web/photo-" + std::to_string(i) + ".jpg";
        EXPECT_EQ(set.marksOf(text, TextSet::hashOf(text)), marksIn(text)) << text;
    }
    EXPECT_EQ(set.marksOf("web/photo-700.jpg", TextSet::hashOf("web/photo-700.jpg")), 0);
    // A text added without a mark counts as present.
    EXPECT_TRUE(set.insert("plain"));
    EXPECT_TRUE(set.contains("plain"));
    EXPECT_EQ(set.marksOf("plain", TextSet::hashOf("plain")), TextSet::firstMark);
}

} // namespace
