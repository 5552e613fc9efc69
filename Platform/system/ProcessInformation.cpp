/*
 * Answers questions about the machine from uname, the scheduler's affinity mask, sysconf and
 * sysfs, keeping nothing between calls. The affinity mask is the starting point for both processor
 * counts: activeProcessorCount takes its size, while performanceCoreCount narrows it to the
 * fastest processors and then merges those that share a core. Small helpers turn sysfs text into
 * numbers, and text that does not parse becomes an absent value rather than a zero.
 */
#include "Platform/system/ProcessInformation.h"

#include "Platform/system/MemoryInformation.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <limits>
#include <memory>
#include <set>
#include <utility>

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace veltrane::platform::processInformation {

namespace {
// A set from CPU_ALLOC must go back through CPU_FREE, not the delete that unique_ptr would use by
// default.
struct CpuSetRelease {
    void operator()(cpu_set_t* set) const noexcept { CPU_FREE(set); }
};
} // namespace

std::string architecture()
{
    utsname name{};
    if (uname(&name) != 0)
        return {};
    return name.machine;
}

std::optional<std::vector<int>> affinityProcessors()
{
    // The kernel refuses a mask smaller than its own with EINVAL, so grow it
    // until it fits; machines with more than 1024 processors exist.
    for (int processors = 1024; processors <= (1 << 20); processors *= 2) {
        const std::unique_ptr<cpu_set_t, CpuSetRelease> set(CPU_ALLOC(processors));
        if (!set)
            return std::nullopt;
        // The size in bytes, which the _S macros and the kernel call take; processors itself
        // counts bits.
        const std::size_t size = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(size, set.get());
        if (sched_getaffinity(0, size, set.get()) == 0) {
            std::vector<int> members;
            for (int cpu = 0; cpu < processors; ++cpu)
                if (CPU_ISSET_S(static_cast<std::size_t>(cpu), size, set.get()))
                    members.push_back(cpu);
            if (members.empty())
                return std::nullopt;
            return members;
        }
        // Only EINVAL can mean that the mask was too small; a larger one would not cure another
        // error.
        if (errno != EINVAL)
            return std::nullopt;
    }
    return std::nullopt;
}

std::int64_t activeProcessorCount()
{
    if (const std::optional<std::vector<int>> processors = affinityProcessors())
        return static_cast<std::int64_t>(processors->size());
    // Reached when the mask gives nothing. sysconf reports failure as -1, which becomes 1 here, so
    // callers can divide by the result.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? online : 1;
}

namespace {

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    return text;
}

// Sysfs ends its values with a newline, hence the trimming; after it the whole text must be one
// number, so an empty file gives none.
std::optional<std::int64_t> numberIn(const std::optional<std::string>& text)
{
    if (!text)
        return std::nullopt;
    const std::string_view digits = trimmed(*text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    return value;
}

} // namespace

// Works through the items between commas: "0-3,8" gives 0, 1, 2, 3 and then 8. Order and
// duplicates are kept as written. Empty text gives an empty list, not none, but an empty item
// between two commas is malformed.
std::optional<std::vector<int>> parseProcessorList(std::string_view text)
{
    text = trimmed(text);
    std::vector<int> processors;
    while (!text.empty()) {
        const std::size_t comma = text.find(',');
        const std::string_view range = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        int first = 0;
        int last = 0;
        const char* end = range.data() + range.size();
        auto [afterFirst, error] = std::from_chars(range.data(), end, first);
        if (error != std::errc() || first < 0)
            return std::nullopt;
        // A lone number is a range of one; last changes only if a "-" follows.
        last = first;
        if (afterFirst != end) {
            if (*afterFirst != '-')
                return std::nullopt;
            const auto [afterLast, lastError] = std::from_chars(afterFirst + 1, end, last);
            if (lastError != std::errc() || afterLast != end || last < first)
                return std::nullopt;
        }
        for (int cpu = first; cpu <= last; ++cpu)
            processors.push_back(cpu);
    }
    return processors;
}

std::optional<std::int64_t> performanceCoreCount(const std::filesystem::path& root, const std::vector<int>& processors)
{
    const std::filesystem::path cpus = root / "sys/devices/system/cpu";
    std::vector<int> candidates = processors;

    // Intel's hybrid parts name their performance cores through the core PMU;
    // Arm's big.LITTLE states each processor's relative capacity instead.
    if (const std::optional<std::string> list = memoryInformation::readSmallFile(root / "sys/devices/cpu_core/cpus")) {
        // A list that does not parse leaves all candidates in place. One that parses but shares no
        // processor with them leaves none, and so no count.
        if (const std::optional<std::vector<int>> performance = parseProcessorList(*list))
            std::erase_if(candidates, [&](int cpu) {
                return std::find(performance->begin(), performance->end(), cpu) == performance->end();
            });
    } else {
        std::vector<std::pair<int, std::int64_t>> capacities;
        for (const int cpu : candidates)
            if (const std::optional<std::int64_t> capacity =
                    numberIn(memoryInformation::readSmallFile(cpus / ("cpu" + std::to_string(cpu)) / "cpu_capacity")))
                capacities.emplace_back(cpu, *capacity);
        // Once any processor states a capacity, those that state none drop out. With capacities
        // 446, 446 and 1024 only the last stays; if all are equal, all stay.
        if (!capacities.empty()) {
            std::int64_t highest = std::numeric_limits<std::int64_t>::min();
            for (const auto& [cpu, capacity] : capacities)
                highest = std::max(highest, capacity);
            candidates.clear();
            for (const auto& [cpu, capacity] : capacities)
                if (capacity == highest)
                    candidates.push_back(cpu);
        }
    }

    // Hyper-threads share a core: count each package and core once.
    std::set<std::pair<std::int64_t, std::int64_t>> cores;
    // Core ids can repeat between packages, so the pair is the key: two threads that both read
    // package 0, core 0 add one entry. A processor lacking either number is not counted.
    for (const int cpu : candidates) {
        const std::filesystem::path topology = cpus / ("cpu" + std::to_string(cpu)) / "topology";
        const std::optional<std::int64_t> package =
            numberIn(memoryInformation::readSmallFile(topology / "physical_package_id"));
        const std::optional<std::int64_t> core = numberIn(memoryInformation::readSmallFile(topology / "core_id"));
        if (package && core)
            cores.emplace(*package, *core);
    }
    if (cores.empty())
        return std::nullopt;
    return static_cast<std::int64_t>(cores.size());
}

// Unlike activeProcessorCount, this does not fall back to the online count, because the topology
// lookup needs the processor numbers themselves.
std::optional<std::int64_t> performanceCoreCount(const std::filesystem::path& root)
{
    const std::optional<std::vector<int>> processors = affinityProcessors();
    if (!processors)
        return std::nullopt;
    return performanceCoreCount(root, *processors);
}

std::uint64_t physicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    // Checked before the casts, since a -1 from sysconf would turn into a huge unsigned value.
    if (pages <= 0 || pageSize <= 0)
        return 0;
    std::uint64_t bytes = 0;
    // A product too large for 64 bits is capped at the maximum instead of wrapping to a small
    // size. Ordinarily 4194304 pages of 4096 bytes give 17179869184, or 16 GiB.
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(pageSize), &bytes))
        return std::numeric_limits<std::uint64_t>::max();
    return bytes;
}

} // namespace veltrane::platform::processInformation
