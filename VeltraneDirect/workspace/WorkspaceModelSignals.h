#pragma once
// The workspace model as a QObject, for the views: one signal per notifying
// write of an observed field, naming the field. Views read the model itself and
// write only through its operations, on the GUI thread.

#include <QObject>

#include <memory>

#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

class WorkspaceModelSignals : public QObject {
    Q_OBJECT

public:
    explicit WorkspaceModelSignals(std::shared_ptr<WorkspaceModel> model, QObject* parent = nullptr);

    const std::shared_ptr<WorkspaceModel>& model() const noexcept { return model_; }

signals:
    void fieldChanged(veltrane::direct::WorkspaceModel::Field field);

private:
    std::shared_ptr<WorkspaceModel> model_;
    Subscription subscription_;
};

} // namespace veltrane::direct

Q_DECLARE_METATYPE(veltrane::direct::WorkspaceModel::Field)
