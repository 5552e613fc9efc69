#pragma once
// The window's export folder: the folder chosen (or the default folder adopted
// at start-up), its volume check, the default folder's bookmark, the names
// already in the folder and the thread that reads and follows them.
//
// A folder is chosen through choose() alone: access to it starts and its volume
// is checked on a worker, and the answer is adopted on the main thread unless a
// later choice overtook it. Choosing the folder already adopted reads it again.
//
// The names are read and followed on a thread of the folder's own: the whole
// tree read with an inotify watch on every folder in it, and the folder itself
// followed, so that a folder deleted, moved away, unmounted or mounted over is
// read and watched again, also once it appears again. Each state of the names
// reaches the main thread whole, as one value that never changes, and the main
// thread swaps a pointer: nothing there grows with the folder. Names an export
// published are handed to that thread too, and come back in its next state.
//
// Main thread only, but for the folder's thread and the check's worker, which
// touch nothing here.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/system/FileSystemCalls.h"
#include "VeltraneApplicationServices/jobs/ExportReport.h"
#include "VeltraneApplicationServices/jobs/SecurityScopedAccess.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneDirect/workspace/DefaultFolderState.h"
#include "VeltraneDirect/workspace/FolderWatch.h"
#include "VeltraneDirect/workspace/MainQueue.h"
#include "VeltraneDirect/workspace/Observed.h"
#include "VeltraneDirect/workspace/PreferenceStore.h"
#include "VeltraneDirect/workspace/WorkerPool.h"

namespace veltrane::direct {

class ExportFolder : public std::enable_shared_from_this<ExportFolder> {
public:
    // The planner's facts of the folder: none without a folder; no names while
    // they are read, or while the folder does not exist.
    using Names = std::optional<DestinationFacts>;

    struct Services {
        std::shared_ptr<MainQueue> mainQueue;
        // Volume types, the folder's walks.
        std::shared_ptr<platform::FileSystemCalls> fileSystem = platform::FileSystemCalls::system();
        std::shared_ptr<ScopedAccessProvider> access = ScopedAccessProvider::shared();
        // Where the default folder is remembered; none: no default folder.
        std::shared_ptr<PreferenceStore> preferences;
        // Makes the watch of each folder followed; none: the kernel's.
        std::function<std::unique_ptr<FolderWatch>()> makeWatch;
    };
    struct Events {
        // Access to a folder started for this window (also for one then refused).
        std::function<void(const std::filesystem::path& folder)> accessStarted;
        // The folder adopted or given up, its names changed, or their reading ended.
        std::function<void()> changed;
    };

    static std::shared_ptr<ExportFolder> make(Services services, Events events);
    ~ExportFolder();
    ExportFolder(const ExportFolder&) = delete;
    ExportFolder& operator=(const ExportFolder&) = delete;

    // Access to the folder starts and its volume is checked on a worker, then
    // the folder is adopted (read again when it is the one adopted), or
    // refusal() says why not; checked runs after, on the main thread, with
    // whether it was adopted. A later choice overtakes one still being checked,
    // which then adopts nothing and gives its access back.
    void choose(const std::filesystem::path& folder, std::function<void(bool adopted)> checked = {});
    // The default folder remembered in the preferences is resolved and, when
    // available, adopted as a chosen folder is, unless a choice or a forget()
    // came meanwhile.
    void adoptDefault();
    // The preferences were reset: the default folder is forgotten (also one
    // still being resolved). Returns the folder it named when it was available.
    std::optional<std::filesystem::path> forgetDefault();
    // Forgets the folder (in standard form) when it is the one adopted.
    void release(const std::filesystem::path& folder);
    // A choice, or the default folder, is being checked.
    const Observed<bool>& checking() const noexcept { return checking_; }

    // The adopted folder, always in standard form.
    const Observed<std::optional<std::filesystem::path>>& folder() const noexcept { return folder_; }
    // Why the last folder offered was refused.
    const Observed<std::optional<std::string>>& refusal() const noexcept { return refusal_; }
    void setRefusal(std::optional<std::string> refusal) { refusal_.set(std::move(refusal)); }
    const Observed<DefaultFolderState>& defaultFolder() const noexcept { return defaultFolder_; }
    void setDefaultFolder(DefaultFolderState state) { defaultFolder_.set(std::move(state)); }

    // The names as last handed over; never reads the disk.
    const Names& names() const noexcept { return *names_; }
    // The same, for a worker to keep; never changed.
    const std::shared_ptr<const Names>& sharedNames() const noexcept { return names_; }
    // The names are not yet current: the folder is being read (again), or
    // names an export published have not come back yet.
    const Observed<bool>& reading() const noexcept { return reading_; }
    // The adopted folder was last found not to be there (deleted, moved away,
    // unmounted); told with its names, and no longer once it is there again.
    const Observed<bool>& missing() const noexcept { return missing_; }
    // An export into folder published the report's exported outputs; its names
    // come back with the folder's next state. Nothing for another folder.
    void notePublished(const std::filesystem::path& folder, std::shared_ptr<const ExportReport> report);

private:
    class Follower;

    ExportFolder(Services services, Events events);

    bool adopt(const std::filesystem::path& folder, bool accessStarted, std::optional<std::string> refusal);
    void follow(const std::optional<std::filesystem::path>& folder);
    void take(std::uint64_t generation, std::uint64_t answered, std::shared_ptr<const Names> names, bool present);
    void told() const;
    void answer(std::uint64_t choice);

    Services services_;
    Events events_;
    Observed<std::optional<std::filesystem::path>> folder_;
    Observed<std::optional<std::string>> refusal_;
    Observed<DefaultFolderState> defaultFolder_;
    Observed<bool> reading_{false};
    Observed<bool> missing_{false};
    Observed<bool> checking_{false};
    std::shared_ptr<const Names> names_;

    // Choices so far and the last one answered.
    std::uint64_t choices_ = 0;
    std::uint64_t answered_ = 0;
    // Resets of the preferences so far: a default folder resolved before the last is dropped.
    std::uint64_t resets_ = 0;
    // The folder followed so far, and the requests made of its thread and the last answered.
    std::uint64_t generation_ = 0;
    std::uint64_t asked_ = 0;
    std::uint64_t told_ = 0;
    std::unique_ptr<Follower> follower_;
    // Volume checks and the default folder's resolution.
    std::shared_ptr<WorkerPool> checks_ = std::make_shared<WorkerPool>(1);
};

} // namespace veltrane::direct
