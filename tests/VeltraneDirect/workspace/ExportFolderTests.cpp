// The export folder over real folders, with the kernel's news scripted by the
// test: the folder deleted and made again, moved away, unmounted and mounted
// again, or mounted over, is read and watched again; the same folder chosen
// again is read again; each state of the names is handed over whole; and the
// names an export published come back with the folder's next state.

#include <gtest/gtest.h>

#include <sys/inotify.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneDirect/workspace/ExportFolder.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using veltrane::testing::TemporaryDirectory;
using veltrane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// The kernel as the test tells it: the watches the folder's thread asked for,
// and the news the test gives, one wait at a time.
struct Kernel {
    std::mutex lock;
    std::condition_variable told;
    // Every watch asked for, in order, with its path.
    std::vector<std::pair<int, std::string>> added;
    std::deque<FolderWatch::News> news;
    bool woken = false;
    int next = 1;

    // The latest watch of the path; -1 when none was asked for.
    int watchOf(const fs::path& path)
    {
        const std::lock_guard guard(lock);
        for (auto it = added.rbegin(); it != added.rend(); ++it)
            if (it->second == path.string())
                return it->first;
        return -1;
    }
    std::size_t watchesOf(const fs::path& path)
    {
        const std::lock_guard guard(lock);
        return static_cast<std::size_t>(std::count_if(added.begin(), added.end(),
                                                      [&](const auto& entry) { return entry.second == path.string(); }));
    }
    void tell(FolderWatch::News given)
    {
        {
            const std::lock_guard guard(lock);
            news.push_back(std::move(given));
        }
        told.notify_all();
    }
};

class ScriptedWatch final : public FolderWatch {
public:
    explicit ScriptedWatch(std::shared_ptr<Kernel> kernel) : kernel_(std::move(kernel)) { }

    int add(const std::string& path, std::uint32_t) override
    {
        const std::lock_guard guard(kernel_->lock);
        const int watch = kernel_->next++;
        kernel_->added.emplace_back(watch, path);
        return watch;
    }
    void remove(int) override { }
    News wait(std::chrono::milliseconds timeout) override
    {
        std::unique_lock guard(kernel_->lock);
        const auto ready = [this] { return kernel_->woken || !kernel_->news.empty(); };
        if (timeout.count() < 0)
            kernel_->told.wait(guard, ready);
        else
            kernel_->told.wait_for(guard, timeout, ready);
        kernel_->woken = false;
        News news;
        if (!kernel_->news.empty()) {
            news = std::move(kernel_->news.front());
            kernel_->news.pop_front();
        }
        return news;
    }
    void wake() override
    {
        {
            const std::lock_guard guard(kernel_->lock);
            kernel_->woken = true;
        }
        kernel_->told.notify_all();
    }

private:
    std::shared_ptr<Kernel> kernel_;
};

// Every path is on an ext4 volume.
class Ext4Volumes final : public platform::FileSystemCalls {
public:
    std::optional<std::string> readMountTable() override { return "1 0 4095:4095 / / rw - ext4 /dev/made-up rw\n"; }
};

struct Following {
    std::shared_ptr<veltrane::direct::testing::ManualMainQueue> queue =
        std::make_shared<veltrane::direct::testing::ManualMainQueue>();
    std::shared_ptr<Kernel> kernel = std::make_shared<Kernel>();
    int changes = 0;
    std::shared_ptr<ExportFolder> folder;

    Following()
    {
        folder = ExportFolder::make(
            {queue, std::make_shared<Ext4Volumes>(), std::make_shared<ScopedAccessProvider>(), nullptr,
             [kernel = kernel] { return std::make_unique<ScriptedWatch>(kernel); }},
            {{}, [this] { ++changes; }});
    }

    [[nodiscard]] bool choose(const fs::path& path)
    {
        std::optional<bool> adopted;
        folder->choose(path, [&adopted](bool answer) { adopted = answer; });
        return queue->runUntil([&] { return adopted && !*folder->checking() && !*folder->reading(); }) && *adopted;
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> listed;
        if (folder->names())
            listed = folder->names()->existingRelativePaths;
        std::sort(listed.begin(), listed.end());
        return listed;
    }
    [[nodiscard]] bool namesBecome(const std::vector<std::string>& expected)
    {
        return queue->runUntil([&] { return names() == expected; }, std::chrono::seconds(10));
    }
};

FolderWatch::News eventOn(int watch, std::uint32_t mask, std::string name = {})
{
    FolderWatch::News news;
    news.events.push_back({watch, mask, std::move(name)});
    return news;
}

} // namespace

