/*
 * Checks how memory limits, usage, pressure and footprint are read from the text files Linux keeps
 * under /proc and /sys. Most tests lay a small copy of those files into a temporary folder and
 * pass that folder as the root, so the outcome doesn't depend on the machine. Others give text
 * straight to a parser, and the last one reads the running system. A cgroup lookup needs two files
 * to agree: proc/self/cgroup names the process's group, and proc/self/mountinfo says where that
 * group's hierarchy is mounted.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Platform/system/MemoryInformation.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane::platform::memoryInformation;
using veltrane::testing::TemporaryDirectory;
namespace fs = std::filesystem;

namespace {

// One file of a fixture. The path must be relative: joining an absolute path to the root would
// drop the root and point at the real system's file.
struct FixtureFile {
    std::string path; // under the fixture's root
    std::string text;
};

// Writes the files below the root, making their folders first. Folders that already exist are left
// alone, so a test can call this again on the same root to add files to the tree.
void lay(const fs::path& root, const std::vector<FixtureFile>& files)
{
    for (const FixtureFile& file : files) {
        const fs::path path = root / file.path;
        fs::create_directories(path.parent_path());
        veltrane::testing::writeFile(path, file.text);
    }
}

// The fourth field is the part of the file system that is mounted, the fifth is the mount point,
// and the type follows " - ". Here the whole cgroup v2 tree, "/", appears at /sys/fs/cgroup, so
// group /app lies at /sys/fs/cgroup/app.
const std::string unifiedMount = "30 25 0:26 / /sys/fs/cgroup rw,nosuid,nodev - cgroup2 cgroup2 rw,nsdelegate\n";
// An ordinary disk mount, which must never be taken for a cgroup hierarchy.
const std::string rootMount = "25 1 254:1 / / rw,relatime - ext4 /dev/vda1 rw\n";

} // namespace

TEST(MemoryInformation, CgroupLimitIsTheSmallestOnTheWayUp)
{
    struct Case {
        std::string title;
        std::vector<FixtureFile> files;
        // Empty when no level sets a limit; the files' "max" must not turn into a huge number.
        std::optional<std::uint64_t> limit;
    };
    // A group's folder is the mount point plus the group's path with the mounted part taken off.
    // In the v1 container both are /docker/abc, so nothing remains and the limit is read at the
    // mount point itself. The cpu hierarchy there holds a limit of 1, which would win as the
    // smallest if the wrong mount were searched. With both hierarchies the result is the smaller
    // of 3,000,000,000 and 2,000,000,000. The v1 value 9223372036854771712 is 2^63 - 4096 and
    // stands for no limit.
    const std::vector<Case> cases{
        {"v2: the parent's limit binds a child without one",
         {{"proc/self/cgroup", "0::/user.slice/app.scope\n"},
          {"proc/self/mountinfo", rootMount + unifiedMount},
          {"sys/fs/cgroup/user.slice/app.scope/memory.max", "max\n"},
          {"sys/fs/cgroup/user.slice/memory.max", "4294967296\n"}},
         4294967296},
        {"v2: a child's smaller limit wins over its parent's",
         {{"proc/self/cgroup", "0::/user.slice/app.scope\n"},
          {"proc/self/mountinfo", unifiedMount},
          {"sys/fs/cgroup/user.slice/app.scope/memory.max", "1073741824\n"},
          {"sys/fs/cgroup/user.slice/memory.max", "4294967296\n"}},
         1073741824},
        {"v2: max at every level is no limit",
         {{"proc/self/cgroup", "0::/user.slice/app.scope\n"},
          {"proc/self/mountinfo", unifiedMount},
          {"sys/fs/cgroup/user.slice/app.scope/memory.max", "max\n"},
          {"sys/fs/cgroup/user.slice/memory.max", "max\n"}},
         std::nullopt},
        {"v2 in a cgroup namespace: the mount root is the container's own cgroup",
         {{"proc/self/cgroup", "0::/\n"},
          {"proc/self/mountinfo", unifiedMount},
          {"sys/fs/cgroup/memory.max", "536870912\n"}},
         536870912},
        {"v2: a path outside the namespace's view reads the mount root's file",
         {{"proc/self/cgroup", "0::/../../system.slice/other.service\n"},
          {"proc/self/mountinfo", unifiedMount},
          {"sys/fs/cgroup/memory.max", "268435456\n"}},
         268435456},
        {"v1: the memory hierarchy mounted at the container's cgroup",
         {{"proc/self/cgroup", "5:cpu,cpuacct:/docker/abc\n12:memory:/docker/abc\n0::/docker/abc\n"},
          {"proc/self/mountinfo",
           rootMount + "35 30 0:31 /docker/abc /sys/fs/cgroup/memory ro,nosuid - cgroup cgroup rw,memory\n" +
               "36 30 0:32 /docker/abc /sys/fs/cgroup/cpu,cpuacct ro,nosuid - cgroup cgroup rw,cpu,cpuacct\n"},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", "2147483648\n"},
          {"sys/fs/cgroup/cpu,cpuacct/memory.limit_in_bytes", "1\n"}},
         2147483648},
        {"v1: the page counter's maximum is no limit",
         {{"proc/self/cgroup", "12:memory:/user.slice\n"},
          {"proc/self/mountinfo", "35 30 0:31 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
          {"sys/fs/cgroup/memory/user.slice/memory.limit_in_bytes", "9223372036854771712\n"},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
         std::nullopt},
        {"both hierarchies: the smaller limit of the two",
         {{"proc/self/cgroup", "12:memory:/app\n0::/app\n"},
          {"proc/self/mountinfo",
           unifiedMount + "35 30 0:31 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
          {"sys/fs/cgroup/app/memory.max", "3000000000\n"},
          {"sys/fs/cgroup/memory/app/memory.limit_in_bytes", "2000000000\n"}},
         2000000000},
        {"no cgroup file at all", {{"proc/self/mountinfo", unifiedMount}}, std::nullopt},
        {"no cgroup mounted", {{"proc/self/cgroup", "0::/app\n"}, {"proc/self/mountinfo", rootMount}}, std::nullopt},
        {"a limit that is not a number is no limit",
         {{"proc/self/cgroup", "0::/app\n"},
          {"proc/self/mountinfo", unifiedMount},
          {"sys/fs/cgroup/app/memory.max", "lots\n"}},
         std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        // A new root for each case, so that no file of an earlier case can supply a limit to a
        // later one.
        const TemporaryDirectory root;
        lay(root.path(), testCase.files);
        EXPECT_EQ(cgroupMemoryLimit(root.path()), testCase.limit);
    }
}

// The cgroup that leaves the least room, with its usage: what a container's
// capacity and its level are read from.
TEST(MemoryInformation, CgroupMemoryIsTheLevelWithLeastRoomLeft)
{
    using Hierarchy = CgroupMemory::Hierarchy;
    // The v1 hierarchy is mounted whole, so group /box lies at sys/fs/cgroup/memory/box.
    const std::string v1Mount = "35 30 0:31 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n";
    struct Case {
        std::string title;
        std::vector<FixtureFile> files;
        std::optional<CgroupMemory> cgroup; // folder under the fixture's root
    };
    // Room is limit minus usage, and the level with the least room is chosen, not the one with the
    // smallest limit. In the second case the child has 1,000,000,000 - 100,000,000 = 900,000,000
    // left and the parent 2,000,000,000 - 1,900,000,000 = 100,000,000, so the parent is reported.
    // With both hierarchies, v2 has 3000 - 2900 = 100 left against 1000 in v1. For v1, inactive
    // file pages are taken off the usage first: 900,000,000 - 150,000,000 = 750,000,000. Usage is
    // held between 0 and the limit, so room can't become negative.
    const std::vector<Case> cases{
        {"v2: memory.current against memory.max",
         {{"proc/self/cgroup", "0::/app\n"},
          {"proc/self/mountinfo", unifiedMount},
          {"sys/fs/cgroup/app/memory.max", "1073741824\n"},
          {"sys/fs/cgroup/app/memory.current", "800000000\n"}},
         CgroupMemory{Hierarchy::v2, "sys/fs/cgroup/app", 1073741824, 800000000}},
        {"v2: the parent with less room binds, though its limit is larger",
         {{"proc/self/cgroup", "0::/pod/app\n"},
          {"proc/self/mountinfo", unifiedMount},
          {"sys/fs/cgroup/pod/app/memory.max", "1000000000\n"},
          {"sys/fs/cgroup/pod/app/memory.current", "100000000\n"},
          {"sys/fs/cgroup/pod/memory.max", "2000000000\n"},
          {"sys/fs/cgroup/pod/memory.current", "1900000000\n"}},
         CgroupMemory{Hierarchy::v2, "sys/fs/cgroup/pod", 2000000000, 1900000000}},
        {"v2: usage past the limit counts as the limit",
         {{"proc/self/cgroup", "0::/app\n"},
          {"proc/self/mountinfo", unifiedMount},
          {"sys/fs/cgroup/app/memory.max", "1000\n"},
          {"sys/fs/cgroup/app/memory.current", "1200\n"}},
         CgroupMemory{Hierarchy::v2, "sys/fs/cgroup/app", 1000, 1000}},
        {"v2: an unreadable usage leaves the limit alone",
         {{"proc/self/cgroup", "0::/app\n"}, {"proc/self/mountinfo", unifiedMount}, {"sys/fs/cgroup/app/memory.max", "1000\n"}},
         CgroupMemory{Hierarchy::v2, "sys/fs/cgroup/app", 1000, 0}},
        {"v1: usage less the inactive file pages of the level and below",
         {{"proc/self/cgroup", "4:memory:/box\n"},
          {"proc/self/mountinfo", v1Mount},
          {"sys/fs/cgroup/memory/box/memory.limit_in_bytes", "1073741824\n"},
          {"sys/fs/cgroup/memory/box/memory.usage_in_bytes", "900000000\n"},
          {"sys/fs/cgroup/memory/box/memory.stat",
           "cache 300000000\ninactive_file 1000\nactive_file 5000\ntotal_cache 300000000\n"
           "total_inactive_file 150000000\ntotal_active_file 5000\n"}},
         CgroupMemory{Hierarchy::v1, "sys/fs/cgroup/memory/box", 1073741824, 750000000}},
        {"v1: a kernel without total_ fields",
         {{"proc/self/cgroup", "4:memory:/box\n"},
          {"proc/self/mountinfo", v1Mount},
          {"sys/fs/cgroup/memory/box/memory.limit_in_bytes", "1000000\n"},
          {"sys/fs/cgroup/memory/box/memory.usage_in_bytes", "600000\n"},
          {"sys/fs/cgroup/memory/box/memory.stat", "inactive_file 200000\n"}},
         CgroupMemory{Hierarchy::v1, "sys/fs/cgroup/memory/box", 1000000, 400000}},
        {"v1: more inactive cache than usage is no usage",
         {{"proc/self/cgroup", "4:memory:/box\n"},
          {"proc/self/mountinfo", v1Mount},
          {"sys/fs/cgroup/memory/box/memory.limit_in_bytes", "1000000\n"},
          {"sys/fs/cgroup/memory/box/memory.usage_in_bytes", "600000\n"},
          {"sys/fs/cgroup/memory/box/memory.stat", "total_inactive_file 700000\n"}},
         CgroupMemory{Hierarchy::v1, "sys/fs/cgroup/memory/box", 1000000, 0}},
        {"v1: the unlimited root above a limited child",
         {{"proc/self/cgroup", "4:memory:/box\n"},
          {"proc/self/mountinfo", v1Mount},
          {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"},
          {"sys/fs/cgroup/memory/memory.usage_in_bytes", "8000000000\n"},
          {"sys/fs/cgroup/memory/box/memory.limit_in_bytes", "1000000\n"},
          {"sys/fs/cgroup/memory/box/memory.usage_in_bytes", "10\n"}},
         CgroupMemory{Hierarchy::v1, "sys/fs/cgroup/memory/box", 1000000, 10}},
        {"both hierarchies: the one with less room",
         {{"proc/self/cgroup", "4:memory:/app\n0::/app\n"},
          {"proc/self/mountinfo", unifiedMount + v1Mount},
          {"sys/fs/cgroup/app/memory.max", "3000\n"},
          {"sys/fs/cgroup/app/memory.current", "2900\n"},
          {"sys/fs/cgroup/memory/app/memory.limit_in_bytes", "2000\n"},
          {"sys/fs/cgroup/memory/app/memory.usage_in_bytes", "1000\n"}},
         CgroupMemory{Hierarchy::v2, "sys/fs/cgroup/app", 3000, 2900}},
        {"no limit anywhere",
         {{"proc/self/cgroup", "0::/app\n"},
          {"proc/self/mountinfo", unifiedMount},
          {"sys/fs/cgroup/app/memory.max", "max\n"},
          {"sys/fs/cgroup/app/memory.current", "5000\n"}},
         std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.title);
        const TemporaryDirectory root;
        lay(root.path(), testCase.files);
        // A copy, because the case is const and the temporary root's path is known only now.
        std::optional<CgroupMemory> expected = testCase.cgroup;
        // The reported folder includes the root it was found under, so the expected one needs it
        // too.
        if (expected)
            expected->folder = root.path() / expected->folder;
        EXPECT_EQ(cgroupMemory(root.path()), expected);
    }
}

TEST(MemoryInformation, CgroupEventCounters)
{
    // The counts for high and max come first in the result, in that order; the line for low is not
    // kept.
    EXPECT_EQ(parseMemoryEvents("low 0\nhigh 12\nmax 3\noom 1\noom_kill 1\noom_group_kill 0\n"),
              (CgroupMemoryEvents{12, 3, 1}));
    // A missing counter reads as 0 as long as another one that is wanted is there.
    EXPECT_EQ(parseMemoryEvents("max 3\n"), (CgroupMemoryEvents{0, 3, 0}));
    // With none of the wanted counters there is no result at all, which differs from a result of
    // zeros.
    EXPECT_EQ(parseMemoryEvents("low 4\n"), std::nullopt);
    // A field's name is the whole word before the space.
    EXPECT_EQ(counterField("total_inactive_file 7\ninactive_file 9\n", "inactive_file"), 9u);
    // The field is there but holds no number, so the answer is empty and not 0.
    EXPECT_EQ(counterField("inactive_file lots\n", "inactive_file"), std::nullopt);

    // The binding v2 cgroup's events come with the reading; v1 has none.
    const TemporaryDirectory root;
    // The group needs a limit as well as its events file: the events belong to the group whose
    // limit binds.
    lay(root.path(), {{"proc/self/cgroup", "0::/app\n"},
                      {"proc/self/mountinfo", unifiedMount},
                      {"sys/fs/cgroup/app/memory.max", "1000\n"},
                      {"sys/fs/cgroup/app/memory.current", "10\n"},
                      {"sys/fs/cgroup/app/memory.events", "high 2\nmax 1\noom 0\n"}});
    const PressureReading reading = readPressure("", root.path());
    EXPECT_EQ(reading.events, (CgroupMemoryEvents{2, 1, 0}));
    ASSERT_TRUE(reading.cgroup);
    EXPECT_EQ(reading.cgroup->usageBytes, 10u);
    // This is the first reading, with no earlier one to compare against, so the difference is
    // empty and not zero.
    EXPECT_FALSE(reading.eventsSincePrevious);
}

// The footprint is RssAnon plus VmSwap. VmRSS is not used, since it also counts file-backed pages.
TEST(MemoryInformation, FootprintIsAnonymousMemoryAndSwap)
{
    struct Case {
        std::string status;
        std::optional<std::uint64_t> bytes;
    };
    // The kernel's kB are units of 1024 bytes: 2048 kB + 1024 kB = 3072 kB, which is 3 * 1024 *
    // 1024 bytes. VmSwap may be absent, but without a readable RssAnon there is no result.
    const std::vector<Case> cases{
        {"Name:\tveltrane\nVmRSS:\t  9000 kB\nRssAnon:\t    2048 kB\nRssFile:\t  7000 kB\nVmSwap:\t    1024 kB\n",
         3 * 1024 * 1024},
        // No swap accounting: the line is missing, and counts as none swapped.
        {"Name:\tveltrane\nRssAnon:\t    2048 kB\nRssFile:\t  7000 kB\n", 2 * 1024 * 1024},
        {"Name:\tveltrane\nVmSwap:\t    1024 kB\n", std::nullopt},
        {"RssAnon:\t    lots kB\n", std::nullopt},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.status);
        const TemporaryDirectory root;
        lay(root.path(), {{"proc/self/status", testCase.status}});
        EXPECT_EQ(processFootprintBytes(root.path()), testCase.bytes);
    }
    // A root without a status file gives no value; it is neither an error nor a footprint of 0.
    const TemporaryDirectory empty;
    EXPECT_EQ(processFootprintBytes(empty.path()), std::nullopt);
}

TEST(MemoryInformation, PressureStallText)
{
    // Only the ten-second averages are kept, "some" first and "full" second; the longer averages
    // and the totals are passed over.
    EXPECT_EQ(parsePressureStall("some avg10=12.50 avg60=3.00 avg300=1.00 total=123456\n"
                                 "full avg10=4.25 avg60=0.00 avg300=0.00 total=789\n"),
              (PressureStall{12.5, 4.25}));
    // Older kernels write only the "some" line.
    EXPECT_EQ(parsePressureStall("some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n"), (PressureStall{0, std::nullopt}));
    // "full" may be missing but "some" may not: a text with only "full" gives nothing.
    EXPECT_EQ(parsePressureStall("full avg10=4.25 avg60=0.00 avg300=0.00 total=789\n"), std::nullopt);
    EXPECT_EQ(parsePressureStall("some avg10=x avg60=0.00\n"), std::nullopt);
    EXPECT_EQ(parsePressureStall(""), std::nullopt);
}

TEST(MemoryInformation, AvailableMemoryFromMeminfo)
{
    // The two values kept are MemTotal and MemAvailable, turned from kB into bytes. MemFree stands
    // between them and must not be taken for the available amount.
    EXPECT_EQ(parseMemoryAvailability("MemTotal:       16318480 kB\nMemFree:         1000000 kB\n"
                                      "MemAvailable:    8000000 kB\nBuffers:          200000 kB\n"),
              (MemoryAvailability{16318480ull * 1024, 8000000ull * 1024}));
    // Without MemAvailable there is no result; MemFree is not used in its place, as it leaves out
    // cache the kernel could reclaim.
    EXPECT_EQ(parseMemoryAvailability("MemTotal:       16318480 kB\nMemFree:         1000000 kB\n"), std::nullopt);
}

// The steps share one root and build on each other: no pressure file, then the system's, then the
// cgroup's as well. Their order matters, because the last step shows the cgroup's file being
// preferred while the system's still exists.
TEST(MemoryInformation, PressureFileIsTheCgroupsElseTheSystems)
{
    const std::string stall = "some avg10=0.00 avg60=0.00 avg300=0.00 total=0\n";
    const TemporaryDirectory root;
    lay(root.path(), {{"proc/self/cgroup", "0::/app\n"}, {"proc/self/mountinfo", unifiedMount}});
    EXPECT_EQ(pressureFile(root.path()), std::nullopt);
    lay(root.path(), {{"proc/pressure/memory", stall}});
    EXPECT_EQ(pressureFile(root.path()), root.path() / "proc/pressure/memory");
    lay(root.path(), {{"sys/fs/cgroup/app/memory.pressure", stall}});
    EXPECT_EQ(pressureFile(root.path()), root.path() / "sys/fs/cgroup/app/memory.pressure");

    // The system's file still says 0.00, so a stall of 31 can only have come from the cgroup's
    // file.
    lay(root.path(), {{"sys/fs/cgroup/app/memory.pressure", "some avg10=31.00 avg60=0.00 avg300=0.00 total=0\n"},
                      {"proc/meminfo", "MemTotal: 1000 kB\nMemAvailable: 30 kB\n"}});
    // The path can be dereferenced because the pressure files laid above are still there.
    const PressureReading reading = readPressure(*pressureFile(root.path()), root.path());
    EXPECT_EQ(reading.stall, (PressureStall{31, std::nullopt}));
    EXPECT_EQ(reading.memory, (MemoryAvailability{1000 * 1024, 30 * 1024}));
}

TEST(MemoryInformation, ReadsThisMachine)
{
    // The running system has a status and a meminfo; the rest depends on where this runs.
    EXPECT_GT(processFootprintBytes().value_or(0), 0u);
    // Total and available come from one reading, so they can be compared with each other.
    const auto memory = memoryAvailability();
    ASSERT_TRUE(memory);
    EXPECT_GT(memory->totalBytes, 0u);
    EXPECT_LE(memory->availableBytes, memory->totalBytes);
    // A machine without a cgroup limit is a normal result, so only a limit that is found gets
    // checked.
    if (const auto limit = cgroupMemoryLimit()) {
        EXPECT_GT(*limit, 0u);
    }
}
