/*
 * Keeps three image slots and fills them from decodes on a worker lane. A request stops the slot's
 * previous work, takes its new ticket and submits a task; the task posts its outcome to the main
 * queue, where settle stores it if the ticket still matches. Slots are touched on the main thread
 * alone, so they need no lock. Tasks hold the cache weakly and carry their own copies of what they
 * need, so the cache may go away while they run.
 */
#include "VeltraneDirect/workspace/DisplayImageCache.h"

#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane::direct {

namespace {

using Entry = DisplayImageCache::Entry;
using Status = DisplayImageCache::Status;

// The outcome of one decode; none when it was stopped, since nobody waits for it then.
template <typename Decode> std::optional<Entry> outcomeOf(Decode decode)
{
    try {
        return Entry{Status::ready, std::make_shared<const DisplayImage>(decode())};
    } catch (const EngineError& error) {
        // Cancellation must not become a failed entry: in a re-check of the original, that would
        // replace a picture still being shown.
        if (error.category() == EngineError::Category::cancelled) {
            return std::nullopt;
        }
    } catch (const std::exception&) {
        // Any other fault of the data (an allocation the limits let through, a
        // library's own exception) is shown the same way: no image.
    }
    return Entry{Status::failed, nullptr};
}

} // namespace

DisplayImageCache::DisplayImageCache(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<WorkerPool> lane)
    : mainQueue_(std::move(mainQueue)), lane_(lane ? std::move(lane) : std::make_shared<WorkerPool>(laneThreads))
{
}

DisplayImageCache::~DisplayImageCache()
{
    // Running decodes are asked to stop but not waited for; a late result finds its weak pointer
    // empty and is dropped.
    stop(reference_);
    stop(output_);
    stop(original_);
}

void DisplayImageCache::stop(Slot& slot)
{
    slot.running.request_stop();
    slot.running = std::stop_source(std::nostopstate);
    // A stop request cannot call back a result already posted to the main queue, but the ticket
    // can: a result carrying 4 is dropped once the slot stands at 5.
    ++slot.ticket;
}

void DisplayImageCache::settle(Slot& slot, std::uint64_t ticket, Entry entry)
{
    if (ticket != slot.ticket) {
        return; // overtaken by a newer request
    }
    slot.entry = std::move(entry);
    slot.running = std::stop_source(std::nostopstate);
    changes_.notify();
}

void DisplayImageCache::startBytes(Slot& slot, Bytes bytes, std::string name)
{
    // Must come before the ticket is read below, as stop raises it; a ticket taken earlier would
    // make settle drop this request's own result.
    stop(slot);
    if (!bytes) {
        // No observer is told here; showPreview notifies once after both slots are set.
        slot.entry = {};
        return;
    }
    slot.entry = Entry{Status::loading, nullptr};
    const std::uint64_t ticket = slot.ticket;
    // The task carries a pointer to member instead of a reference, which would dangle if the cache
    // were destroyed first. Just the two preview slots are told apart: a slot other than
    // reference_ is taken to be output_.
    Slot DisplayImageCache::*const member =
        &slot == &reference_ ? &DisplayImageCache::reference_ : &DisplayImageCache::output_;
    slot.running = lane_->submit([weak = weak_from_this(), queue = mainQueue_, member, ticket, bytes = std::move(bytes),
                                  name = std::move(name)] {
        std::optional<Entry> outcome = outcomeOf([&] { return DisplayImage::decode(bytes, name); });
        if (!outcome) {
            return;
        }
        queue->post([weak, member, ticket, entry = std::move(*outcome)]() mutable {
            if (const auto self = weak.lock()) {
                self->settle(self.get()->*member, ticket, std::move(entry));
            }
        });
    });
}

void DisplayImageCache::showPreview(std::int64_t generation, Bytes reference, Bytes output)
{
    if (generation_ == generation) {
        return;
    }
    generation_ = generation;
    startBytes(reference_, std::move(reference), "reference.png");
    startBytes(output_, std::move(output), "output");
    changes_.notify();
}

void DisplayImageCache::clearPreview()
{
    // Repeated calls with nothing shown end here, so observers are not told of a change that did
    // not happen.
    if (!generation_ && reference_.entry.status == Status::absent && output_.entry.status == Status::absent) {
        return;
    }
    generation_.reset();
    stop(reference_);
    stop(output_);
    reference_.entry = {};
    output_.entry = {};
    changes_.notify();
}

void DisplayImageCache::showOriginal(const std::string& sourceID, const std::filesystem::path& path)
{
    // A failed entry counts as the same source too, so it is looked at again below and not reset
    // to loading.
    const bool sameSource =
        original_.sourceID == sourceID && original_.path == path && original_.entry.status != Status::absent;
    if (sameSource && original_.entry.status == Status::loading) {
        return; // already being read
    }
    stop(original_);
    std::optional<FileVersion> known;
    if (sameSource) {
        // Keep showing what is there while the file is looked at again.
        known = original_.version;
    } else {
        original_.sourceID = sourceID;
        original_.path = path;
        original_.version.reset();
        original_.entry = Entry{Status::loading, nullptr};
        changes_.notify();
    }
    const std::uint64_t ticket = original_.ticket;
    original_.running = lane_->submit([weak = weak_from_this(), queue = mainQueue_, ticket, path, known] {
        // Nothing is posted, so the entry stays and observers hear nothing. This holds for a
        // failure as well: an unchanged file that failed is not decoded again. When no version was
        // known, the file is always decoded.
        if (known && FileVersion::at(path) == known) {
            return; // the same file as before: what is shown stands
        }
        std::optional<FileVersion> version;
        std::optional<Entry> outcome = outcomeOf([&] {
            FileVersion read;
            DisplayImage image = DisplayImage::decodeFile(path, &read);
            // Set only after decodeFile has returned; if it throws, version stays empty and is
            // looked up by path below.
            version = read;
            return image;
        });
        if (!outcome) {
            return;
        }
        if (!version) {
            version = FileVersion::at(path); // a failure is remembered for the file that failed
        }
        queue->post([weak, ticket, version, entry = std::move(*outcome)]() mutable {
            // The ticket is tested here as well as in settle, because the version must not be
            // overwritten by an overtaken result. It is stored before settle, which notifies
            // observers.
            if (const auto self = weak.lock(); self && ticket == self->original_.ticket) {
                self->original_.version = version;
                self->settle(self->original_, ticket, std::move(entry));
            }
        });
    });
}

void DisplayImageCache::clearOriginal()
{
    stop(original_);
    // Taken before the entry is reset, since afterwards the status would be absent in either case.
    const bool had = original_.entry.status != Status::absent;
    original_.sourceID.clear();
    original_.path.clear();
    original_.version.reset();
    original_.entry = {};
    if (had) {
        changes_.notify();
    }
}

} // namespace veltrane::direct
