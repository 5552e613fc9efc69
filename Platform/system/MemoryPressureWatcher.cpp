#include "Platform/system/MemoryPressureWatcher.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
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
    explicit operator bool() const noexcept { return value_ >= 0; }

private:
    int value_;
};

// Only the kernel's own files take a trigger; writing one into any other file
// (a fixture, a copy) would overwrite what it holds.
bool isKernelPressureFile(int descriptor)
{
    struct statfs volume {};
    if (::fstatfs(descriptor, &volume) != 0)
        return false;
    return volume.f_type == PROC_SUPER_MAGIC || volume.f_type == CGROUP2_SUPER_MAGIC;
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
    std::atomic<bool> stopping{false};

    void run()
    {
        pollfd waits[2] = {{stop.get(), POLLIN, 0}, {trigger.get(), POLLPRI, 0}};
        const nfds_t count = trigger ? 2 : 1;
        const int timeout = static_cast<int>(interval.count());
        while (!stopping.load(std::memory_order_acquire)) {
            const int ready = ::poll(waits, count, timeout);
            if (ready < 0 && errno != EINTR)
                break;
            if (stopping.load(std::memory_order_acquire) || (ready > 0 && (waits[0].revents & POLLIN)))
                break;
            // A trigger whose file went away (its cgroup was removed) is dropped:
            // the interval still reads what can be read.
            if (count == 2 && (waits[1].revents & (POLLERR | POLLNVAL | POLLHUP)))
                waits[1].fd = -1;
            handler(memoryInformation::readPressure(pressureFile.value_or(std::filesystem::path()), root));
        }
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
        if (descriptor >= 0 && !isKernelPressureFile(descriptor)) {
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
