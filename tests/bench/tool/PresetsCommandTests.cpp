// veltrane-bench presets --picker run as a user runs it: the picker's sections
// and rows in its order, optional keys left out, and the usage for a workflow
// it does not know.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "tests/bench/tool/BenchToolRun.h"

using namespace veltrane;
using namespace veltrane::testing;

namespace {

Json printed(const ToolRun& run) { return Json::parse(run.output()); }

} // namespace

TEST(BenchPresetsCommand, PrintsThePickersSectionsAndRows)
{
    ToolRun run = runBench({"presets", "--picker", "ecommerce"});
    ASSERT_EQ(run.exitCode, 0);
    const Json listed = printed(run);
    EXPECT_FALSE(listed.contains("note"));
    std::vector<std::string> platforms;
    for (const Json& section : listed["sections"])
        platforms.push_back(section["platform"].get<std::string>());
    EXPECT_EQ(platforms, (std::vector<std::string>{"Amazon", "Etsy", "Shopify", "eBay"}));
    // Amazon's main image has no exact size, so its row has no "size".
    const Json& amazon = listed["sections"][0]["rows"][0];
    EXPECT_EQ(amazon["id"], "amazon.product.main");
    EXPECT_EQ(amazon["version"], 1);
    EXPECT_FALSE(amazon.contains("size"));
    EXPECT_EQ(listed["sections"][1]["rows"][0]["version"], 2);

    run = runBench({"presets", "--picker", "social", "--search", "instagram post, sq"});
    ASSERT_EQ(run.exitCode, 0);
    const Json square = printed(run)["sections"][0]["rows"][0];
    EXPECT_EQ(square["name"], "Post, square");
    EXPECT_EQ(square["size"], "1080 × 1080");
    EXPECT_EQ(square["summary"], "Size only");
    EXPECT_TRUE(square["checked"].get<std::string>().starts_with("Checked "));
    EXPECT_TRUE(square["tooltip"].get<std::string>().starts_with("https://help.instagram.com/"));

    run = runBench({"presets", "--picker", "social", "--search", "instagram square"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_EQ(printed(run), Json::parse(R"({"sections": [], "note": "No preset matches."})"));
}

TEST(BenchPresetsCommand, RefusesWhatItDoesNotKnowWithItsUsage)
{
    for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
             {"presets", "--picker", "Social"},
             {"presets", "--picker"},
             {"presets", "--search", "x"},
             {"presets", "--picker", "web", "--search"},
             {"presets", "--picker", "web", "extra"},
         }) {
        const ToolRun run = runBench(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments.back();
        EXPECT_EQ(run.output(), "") << arguments.back();
    }
}
