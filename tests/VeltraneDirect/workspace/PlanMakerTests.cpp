// The plan maker on a hand-drained main queue: where each plan is made (at once
// while small, else on its lane, saying so meanwhile), that only the latest
// request's plan is shown, that a plan equal to the one shown tells nobody, and
// that each plan comes with its index and a report of its own.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"
#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "VeltraneDirect/workspace/Disposal.h"
#include "VeltraneDirect/workspace/PlanMaker.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"

using namespace veltrane;
using namespace veltrane::direct;

namespace {

// sources made-up sources at destinations sizes each, around names already in the folder.
PlanInputs inputs(int sources, int destinations, int folderNames = 0, const std::string& prefix = "size")
{
    PlanInputs made;
    for (int index = 1; index <= sources; ++index)
        made.sources.push_back(SourceFacts("s" + std::to_string(index), index, "/photos/p" + std::to_string(index) + ".jpg",
                                           "p" + std::to_string(index), std::string(64, 'a'), ImageFormat::jpeg,
                                           PixelSize{4000, 3000}, false, 1, false, std::nullopt));
    ExportConfiguration configuration = defaultConfiguration(ProductionRecipe::Workflow::optimise);
    configuration.destinations.clear();
    for (int index = 0; index < destinations; ++index)
        configuration.destinations.push_back(DestinationReference::custom(
            CustomDestination{prefix + std::to_string(index), prefix + " " + std::to_string(index),
                              CustomDestination::Size::exact(100 + index, 100), ImageFormat::jpeg, std::nullopt}));
    made.configuration = std::make_shared<const ExportConfiguration>(std::move(configuration));
    made.encoders = std::make_shared<const std::vector<EncoderDescriptor>>(applicationCodecs::registry().descriptors());
    if (folderNames > 0) {
        DestinationFacts facts{"/exports", {}, true, 255};
        for (int index = 0; index < folderNames; ++index)
            facts.existingRelativePaths.push_back("old-" + std::to_string(index) + ".jpg");
        made.folder = std::make_shared<const std::optional<DestinationFacts>>(std::move(facts));
    }
    return made;
}

struct Making {
    std::shared_ptr<veltrane::direct::testing::ManualMainQueue> queue =
        std::make_shared<veltrane::direct::testing::ManualMainQueue>();
    int adopted = 0;
    int plansTold = 0;
    std::shared_ptr<PlanMaker> maker = PlanMaker::make(queue, PlanInputs{}, [this] { ++adopted; });
    Subscription telling = maker->plan().observe([this] { ++plansTold; });

    std::size_t outputs() const { return (*maker->plan())->outputs.size(); }
    [[nodiscard]] bool settle()
    {
        return queue->runUntil([this] { return !*maker->making(); });
    }
};

} // namespace

TEST(PlanMaker, APlanIsMadeAtOnceWhileSmallElseOnItsLaneSayingSo)
{
    struct Case {
        const char* name;
        int sources;
        int destinations;
        int folderNames;
        bool onTheLane;
    };
    const Case cases[] = {
        {"a few outputs", 1, 3, 0, false},
        {"as many as the window plans between two frames", 2, 125, 0, false},
        {"more outputs", 1, 300, 0, true},
        {"a few outputs around many names of the folder", 1, 1, 30'000, true},
    };
    for (const Case& c : cases) {
        Making making;
        making.maker->request(inputs(c.sources, c.destinations, c.folderNames));
        EXPECT_EQ(*making.maker->making(), c.onTheLane) << c.name;
        EXPECT_EQ(making.adopted, c.onTheLane ? 0 : 1) << c.name;
        ASSERT_TRUE(making.settle()) << c.name;
        EXPECT_EQ(making.adopted, 1) << c.name;
        EXPECT_EQ(making.outputs(), static_cast<std::size_t>(c.sources * c.destinations)) << c.name;
        EXPECT_EQ(**making.maker->preflight(), PreflightReport(**making.maker->plan())) << c.name;
        EXPECT_EQ(making.maker->index(), PlanIndex::of(**making.maker->plan())) << c.name;
    }
}

TEST(PlanMaker, OnlyTheLatestRequestsPlanIsShown)
{
    Making making;
    making.maker->request(inputs(1, 400, 0, "first"));
    making.maker->request(inputs(1, 300, 0, "second"));
    ASSERT_TRUE(making.settle());
    making.queue->drain();
    EXPECT_EQ(making.plansTold, 1);
    EXPECT_EQ(making.outputs(), 300u);

    // A small request after a large one wins over the lane's late plan.
    making.maker->request(inputs(1, 500, 0, "third"));
    EXPECT_TRUE(*making.maker->making());
    making.maker->request(inputs(1, 2));
    EXPECT_FALSE(*making.maker->making());
    EXPECT_EQ(making.outputs(), 2u);
    making.queue->drain();
    EXPECT_EQ(making.outputs(), 2u);
}

TEST(PlanMaker, APlanEqualToTheOneShownTellsNobody)
{
    for (const int destinations : {3, 300}) {
        Making making;
        making.maker->request(inputs(1, destinations));
        ASSERT_TRUE(making.settle());
        const std::shared_ptr<const ExportPlan> shown = *making.maker->plan();
        const int told = making.plansTold;
        // The same inputs again: made again, found equal where it was made, and the one shown kept.
        making.maker->request(inputs(1, destinations));
        ASSERT_TRUE(making.settle());
        EXPECT_EQ(making.adopted, 2) << destinations;
        EXPECT_EQ(*making.maker->plan(), shown) << destinations;
        EXPECT_EQ(making.plansTold, told) << destinations;
    }
}

TEST(PlanMaker, AnEqualReportWithANewPlanTellsNobodyButIsTheNewPlansOwn)
{
    // One output the source is too small for (an exception of the report) and
    // one ready output, whose destination the second request renames: another
    // plan, the same report.
    const auto withReadyOutput = [](const std::string& ready) {
        PlanInputs made = inputs(1, 0);
        ExportConfiguration configuration = *made.configuration;
        configuration.destinations = {
            DestinationReference::custom(CustomDestination{"huge", "huge", CustomDestination::Size::exact(8000, 6000),
                                                           ImageFormat::jpeg, std::nullopt}),
            DestinationReference::custom(CustomDestination{ready, ready, CustomDestination::Size::exact(400, 300),
                                                           ImageFormat::jpeg, std::nullopt})};
        made.configuration = std::make_shared<const ExportConfiguration>(std::move(configuration));
        return made;
    };
    Making making;
    int reportsTold = 0;
    const Subscription reports = making.maker->preflight().observe([&] { ++reportsTold; });
    making.maker->request(withReadyOutput("first"));
    ASSERT_TRUE(making.settle());
    const std::weak_ptr<const PreflightReport> first = *making.maker->preflight();
    const PreflightReport firstReport = **making.maker->preflight();
    ASSERT_FALSE(firstReport.exceptions.empty());
    const int told = reportsTold;

    making.maker->request(withReadyOutput("second"));
    ASSERT_TRUE(making.settle());
    EXPECT_EQ(making.outputs(), 2u);
    EXPECT_EQ(**making.maker->preflight(), firstReport);
    EXPECT_EQ(reportsTold, told);
    // The report shown is the one made with the plan shown: the first, whose
    // texts and values are the first plan's, is let go with that plan.
    EXPECT_EQ(**making.maker->preflight(), PreflightReport(**making.maker->plan()));
    making.queue->drain();
    disposal::settle();
    EXPECT_TRUE(first.expired());
}
