#include "VeltraneApplicationServices/jobs/MemoryBudget.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <chrono>
#include <limits>
#include <string>
#include <utility>

#include "Platform/system/ByteCountFormat.h"
#include "Platform/system/MemoryBacking.h"
#include "VeltraneEngine/foundation/Cancellation.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneEngine/foundation/RecordFields.h"

namespace veltrane {

namespace {

std::string decimal(std::int64_t value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    return std::string(digits, end);
}

std::string replaced(std::string_view text, std::string_view placeholder, std::string_view value)
{
    std::string result(text);
    const std::size_t at = result.find(placeholder);
    if (at != std::string::npos)
        result.replace(at, placeholder.size(), value);
    return result;
}

EngineError refusal(std::int64_t requested, std::int64_t capacity)
{
    std::string message = replaced(MemoryBudget::refusalText, "{estimate}", platform::byteCountFormat::memory(requested));
    message = replaced(message, "{budget}", platform::byteCountFormat::memory(capacity));
    return EngineError(EngineError::Category::resourceLimitExceeded, std::move(message),
                       {{"issue", "batchMemory"},
                        {"estimatedBytes", decimal(requested)},
                        {"budgetBytes", decimal(capacity)}});
}

std::int64_t truncatedProduct(double fraction, std::int64_t bytes) noexcept
{
    const double product = fraction * static_cast<double>(bytes);
    // Not a number, or beyond 64 bits either way, is clamped before the cast.
    if (!(product > 0))
        return 0;
    if (!(product < 9223372036854775808.0))
        return std::numeric_limits<std::int64_t>::max();
    return static_cast<std::int64_t>(product);
}

} // namespace

MemoryBudget::MemoryBudget(std::int64_t capacityBytes, MemoryAdmissionPolicy policy,
                           std::shared_ptr<MemoryPressureMonitor> monitor)
    : capacityBytes_(std::max<std::int64_t>(capacityBytes, 0)),
      policy_(policy),
      warningLimit_(truncatedProduct(policy.warningFraction, capacityBytes_)),
      monitor_(std::move(monitor))
{
    if (!monitor_)
        return;
    const MemoryPressureLevel level = monitor_->level();
    state_.pressure = level;
    state_.highestPressure = level;
    link_ = std::make_shared<ObserverLink>();
    link_->budget = this;
    const std::lock_guard observationGuard(observationLock_);
    observation_ = monitor_->addObserver([link = link_](MemoryPressureLevel changed) {
        const std::lock_guard guard(link->lock);
        if (link->budget)
            link->budget->pressureChanged(changed);
    });
}

MemoryBudget::MemoryBudget(const MemoryFacts& facts, MemoryAdmissionPolicy policy,
                           std::shared_ptr<MemoryPressureMonitor> monitor)
    : MemoryBudget(capacity(facts, policy), policy, std::move(monitor))
{
}

MemoryBudget::~MemoryBudget()
{
    std::optional<platform::Uuid> identity;
    {
        const std::lock_guard observationGuard(observationLock_);
        identity = std::exchange(observation_, std::nullopt);
    }
    if (identity && monitor_)
        monitor_->removeObserver(*identity);
    if (link_) {
        // Waits for a handler that is running now; any later one finds no budget.
        const std::lock_guard guard(link_->lock);
        link_->budget = nullptr;
    }
}

std::shared_ptr<MemoryBudget> MemoryBudget::forCurrentSystem(MemoryAdmissionPolicy policy)
{
    // Each conversion gives back what the heap keeps of its memory before its
    // lease goes back, so the budget admits the next against the room left;
    // within a conversion, the heap keeps freed blocks for reuse.
    platform::keepFreedBlocksUntilReturned();
    const MemoryFacts facts = MemoryFacts::current();
    return std::make_shared<MemoryBudget>(facts, policy, std::make_shared<MemoryPressureMonitor>(std::nullopt, true));
}

std::int64_t MemoryBudget::capacity(const MemoryFacts& facts, const MemoryAdmissionPolicy& policy) noexcept
{
    std::int64_t share = truncatedProduct(policy.physicalMemoryFraction, facts.physicalMemoryBytes);
    // Inside a container never more than what its cgroup has left.
    if (facts.containerShareBytes)
        share = std::min(share, *facts.containerShareBytes);
    // A negative footprint means nothing; the share is never negative.
    const std::int64_t footprint = std::max<std::int64_t>(facts.processFootprintBytes, 0);
    return share > footprint ? share - footprint : 0;
}

MemoryBudget::Lease MemoryBudget::acquire(std::int64_t bytes)
{
    const std::int64_t requested = std::max<std::int64_t>(bytes, 0);
    std::uint64_t id = 0;
    {
        const std::lock_guard guard(lock_);
        if (requested > capacityBytes_)
            ++state_.refused;
        else
            id = ++state_.nextID;
    }
    // Written outside the lock: the capacity never changes.
    if (id == 0)
        throw refusal(requested, capacityBytes_);

    // Registered before the request is queued: a stop asked already runs it here,
    // so the request is refused below without ever being queued.
    const std::stop_callback onStop(Cancellation::current(), [this, id] { cancelWaiter(id); });

    auto continuation = std::make_shared<Continuation>();
    std::future<std::optional<Lease>> outcome = continuation->get_future();
    std::vector<Resumption> resumptions;
    std::function<void()> waitObserver;
    {
        const std::lock_guard guard(lock_);
        if (state_.cancelled.erase(id) > 0) {
            resumptions.push_back({continuation, std::nullopt});
        } else {
            state_.waiting.push_back(Waiter{id, requested, continuation});
            resumptions = admitWaiters();
            const bool admittedNow = std::any_of(resumptions.begin(), resumptions.end(), [&](const Resumption& r) {
                return r.continuation == continuation;
            });
            if (!admittedNow)
                ++state_.waited;
        }
        if (noteWait())
            waitObserver = waitObserver_;
    }
    resume(resumptions);
    if (waitObserver)
        waitObserver();

    const std::optional<Lease> lease = outcome.get();
    if (lease)
        return *lease;
    // Only a stop of this thread's token cancels a request, and a stop stays.
    Cancellation::check();
    throw EngineError(EngineError::Category::cancelled, "The operation was cancelled.");
}

void MemoryBudget::release(const Lease& lease) noexcept
{
    std::vector<Resumption> resumptions;
    std::function<void()> waitObserver;
    {
        const std::lock_guard guard(lock_);
        const auto found = state_.outstanding.find(lease.id);
        if (found == state_.outstanding.end() || found->second != lease.bytes) {
            // Counting it would take bytes off leases still held and admit past the capacity.
            assert(!"a lease this budget does not hold was released");
            return;
        }
        state_.outstanding.erase(found);
        state_.inUse -= lease.bytes;
        --state_.running;
        leasesHeld_.store(state_.running, std::memory_order_relaxed);
        state_.cancelled.erase(lease.id);
        resumptions = admitWaiters();
        if (noteWait())
            waitObserver = waitObserver_;
    }
    resume(resumptions);
    if (waitObserver)
        waitObserver();
}

void MemoryBudget::cancelWaiter(std::uint64_t id)
{
    std::shared_ptr<Continuation> removed;
    std::vector<Resumption> resumptions;
    std::function<void()> waitObserver;
    {
        const std::lock_guard guard(lock_);
        const auto queued =
            std::find_if(state_.waiting.begin(), state_.waiting.end(), [id](const Waiter& w) { return w.id == id; });
        if (queued != state_.waiting.end()) {
            removed = queued->continuation;
            state_.waiting.erase(queued);
            // The waiters behind it may fit now.
            resumptions = admitWaiters();
        } else {
            state_.cancelled.insert(id);
        }
        if (noteWait())
            waitObserver = waitObserver_;
    }
    if (removed)
        removed->set_value(std::nullopt);
    resume(resumptions);
    if (waitObserver)
        waitObserver();
}

void MemoryBudget::pressureChanged(MemoryPressureLevel level)
{
    std::vector<Resumption> resumptions;
    std::function<void()> waitObserver;
    {
        const std::lock_guard guard(lock_);
        state_.pressure = level;
        state_.highestPressure = std::max(state_.highestPressure, level);
        resumptions = admitWaiters();
        if (noteWait())
            waitObserver = waitObserver_;
    }
    resume(resumptions);
    if (waitObserver)
        waitObserver();
}

std::optional<MemoryBudget::Wait> MemoryBudget::heldBack() const
{
    // Outside the lock the first waiter never fits (admitWaiters has run), so
    // only why it does not is left to say.
    if (state_.waiting.empty())
        return std::nullopt;
    const std::int64_t total = state_.inUse + state_.waiting.front().bytes;
    // Under warning pressure a request that would fit at normal pressure is
    // held back by the pressure alone.
    const bool pressure = state_.pressure == MemoryPressureLevel::critical ||
                          (state_.pressure == MemoryPressureLevel::warning && total <= capacityBytes_);
    return Wait{pressure ? Wait::Reason::pressure : Wait::Reason::otherOutputs, state_.pressure,
                static_cast<std::int64_t>(state_.waiting.size())};
}

bool MemoryBudget::noteWait()
{
    std::optional<Wait> now = heldBack();
    if (now == state_.held)
        return false;
    const platform::MonotonicClock::time_point at = clock_();
    if (state_.held) {
        const double seconds = std::chrono::duration<double>(at - state_.heldSince).count();
        state_.waitSeconds += seconds;
        if (state_.held->reason == Wait::Reason::pressure)
            state_.pressureWaitSeconds += seconds;
    }
    state_.held = std::move(now);
    state_.heldSince = at;
    return true;
}

void MemoryBudget::setWaitObserver(std::function<void()> observer)
{
    const std::lock_guard guard(lock_);
    waitObserver_ = std::move(observer);
}

std::optional<MemoryBudget::Wait> MemoryBudget::wait() const
{
    const std::lock_guard guard(lock_);
    return state_.held;
}

std::vector<MemoryBudget::Resumption> MemoryBudget::admitWaiters()
{
    std::vector<Resumption> admittedNow;
    while (!state_.waiting.empty()) {
        const Waiter& first = state_.waiting.front();
        // Both at most the capacity, so the sum stays far inside 64 bits.
        const std::int64_t total = state_.inUse + first.bytes;
        bool admits = false;
        switch (state_.pressure) {
        case MemoryPressureLevel::normal:
            admits = total <= capacityBytes_;
            break;
        case MemoryPressureLevel::warning:
            // A lone conversion may still use the whole capacity.
            admits = total <= warningLimit_ || (state_.inUse == 0 && first.bytes <= capacityBytes_);
            break;
        case MemoryPressureLevel::critical:
            admits = false;
            break;
        }
        // Strict arrival order: nothing behind the first waiter passes it.
        if (!admits)
            break;
        if (admissionProbe_)
            admissionProbe_(Admission{state_.inUse, first.bytes, state_.pressure});
        state_.inUse = total;
        state_.peak = std::max(state_.peak, state_.inUse);
        ++state_.admitted;
        ++state_.running;
        leasesHeld_.store(state_.running, std::memory_order_relaxed);
        state_.peakRunning = std::max(state_.peakRunning, state_.running);
        state_.outstanding.emplace(first.id, first.bytes);
        admittedNow.push_back({first.continuation, Lease{first.id, first.bytes}});
        state_.waiting.pop_front();
    }
    return admittedNow;
}

void MemoryBudget::resume(std::vector<Resumption>& resumptions)
{
    for (Resumption& resumption : resumptions)
        resumption.continuation->set_value(resumption.lease);
}

MemoryBudget::Statistics MemoryBudget::statistics() const
{
    const std::lock_guard guard(lock_);
    Statistics statistics{capacityBytes_,         state_.peak,        state_.admitted,
                          state_.peakRunning,     state_.waited,      state_.refused,
                          state_.highestPressure, state_.waitSeconds, state_.pressureWaitSeconds};
    // A wait still going counts up to now.
    if (state_.held) {
        const double seconds = std::chrono::duration<double>(clock_() - state_.heldSince).count();
        statistics.waitSeconds += seconds;
        if (state_.held->reason == Wait::Reason::pressure)
            statistics.pressureWaitSeconds += seconds;
    }
    return statistics;
}

std::int64_t MemoryBudget::inUseBytes() const
{
    const std::lock_guard guard(lock_);
    return state_.inUse;
}

std::size_t MemoryBudget::waitingCount() const
{
    const std::lock_guard guard(lock_);
    return state_.waiting.size();
}

namespace {

constexpr auto statisticsFields = json::fields(
    json::required("capacityBytes", &MemoryBudget::Statistics::capacityBytes),
    json::required("peakAdmittedBytes", &MemoryBudget::Statistics::peakAdmittedBytes),
    json::required("admitted", &MemoryBudget::Statistics::admitted),
    json::required("peakRunning", &MemoryBudget::Statistics::peakRunning),
    json::required("waited", &MemoryBudget::Statistics::waited),
    json::required("refused", &MemoryBudget::Statistics::refused),
    json::required("highestPressure", &MemoryBudget::Statistics::highestPressure, memoryPressureLevelNames));

// The seconds of the waits; absent from reports written before waits were timed, and from those
// of runs that never waited, and read as 0.
constexpr std::string_view waitSecondsKey = "waitSeconds";
constexpr std::string_view pressureWaitSecondsKey = "pressureWaitSeconds";

double secondsOr0(const Json& value, std::string_view key)
{
    const auto found = value.find(std::string(key));
    return found != value.end() && found->is_number() ? found->get<double>() : 0.0;
}

} // namespace

Json MemoryBudget::Statistics::toJson() const
{
    Json value = statisticsFields.write(*this);
    // A run that never waited is written as before waits were timed.
    if (waitSeconds != 0)
        value[std::string(waitSecondsKey)] = waitSeconds;
    if (pressureWaitSeconds != 0)
        value[std::string(pressureWaitSecondsKey)] = pressureWaitSeconds;
    return value;
}

MemoryBudget::Statistics MemoryBudget::Statistics::fromJson(const Json& value)
{
    Statistics statistics = statisticsFields.read(value, "MemoryBudget.Statistics");
    statistics.waitSeconds = secondsOr0(value, waitSecondsKey);
    statistics.pressureWaitSeconds = secondsOr0(value, pressureWaitSecondsKey);
    return statistics;
}

} // namespace veltrane
