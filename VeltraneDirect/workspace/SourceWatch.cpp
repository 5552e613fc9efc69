#include "VeltraneDirect/workspace/SourceWatch.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <set>
#include <unordered_map>
#include <utility>

namespace veltrane::direct {

namespace fs = std::filesystem;

const std::uint32_t SourceWatch::watchedEvents =
    IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

namespace {

// What the watch's thread follows: each source's path, and per folder its
// watch and the sources named in it. A folder is known by its identity (device
// and inode), not by its path: the kernel gives one watch to every spelling of
// a folder (a symbolic link, a bind mount), so the sources reached through each
// spelling share it, hear its events and keep it while any of them is followed.
class Following {
public:
    explicit Following(FolderWatch& watch) : watch_(watch) { }

    void add(const SourceWatch::Followed& source)
    {
        if (followed_.contains(source.id))
            return;
        const fs::path folderPath = source.path.parent_path();
        const FolderKey key = keyOf(folderPath);
        followed_.emplace(source.id, Source{source.path, key});
        auto [place, added] = folders_.try_emplace(key);
        Folder& folder = place->second;
        if (added) {
            // A folder that cannot be watched is still looked at when asked, or when events were lost.
            folder.watch = watch_.add(folderPath.string(), SourceWatch::watchedEvents);
            if (folder.watch >= 0)
                folderOf_[folder.watch] = key;
        }
        folder.idsByName[source.path.filename().string()].insert(source.id);
    }

    void drop(const std::string& id)
    {
        const auto found = followed_.find(id);
        if (found == followed_.end())
            return;
        const Source source = found->second;
        followed_.erase(found);
        const auto folder = folders_.find(source.folder);
        if (folder == folders_.end())
            return;
        const auto named = folder->second.idsByName.find(source.path.filename().string());
        if (named != folder->second.idsByName.end()) {
            named->second.erase(id);
            if (named->second.empty())
                folder->second.idsByName.erase(named);
        }
        if (folder->second.idsByName.empty()) {
            if (folder->second.watch >= 0) {
                folderOf_.erase(folder->second.watch);
                watch_.remove(folder->second.watch);
            }
            folders_.erase(folder);
        }
    }

    [[nodiscard]] bool follows(const std::string& id) const { return followed_.contains(id); }

    // The sources an event may have taken from their path.
    void concerned(const FolderWatch::Event& event, std::set<std::string>& suspects)
    {
        const auto key = folderOf_.find(event.watch);
        if (key == folderOf_.end())
            return;
        const auto folder = folders_.find(key->second);
        if (folder == folders_.end())
            return;
        constexpr std::uint32_t wholeFolder = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT | IN_IGNORED;
        if (event.name.empty() || (event.mask & wholeFolder)) {
            for (const auto& [name, ids] : folder->second.idsByName)
                suspects.insert(ids.begin(), ids.end());
        } else if (const auto named = folder->second.idsByName.find(event.name);
                   named != folder->second.idsByName.end()) {
            suspects.insert(named->second.begin(), named->second.end());
        }
        // The kernel has let the watch go (the folder deleted or unmounted): no
        // event comes from it any more.
        if (event.mask & IN_IGNORED) {
            folder->second.watch = -1;
            folderOf_.erase(key);
        }
    }

    void everything(std::set<std::string>& suspects) const
    {
        for (const auto& [id, source] : followed_)
            suspects.insert(id);
    }

    // The suspects whose path names nothing any more; they are followed no more.
    std::vector<std::string> gone(const std::set<std::string>& suspects)
    {
        std::vector<std::string> found;
        for (const std::string& id : suspects) {
            const auto source = followed_.find(id);
            if (source == followed_.end())
                continue;
            struct ::stat status { };
            // Refused access, or a disk that answers with an error, says nothing of where the file is.
            if (::stat(source->second.path.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR))
                found.push_back(id);
        }
        for (const std::string& id : found)
            drop(id);
        return found;
    }

private:
    // A folder's device and inode; its path where it cannot be read (gone
    // already, or refused), so that such a folder is still looked at by name.
    struct FolderKey {
        dev_t device = 0;
        ino_t inode = 0;
        std::string path;

