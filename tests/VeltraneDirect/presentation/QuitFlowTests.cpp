// Quitting while an export runs: each way through the question, as the window
// is told what to do at each step.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VeltraneDirect/presentation/QuitFlow.h"

using namespace veltrane::direct;
using Step = QuitFlow::Step;
using Answer = QuitFlow::Answer;

namespace {

// One thing that happens to the window, and whether an export runs when it does.
struct Event {
    // The two answers to the question are events of their own, so a sequence can be written in the
    // order things happen to the window.
    enum class Kind { request, stop, keepOn, runEnds } kind;
    // Cases give false only where no export runs. The end of a run does not read this value.
    bool running = true;
};

// One flow lives through the whole sequence, because each step depends on the ones before. Each
// event adds exactly one step, Step::none included, so expected lists line up with their events.
std::vector<Step> steps(const std::vector<Event>& events)
{
    QuitFlow flow;
    std::vector<Step> taken;
    for (const Event& event : events) {
        switch (event.kind) {
        case Event::Kind::request:
            taken.push_back(flow.requested(event.running));
            break;
        case Event::Kind::stop:
            taken.push_back(flow.answered(Answer::stopAndQuit, event.running));
            break;
        case Event::Kind::keepOn:
            taken.push_back(flow.answered(Answer::continueExporting, event.running));
            break;
        case Event::Kind::runEnds:
            taken.push_back(flow.exportEnded());
            break;
        }
    }
    return taken;
}

} // namespace

TEST(QuitFlow, AsksWhileAnExportRunsAndQuitsOnlyOnceAStoppedRunHasEnded)
{
    using K = Event::Kind;
    struct Case {
        std::string what;
        std::vector<Event> events;
        std::vector<Step> expected;
    };
    // In the case where the run ends before the answer, its end gives none because the question is
    // still open. The later stop then finds no export running and quits at once; waiting for an
    // end that has already passed would leave the window open. After a refusal the flow starts
    // afresh, so a new request asks again.
    const std::vector<Case> cases{
        {"no export: at once", {{K::request, false}}, {Step::quit}},
        {"stopped: the run is stopped, and the quit waits for its end",
         {{K::request}, {K::stop}, {K::runEnds}},
         {Step::ask, Step::stopRun, Step::quit}},
        {"continued: nothing, and the run's end quits nothing",
         {{K::request}, {K::keepOn}, {K::runEnds}},
         {Step::ask, Step::none, Step::none}},
        {"asked again while the question is open, or while the run stops: once is enough",
         {{K::request}, {K::request}, {K::stop}, {K::request}, {K::runEnds}},
         {Step::ask, Step::none, Step::stopRun, Step::none, Step::quit}},
        {"the run ended by itself before the answer: Stop and Quit quits at once",
         {{K::request}, {K::runEnds}, {K::stop, false}},
         {Step::ask, Step::none, Step::quit}},
        {"continued, then asked again: asked again", {{K::request}, {K::keepOn}, {K::request}},
         {Step::ask, Step::none, Step::ask}},
        {"an answer without a question does nothing", {{K::stop}, {K::keepOn}, {K::runEnds}},
         {Step::none, Step::none, Step::none}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(steps(c.events), c.expected) << c.what;
}
