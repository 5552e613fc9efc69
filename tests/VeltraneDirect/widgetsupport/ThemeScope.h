#pragma once
#include "VeltraneDirect/platform/ThemeColours.h"

namespace veltrane::direct::testing {

// Paints with a theme variant, and Qt's own controls with its palette, until
// destroyed; then the variant and palette before it return.
class ThemeScope {
public:
    explicit ThemeScope(ThemeVariant variant);
    ~ThemeScope();
    ThemeScope(const ThemeScope&) = delete;
    ThemeScope& operator=(const ThemeScope&) = delete;

private:
    ThemeVariant before_;
};

} // namespace veltrane::direct::testing
