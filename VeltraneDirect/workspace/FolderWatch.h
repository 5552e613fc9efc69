#pragma once
// What the kernel tells of a folder tree: inotify's events for the folders
// watched, and that the mount table changed (a volume mounted or unmounted
// anywhere). Behind a seam, so that the export folder's tests can stand in for
// the kernel where the fault is the file system's: a folder deleted, moved or
// unmounted under its watch, another volume mounted on it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace veltrane::direct {

class FolderWatch {
public:
    struct Event {
        int watch = -1;
        // inotify's IN_* bits.
        std::uint32_t mask = 0;
        // The item within the watched folder; empty for the folder itself.
        std::string name;
    };
    struct News {
        std::vector<Event> events;
        // Events were lost: what is watched must be read again.
        bool overflowed = false;
        bool mountsChanged = false;
    };

    // The kernel's: inotify and the mount table's changes. Where inotify cannot
    // be had it watches nothing and still tells of wake() and of the mounts.
    static std::unique_ptr<FolderWatch> kernel();

    virtual ~FolderWatch() = default;

    // Watches the folder at path for the mask's events; -1 when it cannot.
    virtual int add(const std::string& path, std::uint32_t mask) = 0;
    virtual void remove(int watch) = 0;
    // Waits up to timeout (negative: without end) for news or a wake(), and
    // returns what came, perhaps nothing.
    virtual News wait(std::chrono::milliseconds timeout) = 0;
    // Ends the wait under way, or else the next one. Safe from any thread.
    virtual void wake() = 0;
};

} // namespace veltrane::direct
