/*
 * Writes a picture, or a grab of a widget, to a PNG, reporting a null picture or a failed write as
 * a test failure that lets the test go on.
 */
#include "tests/VeltraneDirect/widgetsupport/Screens.h"

#include <QDir>
#include <QFileInfo>
#include <QPixmap>
#include <QWidget>

#include <gtest/gtest.h>

namespace veltrane::direct::testing {

void saveScreen(QWidget& widget, const QString& name) { saveScreen(widget.grab(), name); }

void saveScreen(const QPixmap& picture, const QString& name)
{
    const QString path = QStringLiteral(VELTRANE_SCREENS_DIR "/") + name + QStringLiteral(".png");
    // QPixmap::save makes no folders, so for the name "a/b" the folder "a" has to exist first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    EXPECT_FALSE(picture.isNull()) << name.toStdString();
    EXPECT_TRUE(picture.save(path)) << path.toStdString();
}

} // namespace veltrane::direct::testing
