/*
 * Checks when subject analysis is offered and what the user is told when it is not. The rule
 * itself is tested through the constructor with plain values, while current() gives the answer for
 * the running process. Because that answer is cached, the effect of the environment setting is
 * observed in a second run of this same binary: the last test starts it with a filter that selects
 * ChildReport, which prints one REPORT line of JSON for the parent to parse.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include <unistd.h>

#include "Platform/system/SystemVersion.h"
#include "VeltraneApplicationServices/subject/SubjectAnalysisAvailability.h"
#include "VeltraneEngine/foundation/JsonSupport.h"

using namespace veltrane;

TEST(SubjectAnalysisAvailability, RuleInOrder)
{
    const std::string absent = "Background Removal and subject-aware crop suggestions need a subject-analysis engine "
                               "that this computer does not have, so they are turned off. Manual crop and fit work "
                               "as usual.";
    const std::string unverified = "Background Removal and subject-aware crop suggestions have not yet been verified "
                                   "on Linux 6.1.0, so they are turned off. Manual crop and fit work as usual.";
    const struct {
        bool present, passed;
        // A missing engine is decided first: with present false the explanation is the absent text
        // even when passed is true. The version shows up only in the unverified text.
        bool available;
        std::optional<std::string> explanation;
    } cases[] = {
        {false, false, false, absent},
        {false, true, false, absent},
        {true, true, true, std::nullopt},
        {true, false, false, unverified},
    };
    for (const auto& c : cases) {
        const SubjectAnalysisAvailability availability(c.present, c.passed, "Linux 6.1.0");
        EXPECT_EQ(availability.isAvailable, c.available);
        EXPECT_EQ(availability.explanation, c.explanation);
    }
}

TEST(SubjectAnalysisAvailability, ThisProcessPassesTheSelfTest)
{
    // Asked before the skip below, so the self-test has to pass even where the setting turns the
    // analysis off.
    EXPECT_TRUE(SubjectAnalysisAvailability::runSelfTest());
    const char* setting = std::getenv("VELTRANE_SUBJECT_ANALYSIS");
    if (setting && std::string_view(setting) == "off")
        GTEST_SKIP() << "subject analysis is turned off for this process";
    // The version can be any text here, since an available result carries no explanation to put it
    // in.
    EXPECT_EQ(SubjectAnalysisAvailability::current(), SubjectAnalysisAvailability(true, true, "any"));
}

// Run by the next test in a child process of its own, where the answer is not cached yet.
TEST(SubjectAnalysisAvailability, ChildReport)
{
    // In an ordinary run of the whole suite this variable is unset, so the test skips and prints
    // no report.
    if (!std::getenv("VELTRANE_AVAILABILITY_CHILD"))
        GTEST_SKIP() << "runs only as a child";
    const SubjectAnalysisAvailability& current = SubjectAnalysisAvailability::current();
    Json report{{"isAvailable", current.isAvailable}};
    json::putOptional(report, "explanation", current.explanation);
    std::printf("REPORT %s\n", report.dump().c_str());
}

TEST(SubjectAnalysisAvailability, TurnedOffByTheEnvironmentInAFreshProcess)
{
    // The path names this process by number because /proc/self/exe would be resolved in the shell
    // that popen starts and would run the shell again. Standard error is merged in so that a
    // failed child explains itself in the assertion message.
    const std::string command = "VELTRANE_AVAILABILITY_CHILD=1 VELTRANE_SUBJECT_ANALYSIS=off /proc/" +
                                std::to_string(::getpid()) +
                                "/exe --gtest_filter=SubjectAnalysisAvailability.ChildReport 2>&1";
    // The deleter closes the pipe and waits for the child, also when an assertion returns early.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::string output;
    std::array<char, 4096> chunk{};
    // fgets stops at a newline or after 4095 characters, so a longer line arrives in pieces and is
    // joined here.
    while (std::fgets(chunk.data(), chunk.size(), pipe.get()))
        output += chunk.data();
    const auto at = output.find("REPORT ");
    ASSERT_NE(at, std::string::npos) << output;
    // "REPORT " is 7 characters long: found at 50 with the line ending at 100, the JSON starts at
    // 57 and is 43 long.
    const Json report = Json::parse(output.substr(at + 7, output.find('\n', at) - at - 7));
    EXPECT_EQ(report["isAvailable"], false);
    // Being switched off is explained with the same text as a missing engine.
    EXPECT_EQ(report["explanation"], std::string(SubjectAnalysisAvailability::absentExplanation));
}
