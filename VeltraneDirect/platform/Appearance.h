#pragma once
// The application's appearance: the Fusion style (its focus ring in the theme's
// focus colour, FocusRingStyle) with the theme's palette in
// its light or dark variant. "system" follows the desktop's preference as the
// freedesktop portal states it, and changes with it; without a portal it is
// light. Increased contrast follows the desktop whatever the setting. Views
// that paint theme colours get them for the variant in use (ThemeColours) and
// repaint on the application's palette change.

#include <memory>
#include <optional>

#include <QObject>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/workspace/AppearanceSetting.h"

namespace veltrane::direct {

enum class ColourScheme { light, dark };

// What the desktop prefers.
class SystemColourScheme : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    ~SystemColourScheme() override;

    // Nothing while the desktop states no preference or has not answered yet.
    virtual std::optional<ColourScheme> preferred() const = 0;
    virtual bool increasedContrast() const = 0;

signals:
    void preferenceChanged();
};

class Appearance : public QObject {
    Q_OBJECT

public:
    explicit Appearance(std::unique_ptr<SystemColourScheme> system, QObject* parent = nullptr);
    ~Appearance() override;

    // The application's, over the portal on the session bus; made on first use,
    // after the QApplication, and kept for the whole run.
    static Appearance& shared();

    // Makes the variant current for theme colours and sets the QApplication's
    // style and palette (a QCoreApplication has none to set); keeps following the
    // desktop afterwards.
    void apply(AppearanceSetting setting);

    AppearanceSetting setting() const noexcept { return setting_; }
    ThemeVariant variant() const noexcept { return variant_; }

signals:
    void variantChanged();

private:
    void update();

    std::unique_ptr<SystemColourScheme> system_;
    AppearanceSetting setting_ = AppearanceSetting::system;
    ThemeVariant variant_;
};

// Appearance::shared().apply(setting). Callers pass only a stored value that
// names a setting (storedAppearance); anything else leaves the appearance as it is.
void applyAppearance(AppearanceSetting setting);

} // namespace veltrane::direct
