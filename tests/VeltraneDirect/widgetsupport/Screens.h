#pragma once
#include <QString>

class QWidget;

namespace veltrane::direct::testing {

// Saves what the widget shows as screens/NAME.png under the build folder, so a
// person can look at what the tests drove. NAME may hold subfolders.
void saveScreen(QWidget& widget, const QString& name);

} // namespace veltrane::direct::testing
