// veltrane-bench metadata-summary --panel run as a user runs it: the panel's
// rows beside the summary, in its order, with the outcome a dash, a sentence
// or the lines; without --panel the document has no rows.

#include <gtest/gtest.h>

#include <string>

#include "VeltraneEngine/foundation/JsonSupport.h"
#include "tests/bench/tool/BenchToolRun.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::testing;

TEST(BenchMetadataSummaryCommand, PanelRowsBesideTheSummary)
{
    const TemporaryDirectory folder;
    const auto photo = makeImage(folder / "photo.jpg", "-size 64x48 gradient:green-yellow");
    ASSERT_TRUE(runTool("exiftool -q -overwrite_original -GPSLatitude=48.2 -GPSLatitudeRef=N -Artist='Ada' '" +
                        photo.string() + "'"));

    ToolRun run = runBench({"metadata-summary", photo.string(), "privacy", "--panel"});
    ASSERT_EQ(run.exitCode, 0);
    const Json printed = Json::parse(run.output());
    const Json& rows = printed["panel"];
    ASSERT_EQ(rows.size(), printed["categories"].size());
    for (std::size_t index = 0; index < rows.size(); ++index)
        EXPECT_EQ(rows[index]["category"], printed["categories"][index]["category"]) << index;

    const Json& location = rows[0];
    EXPECT_EQ(location["title"], "Location");
    ASSERT_TRUE(location["outcome"].is_array());
    EXPECT_TRUE(location["outcome"][0].get<std::string>().starts_with("Removed: ")) << location.dump();
    const Json& identity = rows[1];
    EXPECT_EQ(identity["found"], "None found");
    EXPECT_EQ(identity["outcome"], "—");
    const Json& authorship = rows[5];
    EXPECT_TRUE(authorship["outcome"][0].get<std::string>().starts_with("Kept: ")) << authorship.dump();

    run = runBench({"metadata-summary", photo.string(), "privacy"});
    ASSERT_EQ(run.exitCode, 0);
    EXPECT_FALSE(Json::parse(run.output()).contains("panel"));
}
