// The watch over the sources' files, with the kernel's news scripted by the
// test over real files: which news makes it look at which paths, that only a
// path naming nothing any more is told gone, each once, and that a source
// forgotten is told nothing.

#include <gtest/gtest.h>

#include <sys/inotify.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "VeltraneDirect/workspace/SourceWatch.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane::direct;
using veltrane::testing::TemporaryDirectory;
using veltrane::testing::writeFile;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The kernel as the test tells it: folders watched get numbers from 1, and a
// wait ends with the next news the test gives, or a wake.
struct Script {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<FolderWatch::News> news;
    std::vector<std::string> watched;
    bool woken = false;
    // Waits begun: the watch looks at what it was asked to before each.
    int waits = 0;

    void tell(FolderWatch::News next)
    {
        const std::lock_guard guard(lock);
        news.push_back(std::move(next));
        changed.notify_all();
    }
    bool waiting(std::size_t folders)
    {
        const std::lock_guard guard(lock);
        return watched.size() == folders && waits > 0;
    }
};

class ScriptedWatch final : public FolderWatch {
public:
    explicit ScriptedWatch(std::shared_ptr<Script> script) : script_(std::move(script)) { }
    int add(const std::string& path, std::uint32_t) override
    {
        const std::lock_guard guard(script_->lock);
        script_->watched.push_back(path);
        return static_cast<int>(script_->watched.size());
    }
    void remove(int) override { }
    News wait(std::chrono::milliseconds) override
    {
        std::unique_lock guard(script_->lock);
        ++script_->waits;
        script_->changed.wait(guard, [this] { return script_->woken || !script_->news.empty(); });
        script_->woken = false;
        if (script_->news.empty())
            return {};
        News next = std::move(script_->news.front());
        script_->news.pop_front();
        return next;
    }
    void wake() override
    {
        const std::lock_guard guard(script_->lock);
        script_->woken = true;
        script_->changed.notify_all();
    }

private:
    std::shared_ptr<Script> script_;
};

struct Watching {
    TemporaryDirectory folder;
    std::shared_ptr<veltrane::direct::testing::ManualMainQueue> queue =
        std::make_shared<veltrane::direct::testing::ManualMainQueue>();
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::multiset<std::string> told;
    std::shared_ptr<SourceWatch> watch;

    Watching()
    {
        fs::create_directories(folder.path() / "one");
        fs::create_directories(folder.path() / "two");
        for (const char* name : {"one/a.jpg", "one/b.jpg", "two/c.jpg"})
            writeFile(folder.path() / name, "x");
        watch = SourceWatch::make(
            queue, [script = script] { return std::make_unique<ScriptedWatch>(script); },
            [this](std::vector<std::string> ids) { told.insert(ids.begin(), ids.end()); });
        watch->follow({{"s1", folder.path() / "one/a.jpg"},
                       {"s2", folder.path() / "one/b.jpg"},
                       {"s3", folder.path() / "two/c.jpg"}});
        // Followed and looked at once, before anything is deleted. The watch
        // posts nothing meanwhile: polled.
        for (int tries = 0; tries < 10'000 && !script->waiting(2); ++tries)
            std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(script->waiting(2));
    }

    // What was told gone once as many as expected were, and the watch then had
    // time to tell more.
    std::multiset<std::string> heard(std::size_t expected)
    {
        (void)queue->runUntil([&] { return told.size() >= expected; });
        (void)queue->runUntil([] { return false; }, 150ms);
        return told;
    }
};

FolderWatch::News eventIn(int watch, std::uint32_t mask, std::string name = {})
{
    FolderWatch::News news;
    news.events.push_back({watch, mask, std::move(name)});
    return news;
}

} // namespace

TEST(SourceWatch, NewsMakesItLookAtThePathsItConcernsAndOnlyThoseGoneAreTold)
{
    struct Case {
        const char* name;
        FolderWatch::News news;
        std::multiset<std::string> gone;
    };
    FolderWatch::News overflowed;
    overflowed.overflowed = true;
    FolderWatch::News mounts;
    mounts.mountsChanged = true;
    // b.jpg and c.jpg are deleted without a word before each case's news.
    const std::vector<Case> cases{
        {"an event naming the file", eventIn(1, IN_DELETE, "b.jpg"), {"s2"}},
        {"an event naming another file of its folder", eventIn(1, IN_MOVED_FROM, "a.jpg"), {}},
        {"its folder moved", eventIn(1, IN_MOVE_SELF), {"s2"}},
        {"the other folder's watch let go", eventIn(2, IN_IGNORED), {"s3"}},
        {"events lost", overflowed, {"s2", "s3"}},
        {"the mounts changed", mounts, {"s2", "s3"}},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        Watching watching;
        fs::remove(watching.folder.path() / "one/b.jpg");
        fs::remove(watching.folder.path() / "two/c.jpg");
        EXPECT_TRUE(watching.heard(0).empty()) << "nothing is looked at without news";
        watching.script->tell(each.news);
        EXPECT_EQ(watching.heard(each.gone.size()), each.gone);
        // Told once: a source found gone is followed no more.
        watching.script->tell(overflowed);
        EXPECT_EQ(watching.heard(2), (std::multiset<std::string>{"s2", "s3"}));
    }
}

