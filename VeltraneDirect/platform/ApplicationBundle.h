#pragma once
// What the build carries beside its code: the version it states, the update
// signing key (none in the shipped build), and the folder of data files found
// relative to the executable, <bin>/../share/veltrane, in the build tree and
// in an install alike.

#include <memory>

#include <QString>
#include <QVariant>

#include "VeltraneDirect/workspace/UpdatesModel.h"

namespace veltrane::direct::applicationBundle {

// The build's version text (the CMake project's).
QVariant shortVersionString();

// The update signing key the build was configured with; empty unless a key was
// given, which the build allows only together with an update backend.
QVariant updateSigningKey();

// The folder that holds "<resource>.txt" and the other data files. Needs the
// Q(Core)Application.
QString resourceFolder();

// The process-wide update model, made on first use from this build's key and
// backend (none: the distribution's packages update Veltrane) and posting to
// the GUI thread; kept for the whole run. Main thread only.
std::shared_ptr<UpdatesModel> updates();

} // namespace veltrane::direct::applicationBundle
