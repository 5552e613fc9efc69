#pragma once
// The memory budget of one export run: a conversion may start only when its
// estimated working memory fits beside the conversions already running. Requests
// are admitted strictly in arrival order, fewer bytes under warning pressure and
// none under critical pressure; a request that could never fit is refused at once,
// and a waiting request ends when its task is cancelled.

#include <cstddef>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "Platform/system/MonotonicClock.h"
#include "Platform/system/Uuid.h"
#include "VeltraneApplicationServices/conversion/MemoryBudgeting.h"
#include "VeltraneApplicationServices/jobs/MemoryAdmissionPolicy.h"
#include "VeltraneApplicationServices/jobs/MemoryFacts.h"
#include "VeltraneApplicationServices/jobs/MemoryPressureLevel.h"
#include "VeltraneApplicationServices/jobs/MemoryPressureMonitor.h"
#include "VeltraneEngine/foundation/JsonSupport.h"

namespace veltrane {

class MemoryBudget final : public MemoryBudgeting {
public:
    using Lease = MemoryBudgeting::Lease;

    struct Statistics {
        std::int64_t capacityBytes = 0;
        // The most bytes leased at one time.
        std::int64_t peakAdmittedBytes = 0;
        std::int64_t admitted = 0;
        // The most leases held at one time.
        std::int64_t peakRunning = 0;
        // Requests that could not be admitted when they were queued.
        std::int64_t waited = 0;
        // Requests above the capacity.
        std::int64_t refused = 0;
        // The highest level seen, the starting one included.
        MemoryPressureLevel highestPressure = MemoryPressureLevel::normal;
        // How long a request stood queued and held back, summed over the
        // moments some request was (waits side by side count once), and the
        // part of it that the system's memory pressure held it back.
        double waitSeconds = 0;
        double pressureWaitSeconds = 0;

        friend bool operator==(const Statistics&, const Statistics&) = default;

        Json toJson() const;
        static Statistics fromJson(const Json& value);
    };

    // One admission as the state lock sees it, for tests that check every
    // admission against the rule from outside.
    struct Admission {
        std::int64_t inUseBefore = 0;
        std::int64_t bytes = 0;
        MemoryPressureLevel pressure = MemoryPressureLevel::normal;
    };
    using AdmissionProbe = std::function<void(const Admission&)>;

    // What holds the first queued request back: the system's memory pressure
    // (critical, or warning where the request would fit at normal pressure),
    // or the leases of other conversions leaving too little of the capacity.
    struct Wait {
        enum class Reason { pressure, otherOutputs };
        Reason reason = Reason::otherOutputs;
        MemoryPressureLevel pressure = MemoryPressureLevel::normal;
        // Requests queued now.
        std::int64_t waiting = 0;

        friend bool operator==(const Wait&, const Wait&) = default;
    };
    using Clock = std::function<platform::MonotonicClock::time_point()>;

    // A negative capacity becomes 0. The budget starts at the monitor's level
    // (normal without one) and follows its changes; it keeps the monitor alive.
    explicit MemoryBudget(std::int64_t capacityBytes,
                          MemoryAdmissionPolicy policy = MemoryAdmissionPolicy::defaults(),
                          std::shared_ptr<MemoryPressureMonitor> monitor = nullptr);
    // The capacity is capacity(facts, policy).
    MemoryBudget(const MemoryFacts& facts, MemoryAdmissionPolicy policy,
                 std::shared_ptr<MemoryPressureMonitor> monitor);
    ~MemoryBudget() override;
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // The budget an export run uses: this process's facts now, the given policy
    // and a new monitor that observes the system.
    static std::shared_ptr<MemoryBudget> forCurrentSystem(
        MemoryAdmissionPolicy policy = MemoryAdmissionPolicy::defaults());

    // fraction × physical memory (truncated) − footprint, never negative.
    static std::int64_t capacity(const MemoryFacts& facts, const MemoryAdmissionPolicy& policy) noexcept;

    std::int64_t capacityBytes() const noexcept { return capacityBytes_; }
    const MemoryAdmissionPolicy& policy() const noexcept { return policy_; }
    const std::shared_ptr<MemoryPressureMonitor>& monitor() const noexcept { return monitor_; }
    std::int64_t admissionBytes(const WorkingMemoryEstimate& estimate) const noexcept override
    {
        return policy_.admissionBytes(estimate);
    }

