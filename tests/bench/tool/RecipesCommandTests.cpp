// veltrane-bench recipes as the benchmark runs it: loading through the recipe
// library lists what the store lists, --summary only adds each recipe's rows, and
// the in-process comparison loads the same recipes both ways.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::testing;

namespace {

// The tool's standard output, parsed; null when it failed.
Json runRecipes(const std::vector<std::string>& arguments)
{
    std::string command = "'" VELTRANE_BENCH_TOOL "' recipes";
    for (const std::string& argument : arguments)
        command += " '" + argument + "'";
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return nullptr;
    std::string output;
    char buffer[4096];
    while (const std::size_t count = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, count);
    const int status = pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return nullptr;
    return Json::parse(output);
}

std::string recipeDocument(const std::string& id, const std::string& name, const std::string& workflow,
                           const Json& destinations)
{
    const Json configuration{{"destinations", destinations},
                             {"fit", "fill"},
                             {"upscaling", "nativeSizeOnCanvas"},
                             {"padding", {{"top", 0}, {"left", 0}, {"bottom", 0}, {"right", 0}}},
                             {"background", {{"transparent", Json::object()}}},
                             {"format", {{"fixed", {{"_0", "webp"}}}}},
                             {"colour", "convertToSRGB"},
                             {"optimisation", {{"fixedQuality", {{"_0", 0.125}}}}},
                             {"metadataOnly", false},
                             {"naming", "{name}-{destination}"},
                             {"folders", "single"},
                             {"collisions", "replace"},
                             {"packageLimit", {{"maxFiles", 1000}}}};
    const Json payload{{"id", id},
                       {"name", name},
                       {"workflow", workflow},
                       {"origin", {{"user", Json::object()}}},
                       {"configuration", configuration}};
    return Json{{"kind", "veltrane.recipe"}, {"schemaVersion", {{"major", 1}, {"minor", 0}}}, {"payload", payload}}
        .dump(2);
}

} // namespace

TEST(RecipesCommand, LibraryListsAsTheStoreAndSummaryOnlyAddsRows)
{
    TemporaryDirectory folder;
    const Json destinations = Json::array(
        {Json{{"preset", {{"id", "no.such.preset"}, {"version", 1}}}},
         Json{{"custom",
               {{"_0",
                 {{"id", "c1"}, {"name", "Banner"}, {"size", {{"exact", {{"width", 1200}, {"height", 300}}}}}}}}}}});
    writeFile(folder / "a.json",
              recipeDocument("AAAAAAAA-0000-4000-8000-000000000001", "Shop", "ecommerce", destinations));
    writeFile(folder / "b.json",
              recipeDocument("BBBBBBBB-0000-4000-8000-000000000002", "Tags", "metadata", Json::array()));
    writeFile(folder / "broken.json", "{");

    const Json plain = runRecipes({folder.path().string()});
    ASSERT_FALSE(plain.is_null());
    EXPECT_EQ(plain["recipes"].size(), 2u);
    EXPECT_EQ(plain["issues"].size(), 1u);
    EXPECT_EQ(runRecipes({folder.path().string(), "--library"}), plain);

    const std::vector<std::vector<std::string>> runs{{folder.path().string(), "--summary"},
                                                     {folder.path().string(), "--library", "--summary"}};
    for (const std::vector<std::string>& arguments : runs) {
        Json summarised = runRecipes(arguments);
        ASSERT_FALSE(summarised.is_null());
        const Json shop = summarised["recipes"][0]["summary"];
        const Json tags = summarised["recipes"][1]["summary"];
        ASSERT_EQ(shop.size(), 12u) << shop.dump();
        EXPECT_EQ(shop[0],
                  Json::array({"Destinations", "no.such.preset (not available)\nBanner \u00b7 1200 \u00d7 300"}));
        EXPECT_EQ(shop[2], Json::array({"Upscaling", "Never"}));
        EXPECT_EQ(shop[4], Json::array({"Quality", "Fixed quality 13"}));
        EXPECT_EQ(shop[10], Json::array({"Existing names", "Add a number"}));
        EXPECT_EQ(shop[11], Json::array({"Package", "at most 1000 files"}));
        std::vector<std::string> labels;
        for (const Json& row : tags)
            labels.push_back(row[0].get<std::string>());
        EXPECT_EQ(labels, (std::vector<std::string>{"Destinations", "Metadata", "Names", "Folders", "Existing names",
                                                    "Package"}));
        for (Json& recipe : summarised["recipes"])
            recipe.erase("summary");
        EXPECT_EQ(summarised, plain);
    }

    const Json comparison = runRecipes({folder.path().string(), "--compare-library", "2"});
    ASSERT_FALSE(comparison.is_null());
    EXPECT_EQ(comparison["recipes"], 2);
    EXPECT_GT(comparison["ratio"].get<double>(), 0);
}
