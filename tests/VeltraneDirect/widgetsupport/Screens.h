#pragma once
#include <QString>

class QPixmap;
class QWidget;

namespace veltrane::direct::testing {

// Saves what the widget shows as screens/NAME.png under the build folder, so a
// person can look at what the tests drove. NAME may hold subfolders.
void saveScreen(QWidget& widget, const QString& name);
// The same for a picture made of several widgets (a window and the tooltip over it).
void saveScreen(const QPixmap& picture, const QString& name);

} // namespace veltrane::direct::testing
