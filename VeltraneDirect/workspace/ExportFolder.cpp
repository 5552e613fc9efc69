#include "VeltraneDirect/workspace/ExportFolder.h"

#include <sys/inotify.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "VeltraneApplicationServices/jobs/ExportVolumeRefusal.h"
#include "VeltraneApplicationServices/publishing/OutputPublisher.h"
#include "VeltraneDirect/workspace/Disposal.h"
#include "VeltraneDirect/workspace/ExistingOutputNames.h"
#include "VeltraneDirect/workspace/PreferenceDefaults.h"

namespace veltrane::direct {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// How long the follower gathers further events before it takes them in: an
// export or a copy into the folder lands as a few batches, not one per file.
constexpr std::chrono::milliseconds gathering{60};

// What the folder's own watch asks for; its subfolders' watches ask the same
// but for the folder itself going, which their parent's events tell.
constexpr std::uint32_t treeEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr std::uint32_t selfEvents = IN_DELETE_SELF | IN_MOVE_SELF;
// While the folder does not exist, the nearest folder above it that does is
// watched for it (or another above it) to appear.
constexpr std::uint32_t appearingEvents = IN_CREATE | IN_MOVED_TO | IN_ONLYDIR | IN_DELETE_SELF | IN_MOVE_SELF;

const std::shared_ptr<const ExportFolder::Names>& noFolder()
{
    static const auto none = std::make_shared<const ExportFolder::Names>();
    return none;
}

// A folder's identity: which folder a path names now.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

std::optional<Identity> identityOf(const fs::path& folder, platform::FileSystemCalls& calls)
{
    struct ::stat status {};
    if (calls.stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
        return std::nullopt;
    return Identity{status.st_dev, status.st_ino};
}

} // namespace

// The thread that reads the folder and follows it until it is destroyed. It
// owns the names, kept in order so that a folder's whole subtree is one range
// of them, and hands each state to the main thread whole; requests reach it
// through a queue and a wake of its watch.
class ExportFolder::Follower {
public:
    struct Request {
        std::uint64_t number = 0;
        // None: read the folder again.
        std::shared_ptr<const ExportReport> published;
    };

    Follower(fs::path folder, std::uint64_t generation, std::uint64_t answered, const Services& services,
             std::weak_ptr<ExportFolder> owner)
        : folder_(std::move(folder)), root_(folder_.string()), generation_(generation), answered_(answered),
          calls_(services.fileSystem), mainQueue_(services.mainQueue), owner_(std::move(owner)),
          watch_(services.makeWatch ? services.makeWatch() : FolderWatch::kernel())
    {
        thread_ = std::thread([this] { run(); });
    }

    // The thread stops within a few thousand names of wherever it is; the
    // names it kept are freed off the caller's thread.
    ~Follower()
    {
        stopping_ = true;
        watch_->wake();
        thread_.join();
        auto kept = std::make_shared<std::set<std::string>>(std::move(names_));
        const std::size_t count = kept->size();
        disposal::later([kept = std::move(kept), asRead = std::make_shared<std::optional<std::vector<std::string>>>(
                                                     std::move(asRead_))] {},
                        count);
    }

    void ask(Request request)
    {
        {
            const std::lock_guard guard(lock_);
            requests_.push_back(std::move(request));
        }
        watch_->wake();
    }

private:
    struct Stopped {};

    // One change the watch saw, relative to the folder.
    struct Change {
        enum class Kind { added, removed, removedTree };
        Kind kind;
        std::string path;
    };

    void run()
    {
        try {
            arm();
            hand();
            for (;;) {
                std::chrono::milliseconds timeout{-1};
                if (changed_)
                    timeout = std::max(std::chrono::milliseconds(0),
                                       std::chrono::duration_cast<std::chrono::milliseconds>(nextHanding_ - Clock::now()));
                FolderWatch::News news = watch_->wait(timeout);
                stopIfAsked();
                // Gather what follows closely, then take it in as one batch.
                if (!news.events.empty()) {
                    const Clock::time_point until = Clock::now() + gathering;
                    for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
                        FolderWatch::News more =
                            watch_->wait(std::chrono::duration_cast<std::chrono::milliseconds>(until - now));
                        stopIfAsked();
                        news.events.insert(news.events.end(), std::make_move_iterator(more.events.begin()),
                                           std::make_move_iterator(more.events.end()));
                        news.overflowed = news.overflowed || more.overflowed;
                        news.mountsChanged = news.mountsChanged || more.mountsChanged;
                    }
                }
                takeIn(std::move(news));
                if (changed_ && Clock::now() >= nextHanding_)
                    hand();
            }
        } catch (const Stopped&) {
        }
    }

