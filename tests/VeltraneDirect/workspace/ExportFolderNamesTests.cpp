// The export folder's kept names as plan workers see them: a worker keeps the
// names it was given while names published meanwhile reach the window's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "Platform/system/FileSystemCalls.h"
#include "VeltraneDirect/workspace/ExportFolderNames.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using veltrane::testing::TemporaryDirectory;

namespace {

bool lists(const std::optional<DestinationFacts>& facts, const std::string& name)
{
    return facts && std::count(facts->existingRelativePaths.begin(), facts->existingRelativePaths.end(), name) == 1;
}

} // namespace

TEST(ExportFolderNames, AWorkersNamesStayAsGivenWhilePublishedNamesArrive)
{
    const TemporaryDirectory folder;
    auto queue = std::make_shared<veltrane::direct::testing::ManualMainQueue>();
    int changes = 0;
    ExportFolderNames names(queue, platform::FileSystemCalls::system(), [&changes] { ++changes; });
    names.follow(folder.path());
    ASSERT_TRUE(queue->runUntil([&names] { return !names.reading(); }));

    const std::shared_ptr<const std::optional<DestinationFacts>> held = names.sharedFacts();
    ASSERT_TRUE(*held);
    names.add(folder.path(), {"first.jpg"});
    EXPECT_TRUE(lists(names.facts(), "first.jpg"));
    EXPECT_FALSE(lists(*held, "first.jpg"));

    // Once nobody else holds them, later names are added to the same facts.
    const std::optional<DestinationFacts>* current = &names.facts();
    names.add(folder.path(), {"second.jpg"});
    EXPECT_EQ(&names.facts(), current);
    EXPECT_TRUE(lists(names.facts(), "first.jpg"));
    EXPECT_TRUE(lists(names.facts(), "second.jpg"));
    EXPECT_EQ(held->value().existingRelativePaths.size(), 0u);

    // Another folder's names replace them; the worker's stay as given.
    const TemporaryDirectory other;
    names.follow(other.path());
    ASSERT_TRUE(queue->runUntil([&names] { return !names.reading(); }));
    EXPECT_FALSE(lists(names.facts(), "first.jpg"));
    EXPECT_EQ(held->value().folderPath, folder.path().string());
}
