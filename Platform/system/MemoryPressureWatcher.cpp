#include "Platform/system/MemoryPressureWatcher.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace veltrane::platform {

namespace {

class Descriptor {
public:
    explicit Descriptor(int value = -1) noexcept : value_(value) {}
    ~Descriptor() { reset(); }
    void reset(int value = -1) noexcept
    {
        if (value_ >= 0)
            ::close(value_);
        value_ = value;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return value_; }
    void release() noexcept { value_ = -1; }
    explicit operator bool() const noexcept { return value_ >= 0; }

private:
    int value_;
};

// Only the kernel's own files take a trigger or a registration; writing one into
// any other file (a fixture, a copy) would overwrite what it holds.
bool isKernelFile(int descriptor)
{
    struct statfs volume {};
    if (::fstatfs(descriptor, &volume) != 0)
        return false;
    return volume.f_type == PROC_SUPER_MAGIC || volume.f_type == CGROUP2_SUPER_MAGIC ||
           volume.f_type == CGROUP_SUPER_MAGIC;
}

// Asks a v1 memory cgroup to signal an eventfd whenever its reclaim reaches level
// ("medium" or "critical"); the registration lasts as long as the eventfd.
int registerPressureNotice(const std::filesystem::path& folder, const char* level)
{
    const Descriptor control(::open((folder / "cgroup.event_control").c_str(), O_WRONLY | O_CLOEXEC));
    const Descriptor pressure(::open((folder / "memory.pressure_level").c_str(), O_RDONLY | O_CLOEXEC));
    if (!control || !pressure || !isKernelFile(control.get()))
        return -1;
    Descriptor notice(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!notice)
        return -1;
    const std::string line = std::to_string(notice.get()) + " " + std::to_string(pressure.get()) + " " + level;
    if (::write(control.get(), line.data(), line.size()) != static_cast<ssize_t>(line.size()))
        return -1;
    const int registered = notice.get();
    notice.release();
    return registered;
}

// Whether an eventfd has been signalled since it was last asked; clears it.
bool drained(int descriptor)
{
    std::uint64_t count = 0;
    return descriptor >= 0 && ::read(descriptor, &count, sizeof count) == static_cast<ssize_t>(sizeof count) &&
           count > 0;
}

memoryInformation::CgroupMemoryEvents grownSince(const memoryInformation::CgroupMemoryEvents& now,
                                                 const memoryInformation::CgroupMemoryEvents& before)
{
    // A counter that fell belongs to a cgroup made afresh: all of it is new.
    const auto grown = [](std::uint64_t current, std::uint64_t previous) {
        return current >= previous ? current - previous : current;
    };
    return {grown(now.high, before.high), grown(now.max, before.max), grown(now.oom, before.oom)};
}

} // namespace

// What the thread uses; the thread holds it too, so a watcher ended from its own
// thread leaves the thread everything it still touches.
struct MemoryPressureWatcher::Shared {
    Handler handler;
    std::filesystem::path root;
    std::chrono::milliseconds interval;
    std::optional<std::filesystem::path> pressureFile;
    Descriptor stop;
    Descriptor trigger;
    Descriptor mediumNotice;
    Descriptor criticalNotice;
    std::optional<memoryInformation::CgroupMemoryEvents> previousEvents;
    std::atomic<bool> stopping{false};

    void run()
    {
        // Descriptors that are not open (-1) are left out by poll.
        pollfd waits[4] = {{stop.get(), POLLIN, 0},
                           {trigger.get(), POLLPRI, 0},
                           {mediumNotice.get(), POLLIN, 0},
                           {criticalNotice.get(), POLLIN, 0}};
        const int timeout = static_cast<int>(interval.count());
        while (!stopping.load(std::memory_order_acquire)) {
            const int ready = ::poll(waits, 4, timeout);
            if (ready < 0 && errno != EINTR)
                break;
            if (stopping.load(std::memory_order_acquire) || (ready > 0 && (waits[0].revents & POLLIN)))
                break;
            // A trigger whose file went away (its cgroup was removed) is dropped:
            // the interval still reads what can be read.
            if (waits[1].revents & (POLLERR | POLLNVAL | POLLHUP))
                waits[1].fd = -1;
            handler(reading());
        }
    }

    memoryInformation::PressureReading reading()
    {
        auto reading = memoryInformation::readPressure(pressureFile.value_or(std::filesystem::path()), root);
        if (reading.events) {
            if (previousEvents)
                reading.eventsSincePrevious = grownSince(*reading.events, *previousEvents);
            previousEvents = reading.events;
        }
        if (mediumNotice || criticalNotice) {
            // Both drained, so an old notification never counts twice.
            const bool medium = drained(mediumNotice.get());
            const bool critical = drained(criticalNotice.get());
            reading.notices = memoryInformation::CgroupPressureNotices{medium, critical};
        }
        return reading;
    }
};

MemoryPressureWatcher::MemoryPressureWatcher(Handler handler, std::filesystem::path root,
                                             std::chrono::milliseconds interval)
    : shared_(std::make_shared<Shared>())
{
    shared_->handler = std::move(handler);
    shared_->root = std::move(root);
    shared_->interval = interval.count() > 0 ? interval : std::chrono::milliseconds(1);
    shared_->pressureFile = memoryInformation::pressureFile(shared_->root);
    shared_->stop.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!shared_->stop)
        throw std::system_error(errno, std::generic_category(), "eventfd");
    if (shared_->pressureFile) {
        source_ = Source::poll;
        const int descriptor = ::open(shared_->pressureFile->c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        if (descriptor >= 0 && !isKernelFile(descriptor)) {
            ::close(descriptor);
        } else if (descriptor >= 0) {
            // The terminating zero is part of what the kernel expects.
            if (::write(descriptor, triggerText, std::strlen(triggerText) + 1) > 0) {
                shared_->trigger.reset(descriptor);
                source_ = Source::trigger;
            } else {
                ::close(descriptor);
            }
        }
    }
    if (const auto cgroup = memoryInformation::cgroupMemory(shared_->root)) {
        if (cgroup->hierarchy == memoryInformation::CgroupMemory::Hierarchy::v2) {
            cgroupSource_ = CgroupSource::v2Events;
            if (const auto text = memoryInformation::readSmallFile(cgroup->folder / "memory.events"))
                shared_->previousEvents = memoryInformation::parseMemoryEvents(*text);
        } else {
            // At the level whose limit binds: reclaim there is what the kernel reports there.
            shared_->mediumNotice.reset(registerPressureNotice(cgroup->folder, "medium"));
            shared_->criticalNotice.reset(registerPressureNotice(cgroup->folder, "critical"));
            cgroupSource_ = shared_->mediumNotice && shared_->criticalNotice ? CgroupSource::v1Notifications
                                                                             : CgroupSource::v1Usage;
        }
    }
    thread_ = std::thread([shared = shared_] { shared->run(); });
}

MemoryPressureWatcher::~MemoryPressureWatcher()
{
    shared_->stopping.store(true, std::memory_order_release);
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(shared_->stop.get(), &one, sizeof one);
    if (thread_.get_id() == std::this_thread::get_id())
        thread_.detach();
    else if (thread_.joinable())
        thread_.join();
}

} // namespace veltrane::platform
