#include "VeltraneDirect/workspace/ExportFolderNames.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <thread>
#include <set>

#include "VeltraneApplicationServices/publishing/OutputPublisher.h"
#include "VeltraneDirect/workspace/ExistingOutputNames.h"

namespace veltrane::direct {

namespace fs = std::filesystem;

namespace {

// How long the watch gathers further events before it hands a batch over: an
// export or a copy into the folder lands as a few batches, not one per file.
constexpr int gatherMilliseconds = 60;

// One change the watch saw, relative to the folder.
struct Change {
    enum class Kind { added, removed, removedTree };
    Kind kind;
    std::string path;
};

// A file descriptor closed with its owner.
class Descriptor {
public:
    explicit Descriptor(int descriptor) : descriptor_(descriptor) { }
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

} // namespace

// The main thread's copy: the facts planning reads and the same names in order,
// so a folder's whole subtree is found as one range of them. The facts are
// shared with plan workers, so a plan never copies 100,000 names: they are
// changed in place while no worker holds them, and copied first otherwise.
struct ExportFolderNames::Kept {
    std::uint64_t generation = 0;
    std::shared_ptr<std::optional<DestinationFacts>> facts = std::make_shared<std::optional<DestinationFacts>>();
    std::set<std::string> names;
    bool reading = false;
    std::function<void()> onChange;

    // The names come sorted from the folder's thread: sorting 100,000 of them costs the GUI thread a frame.
    void replace(DestinationFacts read, std::set<std::string> sorted)
    {
        names = std::move(sorted);
        own(std::move(read));
        reading = false;
    }

    // Facts that only this object holds, to be changed.
    void own(std::optional<DestinationFacts> next)
    {
        facts = std::make_shared<std::optional<DestinationFacts>>(std::move(next));
    }

    // True when anything changed.
    bool apply(const std::vector<Change>& changes)
    {
        if (!*facts)
            return false;
        // A plan worker still reads these: it keeps them and the changes go into a
        // copy. Workers let their facts go on this thread, so a count of one means
        // every read of them is over.
        if (facts.use_count() > 1)
            own(*facts);
        std::vector<std::string>& paths = (*facts)->existingRelativePaths;
        bool removed = false;
        bool added = false;
        for (const Change& change : changes) {
            switch (change.kind) {
            case Change::Kind::added:
                if (names.insert(change.path).second) {
                    paths.push_back(change.path);
                    added = true;
                }
                break;
            case Change::Kind::removed:
                removed = names.erase(change.path) > 0 || removed;
                break;
            case Change::Kind::removedTree: {
                removed = names.erase(change.path) > 0 || removed;
                // Every name below the folder sorts right after "folder/" and before the first that does not start so.
                const std::string inside = change.path + "/";
                const auto first = names.lower_bound(inside);
                auto last = first;
                while (last != names.end() && last->starts_with(inside))
                    ++last;
                removed = removed || first != last;
                names.erase(first, last);
                break;
            }
            }
        }
        // The list again from the names, however many went (and came back) in the batch.
        if (removed)
            paths.assign(names.begin(), names.end());
        return added || removed;
    }
};

// The thread that reads the folder, then follows it until it is destroyed.
class ExportFolderNames::Watch {
public:
    Watch(fs::path folder, std::uint64_t generation, std::shared_ptr<platform::FileSystemCalls> fileSystem,
          std::shared_ptr<MainQueue> mainQueue, std::weak_ptr<Kept> kept)
        : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
          thread_([this, folder = std::move(folder), generation, fileSystem = std::move(fileSystem),
                   mainQueue = std::move(mainQueue), kept = std::move(kept)] {
              // The mount table and the folder's flags are read here, not on the main thread.
              const bool caseSensitive = existingOutputNames::caseSensitive(
                  OutputPublisher(fileSystem).volumeFormat(folder), existingOutputNames::folderFoldsCase(folder));
              run(folder, caseSensitive, generation, *fileSystem, *mainQueue, kept);
          })
    {
    }

    ~Watch()
    {
        const std::uint64_t one = 1;
        (void)!::write(wake_.get(), &one, sizeof one);
        thread_.join();
    }

private:
    struct Stopped {};

    Descriptor wake_;
    std::thread thread_;

    // True when the watch is to end.
    bool woken(int timeoutMilliseconds) const
    {
        pollfd wake{wake_.get(), POLLIN, 0};
        return ::poll(&wake, 1, timeoutMilliseconds) > 0;
    }