    void stopIfAsked() const
    {
        if (stopping_)
            throw Stopped{};
    }
    // The same every few thousand steps of a long loop.
    void stopIfAskedEvery(std::size_t step) const
    {
        if (step % 4096 == 0)
            stopIfAsked();
    }

    void takeIn(FolderWatch::News news)
    {
        std::deque<Request> requests;
        {
            const std::lock_guard guard(lock_);
            requests.swap(requests_);
        }
        // Lost events, or a path that now names another folder (a volume
        // mounted on it or taken away): everything is read and watched again.
        bool again = news.overflowed || (news.mountsChanged && identityOf(folder_, *calls_) != identity_);
        std::vector<Change> changes;
        if (!again)
            again = read(news.events, changes);
        for (const Request& request : requests)
            again = again || !request.published;
        if (again)
            arm();
        else
            apply(changes);
        for (const Request& request : requests) {
            if (request.published && !again)
                addPublished(*request.published);
            answered_ = std::max(answered_, request.number);
        }
        // The main thread waits for its answer: handed over at once.
        if (!requests.empty()) {
            changed_ = true;
            nextHanding_ = Clock::now();
        }
    }

    // The watches and names from scratch: the folder read whole when it exists,
    // else the nearest folder above it watched for it to appear.
    void arm()
    {
        for (const auto& [watch, relative] : watched_)
            watch_->remove(watch);
        watched_.clear();
        if (appearing_ >= 0)
            watch_->remove(std::exchange(appearing_, -1));
        names_.clear();
        asRead_.reset();
        changed_ = true;
        nextHanding_ = Clock::now();
        identity_ = identityOf(folder_, *calls_);
        if (identity_) {
            // The mount table and the folder's flags are read here, not on the main thread:
            // a volume mounted on the folder may tell names apart otherwise than the one before.
            caseSensitive_ = existingOutputNames::caseSensitive(OutputPublisher(calls_).volumeFormat(folder_),
                                                                existingOutputNames::folderFoldsCase(folder_));
            std::vector<std::string> read =
                existingOutputNames::walk(folder_, *calls_, [this](const std::string& relative) { watchFolder(relative); });
            for (std::size_t index = 0; index < read.size(); ++index) {
                stopIfAskedEvery(index);
                names_.insert(names_.end(), read[index]);
            }
            // Handed over as read, unless something changes first: a million names are not copied again.
            asRead_ = std::move(read);
            if (std::find_if(watched_.begin(), watched_.end(), [](const auto& entry) { return entry.second.empty(); }) !=
                    watched_.end() ||
                identityOf(folder_, *calls_))
                return;
            // Gone while it was read.
            names_.clear();
            asRead_.reset();
            identity_.reset();
        }
        for (fs::path above = folder_.parent_path(); !above.empty(); above = above.parent_path()) {
            if (identityOf(above, *calls_)) {
                appearing_ = watch_->add(above.string(), appearingEvents);
                break;
            }
            if (above == above.root_path())
                break;
        }
    }

    void watchFolder(const std::string& relative)
    {
        // A folder changed or the window closing does not wait for a long walk to end.
        stopIfAsked();
        const std::string path = relative.empty() ? root_ : root_ + "/" + relative;
        const int watch = watch_->add(path, relative.empty() ? treeEvents | selfEvents : treeEvents | IN_DONT_FOLLOW);
        if (watch >= 0)
            watched_[watch] = relative;
    }

