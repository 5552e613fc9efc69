#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneEngine/foundation/DetailMap.h"

using namespace veltrane;

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

Pairs pairsOf(const DetailMap& map)
{
    Pairs pairs;
    for (const auto& [key, value] : map)
        pairs.emplace_back(key, value);
    return pairs;
}

Pairs pairsOf(const std::map<std::string, std::string>& map) { return Pairs(map.begin(), map.end()); }

// Built from a list or entry by entry, a map holds what std::map holds for the same
// steps: keys in byte order, the first value of a key given twice, empty keys and
// values, bytes beyond ASCII and NUL kept.
TEST(DetailMapTests, AgreesWithStdMap)
{
    using Entries = std::vector<std::pair<std::string, std::string>>;
    const std::vector<Entries> cases = {
        {},
        {{"collision", "plannedOutput"}},
        {{"requiredScale", "1.5000"}, {"region", "640\u00d7480"}},
        {{"b", "1"}, {"a", "2"}, {"b", "3"}, {"", ""}, {"a", "4"}},
        {{"\u00e9", "x"}, {"z", "y"}, {"Z", ""}, {std::string("n\0ul", 4), std::string("v\0", 2)}},
        {{"sourceBits", "16"}, {"format", "jpeg"}, {"issue", "bitDepth"}, {"encoderBitDepths", "8"}},
    };
    for (const Entries& entries : cases) {
        std::map<std::string, std::string> expected;
        DetailMap added;
        for (const auto& [key, value] : entries) {
            EXPECT_EQ(added.emplace(key, value), expected.emplace(key, value).second);
        }
        EXPECT_EQ(pairsOf(added), pairsOf(expected));
        EXPECT_EQ(added.size(), expected.size());
        EXPECT_EQ(added.empty(), expected.empty());
        for (const auto& [key, value] : expected) {
            EXPECT_EQ(added.at(key), value);
            EXPECT_TRUE(added.contains(key));
        }
        EXPECT_FALSE(added.contains("absent"));
        EXPECT_EQ(added.find("absent"), added.end());
        EXPECT_THROW((void)added.at("absent"), std::out_of_range);
    }

    // A list gives the same map as the same entries added one by one.
    const DetailMap listed{{"b", "1"}, {"a", "2"}, {"b", "3"}};
    DetailMap added;
    added.emplace("b", "1");
    added.emplace("a", "2");
    added.emplace("b", "3");
    EXPECT_EQ(listed, added);
    EXPECT_EQ(pairsOf(listed), (Pairs{{"a", "2"}, {"b", "1"}}));
    EXPECT_NE(listed, (DetailMap{{"a", "2"}, {"b", "3"}}));
    EXPECT_NE(listed, (DetailMap{{"a", "2"}}));
    EXPECT_EQ(DetailMap(), DetailMap{});

    std::ostringstream printed;
    printed << listed;
    EXPECT_EQ(printed.str(), "{a: 2, b: 1}");
}

// Copies keep their entries whatever happens to the map they came from or to the
// texts it was made from; adding to a copy leaves the others as they were.
TEST(DetailMapTests, CopiesOutliveTheirOriginAndStayApart)
{
    std::string value = "2000\u00d71333";
    DetailMap copy;
    {
        const DetailMap original{{"planned", value}, {"minWidth", "1080"}};
        value.assign(value.size(), 'x');
        copy = original;
    }
    EXPECT_EQ(copy, (DetailMap{{"minWidth", "1080"}, {"planned", "2000\u00d71333"}}));

    DetailMap grown = copy;
    EXPECT_TRUE(grown.emplace("minHeight", "1350"));
    EXPECT_FALSE(grown.emplace("planned", "other"));
    EXPECT_EQ(copy.size(), 2u);
    EXPECT_EQ(pairsOf(grown), (Pairs{{"minHeight", "1350"}, {"minWidth", "1080"}, {"planned", "2000\u00d71333"}}));

    DetailMap moved = std::move(grown);
    EXPECT_TRUE(grown.empty()); // NOLINT(bugprone-use-after-move): a moved-from map is empty
    EXPECT_EQ(moved.size(), 3u);
    const DetailMap& same = moved; // self-assignment, through a reference
    moved = same;
    EXPECT_EQ(moved.size(), 3u);
}

// Threads copying and dropping one map leave it whole for the last holder.
TEST(DetailMapTests, CopiesDroppedOnManyThreads)
{
    auto last = std::make_unique<DetailMap>(DetailMap{{"outputBytes", "900000"}, {"limit", "800000"}});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                std::vector<DetailMap> copies(3, *last);
                EXPECT_EQ(copies.back().size(), 2u);
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    const DetailMap kept = *last;
    last.reset();
    EXPECT_EQ(kept.at("limit"), "800000");
    EXPECT_EQ(kept.at("outputBytes"), "900000");
}

} // namespace
