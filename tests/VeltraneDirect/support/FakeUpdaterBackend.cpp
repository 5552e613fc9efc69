/*
 * Logs what the model asks for in a State shared with the test, which can thus set answers and
 * read the log while the model owns the backend. One mutex guards the log, the flags and the
 * observer. observeCanCheckForUpdates() stores the observer that notifyCanCheck() later calls,
 * until the returned subscription ends.
 */
#include "tests/VeltraneDirect/support/FakeUpdaterBackend.h"

namespace veltrane::direct::testing {

void FakeUpdaterBackend::State::notifyCanCheck(std::optional<bool> canCheck)
{
    CanCheckChanged current;
    {
        std::lock_guard lock(mutex);
        // A copy, so that ending the observation meanwhile cannot destroy the function while it
        // runs.
        current = observer;
    }
    // Called outside the lock, as a real backend may: the observation can end
    // while this notification is still on its way.
    if (current) {
        current(canCheck);
    }
}

UpdatesModel::BackendFactory FakeUpdaterBackend::factory(std::shared_ptr<State> state)
{
    return [state] { return std::make_unique<FakeUpdaterBackend>(state); };
}

bool FakeUpdaterBackend::automaticallyChecksForUpdates() const
{
    std::lock_guard lock(state_->mutex);
    state_->calls.push_back("read automaticallyChecks");
    return state_->automaticallyChecks;
}

void FakeUpdaterBackend::setAutomaticallyChecksForUpdates(bool automatically)
{
    std::lock_guard lock(state_->mutex);
    state_->calls.push_back(std::string("set automaticallyChecks ") + (automatically ? "true" : "false"));
    state_->automaticallyChecks = automatically;
}

bool FakeUpdaterBackend::canCheckForUpdates() const
{
    std::lock_guard lock(state_->mutex);
    state_->calls.push_back("read canCheck");
    return state_->canCheck;
}

Subscription FakeUpdaterBackend::observeCanCheckForUpdates(CanCheckChanged changed)
{
    {
        std::lock_guard lock(state_->mutex);
        state_->calls.push_back("observe canCheck");
        state_->observer = std::move(changed);
        state_->observed = true;
    }
    // Holds the state rather than the backend, so the observation can still be ended once the
    // backend is destroyed.
    return Subscription([state = state_] {
        std::lock_guard lock(state->mutex);
        state->observer = nullptr;
        state->observed = false;
    });
}

void FakeUpdaterBackend::checkForUpdates()
{
    std::lock_guard lock(state_->mutex);
    state_->calls.push_back("check");
}

} // namespace veltrane::direct::testing
