/*
 * Waits in a single poll on three descriptors: an inotify queue, an eventfd that other threads
 * write to, and the mount table's file. What is ready after the poll is gathered into one News,
 * with the inotify queue read until it is empty. Watches are added to and removed from that same
 * queue, so an event's number is the one add returned.
 */
#include "VeltraneDirect/workspace/FolderWatch.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <cerrno>

namespace veltrane::direct {

namespace {

// A file descriptor closed with its owner; negative when it could not be had.
class Descriptor {
public:
    explicit Descriptor(int descriptor) noexcept : descriptor_(descriptor) { }
    ~Descriptor()
    {
        if (descriptor_ >= 0)
            ::close(descriptor_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return descriptor_; }

private:
    int descriptor_;
};

class KernelWatch final : public FolderWatch {
public:
    int add(const std::string& path, std::uint32_t mask) override
    {
        return events_.get() < 0 ? -1 : ::inotify_add_watch(events_.get(), path.c_str(), mask);
    }

    void remove(int watch) override
    {
        if (events_.get() >= 0)
            (void)::inotify_rm_watch(events_.get(), watch);
    }

    News wait(std::chrono::milliseconds timeout) override
    {
        News news;
        // Without a way to be woken, a wait ends often enough for the owner to see that it should stop.
        constexpr std::chrono::milliseconds unwoken{100};
        // An endless wait, or one of 500 ms, becomes 100 ms here; one of 50 ms stays as it is.
        if (wake_.get() < 0 && (timeout.count() < 0 || timeout > unwoken))
            timeout = unwoken;
        // The mount table's file tells of a change by a priority event, once per change.
        pollfd waiting[3] = {{wake_.get(), POLLIN, 0}, {events_.get(), POLLIN, 0}, {mounts_.get(), POLLPRI, 0}};
        // poll skips negative descriptors and leaves their revents zero, so one that could not be
        // opened needs no check below. A timeout or an interrupting signal returns empty news.
        const int polled = ::poll(waiting, 3, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
        if (polled <= 0)
            return news;
        if (waiting[0].revents & POLLIN) {
            // Reading sets the counter back to zero, so several wakes before a wait end just that
            // one; left unread, it would end every later wait at once.
            std::uint64_t count = 0;
            (void)!::read(wake_.get(), &count, sizeof count);
        }
        if (waiting[2].revents & (POLLPRI | POLLERR))
            news.mountsChanged = true;
        if (waiting[1].revents & POLLIN)
            readEvents(news);
        return news;
    }

    void wake() override
    {
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
    }

private:
    void readEvents(News& news)
    {
        alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
        // Ends when the queue is empty, which relies on IN_NONBLOCK: a blocking read would hang
        // here.
        for (;;) {
            const ssize_t count = ::read(events_.get(), buffer.data(), buffer.size());
            if (count <= 0)
                return;
            for (ssize_t at = 0; at < count;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                // len counts the name's padding: "a.txt" padded to 16 bytes moves on by 16 + 16 =
                // 32.
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                // An overflow belongs to no watch, so it becomes a flag rather than an event.
                if (event->mask & IN_Q_OVERFLOW) {
                    news.overflowed = true;
                    continue;
                }
                news.events.push_back({event->wd, event->mask, event->len > 0 ? std::string(event->name) : std::string()});
            }
        }
    }

    Descriptor events_{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
    Descriptor wake_{::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)};
    Descriptor mounts_{::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC)};
};

} // namespace

std::unique_ptr<FolderWatch> FolderWatch::kernel() { return std::make_unique<KernelWatch>(); }

} // namespace veltrane::direct
