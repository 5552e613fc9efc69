/*
 * Turns readings of memory stalls, available memory and cgroup state into one of three levels and
 * passes changes of level to the registered observers. When observing, the constructor sets a
 * starting level and then starts a watcher whose callback sends its readings through levelOf into
 * update; without observation, update is called from outside. update stores the level and copies
 * the handlers under lock_, then calls them after releasing it. That lock guards the level, the
 * change count and the observer map, while the source fields are set during construction.
 */
#include "VeltraneApplicationServices/jobs/MemoryPressureMonitor.h"

#include <utility>
#include <vector>

#include "Platform/system/MemoryInformation.h"
#include "Platform/system/MemoryPressureWatcher.h"

namespace veltrane {

namespace {

// Judges a single reading by the same levelOf rules as the watcher's callback, so the starting
// level and later updates are comparable.
MemoryPressureLevel readLevel(const std::filesystem::path& root)
{
    namespace info = platform::memoryInformation;
    return MemoryPressureMonitor::levelOf(info::readPressure(info::pressureFile(root).value_or(""), root));
}

} // namespace

// Observing through this overload means the default SystemObservation, root "/" read every 1000
// ms; the explicit optional gives both branches of the conditional one type.
MemoryPressureMonitor::MemoryPressureMonitor(std::optional<MemoryPressureLevel> level, bool observesSystem)
    : MemoryPressureMonitor(level, observesSystem ? std::optional<SystemObservation>(SystemObservation{})
                                                  : std::nullopt)
{
}

MemoryPressureMonitor::MemoryPressureMonitor(std::optional<MemoryPressureLevel> level,
                                             std::optional<SystemObservation> observation)
{
    if (!observation) {
        state_.level = level.value_or(MemoryPressureLevel::normal);
        return;
    }
    // Set before the watcher exists, because its callback runs update, which compares against this
    // level. A given level spares the initial reading and stands until update brings a different
    // one.
    state_.level = level ? *level : readLevel(observation->root);
    // The watcher's thread ends before this monitor does (the destructor joins it),
    // so it may call back into this object.
    watcher_ = std::make_unique<platform::MemoryPressureWatcher>(
        [this](const platform::memoryInformation::PressureReading& reading) { update(levelOf(reading)); },
        observation->root, observation->interval);
    // Written once here and not changed afterwards, and the callback touches only state_, so
    // source() and cgroupSource() need no lock.
    switch (watcher_->source()) {
    case platform::MemoryPressureWatcher::Source::trigger:
        source_ = Source::psiTrigger;
        break;
    case platform::MemoryPressureWatcher::Source::poll:
        source_ = Source::psiPoll;
        break;
    case platform::MemoryPressureWatcher::Source::none:
        source_ = Source::none;
        break;
    }
    switch (watcher_->cgroupSource()) {
    case platform::MemoryPressureWatcher::CgroupSource::v1Notifications:
        cgroupSource_ = CgroupSource::v1Notifications;
        break;
    case platform::MemoryPressureWatcher::CgroupSource::v1Usage:
        cgroupSource_ = CgroupSource::v1Usage;
        break;
    case platform::MemoryPressureWatcher::CgroupSource::v2Events:
        cgroupSource_ = CgroupSource::v2Events;
        break;
    case platform::MemoryPressureWatcher::CgroupSource::none:
        cgroupSource_ = CgroupSource::none;
        break;
    }
}

// Defined here because the header only forward-declares the watcher, and unique_ptr needs the
// complete type to delete it.
MemoryPressureMonitor::~MemoryPressureMonitor() { watcher_.reset(); }

MemoryPressureLevel MemoryPressureMonitor::level() const
{
    const std::lock_guard guard(lock_);
    return state_.level;
}

std::int64_t MemoryPressureMonitor::changes() const
{
    const std::lock_guard guard(lock_);
    return state_.changes;
}

// Registering does not call the handler with the current level; a caller that needs it reads
// level() itself.
platform::Uuid MemoryPressureMonitor::addObserver(Handler handler)
{
    // Made outside the lock: libuuid reads the system's random source.
    const platform::Uuid identity = platform::Uuid::random();
    const std::lock_guard guard(lock_);
    state_.observers.emplace(identity, std::move(handler));
    return identity;
}

// An update already past its locked part works from its own copies, so it can still call this
// handler after the erase.
void MemoryPressureMonitor::removeObserver(const platform::Uuid& identity)
{
    const std::lock_guard guard(lock_);
    state_.observers.erase(identity);
}

void MemoryPressureMonitor::update(MemoryPressureLevel level)
{
    std::vector<Handler> handlers;
    {
        const std::lock_guard guard(lock_);
        // Repeated readings of the same level stop here; otherwise each of them would count as a
        // change and call the handlers.
        if (level == state_.level)
            return;
        state_.level = level;
        ++state_.changes;
        handlers.reserve(state_.observers.size());
        // Copies, not references: a handler that removes an observer would otherwise destroy a
        // function still to be called.
        for (const auto& [identity, handler] : state_.observers)
            handlers.push_back(handler);
    }
    // Outside the lock, so a handler may read the level or change the observers.
    // Nothing of this object is touched after the handlers: one of them may let
    // go of the monitor's last owner.
    for (const Handler& handler : handlers)
        handler(level);
}

MemoryPressureLevel MemoryPressureMonitor::kernelPressureLevel() { return readLevel("/"); }

// The critical group is tested before the warning group, so one critical sign outweighs any
// warnings. An absent reading makes its check false.
MemoryPressureLevel MemoryPressureMonitor::levelOf(const platform::memoryInformation::PressureReading& reading)
{
    using platform::memoryInformation::CgroupMemory;
    constexpr double stalledPercent = 10;
    // Shares of physical memory still available, in hundredths.
    constexpr std::uint64_t criticalAvailable = 5;
    constexpr std::uint64_t warningAvailable = 10;
    // Shares of a v1 cgroup's limit in use, in hundredths.
    constexpr std::uint64_t criticalInUse = 95;
    constexpr std::uint64_t warningInUse = 80;

    // part / whole < hundredths / 100, without overflow for any whole.
    const auto shareBelow = [](std::uint64_t part, std::uint64_t whole, std::uint64_t hundredths) {
        // Multiplying as doubles avoids 64-bit wraparound. The comparison is strict: 4 of 100
        // against 5 gives 400 < 500, true, but 5 of 100 gives 500 < 500, false.
        return static_cast<double>(part) * 100.0 < static_cast<double>(whole) * static_cast<double>(hundredths);
    };
    const auto availableBelow = [&](std::uint64_t hundredths) {
        return reading.memory && reading.memory->totalBytes != 0 &&
               shareBelow(reading.memory->availableBytes, reading.memory->totalBytes, hundredths);
    };
    const auto v1InUseFrom = [&](std::uint64_t hundredths) {
        // The zero check matters because shareBelow is false for a whole of 0, and its negation
        // would report a full cgroup. Negating also includes the boundary: 95 of 100 in use is
        // already critical.
        return reading.cgroup && reading.cgroup->hierarchy == CgroupMemory::Hierarchy::v1 &&
               reading.cgroup->limitBytes != 0 &&
               !shareBelow(reading.cgroup->usageBytes, reading.cgroup->limitBytes, hundredths);
    };
    // The full average is optional within a stall reading, so it is tested before it is read.
    const bool fullStalls = reading.stall && reading.stall->fullAverage10 && *reading.stall->fullAverage10 >= stalledPercent;
    const bool someStalls = reading.stall && reading.stall->someAverage10 >= stalledPercent;
    const bool noticed = reading.notices && reading.notices->critical;
    const bool noticedMedium = reading.notices && reading.notices->medium;
    const bool reachedMax = reading.eventsSincePrevious &&
                            (reading.eventsSincePrevious->max > 0 || reading.eventsSincePrevious->oom > 0);
    const bool passedHigh = reading.eventsSincePrevious && reading.eventsSincePrevious->high > 0;
    if (fullStalls || availableBelow(criticalAvailable) || noticed || v1InUseFrom(criticalInUse) || reachedMax)
        return MemoryPressureLevel::critical;
    if (someStalls || availableBelow(warningAvailable) || noticedMedium || v1InUseFrom(warningInUse) || passedHigh)
        return MemoryPressureLevel::warning;
    return MemoryPressureLevel::normal;
}

std::string_view MemoryPressureMonitor::rawValue(Source source)
{
    // With no default case, a compiler can warn when a new enumerator is left out; none shares the
    // final return.
    switch (source) {
    case Source::psiTrigger:
        return "psi-trigger";
    case Source::psiPoll:
        return "psi-poll";
    case Source::none:
        break;
    }
    return "none";
}

std::string_view MemoryPressureMonitor::rawValue(CgroupSource source)
{
    switch (source) {
    case CgroupSource::v1Notifications:
        return "cgroup-v1-notifications";
    case CgroupSource::v1Usage:
        return "cgroup-v1-usage";
    case CgroupSource::v2Events:
        return "cgroup-v2-events";
    case CgroupSource::none:
        break;
    }
    return "none";
}

} // namespace veltrane