TEST(SourceWatch, AFileGoneBeforeItIsFollowedOrLookedForIsToldAndAForgottenOneIsNot)
{
    Watching watching;
    // Gone before the watch followed it: looked at as it is followed.
    watching.watch->follow({{"s4", watching.folder.path() / "two/never-there.jpg"}});
    EXPECT_EQ(watching.heard(1), (std::multiset<std::string>{"s4"}));

    // Gone where no event comes from: a check finds it.
    fs::remove(watching.folder.path() / "one/a.jpg");
    watching.watch->check({"s1"});
    EXPECT_EQ(watching.heard(2), (std::multiset<std::string>{"s1", "s4"}));

    // Forgotten, then gone: nothing is told of it.
    watching.watch->forget({"s2"});
    fs::remove(watching.folder.path() / "one/b.jpg");
    watching.watch->check({"s2"});
    FolderWatch::News overflowed;
    overflowed.overflowed = true;
    watching.script->tell(overflowed);
    EXPECT_EQ(watching.heard(2), (std::multiset<std::string>{"s1", "s4"}));
}

namespace {

// The kernel's watch, with what the watch asked of it written down.
class RecordedKernelWatch final : public FolderWatch {
public:
    struct Record {
        std::mutex lock;
        std::vector<std::string> added;
        std::vector<int> removed;
        int waits = 0;
    };
    explicit RecordedKernelWatch(std::shared_ptr<Record> record)
        : kernel_(FolderWatch::kernel()), record_(std::move(record))
    {
    }
    int add(const std::string& path, std::uint32_t mask) override
    {
        const std::lock_guard guard(record_->lock);
        record_->added.push_back(path);
        return kernel_->add(path, mask);
    }
    void remove(int watch) override
    {
        const std::lock_guard guard(record_->lock);
        record_->removed.push_back(watch);
        kernel_->remove(watch);
    }
    News wait(std::chrono::milliseconds timeout) override
    {
        {
            const std::lock_guard guard(record_->lock);
            ++record_->waits;
        }
        return kernel_->wait(timeout);
    }
    void wake() override { kernel_->wake(); }

private:
    std::unique_ptr<FolderWatch> kernel_;
    std::shared_ptr<Record> record_;
};

} // namespace

// One folder imported through two spellings, itself and a symbolic link to it:
// the kernel has one watch for both, so a deletion through either spelling is
// told for the sources of both, and forgetting every source of one spelling
// keeps the watch the other still needs.
TEST(SourceWatch, AFolderReachedThroughASymbolicLinkIsWatchedOnceForBothSpellings)
{
    TemporaryDirectory folder;
    const fs::path real = folder.path() / "real";
    const fs::path link = folder.path() / "link";
    fs::create_directories(real);
    fs::create_directory_symlink(real, link);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
        writeFile(real / name, "x");
    auto queue = std::make_shared<veltrane::direct::testing::ManualMainQueue>();
    auto record = std::make_shared<RecordedKernelWatch::Record>();
    std::multiset<std::string> told;
    const auto watch = SourceWatch::make(
        queue, [record] { return std::make_unique<RecordedKernelWatch>(record); },
        [&told](std::vector<std::string> ids) { told.insert(ids.begin(), ids.end()); });
    watch->follow({{"s1", real / "a.jpg"}, {"s2", link / "b.jpg"}, {"s3", real / "c.jpg"}, {"s4", link / "d.jpg"}});
    const auto waiting = [&record] {
        const std::lock_guard guard(record->lock);
        return record->waits > 0;
    };
    for (int tries = 0; tries < 10'000 && !waiting(); ++tries)
        std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(waiting());
    {
        const std::lock_guard guard(record->lock);
        EXPECT_EQ(record->added.size(), 1u) << "one watch for the one folder";
    }
    const auto heard = [&](std::size_t expected) {
        (void)queue->runUntil([&] { return told.size() >= expected; }, 5s);
        (void)queue->runUntil([] { return false; }, 100ms);
        return told;
    };

    // A link's source deleted through the folder's own path, and the other way round.
    fs::remove(real / "b.jpg");
    EXPECT_EQ(heard(1), (std::multiset<std::string>{"s2"}));
    fs::remove(link / "c.jpg");
    EXPECT_EQ(heard(2), (std::multiset<std::string>{"s2", "s3"}));

    // The link's last source forgotten: the folder's own sources are still heard of.
    watch->forget({"s4"});
    fs::remove(link / "a.jpg");
    EXPECT_EQ(heard(3), (std::multiset<std::string>{"s1", "s2", "s3"}));
    fs::remove(real / "d.jpg");
    EXPECT_EQ(heard(3), (std::multiset<std::string>{"s1", "s2", "s3"})) << "a forgotten source is not told";
    const std::lock_guard guard(record->lock);
    EXPECT_EQ(record->removed.size(), 1u) << "let go once nothing in the folder is followed";
}