TEST(ExportFolder, TheFolderItselfIsFollowedThroughWhatBefallsIt)
{
    // Each step changes the disk, then the kernel tells of it; the names are
    // then the expected ones, read again from a folder watched again.
    enum class On { folder, above };
    struct Step {
        std::function<void(const fs::path& folder)> disk;
        On on;
        std::uint32_t mask;
        std::string name;
        bool mountsChanged;
        std::vector<std::string> expected;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Another folder in its place: made before the old one goes, so that it is never given the old one's inode.
    const auto remade = [](std::vector<std::string> files) {
        return [files](const fs::path& folder) {
            const fs::path next = folder.string() + ".next";
            fs::create_directory(next);
            for (const std::string& file : files)
                writeFile(next / file, "x");
            fs::remove_all(folder);
            fs::rename(next, folder);
        };
    };
    const auto removed = [](const fs::path& folder) { fs::remove_all(folder); };
    const Case cases[] = {
        {"deleted, then made again",
         {{removed, On::folder, IN_DELETE_SELF, "", false, {}},
          {remade({"taken.jpg"}), On::above, IN_CREATE | IN_ISDIR, "Exports", false, {"taken.jpg"}}}},
        {"moved away, another folder moved in",
         {{remade({"other.jpg"}), On::folder, IN_MOVE_SELF, "", false, {"other.jpg"}}}},
        {"its volume unmounted, then mounted again",
         {{remade({}), On::folder, IN_UNMOUNT, "", false, {}},
          {remade({"back.jpg"}), On::folder, 0, "", true, {"back.jpg"}}}},
        {"another volume mounted on it", {{remade({"mounted.jpg"}), On::folder, 0, "", true, {"mounted.jpg"}}}},
        {"its watch ended", {{remade({"after.jpg"}), On::folder, IN_IGNORED, "", false, {"after.jpg"}}}},
    };
    for (const Case& c : cases) {
        const TemporaryDirectory base;
        const fs::path folder = base / "Exports";
        fs::create_directory(folder);
        writeFile(folder / "first.jpg", "x");
        Following following;
        ASSERT_TRUE(following.choose(folder)) << c.name;
        EXPECT_EQ(following.names(), std::vector<std::string>{"first.jpg"}) << c.name;
        for (const Step& step : c.steps) {
            const std::size_t watches = following.kernel->watchesOf(folder);
            step.disk(folder);
            FolderWatch::News news =
                step.mask == 0 ? FolderWatch::News{}
                               : eventOn(following.kernel->watchOf(step.on == On::folder ? folder : base.path()),
                                         step.mask, step.name);
            news.mountsChanged = step.mountsChanged;
            following.kernel->tell(std::move(news));
            ASSERT_TRUE(following.namesBecome(step.expected)) << c.name << " " << following.names().size();
            // Watched again wherever the folder now is; while it is missing, the folder above it is.
            if (fs::exists(folder))
                EXPECT_EQ(following.kernel->watchesOf(folder), watches + 1) << c.name;
            else
                EXPECT_GE(following.kernel->watchOf(base.path()), 0) << c.name;
        }
    }
}

TEST(ExportFolder, NewsThatLeavesTheFolderAsItWasReadsNothingAgain)
{
    const TemporaryDirectory base;
    const fs::path folder = base / "Exports";
    fs::create_directory(folder);
    Following following;
    ASSERT_TRUE(following.choose(folder));
    // A volume mounted elsewhere: the folder is the same one, and is not read again.
    FolderWatch::News elsewhere;
    elsewhere.mountsChanged = true;
    following.kernel->tell(std::move(elsewhere));
    // A file written meanwhile comes through its own event, after that news.
    writeFile(folder / "later.jpg", "x");
    following.kernel->tell(eventOn(following.kernel->watchOf(folder), IN_CREATE, "later.jpg"));
    ASSERT_TRUE(following.namesBecome({"later.jpg"}));
    EXPECT_EQ(following.kernel->watchesOf(folder), 1u);
}

TEST(ExportFolder, TheSameFolderChosenAgainIsReadAgain)
{
    const TemporaryDirectory folder;
    Following following;
    ASSERT_TRUE(following.choose(folder.path()));
    EXPECT_TRUE(following.names().empty());
    // Written where the watch missed it.
    writeFile(folder / "missed.jpg", "x");
    following.queue->drain();
    EXPECT_TRUE(following.names().empty());

    std::optional<bool> adopted;
    // Not current from its adoption until the new reading is in (which may
    // arrive within the same turn of the queue).
    bool readingWhenAdopted = false;
    following.folder->choose(folder.path(), [&](bool answer) {
        adopted = answer;
        readingWhenAdopted = *following.folder->reading();
    });
    ASSERT_TRUE(following.queue->runUntil([&] { return adopted.has_value(); }));
    EXPECT_TRUE(*adopted);
    EXPECT_TRUE(readingWhenAdopted);
    ASSERT_TRUE(following.queue->runUntil([&] { return !*following.folder->reading(); }));
    EXPECT_EQ(following.names(), std::vector<std::string>{"missed.jpg"});
    EXPECT_EQ(following.kernel->watchesOf(folder.path()), 2u);
}

TEST(ExportFolder, EachStateIsHandedOverWholeAndNeverChanges)
{
    const TemporaryDirectory folder;
    writeFile(folder / "first.jpg", "x");
    Following following;
    ASSERT_TRUE(following.choose(folder.path()));
    // What a plan worker keeps while the folder changes.
    const std::shared_ptr<const ExportFolder::Names> held = following.folder->sharedNames();
    writeFile(folder / "second.jpg", "x");
    following.kernel->tell(eventOn(following.kernel->watchOf(folder.path()), IN_CREATE, "second.jpg"));
    ASSERT_TRUE(following.namesBecome({"first.jpg", "second.jpg"}));
    EXPECT_NE(following.folder->sharedNames(), held);
    EXPECT_EQ((*held)->existingRelativePaths, std::vector<std::string>{"first.jpg"});

    // Another folder: its own names; the kept state stays as it was.
    const TemporaryDirectory other;
    ASSERT_TRUE(following.choose(other.path()));
    EXPECT_TRUE(following.names().empty());
    EXPECT_EQ((*held)->folderPath, folder.path().string());
}

TEST(ExportFolder, NamesAnExportPublishedComeBackWithTheFoldersNextState)
{
    const TemporaryDirectory folder;
    const TemporaryDirectory other;
    Following following;
    ASSERT_TRUE(following.choose(folder.path()));
    const auto entry = [](std::string path, OutputState state) {
        ExportReportEntry made;
        made.relativePath = std::move(path);
        made.state = state;
        return made;
    };
    auto report = std::make_shared<ExportReport>();
    // An output already optimised wrote nothing: its name stays free for the next plan.
    report->entries = {entry("Web/Hero/new.jpg", OutputState::exported), entry("failed.jpg", OutputState::failed),
                       entry("gone.jpg", OutputState::cancelled), entry("Kept/small.jpg", OutputState::alreadyOptimised)};

    // Into another folder: nothing here changes.
    following.folder->notePublished(other.path(), report);
    EXPECT_FALSE(*following.folder->reading());

    // Into this one: not current until they are in, though the watch has told nothing.
    following.folder->notePublished(folder.path(), report);
    EXPECT_TRUE(*following.folder->reading());
    ASSERT_TRUE(following.queue->runUntil([&] { return !*following.folder->reading(); }));
    EXPECT_EQ(following.names(), (std::vector<std::string>{"Web", "Web/Hero", "Web/Hero/new.jpg"}));
}

TEST(ExportFolder, AFolderDeletedAndMadeAgainIsFollowedByTheKernel)
{
    // The kernel's own watch: a folder deleted, made again and written into is read again.
    const TemporaryDirectory base;
    const fs::path folder = base / "Exports";
    fs::create_directory(folder);
    auto queue = std::make_shared<veltrane::direct::testing::ManualMainQueue>();
    ExportFolder::Services services;
    services.mainQueue = queue;
    const std::shared_ptr<ExportFolder> following = ExportFolder::make(services, {});
    std::optional<bool> adopted;
    following->choose(folder, [&adopted](bool answer) { adopted = answer; });
    ASSERT_TRUE(queue->runUntil([&] { return adopted && !*following->reading(); }));
    ASSERT_TRUE(*adopted);
    const auto holds = [&following](const std::string& name) {
        const auto& names = following->names()->existingRelativePaths;
        return std::find(names.begin(), names.end(), name) != names.end();
    };

    fs::remove_all(folder);
    fs::create_directory(folder);
    writeFile(folder / "taken.jpg", "x");
    ASSERT_TRUE(queue->runUntil([&] { return holds("taken.jpg"); }));
    // And the new folder is watched in its turn.
    writeFile(folder / "later.jpg", "x");
    ASSERT_TRUE(queue->runUntil([&] { return holds("later.jpg"); }));
}
