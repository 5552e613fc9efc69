/*
 * Passes the model's field notifications on as a Qt signal, through a subscription made in the
 * constructor whose callback captures this.
 */
#include "VeltraneDirect/workspace/WorkspaceModelSignals.h"

#include <utility>

namespace veltrane::direct {

WorkspaceModelSignals::WorkspaceModelSignals(std::shared_ptr<WorkspaceModel> model, QObject* parent)
    : QObject(parent), model_(std::move(model))
{
    subscription_ = model_->observe([this](WorkspaceModel::Field field) { emit fieldChanged(field); });
}

} // namespace veltrane::direct
