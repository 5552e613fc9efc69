/*
 * Checks that a SecurityScopedAccess starts the paths its provider grants and gives them back when
 * its last owner goes. A recording provider refuses chosen paths and keeps the stops in a list.
 * The table runs with a fresh provider per case, so neither stops nor balance carry over.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/jobs/SecurityScopedAccess.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using veltrane::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

// Grants what the system provider grants, except the refused paths, and logs every stop.
class RecordingProvider : public ScopedAccessProvider {
public:
    std::set<fs::path> refused;
    std::vector<fs::path> stops;

protected:
    bool grants(const fs::path& url) override { return !refused.contains(url) && ScopedAccessProvider::grants(url); }
    // The base revoke is not called, yet balance() must still fall to zero, so the count cannot
    // depend on this hook.
    void revoke(const fs::path& url) override { stops.push_back(url); }
};

} // namespace

TEST(SecurityScopedAccess, KeepsWhatStartedAndStopsItOnceEachInOrder)
{
    TemporaryDirectory root;
    fs::create_directory(root / "a");
    fs::create_directory(root / "b");
    fs::create_directory(root / "refused");

    struct Case {
        std::string name;
        std::vector<fs::path> urls;
        std::vector<fs::path> started;
    };
    const std::vector<Case> cases{
        {"nothing given", {}, {}},
        {"none starts", {root / "absent", root / "refused", ""}, {}},
        {"some start", {root / "a", root / "absent", root / "b", root / "refused"}, {root / "a", root / "b"}},
        {"given twice", {root / "a", root / "a"}, {root / "a", root / "a"}},
    };
    for (const Case& testCase : cases) {
        const auto provider = std::make_shared<RecordingProvider>();
        provider->refused = {root / "refused"};
        {
            const auto access = std::make_shared<SecurityScopedAccess>(testCase.urls, provider);
            EXPECT_EQ(access->started(), testCase.started) << testCase.name;
            EXPECT_EQ(access->startedCount(), testCase.started.size()) << testCase.name;
            EXPECT_EQ(provider->balance(), static_cast<std::int64_t>(testCase.started.size())) << testCase.name;
            // Copying the shared pointer adds an owner, not a start. Both owners end with the
            // block, while the provider outlives them for the checks below.
            const auto sharedAgain = access;
            EXPECT_TRUE(provider->stops.empty()) << testCase.name;
        }
        EXPECT_EQ(provider->stops, testCase.started) << testCase.name;
        EXPECT_EQ(provider->balance(), 0) << testCase.name;
    }
}
