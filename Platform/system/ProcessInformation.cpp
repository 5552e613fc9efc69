#include "Platform/system/ProcessInformation.h"

#include <cerrno>
#include <limits>
#include <memory>

#include <sched.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace veltrane::platform::processInformation {

namespace {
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

std::int64_t activeProcessorCount()
{
    // The kernel refuses a mask smaller than its own with EINVAL, so grow it
    // until it fits; machines with more than 1024 processors exist.
    for (int processors = 1024; processors <= (1 << 20); processors *= 2) {
        const std::unique_ptr<cpu_set_t, CpuSetRelease> set(CPU_ALLOC(processors));
        if (!set)
            break;
        const std::size_t size = CPU_ALLOC_SIZE(processors);
        CPU_ZERO_S(size, set.get());
        if (sched_getaffinity(0, size, set.get()) == 0) {
            const int count = CPU_COUNT_S(size, set.get());
            if (count > 0)
                return count;
            break;
        }
        if (errno != EINVAL)
            break;
    }
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? online : 1;
}

std::uint64_t physicalMemoryBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(static_cast<std::uint64_t>(pages), static_cast<std::uint64_t>(pageSize), &bytes))
        return std::numeric_limits<std::uint64_t>::max();
    return bytes;
}

} // namespace veltrane::platform::processInformation
