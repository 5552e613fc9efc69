/*
 * Switches the application-wide variant and palette together and, on destruction, sets both from
 * the remembered variant, so nested scopes must end in reverse order.
 */
#include "tests/VeltraneDirect/widgetsupport/ThemeScope.h"

#include <QApplication>

namespace veltrane::direct::testing {

ThemeScope::ThemeScope(ThemeVariant variant) : before_(ThemeColours::currentVariant())
{
    ThemeColours::setCurrentVariant(variant);
    QApplication::setPalette(ThemeColours::palette(variant));
}

ThemeScope::~ThemeScope()
{
    ThemeColours::setCurrentVariant(before_);
    QApplication::setPalette(ThemeColours::palette(before_));
}

} // namespace veltrane::direct::testing
