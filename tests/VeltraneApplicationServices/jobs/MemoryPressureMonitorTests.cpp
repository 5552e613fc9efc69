/*
 * Checks how MemoryPressureMonitor turns readings of the system and the cgroup into a level and
 * passes changes on to its observers. levelOf is tested on single readings and update by direct
 * calls; for observation, imitation kernel files are laid out in a temporary folder that the
 * monitor takes as its root. Its watcher thread reads them at a short interval, so a test rewrites
 * a file, polls with eventually until the effect shows, and only then takes the next step. The
 * last tests cover how the watcher ends and how a budget reacts to the levels it hears.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <functional>
#include <future>
#include <vector>

#include "Platform/system/MemoryInformation.h"
#include "VeltraneApplicationServices/jobs/MemoryBudget.h"
#include "VeltraneApplicationServices/jobs/MemoryPressureMonitor.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using Level = MemoryPressureLevel;
using platform::memoryInformation::CgroupMemory;
using platform::memoryInformation::CgroupMemoryEvents;
using platform::memoryInformation::CgroupPressureNotices;
using platform::memoryInformation::MemoryAvailability;
using platform::memoryInformation::PressureReading;
using platform::memoryInformation::PressureStall;
namespace fs = std::filesystem;

namespace {

// A system under root whose pressure file and meminfo the test rewrites; each
// file is replaced whole, so the watcher never reads half of one.
class FixtureSystem {
public:
    // Starts quiet, without stalls and with 90 % available, so a monitor may be created without
    // calling set first.
    FixtureSystem() { set(0, 0, 90); }

    // Writes two files one after the other, so a reading may fall between them and see the new
    // stalls with the old memory. A step that must give exactly one change of level should alter
    // the values of only one file.
    void set(double someAverage, double fullAverage, int availablePercent)
    {
        // to_string writes six decimals, so 12 becomes avg10=12.000000. Just the avg10 values
        // vary; the longer averages and the totals stay zero.
        replace("proc/pressure/memory", "some avg10=" + std::to_string(someAverage) +
                                            " avg60=0.00 avg300=0.00 total=0\nfull avg10=" +
                                            std::to_string(fullAverage) + " avg60=0.00 avg300=0.00 total=0\n");
        // The total is 1,000,000 kB, so one percent is 10,000 kB: 90 gives 900,000. MemFree stays
        // at 1 kB even when the system counts as quiet, so the level cannot be judged by it.
        replace("proc/meminfo", "MemTotal: 1000000 kB\nMemFree: 1 kB\nMemAvailable: " +
                                    std::to_string(availablePercent * 10000) + " kB\n");
    }
    const fs::path& root() const { return folder_.path(); }

private:
    void replace(const std::string& name, const std::string& text)
    {
        const fs::path path = folder_.path() / name;
        // The first call for a file creates its folder; later calls find it there.
        fs::create_directories(path.parent_path());
        // The new text is written beside the old file and then renamed over it; both names are in
        // one folder, so the rename stays within one file system and takes effect in one step.
        veltrane::testing::writeFile(path.string() + ".new", text);
        fs::rename(path.string() + ".new", path);
    }
    // Must outlive a monitor that watches it, so the tests declare the system first.
    veltrane::testing::TemporaryDirectory folder_;
};

// Checks at once and then every 2 ms, for about ten seconds, and reports a timeout as false, so
// the EXPECT around the call names the step that failed. The condition runs on the test thread
// while the watcher works, so it must read shared values under a lock, as atomics or through the
// monitor's own methods.
bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace

TEST(MemoryPressureMonitor, LevelFromOneReading)
{
    // Builds a reading from the parts a case names. A part left as {} stays empty, which means
    // that it could not be read, not that it was zero.
    const auto reading = [](std::optional<PressureStall> stall, std::optional<MemoryAvailability> memory = {},
                            std::optional<CgroupMemory> cgroup = {}, std::optional<CgroupMemoryEvents> events = {},
                            std::optional<CgroupMemoryEvents> eventsSincePrevious = {},
                            std::optional<CgroupPressureNotices> notices = {}) {
        PressureReading value;
        value.stall = stall;
        value.memory = memory;
        value.cgroup = cgroup;
        value.events = events;
        value.eventsSincePrevious = eventsSincePrevious;
        value.notices = notices;
        return value;
    };
    struct Case {
        std::string title;
        PressureReading reading;
        Level level;
    };
    constexpr std::uint64_t GiB = 1ull << 30;
    // Both cgroup helpers fix the limit at 1 GiB, so a case states the usage alone; the hierarchy
    // decides whether that usage counts.
    const auto v1 = [](std::uint64_t usage) {
        return CgroupMemory{CgroupMemory::Hierarchy::v1, "/sys/fs/cgroup/memory/app", GiB, usage};
    };
    const auto v2 = [](std::uint64_t usage) {
        return CgroupMemory{CgroupMemory::Hierarchy::v2, "/sys/fs/cgroup/app", GiB, usage};
    };
    // A stall average counts from 10 on, the some line giving warning and the full line critical;
    // available memory counts below 10 % and below 5 %, so 100 of 1000 is still normal. For v1 the
    // division rounds down: GiB * 80 / 100 is 858,993,459, just under 80 %, and the added 1 takes
    // it over. When parts disagree the highest level wins: 85 % of the limit is a warning, 10 of
    // 1000 available is critical. For v2 the event totals do not matter, just the counts since the
    // previous reading.
    const std::vector<Case> cases{
        {"nothing could be read", {}, Level::normal},
        {"quiet", reading(PressureStall{9.99, 9.99}, MemoryAvailability{1000, 101}), Level::normal},
        {"partial stalls", reading(PressureStall{10, 0}), Level::warning},
        {"full stalls", reading(PressureStall{50, 10}), Level::critical},
        {"a kernel without the full line", reading(PressureStall{50, std::nullopt}), Level::warning},
        {"under 10 % available", reading(PressureStall{0, 0}, MemoryAvailability{1000, 99}), Level::warning},
        {"exactly 10 % available", reading({}, MemoryAvailability{1000, 100}), Level::normal},
        {"under 5 % available", reading({}, MemoryAvailability{1000, 49}), Level::critical},
        {"no total is no share", reading({}, MemoryAvailability{0, 0}), Level::normal},
        // A v1 cgroup says nothing of its own pressure but through notifications:
        // its usage against its limit is read too.
        {"v1: under 80 % of the limit", reading({}, {}, v1(GiB * 79 / 100)), Level::normal},
        {"v1: from 80 % of the limit", reading({}, {}, v1(GiB * 80 / 100 + 1)), Level::warning},
        {"v1: from 95 % of the limit", reading({}, {}, v1(GiB * 95 / 100 + 1)), Level::critical},
        {"v1: a medium notification", reading({}, {}, v1(0), {}, {}, CgroupPressureNotices{true, false}), Level::warning},
        {"v1: a critical notification",
         reading({}, {}, v1(0), {}, {}, CgroupPressureNotices{true, true}),
         Level::critical},
        {"v1: the system's level when it is higher",
         reading({}, MemoryAvailability{1000, 10}, v1(GiB * 85 / 100)),
         Level::critical},
        // A v2 cgroup's own stalls are the stall reading; its usage alone (page
        // cache included) says nothing.
        {"v2: a full cgroup that throttles nothing", reading({}, {}, v2(GiB)), Level::normal},
        {"v2: memory.high passed since the last reading",
         reading({}, {}, v2(GiB), CgroupMemoryEvents{3, 0, 0}, CgroupMemoryEvents{1, 0, 0}),
         Level::warning},
        {"v2: memory.max reached since the last reading",
         reading({}, {}, v2(GiB), CgroupMemoryEvents{3, 7, 0}, CgroupMemoryEvents{0, 2, 0}),
         Level::critical},
        {"v2: ran out since the last reading",
         reading({}, {}, v2(GiB), CgroupMemoryEvents{0, 7, 1}, CgroupMemoryEvents{0, 0, 1}),
         Level::critical},
        {"v2: old events only", reading({}, {}, v2(GiB), CgroupMemoryEvents{3, 7, 1}, CgroupMemoryEvents{}),
         Level::normal},
    };
    // levelOf needs no monitor: what earlier readings contribute must already be in the reading,
    // as eventsSincePrevious is.
    for (const Case& testCase : cases)
        EXPECT_EQ(MemoryPressureMonitor::levelOf(testCase.reading), testCase.level) << testCase.title;
}

TEST(MemoryPressureMonitor, ChangesReachObserversOnce)
{
    // Built without a start level or a system to observe, it begins at normal and changes by
    // update alone.
    MemoryPressureMonitor monitor;
    EXPECT_EQ(monitor.level(), Level::normal);
    EXPECT_EQ(monitor.source(), MemoryPressureMonitor::Source::none);

    // No lock is needed here: update calls the handlers on the calling thread before it returns.
    std::vector<Level> heard;
    const platform::Uuid first = monitor.addObserver([&](Level level) { heard.push_back(level); });
    // A handler may use the monitor: it is called outside the lock.
    std::vector<Level> readBack;
    // Declared before the handler that captures it by reference; it holds the real id by the time
    // the first update calls that handler.
    platform::Uuid second{};
    second = monitor.addObserver([&](Level level) {
        readBack.push_back(monitor.level());
        // A handler may remove itself during its own call without disturbing the other observer.
        // It hears nothing after critical, so readBack lacks the final normal that heard has.
        if (level == Level::critical)
            monitor.removeObserver(second);
    });
    monitor.update(Level::warning);
    // The same level again is no change: the four updates up to the checks make three calls and a
    // count of 3.
    monitor.update(Level::warning);
    monitor.update(Level::critical);
    monitor.update(Level::normal);
    EXPECT_EQ(heard, (std::vector<Level>{Level::warning, Level::critical, Level::normal}));
    // The level is already the new one when a handler asks for it.
    EXPECT_EQ(readBack, (std::vector<Level>{Level::warning, Level::critical}));
    EXPECT_EQ(monitor.changes(), 3);
    monitor.removeObserver(first);
    // An id that was never registered is ignored.
    monitor.removeObserver(platform::Uuid::random());
    monitor.update(Level::warning);
    EXPECT_EQ(heard.size(), 3u);
    // The change is counted even though no observer is left to hear it.
    EXPECT_EQ(monitor.changes(), 4);
}

TEST(MemoryPressureMonitor, LevelNamesAndOrder)
{
    // Levels compare by severity, so the higher of two can be picked with an ordinary comparison.
    EXPECT_LT(Level::normal, Level::warning);
    EXPECT_LT(Level::warning, Level::critical);
    for (const Level level : {Level::normal, Level::warning, Level::critical})
        EXPECT_EQ(memoryPressureLevel::fromJson(memoryPressureLevel::toJson(level)), level);
    EXPECT_EQ(memoryPressureLevel::toJson(Level::critical), "critical");
    // Names are matched with their case: the capital letter alone makes this one unknown.
    EXPECT_THROW((void)memoryPressureLevel::fromJson("Critical"), JsonDecodingError);
}

TEST(MemoryPressureMonitor, ObservedSystemRisesAndFalls)
{
    FixtureSystem system;
    system.set(0, 20, 90); // critical from the start
    // The first reading is taken during construction: the level is critical on the next line
    // without any waiting.
    MemoryPressureMonitor monitor(std::nullopt, MemoryPressureMonitor::SystemObservation{system.root(), std::chrono::milliseconds(10)});
    EXPECT_EQ(monitor.level(), Level::critical);
    // A fixture file is no kernel file: it is read on every interval, never given a trigger.
    EXPECT_EQ(monitor.source(), MemoryPressureMonitor::Source::psiPoll);

    // The handler runs on the watcher's thread while the test thread reads the list.
    std::mutex lock;
    std::vector<Level> heard;
    // Added after the start, so the critical level the monitor began with is not heard and the
    // list opens with normal.
    monitor.addObserver([&](Level level) {
        const std::lock_guard guard(lock);
        heard.push_back(level);
    });
    // The wait after each step makes sure that the watcher has seen it; two quick steps could
    // merge into one reading, and a level would be missing from the list.
    system.set(0, 0, 90);
    EXPECT_TRUE(eventually([&] { return monitor.level() == Level::normal; }));
    system.set(12, 0, 90);
    EXPECT_TRUE(eventually([&] { return monitor.level() == Level::warning; }));
    // Each step changes one file, so no reading sees half of a step.
    system.set(12, 0, 3);
    // 3 % available is below 5 % and outranks the warning from the stalls, which alone remains
    // once 50 % is available again.
    EXPECT_TRUE(eventually([&] { return monitor.level() == Level::critical; }));
    system.set(12, 0, 50);
    EXPECT_TRUE(eventually([&] { return monitor.level() == Level::warning; }));
    system.set(0, 0, 50);
    EXPECT_TRUE(eventually([&] { return monitor.level() == Level::normal; }));
    const std::lock_guard guard(lock);
    EXPECT_EQ(heard, (std::vector<Level>{Level::normal, Level::warning, Level::critical, Level::warning,
                                         Level::normal}));
}

// In a container the system may be quiet while the cgroup is full: the level
// follows the cgroup too, and falls again when it empties.
TEST(MemoryPressureMonitor, ObservedCgroupRisesAndFalls)
{
    // 90 % is available and there is no pressure file, so a raised level can come only from the
    // cgroup.
    const std::string quietSystem = "MemTotal: 1000000 kB\nMemAvailable: 900000 kB\n";
    const auto replace = [](const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        veltrane::testing::writeFile(path.string() + ".new", text);
        fs::rename(path.string() + ".new", path);
    };
    {
        SCOPED_TRACE("v1");
        veltrane::testing::TemporaryDirectory root;
        const fs::path cgroup = root.path() / "sys/fs/cgroup/memory/app";
        replace(root.path() / "proc/meminfo", quietSystem);
        // The process's cgroup path /app, joined to the mount point in mountinfo, gives the folder
        // named above, all of it under the test's root.
        replace(root.path() / "proc/self/cgroup", "4:memory:/app\n");
        replace(root.path() / "proc/self/mountinfo",
                "35 30 0:31 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n");
        replace(cgroup / "memory.limit_in_bytes", "1000000\n");
        // total_inactive_file is what comes off the usage, not the similar inactive_file. With the
        // latter, here 0, the 960,000 below would be 96 % and critical rather than a warning.
        replace(cgroup / "memory.stat", "inactive_file 0\ntotal_inactive_file 100000\n");
        replace(cgroup / "memory.usage_in_bytes", "500000\n");
        MemoryPressureMonitor monitor(std::nullopt, MemoryPressureMonitor::SystemObservation{
                                                        root.path(), std::chrono::milliseconds(10)});
        // A fixture is no kernel file: the notifications cannot be registered.
        EXPECT_EQ(monitor.cgroupSource(), MemoryPressureMonitor::CgroupSource::v1Usage);
        // 500,000 in use less 100,000 of inactive cache is 40 % of the limit.
        EXPECT_EQ(monitor.level(), Level::normal);
        // 960,000 in use less 100,000 of inactive cache: 86 %.
        replace(cgroup / "memory.usage_in_bytes", "960000\n");
        EXPECT_TRUE(eventually([&] { return monitor.level() == Level::warning; }));
        // The usage is unchanged, yet with no inactive cache to take off it is 96 %, past the 95 %
        // for critical.
        replace(cgroup / "memory.stat", "total_inactive_file 0\n");
        EXPECT_TRUE(eventually([&] { return monitor.level() == Level::critical; }));
        replace(cgroup / "memory.usage_in_bytes", "100000\n");
        EXPECT_TRUE(eventually([&] { return monitor.level() == Level::normal; }));
    }
    {
        SCOPED_TRACE("v2");
        veltrane::testing::TemporaryDirectory root;
        const fs::path cgroup = root.path() / "sys/fs/cgroup/app";
        replace(root.path() / "proc/meminfo", quietSystem);
        // The v2 form of the line: hierarchy 0 with no controller named.
        replace(root.path() / "proc/self/cgroup", "0::/app\n");
        replace(root.path() / "proc/self/mountinfo", "30 25 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n");
        replace(cgroup / "memory.max", "1000000\n");
        // Stays one byte under the limit throughout; in v2 the usage alone raises no level.
        replace(cgroup / "memory.current", "999999\n");
        replace(cgroup / "memory.events", "low 0\nhigh 4\nmax 9\noom 0\noom_kill 0\n");
        MemoryPressureMonitor monitor(std::nullopt, MemoryPressureMonitor::SystemObservation{
                                                        root.path(), std::chrono::milliseconds(10)});
        EXPECT_EQ(monitor.cgroupSource(), MemoryPressureMonitor::CgroupSource::v2Events);
        // Events from before the monitor began are history.
        EXPECT_EQ(monitor.level(), Level::normal);
        std::mutex lock;
        std::vector<Level> heard;
        monitor.addObserver([&](Level level) {
            const std::lock_guard guard(lock);
            heard.push_back(level);
        });
        // Each rise lasts one reading: the level falls again at the next.
        const auto heardCount = [&] {
            const std::lock_guard guard(lock);
            return heard.size();
        };
        replace(cgroup / "memory.events", "low 0\nhigh 5\nmax 9\noom 0\noom_kill 0\n");
        // Waits on the number of calls, not on the level: a warning that lasts about 10 ms could
        // pass between two polls, whereas the list keeps it. high going from 4 to 5 gives warning
        // and then normal, so two entries.
        EXPECT_TRUE(eventually([&] { return heardCount() == 2; }));
        // Now max goes from 9 to 10 while high stays at 5: critical and then normal, entries three
        // and four.
        replace(cgroup / "memory.events", "low 0\nhigh 5\nmax 10\noom 0\noom_kill 0\n");
        EXPECT_TRUE(eventually([&] { return heardCount() == 4; }));
        const std::lock_guard guard(lock);
        EXPECT_EQ(heard, (std::vector<Level>{Level::warning, Level::normal, Level::critical, Level::normal}));
    }
}

TEST(MemoryPressureMonitor, GivenLevelWinsAtStartAndTheSystemAfter)
{
    FixtureSystem system;
    MemoryPressureMonitor monitor(Level::critical,
                                  MemoryPressureMonitor::SystemObservation{system.root(), std::chrono::milliseconds(10)});
    // The fixture is quiet, so critical can only be the given level; it stands until a reading of
    // the files replaces it.
    EXPECT_EQ(monitor.level(), Level::critical);
    EXPECT_TRUE(eventually([&] { return monitor.level() == Level::normal; }));
}

TEST(MemoryPressureMonitor, WithoutPressureFilesAvailableMemoryStillCounts)
{
    veltrane::testing::TemporaryDirectory root;
    fs::create_directories(root.path() / "proc");
    // 80 of 1000 kB is 8 %: below the 10 % for warning, above the 5 % for critical.
    veltrane::testing::writeFile(root.path() / "proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 80 kB\n");
    MemoryPressureMonitor monitor(std::nullopt,
                                  MemoryPressureMonitor::SystemObservation{root.path(), std::chrono::milliseconds(10)});
    // source speaks of the stall readings alone; none does not stop the monitor from reading
    // meminfo.
    EXPECT_EQ(monitor.source(), MemoryPressureMonitor::Source::none);
    EXPECT_EQ(monitor.level(), Level::warning);
}

TEST(MemoryPressureMonitor, WatcherEndsPromptlyOnRelease)
{
    constexpr std::chrono::milliseconds promptly(1000);
    FixtureSystem system;
    // An interval of 30 s: only the stop signal can end the watcher sooner. The
    // release takes a few milliseconds; the bound leaves room for a machine so
    // loaded that waking a thread takes long, and is still far below the interval.
    auto monitor = std::make_unique<MemoryPressureMonitor>(
        std::nullopt, MemoryPressureMonitor::SystemObservation{system.root(), std::chrono::seconds(30)});
    // Gives the watcher time to reach its wait, so the release has to wake a sleeping thread.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto start = std::chrono::steady_clock::now();
    // Destroys the monitor through its sole owner, so the time measured includes the ending of the
    // watcher.
    monitor.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, promptly);

    // The same on this machine, whichever way it hears of pressure.
    auto observing = std::make_unique<MemoryPressureMonitor>(std::nullopt, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto released = std::chrono::steady_clock::now();
    observing.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - released, promptly);
}

// A budget's handler, or any other, may drop the last owner of the monitor on the
// watcher's own thread; the watcher must then end without joining itself.
TEST(MemoryPressureMonitor, LastOwnerMayLetGoFromAHandler)
{
    FixtureSystem system;
    // The given level matches the quiet fixture, so the handler has no change to hear of before
    // the test raises the pressure.
    auto monitor = std::make_shared<MemoryPressureMonitor>(
        Level::normal, MemoryPressureMonitor::SystemObservation{system.root(), std::chrono::milliseconds(5)});
    std::atomic<bool> released{false};
    // The monitor owns the handler, the handler the holder, and the holder the monitor: a ring
    // that keeps the monitor alive until the handler breaks it.
    auto holder = std::make_shared<std::shared_ptr<MemoryPressureMonitor>>(monitor);
    monitor->addObserver([holder, &released](Level) {
        holder->reset();
        released = true;
    });
    // Watches without owning, so the test can see the monitor go without keeping it alive.
    std::weak_ptr<MemoryPressureMonitor> watched = monitor;
    monitor.reset();
    // Comes after the test has given up its own reference, so the reset in the handler drops the
    // one in the ring. 15 on the some line is a warning, the change that calls the handler.
    system.set(15, 0, 90);
    // Both are needed: released says that the handler got past its reset, expired that no owner is
    // left.
    EXPECT_TRUE(eventually([&] { return released.load() && watched.expired(); }));
}

TEST(MemoryPressureMonitor, BudgetFollowsAnObservedSystem)
{
    FixtureSystem system;
    // A full average of 30 makes the level critical before the budget exists, so it starts under
    // pressure.
    system.set(0, 30, 90);
    // The monitor is handed straight to the budget, whose share keeps the watcher running for the
    // rest of the test.
    auto budget = std::make_shared<MemoryBudget>(
        1000, MemoryAdmissionPolicy::defaults(),
        std::make_shared<MemoryPressureMonitor>(
            std::nullopt, MemoryPressureMonitor::SystemObservation{system.root(), std::chrono::milliseconds(10)}));
    // On another thread, as acquire blocks: 10 of 1000 bytes would fit, but critical admits
    // nothing.
    auto admitted = std::async(std::launch::async, [&] { return budget->acquire(10); });
    // The files must not turn quiet before the request is queued, or it could be admitted without
    // having waited.
    EXPECT_TRUE(eventually([&] { return budget->waitingCount() == 1; }));
    // The watcher reads the quiet files, the level falls to normal, and the budget, told of the
    // change, lets the request in.
    system.set(0, 0, 90);
    EXPECT_EQ(admitted.get().bytes, 10);
    // The highest level includes the one the monitor had at the start, and it stays though the
    // level has fallen since.
    EXPECT_EQ(budget->statistics().highestPressure, Level::critical);
}
