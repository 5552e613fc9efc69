/*
 * Supplies version and key from build-time macros, derives the data folder from the executable's
 * place, and holds the one update model, which is given that key and an empty backend factory.
 */
#include "VeltraneDirect/platform/ApplicationBundle.h"

#include <string_view>

#include <QCoreApplication>
#include <QDir>

#include "VeltraneDirect/platform/QtMainQueue.h"

namespace veltrane::direct::applicationBundle {

namespace {

constexpr std::string_view buildSigningKey = VELTRANE_UPDATE_SIGNING_KEY;
// The configuration refuses a key without a backend; this build links none.
static_assert(buildSigningKey.empty(), "an update signing key needs an update backend, and this build has none");

} // namespace

QVariant shortVersionString() { return QStringLiteral(VELTRANE_SHORT_VERSION); }

QVariant updateSigningKey()
{
    return QString::fromUtf8(buildSigningKey.data(), static_cast<qsizetype>(buildSigningKey.size()));
}

QString resourceFolder()
{
    // cleanPath works on the text alone: /opt/v/bin/../share/veltrane becomes
    // /opt/v/share/veltrane, whether or not the folder exists.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/veltrane"));
}

std::shared_ptr<UpdatesModel> updates()
{
    static const std::shared_ptr<UpdatesModel> model =
        UpdatesModel::create({updateSigningKey(), UpdatesModel::BackendFactory()}, std::make_shared<QtMainQueue>());
    return model;
}

} // namespace veltrane::direct::applicationBundle
