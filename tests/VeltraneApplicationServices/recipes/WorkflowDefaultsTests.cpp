/*
 * Holds the six built-in workflow configurations to hand-written JSON, then runs each one through
 * the export planner. The expected rows come from a shared JSON base with one workflow's own
 * fields laid over it, and every row is compared whole. The planner test uses the same
 * configurations with one JPEG source and checks the output ids and conflict messages, so a
 * changed destination in a row usually needs an edit in both tests.
 */
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VeltraneApplicationServices/planning/ExportPlanner.h"
#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "tests/support/EncoderFixtures.h"

using namespace veltrane;

namespace {

using Workflow = ProductionRecipe::Workflow;

// The fields every workflow shares, then each workflow's own, as stored JSON.
Json expectedJson(const char* own)
{
    Json json = Json::parse(R"({
        "upscaling": "prohibited",
        "padding": {"top": 0, "left": 0, "bottom": 0, "right": 0},
        "colour": "preserve",
        "collisions": "unique"
    })");
    // The overlay works on top-level keys: a key present in both would replace the base value. No
    // row below repeats a base key, so here it only adds.
    json.update(Json::parse(own));
    return json;
}

// Spliced as text into the optimise, convert and metadata rows, so it must stay a complete JSON
// array. Its id "original" returns in the planner test as "s1::original".
constexpr const char* originalSize =
    R"([{"custom": {"_0": {"id": "original", "name": "Original size", "size": {"original": {}}}}}])";

} // namespace

TEST(WorkflowDefaults, EachWorkflowStartsWithItsTableRow)
{
    // A std::string is needed because two raw literals cannot be joined with +. The joined
    // temporaries live until the end of the map's initialiser, so the c_str() pointers are still
    // valid while expectedJson parses them.
    const std::string original = originalSize;
    // The comparison is exact, so a key left out of a row must also be absent from toJson(). For
    // example, flattenBackground appears only in the two rows with a fixed "jpeg" format, a format
    // without transparency, and sourceScope only in the web row.
    const std::map<Workflow, Json> expected{
        {Workflow::optimise, expectedJson((R"({"destinations": )" + original + R"(, "fit": "fill",
            "background": {"transparent": {}}, "format": {"sameAsSource": {}}, "optimisation": {"intelligent": {}},
            "metadata": "privacy", "metadataOnly": false, "naming": "{name}", "folders": "single"})")
                                              .c_str())},
        {Workflow::social, expectedJson(R"({"destinations": [], "fit": "fill", "background": {"transparent": {}},
            "format": {"auto": {}}, "optimisation": {"intelligent": {}}, "metadata": "privacy", "metadataOnly": false,
            "naming": "{name}-{destination}", "folders": "perDestination"})")},
        {Workflow::ecommerce, expectedJson(R"({"destinations": [], "fit": "fit",
            "background": {"colour": {"_0": {"red": 1.0, "green": 1.0, "blue": 1.0}}},
            "format": {"fixed": {"_0": "jpeg"}}, "optimisation": {"intelligent": {}}, "metadata": "clean",
            "metadataOnly": false, "flattenBackground": {"red": 1.0, "green": 1.0, "blue": 1.0},
            "naming": "{name}-{destination}", "folders": "perDestination"})")},
        {Workflow::web, expectedJson(R"({"destinations": [
                {"custom": {"_0": {"id": "hero", "name": "Hero", "size": {"bounded": {"maxWidth": 2400}}}}},
                {"preset": {"id": "meta.link-share.image", "version": 1}},
                {"custom": {"_0": {"id": "thumbnail", "name": "Thumbnail",
                    "size": {"exact": {"width": 400, "height": 400}}}}}],
            "fit": "fill", "background": {"transparent": {}}, "format": {"auto": {}},
            "optimisation": {"intelligent": {}}, "metadata": "clean", "metadataOnly": false,
            "naming": "{name}-{destination}", "folders": "perSource", "sourceScope": "selectedImage"})")},
        {Workflow::convert, expectedJson((R"({"destinations": )" + original + R"(, "fit": "fill",
            "background": {"transparent": {}}, "format": {"fixed": {"_0": "jpeg"}},
            "optimisation": {"maximumQuality": {}}, "metadata": "privacy", "metadataOnly": false,
            "flattenBackground": {"red": 1.0, "green": 1.0, "blue": 1.0}, "naming": "{name}", "folders": "single"})")
                                             .c_str())},
        {Workflow::metadata, expectedJson((R"({"destinations": )" + original + R"(, "fit": "fill",
            "background": {"transparent": {}}, "format": {"sameAsSource": {}}, "optimisation": {"lossless": {}},
            "metadata": "privacy", "metadataOnly": true, "naming": "{name}", "folders": "single"})")
                                              .c_str())},
    };

    // The size check catches an extra row, and the count check in the loop catches a missing one.
    // A new workflow needs a row in the map above too, since expected.at throws for an unknown
    // key.
    ASSERT_EQ(defaultConfigurations().size(), 6u);
    for (const Workflow workflow : ProductionRecipe::allWorkflows()) {
        SCOPED_TRACE(std::string(rawValue(workflow)));
        ASSERT_EQ(defaultConfigurations().count(workflow), 1u);
        EXPECT_EQ(defaultConfiguration(workflow).toJson(), expected.at(workflow));
        // No focal point, byte or package limit, or background removal in any row.
        EXPECT_FALSE(defaultConfiguration(workflow).focalPoint);
        EXPECT_FALSE(defaultConfiguration(workflow).backgroundRemoval);
    }
}

