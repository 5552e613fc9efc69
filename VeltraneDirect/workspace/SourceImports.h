#pragma once
// Imports into the source queue: the walks of what the user gave and the reads
// of each new source run on workers; what they bring back is handed to the
// queue's owner in turns of the main queue, the files in the order the imports
// were asked for, whatever order their walks end in.
//
// A turn carries at most candidatesPerTurn files and every read outcome that
// came back since the last one; at most one turn waits in the main queue at a
// time, so a large import never holds the window for long. Main thread only,
// except where said.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "VeltraneDirect/workspace/MainQueue.h"
#include "VeltraneDirect/workspace/Observed.h"
#include "VeltraneDirect/workspace/Pasteboard.h"
#include "VeltraneDirect/workspace/SourceQueue.h"
#include "VeltraneDirect/workspace/WorkerPool.h"

namespace veltrane::direct {

class SourceImports : public std::enable_shared_from_this<SourceImports> {
public:
    // What came in since the last turn.
    struct Turn {
        std::vector<sourceQueue::Candidate> candidates;
        std::vector<std::pair<std::string, sourceQueue::ReadOutcome>> outcomes;
        // A walk has ended since the last turn (its files may all have been queued before).
        bool walksEnded = false;
    };

    // What a turn changed in the queue it was taken into.
    struct Taken {
        // The first source added, at the queue's end; the queue's size when none was.
        std::size_t firstAdded = 0;
        // The ids of the queued sources whose read outcome was applied.
        std::unordered_set<std::string> read;
        // Files already queued (the same device and inode), not queued again.
        std::int64_t duplicates = 0;
        std::int64_t nextSequence = 1;

        [[nodiscard]] bool added(const std::vector<QueuedSource>& queue) const noexcept
        {
            return queue.size() > firstAdded;
        }
    };

    // The most files one turn adds to the queue.
    static constexpr std::size_t candidatesPerTurn = 200;

    // take is called with each turn, on the main thread; the imports are
    // destroyed before whatever it reaches.
    static std::shared_ptr<SourceImports> make(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<WorkerPool> workers,
                                               std::function<void(Turn)> take);

    // Walks the paths on a worker (a folder for its image files, anything else
    // taken as given); their files come in a later turn.
    void walk(std::vector<std::filesystem::path> paths);
    // Reads the queued source on a worker; its outcome comes in a later turn,
    // also when the source has been removed meanwhile (the turn's taker drops it).
    void read(const QueuedSource& source, std::shared_ptr<const ConversionService> service);
    // Saves the pasteboard's PNG or TIFF data on a worker as a pasted-image file
    // in folder (numbered from firstSequence), then hands its path to imported
    // on the main thread. Nothing happens when the pasteboard holds no such data
    // or the file cannot be written.
    void savePasted(const Pasteboard& pasteboard, std::filesystem::path folder, std::int64_t firstSequence,
                    std::function<void(std::filesystem::path)> imported);
    [[nodiscard]] static bool pasteboardHasImageData(const Pasteboard& pasteboard);

    // Whether an import has been asked for whose files are not all queued yet.
    [[nodiscard]] bool pending() const noexcept { return order_.applied < order_.asked || !unqueued_.empty(); }
    // From a walk's request until its files are queued: false already in the
    // turn that queues the last of them.
    const Observed<bool>& importing() const noexcept { return importing_; }

    // Takes the turn into the queue: applies each read outcome to its source
    // (one removed meanwhile has none to apply to) and queues each new file,
    // unless the same file is queued already, under the next sequence number.
    static Taken take(std::vector<QueuedSource>& queue, Turn turn, std::int64_t nextSequence);

private:
    SourceImports(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<WorkerPool> workers,
                  std::function<void(Turn)> take);

    void found(std::uint64_t ticket, std::vector<sourceQueue::Candidate> candidates);
    void postTurn();
    void giveTurn();

    std::shared_ptr<MainQueue> mainQueue_;
    std::shared_ptr<WorkerPool> workers_;
    std::function<void(Turn)> take_;
    Observed<bool> importing_{false};

    // Walks are numbered as asked; what a walk found waits until those asked before it are in.
    struct Order {
        std::uint64_t asked = 0;
        std::uint64_t applied = 0;
        std::map<std::uint64_t, std::vector<sourceQueue::Candidate>> found;
    };
    Order order_;
    std::deque<sourceQueue::Candidate> unqueued_;
    std::vector<std::pair<std::string, sourceQueue::ReadOutcome>> outcomes_;
    bool walksEnded_ = false;
    bool turnPosted_ = false;
};

} // namespace veltrane::direct
