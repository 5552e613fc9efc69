#pragma once
// An update backend for tests: it records what the program asked of it, in
// order, and sends can-check notifications from whichever thread calls
// notifyCanCheck, as a real backend may.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "VeltraneDirect/workspace/UpdatesModel.h"

namespace veltrane::direct::testing {

class FakeUpdaterBackend final : public UpdaterBackend {
public:
    // What the test sees of the backend, which the model owns.
    struct State {
        bool automaticallyChecks = false;
        bool canCheck = false;
        // "set automaticallyChecks true", "check", ... in call order.
        std::vector<std::string> calls;
        // Whether the model still observes the can-check state.
        bool observed = false;

        // Sends a can-check change (or a notification without a value) on the
        // calling thread; nothing once the observation has ended.
        void notifyCanCheck(std::optional<bool> canCheck);

        std::mutex mutex;
        CanCheckChanged observer;
    };

    explicit FakeUpdaterBackend(std::shared_ptr<State> state) : state_(std::move(state)) { }

    // A factory for UpdatesModel::Bundle that makes backends over state.
    static UpdatesModel::BackendFactory factory(std::shared_ptr<State> state);

    bool automaticallyChecksForUpdates() const override;
    void setAutomaticallyChecksForUpdates(bool automatically) override;
    bool canCheckForUpdates() const override;
    Subscription observeCanCheckForUpdates(CanCheckChanged changed) override;
    void checkForUpdates() override;
    QString feedHost() const override { return QStringLiteral("updates.example.org"); }

private:
    std::shared_ptr<State> state_;
};

} // namespace veltrane::direct::testing