        friend auto operator<=>(const FolderKey&, const FolderKey&) = default;
    };
    static FolderKey keyOf(const fs::path& folder)
    {
        struct ::stat status { };
        if (::stat(folder.c_str(), &status) == 0)
            return FolderKey{status.st_dev, status.st_ino, {}};
        return FolderKey{0, 0, folder.string()};
    }
    struct Source {
        fs::path path;
        FolderKey folder;
    };
    struct Folder {
        int watch = -1;
        std::map<std::string, std::set<std::string>> idsByName;
    };
    FolderWatch& watch_;
    std::unordered_map<std::string, Source> followed_;
    std::map<FolderKey, Folder> folders_;
    std::unordered_map<int, FolderKey> folderOf_;
};

} // namespace

SourceWatch::SourceWatch(std::shared_ptr<MainQueue> mainQueue, std::function<std::unique_ptr<FolderWatch>()> makeWatch,
                         Gone gone)
    : mainQueue_(std::move(mainQueue)), makeWatch_(std::move(makeWatch)), gone_(std::move(gone))
{
}

std::shared_ptr<SourceWatch> SourceWatch::make(std::shared_ptr<MainQueue> mainQueue,
                                               std::function<std::unique_ptr<FolderWatch>()> makeWatch, Gone gone)
{
    return std::shared_ptr<SourceWatch>(new SourceWatch(std::move(mainQueue), std::move(makeWatch), std::move(gone)));
}

SourceWatch::~SourceWatch()
{
    if (!thread_.joinable())
        return;
    thread_.request_stop();
    wakeThread();
    thread_.join();
}

void SourceWatch::wakeThread()
{
    const std::lock_guard guard(lock_);
    if (requests_.watch)
        requests_.watch->wake();
}

void SourceWatch::follow(std::vector<Followed> sources)
{
    if (sources.empty())
        return;
    {
        const std::lock_guard guard(lock_);
        for (Followed& source : sources)
            requests_.follow.push_back(std::move(source));
    }
    if (!thread_.joinable())
        thread_ = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
    else
        wakeThread();
}

void SourceWatch::forget(std::vector<std::string> ids) { ask(&Requests::forget, std::move(ids)); }

void SourceWatch::check(std::vector<std::string> ids) { ask(&Requests::check, std::move(ids)); }

void SourceWatch::ask(std::vector<std::string> Requests::*list, std::vector<std::string> ids)
{
    if (!thread_.joinable() || ids.empty())
        return;
    {
        const std::lock_guard guard(lock_);
        for (std::string& id : ids)
            (requests_.*list).push_back(std::move(id));
    }
    wakeThread();
}

void SourceWatch::run(std::stop_token stop)
{
    const std::unique_ptr<FolderWatch> watch = makeWatch_ ? makeWatch_() : FolderWatch::kernel();
    {
        const std::lock_guard guard(lock_);
        requests_.watch = watch.get();
    }
    Following following(*watch);
    std::set<std::string> suspects;
    for (;;) {
        Requests taken;
        {
            const std::lock_guard guard(lock_);
            taken.follow = std::exchange(requests_.follow, {});
            taken.forget = std::exchange(requests_.forget, {});
            taken.check = std::exchange(requests_.check, {});
        }
        // In the order asked: a source is followed before it can be forgotten.
        for (const Followed& source : taken.follow) {
            following.add(source);
            suspects.insert(source.id);
        }
        for (const std::string& id : taken.forget) {
            following.drop(id);
            suspects.erase(id);
        }
        for (const std::string& id : taken.check)
            if (following.follows(id))
                suspects.insert(id);
        if (std::vector<std::string> gone = following.gone(suspects); !gone.empty()) {
            mainQueue_->post([watch = weak_from_this(), gone = std::move(gone)]() mutable {
                if (const auto held = watch.lock())
                    held->gone_(std::move(gone));
            });
        }
        suspects.clear();
        if (stop.stop_requested())
            break;
        const FolderWatch::News news = watch->wait(std::chrono::milliseconds(-1));
        for (const FolderWatch::Event& event : news.events)
            following.concerned(event, suspects);
        if (news.overflowed || news.mountsChanged)
            following.everything(suspects);
    }
    const std::lock_guard guard(lock_);
    requests_.watch = nullptr;
}

} // namespace veltrane::direct
