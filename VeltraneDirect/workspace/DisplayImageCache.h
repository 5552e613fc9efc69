#pragma once
// The images the comparison viewer shows, decoded on a worker lane and kept
// only while they are wanted: the two images of one preview generation (its
// prepared reference and its encoded output) and the original of one source.
// A newer generation or another source drops what was kept and stops the
// decodes still running for it; a decode that finishes late is dropped.
// Used on the main thread; results come back through the main queue.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "VeltraneDirect/workspace/DisplayImage.h"
#include "VeltraneDirect/workspace/MainQueue.h"
#include "VeltraneDirect/workspace/Observed.h"
#include "VeltraneDirect/workspace/WorkerPool.h"

namespace veltrane::direct {

class DisplayImageCache : public std::enable_shared_from_this<DisplayImageCache> {
public:
    using Bytes = std::shared_ptr<const std::vector<std::uint8_t>>;

    enum class Status {
        absent,  // nothing to show: no preview, no data, no source
        loading, // being decoded
        ready,   // image holds it
        failed,  // the data or file could not be shown
    };

    struct Entry {
        Status status = Status::absent;
        std::shared_ptr<const DisplayImage> image;
    };

    // Threads of a lane made by the cache itself: the two images of a
    // preview decode side by side.
    static constexpr std::size_t laneThreads = 2;

    DisplayImageCache(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<WorkerPool> lane = nullptr);
    ~DisplayImageCache();
    DisplayImageCache(const DisplayImageCache&) = delete;
    DisplayImageCache& operator=(const DisplayImageCache&) = delete;

    // The images of the preview of this generation; absent bytes mean no image.
    // The same generation again changes nothing, so callers may pass it at every redraw.
    void showPreview(std::int64_t generation, Bytes reference, Bytes output);
    // No preview: its images are dropped.
    void clearPreview();
    std::optional<std::int64_t> previewGeneration() const noexcept { return generation_; }

    // The original of a source, read from path. The same source and path again
    // keep what is shown, but look at the file once more on the worker and decode
    // it anew when another file or another version of it stands there now.
    void showOriginal(const std::string& sourceID, const std::filesystem::path& path);
    void clearOriginal();

    const Entry& reference() const noexcept { return reference_.entry; }
    const Entry& output() const noexcept { return output_.entry; }
    const Entry& original() const noexcept { return original_.entry; }

    // Told after every change of an entry.
    const ObserverList& changes() const noexcept { return changes_; }

private:
    struct Slot {
        Entry entry;
        // Counts the slot's requests; a result of an older one is dropped.
        std::uint64_t ticket = 0;
        std::stop_source running;
    };
    struct OriginalSlot : Slot {
        std::string sourceID;
        std::filesystem::path path;
        // The version that was decoded, or that failed.
        std::optional<FileVersion> version;
    };

    void startBytes(Slot& slot, Bytes bytes, std::string name);
    void stop(Slot& slot);
    void settle(Slot& slot, std::uint64_t ticket, Entry entry);

    std::shared_ptr<MainQueue> mainQueue_;
    std::shared_ptr<WorkerPool> lane_;
    std::optional<std::int64_t> generation_;
    Slot reference_;
    Slot output_;
    OriginalSlot original_;
    ObserverList changes_;
};

} // namespace veltrane::direct
