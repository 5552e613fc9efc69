/*
 * Combines the chosen setting with the desktop's preference into one theme variant and puts it in
 * force. Both apply() and the desktop's change signal end in update(), which works from the stored
 * setting, so a desktop change needs no new call to apply().
 */
#include "VeltraneDirect/platform/Appearance.h"

#include <QApplication>
#include <QStyle>

#include "VeltraneDirect/platform/FocusRingStyle.h"
#include "VeltraneDirect/platform/PortalColourScheme.h"

namespace veltrane::direct {

SystemColourScheme::~SystemColourScheme() = default;

Appearance::Appearance(std::unique_ptr<SystemColourScheme> system, QObject* parent)
    : QObject(parent), system_(std::move(system))
{
    connect(system_.get(), &SystemColourScheme::preferenceChanged, this, &Appearance::update);
}

Appearance::~Appearance() = default;

Appearance& Appearance::shared()
{
    // Never deleted, so no destructor runs at exit after the QApplication has gone.
    static Appearance* const appearance = new Appearance(std::make_unique<PortalColourScheme>());
    return *appearance;
}

void Appearance::apply(AppearanceSetting setting)
{
    setting_ = setting;
    update();
}

void Appearance::update()
{
    // An empty optional compares unequal to dark, so an unstated preference gives light.
    const bool dark = setting_ == AppearanceSetting::dark ||
                      (setting_ == AppearanceSetting::system && system_->preferred() == ColourScheme::dark);
    const ThemeVariant variant{dark, system_->increasedContrast()};
    // Set before the palette, whose change makes views repaint with the current variant.
    ThemeColours::setCurrentVariant(variant);
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        if (!qobject_cast<FocusRingStyle*>(QApplication::style()))
            QApplication::setStyle(new FocusRingStyle);
        QApplication::setPalette(ThemeColours::palette(variant));
    }
    if (variant != variant_) {
        variant_ = variant;
        emit variantChanged();
    }
}

void applyAppearance(AppearanceSetting setting) { Appearance::shared().apply(setting); }

} // namespace veltrane::direct