// Planned as a window plans them: the preset of the web row exists, and the two
// rows without destinations ask for one.
TEST(WorkflowDefaults, PlanWithTheBuiltInCatalogue)
{
    // The id "s1" is the one named in the selection and the prefix of every expected output id. At
    // 4000 by 3000 the source covers both custom web sizes without upscaling, which all rows
    // prohibit: 2400 wide gives 1800 high, and the thumbnail is 400 by 400.
    SourceFacts facts("s1", 1, "/in/beach.jpg", "beach", std::string(64, 'a'), ImageFormat::jpeg, {4000, 3000}, false,
                      1, false, std::nullopt);
    facts.bitsPerComponent = 8;
    facts.isFloatingPoint = false;
    const std::vector<EncoderDescriptor> encoders{
        veltrane::testing::systemEncoder("imageio.jpeg", ImageFormat::jpeg, false, {8}),
        veltrane::testing::systemEncoder("imageio.png", ImageFormat::png, true, {8, 16})};
    // Nothing is overridden, decided or measured, so the plan follows from the default row, the
    // source and the encoders alone.
    const std::map<std::string, OutputOverride, std::less<>> noOutputOverrides;
    const std::set<std::string, std::less<>> selection{"s1"};
    const std::map<std::string, IsolationDecision, std::less<>> noDecisions;
    const std::map<std::string, PostEncodingFacts, std::less<>> noMeasurements;

    // An id is the source id, "::" and the destination id. A preset also adds "@" and its version,
    // so version 1 of "meta.link-share.image" becomes "s1::meta.link-share.image@1". The ids are
    // compared as vectors, so they must come in the order of the row's destinations.
    const std::map<Workflow, std::vector<std::string>> expectedOutputs{
        {Workflow::optimise, {"s1::original"}},
        {Workflow::social, {}},
        {Workflow::ecommerce, {}},
        {Workflow::web, {"s1::hero", "s1::meta.link-share.image@1", "s1::thumbnail"}},
        {Workflow::convert, {"s1::original"}},
        {Workflow::metadata, {"s1::original"}},
    };
    for (const auto& [workflow, outputs] : expectedOutputs) {
        SCOPED_TRACE(std::string(rawValue(workflow)));
        const ExportPlan plan = exportPlanner::makePlan({{facts},
                                                         defaultConfiguration(workflow),
                                                         noOutputOverrides,
                                                         OverrideSet{},
                                                         selection,
                                                         noDecisions,
                                                         encoders,
                                                         PresetRegistry::builtIn(),
                                                         std::nullopt,
                                                         noMeasurements});
        std::vector<std::string> ids;
        for (const PlannedOutput& output : plan.outputs)
            ids.push_back(output.id.str());
        EXPECT_EQ(ids, outputs);
        std::vector<std::string> messages;
        for (const PlanConflict& conflict : plan.conflicts)
            messages.push_back(conflict.message);
        // The whole message list is compared, so a row without destinations must give exactly this
        // one conflict and the other rows none. Rewording the planner's message means changing it
        // here as well.
        if (outputs.empty())
            EXPECT_EQ(messages, std::vector<std::string>{"No destination is configured."});
        else
            EXPECT_EQ(messages, std::vector<std::string>{});
    }
}
