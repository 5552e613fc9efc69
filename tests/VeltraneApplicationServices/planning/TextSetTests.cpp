#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneApplicationServices/planning/TextSet.h"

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

} // namespace