    // The changes the events tell, in order; true when the folder itself went
    // (deleted, moved away, unmounted) or appeared, and must be armed again.
    bool read(const std::vector<FolderWatch::Event>& events, std::vector<Change>& changes)
    {
        for (const FolderWatch::Event& event : events) {
            if (event.watch == appearing_ && appearing_ >= 0)
                return true;
            const auto folderOf = watched_.find(event.watch);
            if (folderOf == watched_.end())
                continue;
            const std::string& folder = folderOf->second;
            if (folder.empty() && event.name.empty() && (event.mask & (selfEvents | IN_UNMOUNT | IN_IGNORED)))
                return true;
            if (event.mask & IN_IGNORED) {
                watched_.erase(folderOf);
                continue;
            }
            if (event.mask & IN_UNMOUNT)
                return true;
            if (event.name.empty())
                continue;
            const std::string relative = folder.empty() ? event.name : folder + "/" + event.name;
            const bool isFolder = (event.mask & IN_ISDIR) != 0;
            if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
                changes.push_back({Change::Kind::added, relative});
                if (isFolder) {
                    // Its contents so far; the watch set on it sees the rest.
                    for (std::string& path : existingOutputNames::walk(
                             folder_ / relative, *calls_, [this](const std::string& inner) { watchFolder(inner); },
                             relative))
                        changes.push_back({Change::Kind::added, std::move(path)});
                }
            } else if (event.mask & (IN_DELETE | IN_MOVED_FROM)) {
                changes.push_back({isFolder ? Change::Kind::removedTree : Change::Kind::removed, relative});
                if (isFolder && (event.mask & IN_MOVED_FROM))
                    forgetWatches(relative);
            }
        }
        return false;
    }

    // A folder moved away takes its watches' meaning with it.
    void forgetWatches(const std::string& relative)
    {
        const std::string inside = relative + "/";
        for (auto it = watched_.begin(); it != watched_.end();) {
            if (it->second == relative || it->second.starts_with(inside)) {
                watch_->remove(it->first);
                it = watched_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void apply(const std::vector<Change>& changes)
    {
        if (!changes.empty())
            asRead_.reset();
        for (const Change& change : changes) {
            switch (change.kind) {
            case Change::Kind::added:
                changed_ = names_.insert(change.path).second || changed_;
                break;
            case Change::Kind::removed:
                changed_ = names_.erase(change.path) > 0 || changed_;
                break;
            case Change::Kind::removedTree: {
                changed_ = names_.erase(change.path) > 0 || changed_;
                // Every name below the folder sorts right after "folder/" and before the first that does not start so.
                const std::string inside = change.path + "/";
                const auto first = names_.lower_bound(inside);
                auto last = first;
                while (last != names_.end() && last->starts_with(inside))
                    ++last;
                changed_ = changed_ || first != last;
                names_.erase(first, last);
                break;
            }
            }
        }
    }

    // The report's exported outputs and the folders they are in.
    void addPublished(const ExportReport& report)
    {
        asRead_.reset();
        // By their parts: no entry of a large report is made whole for this.
        const ExportReportEntries& entries = report.entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries.state(i) != OutputState::exported)
                continue;
            const std::string relativePath(entries.relativePath(i));
            for (fs::path folder = fs::path(relativePath).parent_path(); !folder.empty(); folder = folder.parent_path())
                changed_ = names_.insert(folder.string()).second || changed_;
            changed_ = names_.insert(relativePath).second || changed_;
        }
    }

    // Hands the names to the main thread whole; the next state follows no
    // sooner than twice the time this one took to make, so a large folder
    // changing all the time costs this thread a third of a processor at most.
    void hand()
    {
        const Clock::time_point started = Clock::now();
        Names names;
        if (identity_) {
            std::vector<std::string> listed;
            if (asRead_) {
                listed = std::move(*asRead_);
            } else {
                listed.reserve(names_.size());
                for (const std::string& name : names_) {
                    stopIfAskedEvery(listed.size());
                    listed.push_back(name);
                }
            }
            asRead_.reset();
            names = DestinationFacts{root_, std::move(listed), caseSensitive_, existingOutputNames::maxNameBytes};
        } else {
            names = DestinationFacts{root_, {}, caseSensitive_, existingOutputNames::maxNameBytes};
        }
        auto shared = disposal::shared(std::move(names), names_.size());
        changed_ = false;
        nextHanding_ = Clock::now() + std::max<Clock::duration>(gathering, 2 * (Clock::now() - started));
        mainQueue_->post([owner = owner_, generation = generation_, answered = answered_, shared = std::move(shared),
                          present = identity_.has_value()] {
            if (const auto held = owner.lock())
                held->take(generation, answered, shared, present);
        });
    }

    const fs::path folder_;
    const std::string root_;
    const std::uint64_t generation_;
    std::uint64_t answered_;
    const std::shared_ptr<platform::FileSystemCalls> calls_;
    const std::shared_ptr<MainQueue> mainQueue_;
    const std::weak_ptr<ExportFolder> owner_;
    const std::unique_ptr<FolderWatch> watch_;

    std::mutex lock_;
    std::deque<Request> requests_;
    std::atomic<bool> stopping_ = false;

    // The thread's own.
    std::optional<Identity> identity_;
    bool caseSensitive_ = false;
    std::set<std::string> names_;
    // The names in the order the walk found them, until anything changes them.
    std::optional<std::vector<std::string>> asRead_;
    // The folder (relative path) each watch stands for, and the watch of the folder above it while it is missing.
    std::map<int, std::string> watched_;
    int appearing_ = -1;
    bool changed_ = false;
    Clock::time_point nextHanding_;

    std::thread thread_;
};