    // Blocks the calling thread until the bytes (0 when negative) are admitted.
    // Throws EngineError: resourceLimitExceeded at once when they exceed the
    // capacity; cancelled when the current task's stop token is triggered before
    // they are admitted. A request admitted before its stop keeps its lease.
    Lease acquire(std::int64_t bytes) override;
    // Returns a lease; a lease this budget did not hand out, or one already
    // returned, is ignored.
    void release(const Lease& lease) noexcept override;

    Statistics statistics() const;
    // What holds a request back now; none while nothing waits.
    std::optional<Wait> wait() const;
    std::int64_t inUseBytes() const;
    std::size_t waitingCount() const;
    // The leases held now, readable without the lock: how many conversions work
    // side by side, which the row workers' shares follow.
    const std::atomic<std::int64_t>& leasesHeld() const noexcept { return leasesHeld_; }

    // Called under the state lock with every admission; set it before the budget
    // is shared.
    void setAdmissionProbe(AdmissionProbe probe) { admissionProbe_ = std::move(probe); }
    // Called outside the lock, on the thread that made the change, whenever
    // wait() may have changed (a request held back, let in or cancelled, the
    // pressure changed); it must return quickly.
    void setWaitObserver(std::function<void()> observer);
    // The clock that times the waits; the monotonic clock by default. Set it
    // before the budget is shared.
    void setClock(Clock clock) { clock_ = std::move(clock); }

    // The refusal's sentence, with {estimate} and {budget} for the two sizes.
    static constexpr std::string_view refusalText =
        "This output needs an estimated {estimate} of working memory, more than Veltrane uses on this "
        "computer ({budget}). Nothing was written. A smaller output size or another computer with more "
        "memory can process it.";

private:
    // Each waiter is resumed exactly once: with its lease, or with no lease when
    // it was cancelled.
    using Continuation = std::promise<std::optional<Lease>>;

    struct Waiter {
        std::uint64_t id = 0;
        std::int64_t bytes = 0;
        std::shared_ptr<Continuation> continuation;
    };

    struct Resumption {
        std::shared_ptr<Continuation> continuation;
        std::optional<Lease> lease;
    };

    struct State {
        std::int64_t inUse = 0;
        std::int64_t peak = 0;
        std::uint64_t nextID = 0;
        std::deque<Waiter> waiting;
        // Cancellations that arrived while no waiter with the id was queued.
        std::unordered_set<std::uint64_t> cancelled;
        // Leases handed out and not yet returned, by id, with their bytes.
        std::unordered_map<std::uint64_t, std::int64_t> outstanding;
        MemoryPressureLevel pressure = MemoryPressureLevel::normal;
        MemoryPressureLevel highestPressure = MemoryPressureLevel::normal;
        std::int64_t admitted = 0;
        std::int64_t running = 0;
        std::int64_t peakRunning = 0;
        std::int64_t waited = 0;
        std::int64_t refused = 0;
        // What held the first waiter back since heldSince; the seconds of the
        // waits that ended before it.
        std::optional<Wait> held;
        platform::MonotonicClock::time_point heldSince{};
        double waitSeconds = 0;
        double pressureWaitSeconds = 0;
    };

    // The monitor's handler reaches the budget through this link, which the
    // budget cuts when it goes, so a handler already running finishes first and
    // a later one does nothing.
    struct ObserverLink {
        std::mutex lock;
        MemoryBudget* budget = nullptr;
    };

    [[nodiscard]] std::vector<Resumption> admitWaiters();
    // Under the lock, after anything that may change what holds the first
    // waiter back: the time since the last change goes to the wait it ends;
    // true when the wait changed.
    [[nodiscard]] bool noteWait();
    std::optional<Wait> heldBack() const;
    void cancelWaiter(std::uint64_t id);
    void pressureChanged(MemoryPressureLevel level);
    static void resume(std::vector<Resumption>& resumptions);

    const std::int64_t capacityBytes_;
    const MemoryAdmissionPolicy policy_;
    const std::int64_t warningLimit_;
    const std::shared_ptr<MemoryPressureMonitor> monitor_;
    AdmissionProbe admissionProbe_;
    // Guarded by lock_.
    std::function<void()> waitObserver_;
    Clock clock_ = &platform::MonotonicClock::now;

    mutable std::mutex lock_;
    State state_;
    // state_.running, mirrored under the lock.
    std::atomic<std::int64_t> leasesHeld_{0};

    std::mutex observationLock_;
    std::optional<platform::Uuid> observation_;
    std::shared_ptr<ObserverLink> link_;
};

using MemoryBudgetFactory = std::function<std::shared_ptr<MemoryBudget>()>;

} // namespace veltrane
