#include "VeltraneDirect/workspace/UpdatesModel.h"

#include <QByteArray>

namespace veltrane::direct {

Q_LOGGING_CATEGORY(updatesLog, "app.veltrane.Veltrane.direct.updates")

namespace updateGate {

namespace {

constexpr qsizetype keyLength = 44;
constexpr qsizetype keyBytes = 32;

bool isSpaceOrTab(QChar character) { return character == u' ' || character == u'\t'; }

} // namespace

QString signingKeyText(const QVariant& entry)
{
    if (entry.typeId() != QMetaType::QString) {
        return {};
    }
    const QString text = entry.toString();
    qsizetype first = 0;
    qsizetype end = text.size();
    while (first < end && isSpaceOrTab(text[first])) {
        ++first;
    }
    while (end > first && isSpaceOrTab(text[end - 1])) {
        --end;
    }
    return text.sliced(first, end - first);
}

bool passes(const QString& key)
{
    if (key.size() != keyLength || !key.endsWith(u'=')) {
        return false;
    }
    // toLatin1 would turn any other character into '?', which the decoder refuses.
    const auto decoded = QByteArray::fromBase64Encoding(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded && decoded.decoded.size() == keyBytes;
}

} // namespace updateGate

UpdatesModel::UpdatesModel(std::shared_ptr<MainQueue> mainQueue) : mainQueue_(std::move(mainQueue)) { }

UpdatesModel::~UpdatesModel() = default;

std::shared_ptr<UpdatesModel> UpdatesModel::create(const Bundle& bundle, std::shared_ptr<MainQueue> mainQueue)
{
    std::shared_ptr<UpdatesModel> model(new UpdatesModel(std::move(mainQueue)));
    model->start(bundle);
    return model;
}

void UpdatesModel::start(const Bundle& bundle)
{
    if (!updateGate::passes(updateGate::signingKeyText(bundle.signingKeyEntry))) {
        qCInfo(updatesLog, "%s", updatesOffLogMessage);
        return;
    }
    if (!bundle.makeBackend) {
        // The build refuses a signing key without a backend, so this is a build
        // assembled some other way; say so rather than blame the key.
        qCWarning(updatesLog, "Updates are off: this build has a signing key but no update backend.");
        return;
    }
    controller_ = bundle.makeBackend();
    if (controller_ == nullptr) {
        return;
    }
    automaticallyChecksMirror_.set(controller_->automaticallyChecksForUpdates());
    canCheckNow_.set(controller_->canCheckForUpdates());
    // The notification may come on any thread: it only hands the value to the
    // main queue, whose task writes it if the model still exists then.
    canCheckObservation_ = controller_->observeCanCheckForUpdates(
        [weakModel = weak_from_this(), mainQueue = mainQueue_](std::optional<bool> canCheck) {
            if (!canCheck) {
                return;
            }
            mainQueue->post([weakModel, value = *canCheck] {
                if (const auto model = weakModel.lock()) {
                    model->canCheckNow_.set(value);
                }
            });
        });
}

void UpdatesModel::setAutomaticallyChecks(bool automatically)
{
    if (controller_ != nullptr) {
        controller_->setAutomaticallyChecksForUpdates(automatically);
    }
    automaticallyChecksMirror_.set(automatically);
}

std::optional<QString> UpdatesModel::feedHost() const
{
    if (controller_ == nullptr) {
        return std::nullopt;
    }
    return controller_->feedHost();
}

void UpdatesModel::checkForUpdates()
{
    if (controller_ != nullptr) {
        controller_->checkForUpdates();
    }
}

} // namespace veltrane::direct
