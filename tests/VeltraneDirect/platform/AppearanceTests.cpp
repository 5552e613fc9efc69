// The appearance: Fusion with a light or dark palette, "system" following the
// desktop's preference and its changes, and the portal read over a private bus.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOption>
#include <QTest>

#include "VeltraneDirect/platform/Appearance.h"
#include "VeltraneDirect/platform/FocusRingStyle.h"
#include "VeltraneDirect/platform/PortalColourScheme.h"

using namespace veltrane::direct;

namespace {

// Checks the look an Appearance gives the application and the desktop preference it may follow. A
// fake colour scheme handed to the Appearance lets a test state a preference and announce it,
// after which expectLook compares the application's variant, palette and style. The last test
// works one level lower: a PortalColourScheme reads a fake portal over a private bus, and its
// changes are awaited by count before the values are read. Style, palette and variant are global
// to the application, so a test that applies an appearance first creates a KeptLook to restore
// them.
class FakeColourScheme final : public SystemColourScheme {
public:
    std::optional<ColourScheme> preference;
    bool contrast = false;
    std::optional<ColourScheme> preferred() const override { return preference; }
    bool increasedContrast() const override { return contrast; }
    // Both values are stored before the signal goes out, so a directly connected listener already
    // reads the new ones. Leaving out the second argument also turns increased contrast off.
    void change(std::optional<ColourScheme> preferred, bool increased = false)
    {
        preference = preferred;
        contrast = increased;
        emit preferenceChanged();
    }
};

// Puts the application's style, palette and theme variant back after a test.
struct KeptLook {
    // Kept by name and not by pointer, because the application owns its style and deletes it when
    // another is set.
    QString style = QApplication::style()->name();
    QPalette palette = QApplication::palette();
    ThemeVariant variant = ThemeColours::currentVariant();
    ~KeptLook()
    {
        QApplication::setStyle(style);
        // Comes after the style, so whatever a style change does to the palette is overwritten.
        QApplication::setPalette(palette);
        ThemeColours::setCurrentVariant(variant);
    }
};

// What the application looks like now: its variant for theme colours and its palette.
void expectLook(ThemeVariant variant)
{
    EXPECT_EQ(ThemeColours::currentVariant(), variant);
    // The window colour stands for the whole palette; the first test checks that it differs
    // between light and dark.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window),
              ThemeColours::palette(variant).color(QPalette::Window));
    // The application's style must be the focus ring style wrapped around Fusion, not Fusion
    // itself.
    const auto* style = qobject_cast<const FocusRingStyle*>(QApplication::style());
    // This leaves only the helper when it fails; the calling test carries on.
    ASSERT_NE(style, nullptr);
    EXPECT_EQ(style->baseStyle()->name().toLower(), "fusion");
}

} // namespace

TEST(Appearance, SetsFusionWithTheThemesPaletteAndFollowsTheDesktopOnlyForSystem)
{
    // Created first and so destroyed last, after the Appearance is gone.
    const KeptLook kept;
    auto system = std::make_unique<FakeColourScheme>();
    // Taken before the move: the pointer changes hands but the object stays where it is, so the
    // test can still drive it.
    FakeColourScheme& desktop = *system;
    Appearance appearance(std::move(system));
    QSignalSpy variantChanged(&appearance, &Appearance::variantChanged);
    // The first member is dark and the second increased contrast, as the variants expected below
    // show.
    const ThemeVariant light{false, false};
    const ThemeVariant dark{true, false};

    appearance.apply(AppearanceSetting::dark);
    expectLook(dark);
    desktop.change(ColourScheme::light);
    expectLook(dark);
    // Guards the test itself: if both palettes had the same window colour, expectLook could not
    // tell them apart by it.
    ASSERT_NE(QApplication::palette().color(QPalette::Window), ThemeColours::palette(light).color(QPalette::Window));

    // The desktop's last word was light, sent while dark was set, so following it must start from
    // that value without a new signal.
    appearance.apply(AppearanceSetting::system);
    expectLook(light);
    desktop.change(ColourScheme::dark);
    expectLook(dark);
    // No stated preference is light.
    desktop.change(std::nullopt);
    expectLook(light);

    appearance.apply(AppearanceSetting::light);
    desktop.change(ColourScheme::dark);
    expectLook(light);
    // Increased contrast follows the desktop whatever the setting.
    desktop.change(ColourScheme::dark, true);
    expectLook(ThemeVariant{false, true});
    EXPECT_EQ(appearance.variant(), (ThemeVariant{false, true}));
    // One for each real change of variant: dark, light on following the system, dark, light again
    // without a preference, then increased contrast. Setting light while already light adds none,
    // nor do the desktop changes an explicit setting ignores.
    EXPECT_EQ(variantChanged.count(), 5);
}

TEST(Appearance, TheKeyboardsFocusRingIsDrawnInTheFocusColourInBothAppearances)
{
    const KeptLook kept;
    Appearance appearance(std::make_unique<FakeColourScheme>());
    for (const AppearanceSetting setting : {AppearanceSetting::light, AppearanceSetting::dark}) {
        appearance.apply(setting);
        QImage canvas(40, 24, QImage::Format_RGB32);
        canvas.fill(QApplication::palette().color(QPalette::Window));
        QPainter painter(&canvas);
        QStyleOptionFocusRect option;
        option.rect = canvas.rect();
        option.palette = QApplication::palette();
        // Asks for the ring as it is drawn when focus arrived by keyboard, not merely for a widget
        // that has focus.
        option.state = QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
        QApplication::style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter);
        // The painter is finished before the image's pixels are read.
        painter.end();
        // The ring's middle on the left edge holds the focus colour itself.
        EXPECT_EQ(canvas.pixelColor(0, 12), ThemeColours::colour("VTFocus"))
            << (setting == AppearanceSetting::dark ? "dark" : "light");
    }
}

