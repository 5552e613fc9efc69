#pragma once
// Follows the files of the queued sources once they have been read: a file
// deleted, or moved or renamed away from its path, is told to the owner on the
// main thread. A thread of the watch's own waits for the kernel's events on
// each source's folder and then looks at the paths they concern (their file
// status, nothing more); the mount table changing or events lost make it look
// at every path. Where no event can come (no inotify, a folder moved higher
// up the tree) a check asked for after a read that failed finds the same.
//
// A path that names another file now (an editor that saved by replacing it)
// is still there: only a path that names nothing any more is gone.
//
// A folder is watched once, known by its device and inode: sources imported
// through two spellings of it (a symbolic link) share the kernel's one watch.
//
// Main thread only, but for the watch's thread, which touches only what it was
// handed under the lock.

#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VeltraneDirect/workspace/FolderWatch.h"
#include "VeltraneDirect/workspace/MainQueue.h"

namespace veltrane::direct {

class SourceWatch : public std::enable_shared_from_this<SourceWatch> {
public:
    struct Followed {
        std::string id;
        std::filesystem::path path;
    };
    using Gone = std::function<void(std::vector<std::string> ids)>;

    // gone is called on the main thread with the ids of the sources whose file
    // has gone, each once (a source found gone is followed no more); the watch
    // is destroyed before whatever it reaches.
    // makeWatch makes the kernel's watch (or a test's) on the watch's thread,
    // which starts with the first source followed.
    static std::shared_ptr<SourceWatch> make(std::shared_ptr<MainQueue> mainQueue,
                                             std::function<std::unique_ptr<FolderWatch>()> makeWatch, Gone gone);
    // Stops the thread and waits for it.
    ~SourceWatch();
    SourceWatch(const SourceWatch&) = delete;
    SourceWatch& operator=(const SourceWatch&) = delete;

    // Follows these sources from now on, and looks at once whether their files
    // are still there (one may have gone before it was followed).
    void follow(std::vector<Followed> sources);
    // Follows these no more; what was found of them and not yet told is dropped.
    void forget(std::vector<std::string> ids);
    // Looks now whether the files of these followed sources are still there.
    void check(std::vector<std::string> ids);

    // The inotify events of a source's folder that may take a file from its path.
    static const std::uint32_t watchedEvents;

private:
    SourceWatch(std::shared_ptr<MainQueue> mainQueue, std::function<std::unique_ptr<FolderWatch>()> makeWatch,
                Gone gone);
    void wakeThread();
    void run(std::stop_token stop);

    std::shared_ptr<MainQueue> mainQueue_;
    std::function<std::unique_ptr<FolderWatch>()> makeWatch_;
    Gone gone_;

    // Handed to the thread under the lock.
    struct Requests {
        std::vector<Followed> follow;
        std::vector<std::string> forget;
        std::vector<std::string> check;
        // The thread's watch while it runs: its wake() ends the wait.
        FolderWatch* watch = nullptr;
    };
    std::mutex lock_;
    Requests requests_;

    // Hands these ids to the thread in one of its request lists.
    void ask(std::vector<std::string> Requests::*list, std::vector<std::string> ids);
    std::jthread thread_;
};

} // namespace veltrane::direct