std::shared_ptr<ExportFolder> ExportFolder::make(Services services, Events events)
{
    return std::shared_ptr<ExportFolder>(new ExportFolder(std::move(services), std::move(events)));
}

ExportFolder::ExportFolder(Services services, Events events)
    : services_(std::move(services)), events_(std::move(events)), names_(noFolder())
{
    if (!services_.fileSystem)
        services_.fileSystem = platform::FileSystemCalls::system();
    if (!services_.access)
        services_.access = ScopedAccessProvider::shared();
}

// The follower first: it posts nothing once joined.
ExportFolder::~ExportFolder() { follower_.reset(); }

void ExportFolder::told() const
{
    if (events_.changed)
        events_.changed();
}

void ExportFolder::answer(std::uint64_t choice)
{
    answered_ = choice;
    checking_.set(choices_ != answered_);
}

void ExportFolder::choose(const fs::path& folder, std::function<void(bool adopted)> checked)
{
    const std::uint64_t choice = ++choices_;
    checking_.set(true);
    checks_->submit([owner = weak_from_this(), queue = services_.mainQueue, access = services_.access,
                     calls = services_.fileSystem, folder, choice, checked = std::move(checked)]() mutable {
        const bool started = access->startAccessing(folder);
        std::optional<std::string> refusal = exportVolumeRefusal(folder, OutputPublisher(calls));
        queue->post([owner, access, folder, choice, started, refusal = std::move(refusal),
                     checked = std::move(checked)]() mutable {
            bool adopted = false;
            const auto held = owner.lock();
            if (held && held->choices_ == choice) {
                held->answer(choice);
                adopted = held->adopt(folder, started, std::move(refusal));
            } else if (started) {
                // Overtaken, or the window has gone: the access started for it ends here.
                access->stopAccessing(folder);
            }
            if (checked)
                checked(adopted);
        });
    });
}

bool ExportFolder::adopt(const fs::path& folder, bool accessStarted, std::optional<std::string> refusal)
{
    if (accessStarted && events_.accessStarted)
        events_.accessStarted(folder);
    const bool refused = refusal.has_value();
    refusal_.set(std::move(refusal));
    if (refused)
        return false;
    follow(existingOutputNames::standardised(folder));
    return true;
}

void ExportFolder::follow(const std::optional<fs::path>& folder)
{
    if (folder && folder == *folder_ && follower_) {
        // The same folder again: read again, whatever the watch missed.
        follower_->ask({++asked_, nullptr});
        reading_.set(true);
        told();
        return;
    }
    follower_.reset();
    ++generation_;
    told_ = asked_;
    names_ = folder ? disposal::shared<Names>(DestinationFacts{folder->string(), {}, false, existingOutputNames::maxNameBytes}, 0)
                    : noFolder();
    if (folder)
        follower_ = std::make_unique<Follower>(*folder, generation_, asked_, services_, weak_from_this());
    folder_.set(folder);
    // Not known to be missing until it is read.
    missing_.set(false);
    reading_.set(folder.has_value());
    told();
}

