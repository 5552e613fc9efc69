#pragma once
// The names already in the export folder, kept current for planning: read once
// per folder on a thread of its own, then followed there through an inotify
// watch on every folder of the tree, so a plan rebuild reads the kept names and
// never the disk. What the watch sees reaches the main thread in batches, each
// telling onChange once; names the window's own export published are added at
// once by the caller.
//
// Main thread only, but for the watch's own thread, which touches nothing here.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/system/FileSystemCalls.h"
#include "VeltraneApplicationServices/planning/ExportPlan.h"
#include "VeltraneDirect/workspace/MainQueue.h"

namespace veltrane::direct {

class ExportFolderNames {
public:
    ExportFolderNames(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<platform::FileSystemCalls> fileSystem,
                      std::function<void()> onChange);
    ~ExportFolderNames();
    ExportFolderNames(const ExportFolderNames&) = delete;
    ExportFolderNames& operator=(const ExportFolderNames&) = delete;

    // Starts reading and watching a folder in standard form; none, or another
    // folder, stops the watch before. The same folder again changes nothing.
    // Whether its volume tells names apart by case is read with its names, on
    // the folder's thread; until they arrive names that differ only by case clash.
    void follow(const std::optional<std::filesystem::path>& folder);
    // The planner's facts: none without a folder; no names yet while they are read.
    const std::optional<DestinationFacts>& facts() const noexcept;
    // The same, for a worker to keep: names that arrive meanwhile go into a copy.
    std::shared_ptr<const std::optional<DestinationFacts>> sharedFacts() const noexcept;
    // Whether the folder's names are being read for the first time.
    [[nodiscard]] bool reading() const noexcept;
    // Items now in the folder (relative paths), published by this process; nothing
    // when the folder (in standard form) is not the one followed.
    void add(const std::filesystem::path& folder, const std::vector<std::string>& relativePaths);

private:
    class Watch;
    struct Kept;
    std::shared_ptr<MainQueue> mainQueue_;
    std::shared_ptr<platform::FileSystemCalls> fileSystem_;
    std::shared_ptr<Kept> kept_;
    std::unique_ptr<Watch> watch_;
};

} // namespace veltrane::direct
