/*
 * Works out how much memory the process holds, how much it may still take and how hard memory is
 * pressed, from the text files of procfs and cgroupfs. cgroupFolders joins the process's cgroup
 * membership with the mount table, forEachLimitedLevel climbs from those folders to their mount
 * points, and cgroupMemoryLimit and cgroupMemory each reduce the levels to one answer.
 * readPressure gathers the separate readings into one. Nothing is cached, so each call reads the
 * files afresh. A file or field that is absent or malformed becomes an empty optional rather than
 * an error.
 */
#include "Platform/system/MemoryInformation.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "Platform/system/MountTable.h"

namespace veltrane::platform::memoryInformation {

namespace {

namespace fs = std::filesystem;

// Limits at or above 2^62 bytes are the kernel's way of saying "none": cgroup v1
// writes its page-counter maximum (2^63 less a page), and no machine has 4 EiB.
constexpr std::uint64_t unlimitedThreshold = std::uint64_t{1} << 62;
// procfs and cgroupfs files are small; a larger one is not what we expect.
constexpr std::size_t largestFile = 1 << 20;

fs::path under(const fs::path& root, std::string_view absolute)
{
    // Appending an absolute path to an fs::path would discard root, so the leading slashes go
    // first: root "/tmp/r" with "/proc/meminfo" gives "/tmp/r/proc/meminfo".
    while (!absolute.empty() && absolute.front() == '/')
        absolute.remove_prefix(1);
    return absolute.empty() ? root : root / fs::path(absolute);
}

std::string_view trimmed(std::string_view text)
{
    const std::size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos)
        return {};
    const std::size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

template <typename Visit> void forEachLine(std::string_view text, Visit visit)
{
    std::size_t at = 0;
    while (at < text.size()) {
        // A last line without a newline ends at the text's size and is still visited, while a
        // final newline adds no empty line: "a\nb" and "a\nb\n" both give "a" and "b".
        const std::size_t end = std::min(text.find('\n', at), text.size());
        visit(text.substr(at, end - at));
        at = end + 1;
    }
}

std::optional<std::uint64_t> unsignedNumber(std::string_view text)
{
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be digits that fit 64 bits; "max", "12 kB", an empty text and an
    // overflowing number all give nothing.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "Name:   1234 kB" lines of /proc/self/status and /proc/meminfo, in bytes.
std::optional<std::uint64_t> kilobyteField(std::string_view text, std::string_view name)
{
    std::optional<std::uint64_t> bytes;
    forEachLine(text, [&](std::string_view line) {
        // The colon must follow the name directly, so a longer field name that merely begins the
        // same way does not match. The first line that parses wins.
        if (bytes || !line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':')
            return;
        std::string_view value = trimmed(line.substr(name.size() + 1));
        if (!value.ends_with("kB"))
            return;
        value = trimmed(value.substr(0, value.size() - 2));
        const auto kilobytes = unsignedNumber(value);
        // Checked before multiplying so that the product cannot wrap; 1234 kB becomes 1,263,616
        // bytes.
        if (kilobytes && *kilobytes <= UINT64_MAX / 1024)
            bytes = *kilobytes * 1024;
    });
    return bytes;
}

bool listsWord(std::string_view list, std::string_view word)
{
    bool found = false;
    std::size_t at = 0;
    // Compares whole items, never parts of them: "cpu,memory" is tried as "cpu" and then "memory".
    // After the last item, at lies one past the size, which ends the loop.
    while (!found && at <= list.size()) {
        const std::size_t end = std::min(list.find(',', at), list.size());
        found = list.substr(at, end - at) == word;
        at = end + 1;
    }
    return found;
}

using Hierarchy = CgroupMemory::Hierarchy;

// One memory-accounting cgroup of this process: its folder and the mount point
// above which no ancestor is visible.
struct CgroupFolder {
    Hierarchy hierarchy;
    fs::path folder;
    fs::path mountPoint;
};

// Where the process's cgroup path lies inside the mounted part of its hierarchy.
// A path outside the mount's root (a cgroup namespace shows "/.." paths, or the
// mount is of a subtree) gives the mount root itself.
fs::path folderOf(const fs::path& mountPoint, std::string_view mountRoot, std::string_view cgroupPath)
{
    // Stays empty when the path lies outside the mount's root, which leads to the mount point
    // below. With root "/a", the path "/a/job" leaves "/job", but "/ab" is outside because the
    // prefix must end at a slash.
    std::string_view inside;
    if (mountRoot == "/")
        inside = cgroupPath;
    else if (cgroupPath.starts_with(mountRoot) &&
             (cgroupPath.size() == mountRoot.size() || cgroupPath[mountRoot.size()] == '/'))
        inside = cgroupPath.substr(mountRoot.size());
    // Dropping the leading slash lets the path be appended to mountPoint instead of replacing it.
    const fs::path relative = fs::path(std::string(inside)).relative_path();
    // A ".." would lead out of the mount, and the climb in forEachLimitedLevel would then miss its
    // stopping point.
    for (const fs::path& component : relative)
        if (component == "..")
            return mountPoint;
    return relative.empty() ? mountPoint : mountPoint / relative;
}

std::vector<CgroupFolder> cgroupFolders(const fs::path& root)
{
    std::vector<CgroupFolder> folders;
    const auto membership = readSmallFile(under(root, "/proc/self/cgroup"));
    const auto mounts = readSmallFile(under(root, "/proc/self/mountinfo"));
    if (!membership || !mounts)
        return folders;
    const MountTable table = MountTable::parse(*mounts);
    // "hierarchy-ID:controllers:path"; v2 is "0::path".
    forEachLine(*membership, [&](std::string_view line) {
        const std::size_t first = line.find(':');
        // Only the first two colons separate fields, so a path may contain colons itself.
        // "0::/user.slice" splits into "0", no controllers and "/user.slice".
        const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
        if (second == std::string_view::npos)
            return;
        const std::string_view controllers = line.substr(first + 1, second - first - 1);
        const std::string_view path = line.substr(second + 1);
        const bool unified = line.substr(0, first) == "0" && controllers.empty();
        if (!unified && !listsWord(controllers, "memory"))
            return;
        for (const MountTable::Mount& mount : table.mounts()) {
            const bool matches = unified ? mount.fileSystemType == "cgroup2"
                                         : mount.fileSystemType == "cgroup" && listsWord(mount.superOptions, "memory");
            if (!matches)
                continue;
            const fs::path mountPoint = under(root, mount.mountPoint);
            folders.push_back({unified ? Hierarchy::v2 : Hierarchy::v1,
                               folderOf(mountPoint, mount.root, path), mountPoint});
            // One folder per membership line is enough: a hierarchy mounted in several places
            // would otherwise be walked once for each mount.
            break;
        }
    });
    return folders;
}

// An unreadable file and an unlimited level both give nothing, so callers skip them alike. A limit
// of 0 is a real limit and is returned.
std::optional<std::uint64_t> limitIn(const fs::path& file)
{
    const auto text = readSmallFile(file);
    if (!text)
        return std::nullopt;
    const auto value = unsignedNumber(trimmed(*text)); // "max" reads as no number
    if (!value || *value >= unlimitedThreshold)
        return std::nullopt;
    return value;
}

std::optional<double> averageAfter(std::string_view line, std::string_view key)
{
    const std::size_t at = line.find(key);
    if (at == std::string_view::npos)
        return std::nullopt;
    const std::string_view rest = line.substr(at + key.size());
    double value = 0;
    // Parsing stops at the first character that is not part of the number, so "avg10=1.25
    // avg60=0.80" with the key "avg10=" gives 1.25.
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
    // Written as a negation so that NaN, which from_chars accepts, is refused together with
    // negative values.
    if (error != std::errc() || end == rest.data() || !(value >= 0))
        return std::nullopt;
    return value;
}

} // namespace

std::optional<std::string> readSmallFile(const fs::path& path)
{
    // O_NONBLOCK keeps the open from waiting for a writer should the path turn out to be a FIFO.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (descriptor < 0)
        return std::nullopt;
    std::string text;
    char buffer[8192];
    bool failed = false;
    for (;;) {
        const ssize_t count = ::read(descriptor, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        // Only a count of 0, the end of the file, is success. A read error or a text that would
        // pass largestFile fails the whole read, so callers never parse a truncated text; exactly
        // 1 MiB is still accepted.
        if (count <= 0 || text.size() + static_cast<std::size_t>(count) > largestFile) {
            failed = count != 0;
            break;
        }
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(descriptor);
    if (failed)
        return std::nullopt;
    return text;
}

namespace {

// Every level from the process's cgroups up to the top of their mounts that sets
// a limit: a parent's limit binds its children too.
template <typename Visit> void forEachLimitedLevel(const fs::path& root, Visit visit)
{
    for (const CgroupFolder& cgroup : cgroupFolders(root)) {
        const char* name = cgroup.hierarchy == Hierarchy::v2 ? "memory.max" : "memory.limit_in_bytes";
        // Visits the deepest folder first: for a/b below the mount point it reads b, then a, then
        // the mount point itself.
        for (fs::path folder = cgroup.folder;; folder = folder.parent_path()) {
            if (const auto limit = limitIn(folder / name))
                visit(cgroup.hierarchy, folder, *limit);
            // Tested after the visit so that the mount point's own limit counts. The other two
            // conditions end the climb when the path runs out without meeting the mount point.
            if (folder == cgroup.mountPoint || !folder.has_relative_path() || folder == folder.parent_path())
                break;
        }
    }
}

// For v2 the usage is the kernel's figure as it stands; for v1 the inactive file cache, which the
// kernel can reclaim, is taken off.
std::optional<std::uint64_t> usageIn(Hierarchy hierarchy, const fs::path& folder)
{
    if (hierarchy == Hierarchy::v2) {
        const auto text = readSmallFile(folder / "memory.current");
        return text ? unsignedNumber(trimmed(*text)) : std::nullopt;
    }
    const auto text = readSmallFile(folder / "memory.usage_in_bytes");
    const auto usage = text ? unsignedNumber(trimmed(*text)) : std::nullopt;
    if (!usage)
        return std::nullopt;
    // total_ counts the level's descendants too, which its usage includes.
    std::optional<std::uint64_t> inactiveFile;
    if (const auto stat = readSmallFile(folder / "memory.stat")) {
        inactiveFile = counterField(*stat, "total_inactive_file");
        if (!inactiveFile)
            inactiveFile = counterField(*stat, "inactive_file");
    }
    // The two files are read at different moments, so the cache figure can exceed the usage;
    // capping it gives 0 instead of a wrapped, huge number. Without any cache figure the full
    // usage stands.
    return *usage - std::min(*usage, inactiveFile.value_or(0));
}

} // namespace

// Looks at limits alone, across all hierarchies and levels; empty when no level sets one.
std::optional<std::uint64_t> cgroupMemoryLimit(const fs::path& root)
{
    std::optional<std::uint64_t> smallest;
    forEachLimitedLevel(root, [&](Hierarchy, const fs::path&, std::uint64_t limit) {
        smallest = smallest ? std::min(*smallest, limit) : limit;
    });
    return smallest;
}

std::optional<CgroupMemory> cgroupMemory(const fs::path& root)
{
    std::optional<CgroupMemory> binding;
    // Usage is capped at the limit before it is stored: 900 used under a limit of 800 is kept as
    // 800.
    forEachLimitedLevel(root, [&](Hierarchy hierarchy, const fs::path& folder, std::uint64_t limit) {
        // A level whose usage cannot be read still binds by its limit alone.
        const CgroupMemory level{hierarchy, folder, limit, std::min(usageIn(hierarchy, folder).value_or(0), limit)};
        // Picks the level with the least available, which need not be the one with the smallest
        // limit that cgroupMemoryLimit reports. On a tie the level visited first stays, the deeper
        // one within a hierarchy.
        if (!binding || level.availableBytes() < binding->availableBytes())
            binding = level;
    });
    return binding;
}

std::optional<std::uint64_t> counterField(std::string_view text, std::string_view name)
{
    std::optional<std::uint64_t> value;
    forEachLine(text, [&](std::string_view line) {
        // The space after the name is part of the match, so that "oom" does not pick up the
        // "oom_kill" line.
        if (!value && line.starts_with(name) && line.size() > name.size() && line[name.size()] == ' ')
            value = unsignedNumber(trimmed(line.substr(name.size() + 1)));
    });
    return value;
}

std::optional<CgroupMemoryEvents> parseMemoryEvents(std::string_view text)
{
    const auto high = counterField(text, "high");
    const auto max = counterField(text, "max");
    const auto oom = counterField(text, "oom");
    // One counter is enough to accept the text, and those absent count as 0; a text with none of
    // them is not taken for an events file.
    if (!high && !max && !oom)
        return std::nullopt;
    return CgroupMemoryEvents{high.value_or(0), max.value_or(0), oom.value_or(0)};
}

// Adds swapped-out memory to resident anonymous memory, so that pages do not drop out of the
// figure when they are swapped. File-backed pages are not counted.
std::optional<std::uint64_t> processFootprintBytes(const fs::path& root)
{
    const auto status = readSmallFile(under(root, "/proc/self/status"));
    if (!status)
        return std::nullopt;
    const auto anonymous = kilobyteField(*status, "RssAnon");
    if (!anonymous)
        return std::nullopt;
    // A status without VmSwap counts as nothing swapped, whereas a missing RssAnon leaves no
    // answer at all.
    const std::uint64_t swapped = kilobyteField(*status, "VmSwap").value_or(0);
    // The sum stops at UINT64_MAX instead of wrapping.
    return *anonymous + std::min(swapped, UINT64_MAX - *anonymous);
}

std::optional<PressureStall> parsePressureStall(std::string_view text)
{
    std::optional<double> some;
    std::optional<double> full;
    forEachLine(text, [&](std::string_view line) {
        if (line.starts_with("some "))
            some = averageAfter(line, "avg10=");
        else if (line.starts_with("full "))
            full = averageAfter(line, "avg10=");
    });
    // The "some" average is required; "full" is passed on as it was found, possibly empty.
    if (!some)
        return std::nullopt;
    return PressureStall{*some, full};
}

std::optional<MemoryAvailability> parseMemoryAvailability(std::string_view text)
{
    const auto total = kilobyteField(text, "MemTotal");
    const auto available = kilobyteField(text, "MemAvailable");
    if (!total || !available)
        return std::nullopt;
    return MemoryAvailability{*total, *available};
}

std::optional<MemoryAvailability> memoryAvailability(const fs::path& root)
{
    const auto text = readSmallFile(under(root, "/proc/meminfo"));
    if (!text)
        return std::nullopt;
    return parseMemoryAvailability(*text);
}

// Finds the file to hand to readPressure, so that the search need not be repeated for each
// reading. The process's own v2 cgroup comes first because its stalls are nearer to this process
// than the whole system's.
std::optional<fs::path> pressureFile(const fs::path& root)
{
    for (const CgroupFolder& cgroup : cgroupFolders(root)) {
        if (cgroup.hierarchy != Hierarchy::v2)
            continue;
        const fs::path file = cgroup.folder / "memory.pressure";
        // Read and parsed, not just looked for: the file can exist and still fail to read when the
        // kernel's pressure accounting is off.
        if (const auto text = readSmallFile(file); text && parsePressureStall(*text))
            return file;
    }
    const fs::path system = under(root, "/proc/pressure/memory");
    if (const auto text = readSmallFile(system); text && parsePressureStall(*text))
        return system;
    return std::nullopt;
}

// Each part is filled on its own, so one that cannot be read stays empty without spoiling the
// rest. The pressure path is opened as given, not placed under root again; an empty path leaves
// stall empty.
PressureReading readPressure(const fs::path& pressureFile, const fs::path& root)
{
    PressureReading reading;
    if (!pressureFile.empty())
        if (const auto text = readSmallFile(pressureFile))
            reading.stall = parsePressureStall(*text);
    reading.memory = memoryAvailability(root);
    reading.cgroup = cgroupMemory(root);
    // The events come from the level that cgroupMemory chose, which may be an ancestor and may
    // differ at the next reading. Counters of two readings can be compared only while the folder
    // is the same.
    if (reading.cgroup && reading.cgroup->hierarchy == Hierarchy::v2)
        if (const auto text = readSmallFile(reading.cgroup->folder / "memory.events"))
            reading.events = parseMemoryEvents(*text);
    return reading;
}

} // namespace veltrane::platform::memoryInformation