void ExportFolder::take(std::uint64_t generation, std::uint64_t answered, std::shared_ptr<const Names> names,
                        bool present)
{
    if (generation != generation_)
        return;
    // The state replaced is let go on the disposal thread, however large.
    names_ = std::move(names);
    told_ = answered;
    missing_.set(!present);
    reading_.set(told_ < asked_);
    told();
}

void ExportFolder::notePublished(const fs::path& folder, std::shared_ptr<const ExportReport> report)
{
    // An export that ran into a folder no longer followed adds nothing to this one's names.
    if (!follower_ || !report || *folder_ != existingOutputNames::standardised(folder))
        return;
    follower_->ask({++asked_, std::move(report)});
    reading_.set(true);
}

void ExportFolder::release(const fs::path& folder)
{
    if (*folder_ == folder)
        follow(std::nullopt);
}

void ExportFolder::adoptDefault()
{
    const std::shared_ptr<PreferenceStore>& preferences = services_.preferences;
    std::optional<QByteArray> bookmark =
        preferences ? preferences->bytes(preferenceKeys::defaultExportFolderBookmark) : std::nullopt;
    if (!bookmark) {
        setDefaultFolder(DefaultFolderState::notSet());
        return;
    }
    // The folder and its volume are looked at on a worker, as a folder the user
    // chooses is: the first paint never waits for a disk. A choice made
    // meanwhile overtakes this one.
    const std::uint64_t choice = ++choices_;
    checking_.set(true);
    struct Resolved {
        DefaultFolderInspection inspection;
        std::optional<fs::path> folder;
        bool accessStarted = false;
        std::optional<std::string> refusal;
    };
    checks_->submit([owner = weak_from_this(), queue = services_.mainQueue, access = services_.access,
                     calls = services_.fileSystem, bookmark = std::move(bookmark),
                     path = preferences->string(preferenceKeys::defaultExportFolderPath), choice, resets = resets_] {
        auto resolved = std::make_shared<Resolved>();
        resolved->inspection = inspectDefaultFolder(bookmark, path, DefaultFolderServices{OutputPublisher(calls), access});
        if (const auto* available = std::get_if<DefaultFolderState::Available>(&resolved->inspection.state.value)) {
            // Adopted as a chosen folder is: with access of its own, and its volume checked again.
            resolved->folder = available->url;
            resolved->accessStarted = access->startAccessing(*resolved->folder);
            resolved->refusal = exportVolumeRefusal(*resolved->folder, OutputPublisher(calls));
        }
        queue->post([owner, access, choice, resets, resolved] {
            const auto held = owner.lock();
            const bool current = held && held->resets_ == resets;
            if (current) {
                if (const auto& data = resolved->inspection.refreshedBookmark)
                    held->services_.preferences->setBytes(
                        preferenceKeys::defaultExportFolderBookmark,
                        QByteArray(reinterpret_cast<const char*>(data->data()), static_cast<qsizetype>(data->size())));
                held->setDefaultFolder(std::move(resolved->inspection.state));
            }
            if (held && held->choices_ == choice) {
                held->answer(choice);
                if (current && resolved->folder) {
                    held->adopt(*resolved->folder, resolved->accessStarted, std::move(resolved->refusal));
                    return;
                }
            }
            // Overtaken by a choice or a reset, or the window has gone: the access started for it ends here.
            if (resolved->accessStarted)
                access->stopAccessing(*resolved->folder);
        });
    });
}

std::optional<fs::path> ExportFolder::forgetDefault()
{
    // A default folder still being looked at is forgotten with the rest.
    ++resets_;
    const auto* available = std::get_if<DefaultFolderState::Available>(&defaultFolder_->value);
    if (!available)
        return std::nullopt;
    fs::path folder = available->url;
    setDefaultFolder(DefaultFolderState::notSet());
    return folder;
}

} // namespace veltrane::direct
