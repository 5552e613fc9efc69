#pragma once
// The window's text styles, derived from the application font so they follow
// the desktop's size: caption for small print, callout for tile titles, the
// titles for headings and figures.

#include <QFont>

namespace veltrane::direct::textStyle {

QFont caption(QFont::Weight weight = QFont::Normal);
QFont caption2(QFont::Weight weight = QFont::Normal);
QFont callout(QFont::Weight weight = QFont::Normal);
QFont title2(QFont::Weight weight = QFont::Normal);
QFont title3(QFont::Weight weight = QFont::Normal);

} // namespace veltrane::direct::textStyle
