// veltrane-bench memory [--watch SECONDS]: what an export run's memory budget
// would start from on this machine, one JSON line, with where its capacity and
// its level come from; with --watch, one {"level"} line per change of pressure
// for that long, and on stderr how long the watcher took to stop.

#include <charconv>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Platform/system/MemoryInformation.h"
#include "Platform/system/ProcessInformation.h"
#include "VeltraneApplicationServices/jobs/MemoryBudget.h"
#include "bench/tool/BenchCommand.h"

namespace veltrane::bench {
namespace {

int usage()
{
    std::cerr << "usage: veltrane-bench memory [--watch SECONDS]\n";
    return 2;
}

int memory(const std::vector<std::string>& arguments)
{
    double watchSeconds = 0;
    if (arguments.size() == 2 && arguments[0] == "--watch") {
        const std::string& text = arguments[1];
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), watchSeconds);
        if (error != std::errc() || end != text.data() + text.size() || !(watchSeconds >= 0) || watchSeconds > 86400)
            return usage();
    } else if (!arguments.empty()) {
        return usage();
    }

    namespace info = platform::memoryInformation;
    const std::uint64_t ramBytes = platform::processInformation::physicalMemoryBytes();
    const auto cgroupLimit = info::cgroupMemoryLimit();
    const auto cgroup = info::cgroupMemory();
    const MemoryFacts facts = MemoryFacts::current();
    auto monitor = std::make_shared<MemoryPressureMonitor>(std::nullopt, true);

    // Which term of the capacity is the smallest: the share of the machine's
    // memory, the share of the cgroup's limit, or what the cgroup has left.
    const MemoryAdmissionPolicy policy = MemoryAdmissionPolicy::defaults();
    const auto share = static_cast<std::int64_t>(policy.physicalMemoryFraction *
                                                 static_cast<double>(facts.physicalMemoryBytes));
    std::string capacitySource = cgroupLimit && *cgroupLimit < ramBytes ? "cgroup-limit" : "physical-memory";
    if (facts.containerShareBytes && *facts.containerShareBytes < share)
        capacitySource = cgroup && cgroup->hierarchy == info::CgroupMemory::Hierarchy::v1 ? "cgroup-v1-usage"
                                                                                           : "cgroup-v2-usage";
    Json cgroupJson = nullptr;
    if (cgroup)
        cgroupJson = Json{{"hierarchy", cgroup->hierarchy == info::CgroupMemory::Hierarchy::v1 ? "v1" : "v2"},
                          {"folder", cgroup->folder.string()},
                          {"limitBytes", cgroup->limitBytes},
                          {"usageBytes", cgroup->usageBytes}};

    Json summary{{"ramBytes", ramBytes},
                 {"cgroupLimitBytes", cgroupLimit ? Json(*cgroupLimit) : Json(nullptr)},
                 {"cgroup", cgroupJson},
                 {"facts", facts.toJson()},
                 {"capacityBytes", MemoryBudget::capacity(facts, policy)},
                 {"capacitySource", capacitySource},
                 {"level", memoryPressureLevel::toJson(monitor->level())},
                 {"source", std::string(MemoryPressureMonitor::rawValue(monitor->source()))},
                 {"cgroupSource", std::string(MemoryPressureMonitor::rawValue(monitor->cgroupSource()))}};
    std::cout << summary.dump() << std::endl;

    if (watchSeconds > 0) {
        std::mutex output;
        monitor->addObserver([&output](MemoryPressureLevel level) {
            const std::lock_guard guard(output);
            std::cout << Json{{"level", memoryPressureLevel::toJson(level)}}.dump() << std::endl;
        });
        std::this_thread::sleep_for(std::chrono::duration<double>(watchSeconds));
    }
    // Stops the watcher and waits for it, before the handler's output goes away.
    const auto releasing = std::chrono::steady_clock::now();
    monitor.reset();
    if (watchSeconds > 0)
        std::cerr << "watcher stopped in "
                  << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - releasing).count()
                  << " ms\n";
    return 0;
}

const BenchCommandRegistration registration{{"memory", "[--watch SECONDS]", memory}};

} // namespace
} // namespace veltrane::bench