TEST(Appearance, WithoutABusTheDesktopStatesNoPreference)
{
    // Nothing listens at this path, so the connection fails, and the scheme has to answer with its
    // defaults.
    const PortalColourScheme portal(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                                  QStringLiteral("no-bus")));
    EXPECT_EQ(portal.preferred(), std::nullopt);
    EXPECT_FALSE(portal.increasedContrast());
    QDBusConnection::disconnectFromBus(QStringLiteral("no-bus"));
}

namespace {

// The portal's settings interface as the desktop offers it, on a private bus.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    // The test below reads 1 as dark, 2 as light and 0 as no preference; for contrast, 1 is
    // increased and 0 is not.
    uint colourScheme = 1;
    uint contrast = 1;

public slots:
    // As the portal answers: the value's variant inside a variant.
    QDBusVariant Read(const QString& settingNamespace, const QString& key)
    {
        if (settingNamespace == "org.freedesktop.appearance" && key == "color-scheme")
            return QDBusVariant(QVariant::fromValue(QDBusVariant(colourScheme)));
        if (settingNamespace == "org.freedesktop.appearance" && key == "contrast")
            return QDBusVariant(QVariant::fromValue(QDBusVariant(contrast)));
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QString("other"))));
    }
};

// A dbus-daemon of the test's own, stopped when the test ends.
struct PrivateBus {
    QProcess daemon;
    QString address;

    PrivateBus()
    {
        // Without forking, the daemon stays this process's child, so it can be stopped through
        // QProcess. Its address is printed to standard output, where the constructor reads it.
        daemon.start("dbus-daemon", {"--session", "--nofork", "--nopidfile", "--print-address=1"});
        // On a missing program or a timeout the address stays empty, which the test takes as its
        // cue to skip.
        if (!daemon.waitForStarted(5000) || !daemon.waitForReadyRead(5000))
            return;
        address = QString::fromUtf8(daemon.readLine()).trimmed();
    }
    ~PrivateBus()
    {
        daemon.terminate();
        // Gives the daemon time to exit, since destroying a QProcess that is still running kills
        // the process.
        daemon.waitForFinished(5000);
    }
};

void sendChange(QDBusConnection& bus, const QString& key, uint value)
{
    QDBusMessage signal = QDBusMessage::createSignal(PortalColourScheme::path, PortalColourScheme::interface,
                                                     "SettingChanged");
    // The signal carries the value in a single variant, whereas Read answers with one nested in
    // another.
    signal << QString("org.freedesktop.appearance") << key << QVariant::fromValue(QDBusVariant(value));
    bus.send(signal);
}

} // namespace

TEST(Appearance, ThePortalsColourSchemeIsReadAndFollowed)
{
    PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "no dbus-daemon to start";
    // The service and the client get connections of their own, so calls and signals between them
    // really cross the bus, though both live in this process.
    QDBusConnection service = QDBusConnection::connectToBus(bus.address, "portal-service");
    FakePortal fake;
    ASSERT_TRUE(service.registerObject(PortalColourScheme::path, &fake, QDBusConnection::ExportAllSlots));
    // The object is registered first, so it can already answer once the name can be found.
    ASSERT_TRUE(service.registerService(PortalColourScheme::service));

    PortalColourScheme portal(QDBusConnection::connectToBus(bus.address, "portal-client"));
    QSignalSpy preferenceChanged(&portal, &SystemColourScheme::preferenceChanged);
    // The first answers come later: nothing waits for them.
    EXPECT_EQ(portal.preferred(), std::nullopt);
    EXPECT_FALSE(portal.increasedContrast());
    // Two signals because both answers differ from the starting state: no preference becomes dark,
    // and normal contrast becomes increased.
    ASSERT_TRUE(QTest::qWaitFor([&] { return preferenceChanged.count() == 2; }, 5000));
    EXPECT_EQ(portal.preferred(), ColourScheme::dark);
    EXPECT_TRUE(portal.increasedContrast());

    sendChange(service, "color-scheme", 2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return preferenceChanged.count() == 3; }, 5000));
    EXPECT_EQ(portal.preferred(), ColourScheme::light);
    sendChange(service, "contrast", 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return preferenceChanged.count() == 4; }, 5000));
    EXPECT_FALSE(portal.increasedContrast());
    // Other settings, and a value the same as before, change nothing.
    sendChange(service, "reduced-motion", 1);
    sendChange(service, "color-scheme", 2);
    // Messages from one sender arrive in order, so once this one has taken effect the two before
    // it have been handled. Counting from 4 to 5 with the preference gone shows that neither was
    // announced.
    sendChange(service, "color-scheme", 0);
    ASSERT_TRUE(QTest::qWaitFor([&] { return preferenceChanged.count() == 5; }, 5000));
    EXPECT_EQ(portal.preferred(), std::nullopt);

    QDBusConnection::disconnectFromBus("portal-client");
    QDBusConnection::disconnectFromBus("portal-service");
}

#include "AppearanceTests.moc"
