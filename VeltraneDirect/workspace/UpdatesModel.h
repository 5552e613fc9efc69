#pragma once
// The optional update check, wrapped for the interface. A software-update
// backend does all of the checking, downloading and installing; the program only
// starts it, mirrors its automatic-check setting and whether it can check now,
// and asks it to check. It is started only when the build carries an update
// signing key of the right form, so a build without one (the distribution's
// packages update it) keeps updates off for its whole run. Main thread only,
// except the backend's can-check notifications, which may come on any thread.

#include <functional>
#include <memory>
#include <optional>

#include <QLoggingCategory>
#include <QString>
#include <QVariant>

#include "VeltraneDirect/workspace/MainQueue.h"
#include "VeltraneDirect/workspace/Observed.h"

namespace veltrane::direct {

Q_DECLARE_LOGGING_CATEGORY(updatesLog)

inline constexpr const char* updatesOffLogMessage = "Updates are off: this build has no update signing key.";

// What the program uses of a software-update backend. Made only when the
// signing key passes the gate; it starts its own updater and shows its own dialogs.
class UpdaterBackend {
public:
    // A change of the can-check state: the new value, or none when the
    // notification carries no value.
    using CanCheckChanged = std::function<void(std::optional<bool>)>;

    virtual ~UpdaterBackend() = default;

    virtual bool automaticallyChecksForUpdates() const = 0;
    // The backend keeps the setting itself.
    virtual void setAutomaticallyChecksForUpdates(bool automatically) = 0;
    virtual bool canCheckForUpdates() const = 0;
    // Notifications may arrive on any thread until the subscription ends.
    [[nodiscard]] virtual Subscription observeCanCheckForUpdates(CanCheckChanged changed) = 0;
    // A check the user asked for, with the backend's own interface; an update
    // is installed only when the user confirms it.
    virtual void checkForUpdates() = 0;
    // The host the backend's checks contact, named in the privacy texts.
    virtual QString feedHost() const = 0;
};

namespace updateGate {

// The signing key as the build states it: text trimmed of leading and trailing
// spaces and tabs (line breaks stay); anything that is not text is empty.
QString signingKeyText(const QVariant& entry);

// Whether a key has the form of an update signing key: 44 characters ending in
// "=", standard Base64 throughout, decoding to exactly 32 bytes.
[[nodiscard]] bool passes(const QString& key);

} // namespace updateGate

class UpdatesModel : public std::enable_shared_from_this<UpdatesModel> {
public:
    using BackendFactory = std::function<std::unique_ptr<UpdaterBackend>()>;

    // What the build carries for updates: its signing-key entry and the backend
    // it was built with, if any.
    struct Bundle {
        QVariant signingKeyEntry;
        BackendFactory makeBackend;
    };

    // Starts the backend when the key passes the gate and the build has one;
    // otherwise stays off and logs why, once. Can-check changes are posted to
    // mainQueue and dropped when the model has gone by then.
    static std::shared_ptr<UpdatesModel> create(const Bundle& bundle, std::shared_ptr<MainQueue> mainQueue);

    UpdatesModel(const UpdatesModel&) = delete;
    UpdatesModel& operator=(const UpdatesModel&) = delete;
    ~UpdatesModel();

    // Decided once, when the model is made: whether a backend runs.
    bool isAvailable() const noexcept { return controller_ != nullptr; }

    bool automaticallyChecks() const noexcept { return *automaticallyChecksMirror_; }
    // Writes the backend's setting first, then the mirror the views show.
    void setAutomaticallyChecks(bool automatically);

    // The host update checks contact; none without a backend.
    std::optional<QString> feedHost() const;

    // What the "Check for Updates…" command and button do; nothing without a backend.
    void checkForUpdates();

    const Observed<bool>& automaticallyChecksMirror() const noexcept { return automaticallyChecksMirror_; }
    const Observed<bool>& canCheckNow() const noexcept { return canCheckNow_; }
    // Told after either observed field changed.
    [[nodiscard]] Subscription observe(ObserverList::Observer observer) const
    {
        return changes_.observe(std::move(observer));
    }

private:
    explicit UpdatesModel(std::shared_ptr<MainQueue> mainQueue);
    void start(const Bundle& bundle);

    std::shared_ptr<MainQueue> mainQueue_;
    std::unique_ptr<UpdaterBackend> controller_;
    ObserverList changes_;
    Observed<bool> automaticallyChecksMirror_{changes_, false};
    Observed<bool> canCheckNow_{changes_, false};
    // Declared last so that it ends before the backend it observes goes.
    Subscription canCheckObservation_;
};

} // namespace veltrane::direct
