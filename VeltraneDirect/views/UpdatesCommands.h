#pragma once
// The menu command "Check for Updates…" (no shortcut): it asks the update model
// to check, and is enabled only while the backend can check now, so without a
// backend it is always there and always disabled. The application places it
// in its menu.

#include <memory>

#include <QAction>

#include "VeltraneDirect/workspace/Observed.h"
#include "VeltraneDirect/workspace/UpdatesModel.h"

namespace veltrane::direct {

class UpdatesCommands : public QAction {
    Q_OBJECT
public:
    explicit UpdatesCommands(std::shared_ptr<UpdatesModel> model, QObject* parent = nullptr);

private:
    std::shared_ptr<UpdatesModel> model_;
    Subscription changes_;
};

} // namespace veltrane::direct