    void run(const fs::path& folder, bool caseSensitive, std::uint64_t generation, platform::FileSystemCalls& calls,
             MainQueue& mainQueue, const std::weak_ptr<Kept>& kept)
    {
        const Descriptor events(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        // The folder (relative path) each watch descriptor stands for.
        std::map<int, std::string> watched;
        const std::string root = folder.string();
        constexpr std::uint32_t mask =
            IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;
        const std::function<void(const std::string&)> watchFolder = [&](const std::string& relative) {
            // A folder changed or the window closing does not wait for a long walk to end.
            if (woken(0))
                throw Stopped{};
            if (events.get() < 0)
                return;
            const std::string path = relative.empty() ? root : root + "/" + relative;
            const int descriptor =
                ::inotify_add_watch(events.get(), path.c_str(), mask | (relative.empty() ? 0 : IN_DONT_FOLLOW));
            if (descriptor >= 0)
                watched[descriptor] = relative;
        };
        const std::function<void()> readWhole = [&] {
            std::vector<std::string> names = existingOutputNames::walk(folder, calls, watchFolder);
            std::set<std::string> sorted(names.begin(), names.end());
            DestinationFacts facts{root, std::move(names), caseSensitive, existingOutputNames::maxNameBytes};
            mainQueue.post([kept, generation, facts = std::move(facts), sorted = std::move(sorted)]() mutable {
                const auto held = kept.lock();
                if (!held || held->generation != generation)
                    return;
                held->replace(std::move(facts), std::move(sorted));
                if (held->onChange)
                    held->onChange();
            });
        };
        try {
            readWhole();
            // Without a way to be woken the thread could not be told to end: it reads once only.
            if (events.get() >= 0 && wake_.get() >= 0)
                followChanges(folder, generation, calls, mainQueue, kept, events, watched, watchFolder, readWhole);
        } catch (const Stopped&) {
        }
    }

    // Hands over what the watch sees, in batches, until woken.
    void followChanges(const fs::path& folder, std::uint64_t generation, platform::FileSystemCalls& calls,
                       MainQueue& mainQueue, const std::weak_ptr<Kept>& kept, const Descriptor& events,
                       std::map<int, std::string>& watched, const std::function<void(const std::string&)>& watchFolder,
                       const std::function<void()>& readWhole)
    {
        alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
        for (;;) {
            pollfd waiting[2] = {{wake_.get(), POLLIN, 0}, {events.get(), POLLIN, 0}};
            if (::poll(waiting, 2, -1) < 0)
                continue;
            if (waiting[0].revents != 0)
                return;
            // Gather what follows closely, then hand it over as one batch.
            if (woken(gatherMilliseconds))
                return;
            std::vector<Change> changes;
            bool overflowed = false;
            for (;;) {
                const ssize_t count = ::read(events.get(), buffer.data(), buffer.size());
                if (count <= 0)
                    break;
                for (ssize_t at = 0; at < count;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    if (event->mask & IN_Q_OVERFLOW) {
                        overflowed = true;
                        continue;
                    }
                    if (event->mask & IN_IGNORED) {
                        watched.erase(event->wd);
                        continue;
                    }
                    const auto folderOf = watched.find(event->wd);
                    if (folderOf == watched.end() || event->len == 0)
                        continue;
                    const std::string name(event->name);
                    const std::string relative = folderOf->second.empty() ? name : folderOf->second + "/" + name;
                    const bool isFolder = (event->mask & IN_ISDIR) != 0;
                    if (event->mask & (IN_CREATE | IN_MOVED_TO)) {
                        changes.push_back({Change::Kind::added, relative});
                        if (isFolder) {
                            // Its contents so far; the watch set on it sees the rest.
                            const std::vector<std::string> below =
                                existingOutputNames::walk(folder / relative, calls, watchFolder, relative);
                            for (const std::string& path : below)
                                changes.push_back({Change::Kind::added, path});
                        }
                    } else if (event->mask & (IN_DELETE | IN_MOVED_FROM)) {
                        changes.push_back({isFolder ? Change::Kind::removedTree : Change::Kind::removed, relative});
                        if (isFolder && (event->mask & IN_MOVED_FROM)) {
                            // A folder moved away takes its watches' meaning with it.
                            const std::string inside = relative + "/";
                            for (auto it = watched.begin(); it != watched.end();) {
                                if (it->second == relative || it->second.starts_with(inside)) {
                                    (void)::inotify_rm_watch(events.get(), it->first);
                                    it = watched.erase(it);
                                } else {
                                    ++it;
                                }
                            }
                        }
                    }
                }
            }
            if (overflowed) {
                // Events were lost: read the whole folder again.
                readWhole();
                continue;
            }
            if (changes.empty())
                continue;
            mainQueue.post([kept, generation, changes = std::move(changes)] {
                const auto held = kept.lock();
                if (held && held->generation == generation && held->apply(changes) && held->onChange)
                    held->onChange();
            });
        }
    }
};

ExportFolderNames::ExportFolderNames(std::shared_ptr<MainQueue> mainQueue,
                                     std::shared_ptr<platform::FileSystemCalls> fileSystem,
                                     std::function<void()> onChange)
    : mainQueue_(std::move(mainQueue)), fileSystem_(std::move(fileSystem)), kept_(std::make_shared<Kept>())
{
    kept_->onChange = std::move(onChange);
}

ExportFolderNames::~ExportFolderNames() = default;

void ExportFolderNames::follow(const std::optional<fs::path>& folder)
{
    const std::optional<DestinationFacts>& facts = *kept_->facts;
    if (folder ? (facts && facts->folderPath == folder->string()) : !facts)
        return;
    watch_.reset();
    ++kept_->generation;
    kept_->names.clear();
    if (!folder) {
        kept_->own(std::nullopt);
        kept_->reading = false;
        return;
    }
    // No names until they are read; a folder that cannot be read stays so.
    kept_->own(DestinationFacts{folder->string(), {}, false, existingOutputNames::maxNameBytes});
    kept_->reading = true;
    watch_ = std::make_unique<Watch>(*folder, kept_->generation, fileSystem_, mainQueue_, kept_);
}

const std::optional<DestinationFacts>& ExportFolderNames::facts() const noexcept { return *kept_->facts; }

std::shared_ptr<const std::optional<DestinationFacts>> ExportFolderNames::sharedFacts() const noexcept
{
    return kept_->facts;
}

bool ExportFolderNames::reading() const noexcept { return kept_->reading; }

void ExportFolderNames::add(const std::filesystem::path& folder, const std::vector<std::string>& relativePaths)
{
    // An export that ran into a folder no longer followed adds nothing to this one's names.
    const std::optional<DestinationFacts>& facts = *kept_->facts;
    if (!facts || facts->folderPath != folder.string())
        return;
    std::vector<Change> changes;
    for (const std::string& path : relativePaths)
        changes.push_back({Change::Kind::added, path});
    (void)kept_->apply(changes);
}

} // namespace veltrane::direct
