#pragma once
// Whether sources with an alpha channel carry any transparency, learned where
// it matters: only a source whose plan is blocked because it may be
// transparent has its pixels read, on a worker, so importing stays a read of
// headers and metadata. What a check finds goes back to the main thread with
// the fingerprint it was made for; the owner then plans again.
//
// Main thread only, except the checks' own work.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneDirect/workspace/MainQueue.h"
#include "VeltraneDirect/workspace/PlanIndex.h"
#include "VeltraneDirect/workspace/QueuedSource.h"
#include "VeltraneDirect/workspace/WorkerPool.h"

namespace veltrane::direct {

class OpacityChecks : public std::enable_shared_from_this<OpacityChecks> {
public:
    // Called on the main thread when a source read as fingerprint was found
    // fully opaque; a source found transparent, or one that could not be read
    // (changed meanwhile, removed, unreadable), is not reported.
    using Opaque = std::function<void(const std::string& sourceID, const std::string& fingerprint)>;

    static std::shared_ptr<OpacityChecks> make(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<WorkerPool> workers,
                                               Opaque opaque);

    // Checks each queued source that may be transparent and has an output the
    // plan blocks for transparency, once per source and fingerprint; one found
    // opaque before whose facts no longer say so is reported again.
    // The plan's index tells which, so a plan of a million outputs is not walked here.
    void checkBlocked(const PlanIndex& plan, const std::vector<QueuedSource>& sources);

    // The sources whose pixels are being read.
    [[nodiscard]] std::size_t running() const noexcept { return running_; }

private:
    OpacityChecks(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<WorkerPool> workers, Opaque opaque);

    void ended(const std::string& sourceID, const std::string& fingerprint, bool opaque);

    std::shared_ptr<MainQueue> mainQueue_;
    std::shared_ptr<WorkerPool> workers_;
    Opaque opaque_;
    struct Checked {
        std::string fingerprint;
        // None while the check runs; false also when it failed.
        std::optional<bool> opaque;
    };
    std::map<std::string, Checked, std::less<>> checked_;
    std::size_t running_ = 0;
};

} // namespace veltrane::direct
