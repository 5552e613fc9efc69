// The settings window over preferences of its own: controls that follow keys
// changed elsewhere, the appearance applied on change only, the default folder
// chosen, refused, moved and removed through the preference operations, the
// reset and its cancellation, and screenshots of every tab in light and dark.

#include <gtest/gtest.h>

#include <filesystem>

#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/AcknowledgementsView.h"
#include "VeltraneDirect/views/PathField.h"
#include "VeltraneDirect/views/SettingsView.h"
#include "VeltraneDirect/views/ThemedLabel.h"
#include "tests/VeltraneDirect/support/FakeUpdaterBackend.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"
#include "tests/VeltraneDirect/support/MemoryPreferenceStore.h"
#include "tests/VeltraneDirect/widgetsupport/Screens.h"
#include "tests/VeltraneDirect/widgetsupport/ScriptedFilePanels.h"
#include "tests/support/EnvironmentVariable.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using veltrane::direct::testing::MemoryPreferenceStore;
using veltrane::direct::testing::ScriptedFilePanels;
using veltrane::testing::ScopedEnvironmentVariable;
using veltrane::testing::TemporaryDirectory;
namespace fs = std::filesystem;

// Each test builds a Settings fixture, opens its window and then drives it from three sides: it
// writes keys straight to the store, emits a picker's signal, or clicks a button. The outcome is
// read back from the widgets and from the store. The fixture's window waits for folderResolved
// after being shown and after a press that resolves the folder, so the folder row is read only
// once it has settled. Answers for the file panels are queued before the click that uses them.
// GoogleTest prints the operands of a failed comparison through the PrintTo overloads.
static void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace veltrane::direct {
// GoogleTest finds PrintTo by argument-dependent lookup, so this overload has to sit in the
// namespace of DefaultFolderState, just as the one for QString sits in the global namespace.
static void PrintTo(const DefaultFolderState& state, std::ostream* out) { *out << state.toJson().dump(); }
} // namespace veltrane::direct

namespace {

// The system's calls, except that the mount table holds one volume per given
// folder, each of the given type, so that folders side by side on one disk
// can be accepted and refused. The volumes' device numbers are made up, so each
// folder's volume is found by its mount point.
class VolumesByFolder : public platform::FileSystemCalls {
public:
    // Writes one line per volume in the layout of Linux's mountinfo, whose fields are parted by
    // spaces. The folder goes in unescaped, so its path must hold no space.
    explicit VolumesByFolder(const std::vector<std::pair<fs::path, std::string>>& volumes)
    {
        int id = 1;
        for (const auto& [folder, type] : volumes) {
            // The first pair, say /tmp/t/Local with ext4, becomes "1 0 0:9001 / /tmp/t/Local rw -
            // ext4 /dev/fake rw"; the second gets id 2 and device 0:9002, so no two volumes share
            // either.
            table_ += std::to_string(id) + " 0 0:" + std::to_string(9000 + id) + " / " + folder.string() + " rw - " +
                      type + " /dev/fake rw\n";
            ++id;
        }
    }
    std::optional<std::string> readMountTable() override { return table_; }

private:
    std::string table_;
};

// A window over a store in memory, an update model without a backend, file
// panels that answer from a script, and an appearance that records.
struct Settings {
    // Declared first because the members below build their paths from it. Destruction runs in
    // reverse, so the window goes first, then what it uses, and the folder last.
    TemporaryDirectory root;
    // Code that follows XDG_DATA_HOME is led into the temporary folder instead of the user's own
    // data. The folder itself is made in the constructor.
    ScopedEnvironmentVariable dataHome{"XDG_DATA_HOME", (root / "data").string()};
    fs::path accepted = root / "Local";
    fs::path refused = root / "Card";
    std::shared_ptr<MemoryPreferenceStore> store = std::make_shared<MemoryPreferenceStore>();
    // One entry for each call of applyAppearance, in order, so an empty list means that nothing
    // was applied.
    std::vector<AppearanceSetting> applied;
    std::shared_ptr<ScriptedFilePanels> panels = std::make_shared<ScriptedFilePanels>();
    // Null until open() is called. It is the last member, so it is destroyed while the store, the
    // panels and the list its callback writes to still exist.
    std::unique_ptr<SettingsView> view;

    Settings()
    {
        // The tests choose folders one level below the mount points, so the volume has to be found
        // from a parent folder and not from an exact match.
        fs::create_directories(accepted / "Exports");
        fs::create_directories(refused / "DCIM");
        fs::create_directories(root / "data");
    }

    // Each call makes a new update model and publisher but hands over the same store and panels,
    // so a second window sees what the first one saved.
    SettingsServices services()
    {
        SettingsServices services;
        services.preferences = store;
        services.updates =
            UpdatesModel::create({QVariant(), nullptr}, std::make_shared<veltrane::direct::testing::ManualMainQueue>());
        // The callback holds a pointer to this fixture, so the fixture must stay where it is for
        // as long as a window may call it.
        services.applyAppearance = [this](AppearanceSetting setting) { applied.push_back(setting); };
        services.panels = panels;
        // The type in the table decides the answer: Exports lies under the ext4 mount point and is
        // accepted, while DCIM lies under the vfat one and is refused as being on a FAT volume.
        services.folders.publisher = OutputPublisher(std::make_shared<VolumesByFolder>(
            std::vector<std::pair<fs::path, std::string>>{{accepted, "ext4"}, {refused, "vfat"}}));
        services.versionEntry = QStringLiteral("1.0.0");
        // Found from the test's executable: one in /build/bin reads /build/bin/../share/veltrane,
        // which is /build/share/veltrane.
        services.resourceFolder = QApplication::applicationDirPath() + QStringLiteral("/../share/veltrane");
        return services;
    }

    // A second call replaces the window and destroys the earlier one, so a reference returned
    // before must not be used again.
    SettingsView& open()
    {
        view = std::make_unique<SettingsView>(services());
        // Attached before show(), since a spy does not count signals sent before it existed and
        // the wait below would then run out.
        QSignalSpy resolved(view.get(), &SettingsView::folderResolved);
        view->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        EXPECT_TRUE(QTest::qWaitFor([&] { return resolved.count() > 0; }, 5000));
        return *view;
    }

    // Presses a button that resolves the folder again and waits for the row.
    void pressAndResolve(QPushButton* button)
    {
        // A new spy for each press counts only what this press brings about, not the resolutions
        // that came before it.
        QSignalSpy resolved(view.get(), &SettingsView::folderResolved);
        button->click();
        EXPECT_TRUE(QTest::qWaitFor([&] { return resolved.count() > 0; }, 5000));
    }

    // An empty optional stands for a chooser that the user cancels. The answer is queued before
    // the click, because the panel takes it from the script when the button opens it.
    void choose(const std::optional<fs::path>& folder)
    {
        panels->folderAnswers.push_back(folder);
        if (folder) {
            pressAndResolve(view->chooseButton());
        } else {
            // A cancelled chooser resolves nothing, so waiting for folderResolved would only time
            // out. The test checks instead that exactly one request was made, with the window as
            // its parent.
            const std::size_t before = panels->requests.size();
            view->chooseButton()->click();
            ASSERT_EQ(panels->requests.size(), before + 1);
            EXPECT_EQ(panels->requests.back().parent, view.get());
            // Runs the event loop briefly, so that an effect arriving late would show in the
            // caller's checks.
            QTest::qWait(20);
        }
    }

    // QComboBox sends activated for a user's choice and not for a row set by code. Emitting it
    // does not move the current row, so this imitates only the notice of a choice.
    void pick(QComboBox* picker, int row) { emit picker->activated(row); }
};

// Closes the window and shows it again, which resolves the folder again.
void reopen(SettingsView& view)
{
    view.hide();
    // Attached between hiding and showing, so that only a resolution from the showing is counted.
    QSignalSpy resolved(&view, &SettingsView::folderResolved);
    view.show();
    EXPECT_TRUE(QTest::qWaitFor([&] { return resolved.count() > 0; }, 5000));
}

// What a label shows while its tab is selected.
QString labelText(const ThemedLabel* label) { return label->isHidden() ? QString() : label->text(); }

// The click has to return while the box is still open, so a box that ran its own event loop would
// hold the test here. The pointer may be null after a failure, which the callers check before
// using it.
QMessageBox* confirmation(SettingsView& view)
{
    view.resetButton()->click();
    QMessageBox* box = view.resetConfirmation();
    EXPECT_NE(box, nullptr);
    return box;
}

// Finds a button by its exact text, or returns null. The reset button is looked up this way
// because, unlike Cancel, it has no standard button to ask for.
QAbstractButton* buttonTitled(QMessageBox* box, const QString& title)
{
    for (QAbstractButton* button : box->buttons()) {
        if (button->text() == title) {
            return button;
        }
    }
    return nullptr;
}

// Puts the application in one theme for the length of a scope. Both settings are global, so
// without the destructor a dark theme would carry over into the tests that run next.
class VariantScope {
public:
    explicit VariantScope(ThemeVariant variant)
        : before_(ThemeColours::currentVariant()), palette_(QApplication::palette())
    {
        // ThemeColours keeps its variant apart from the application's palette, so both have to be
        // changed together and restored together.
        ThemeColours::setCurrentVariant(variant);
        QApplication::setPalette(ThemeColours::palette(variant));
    }
    ~VariantScope()
    {
        ThemeColours::setCurrentVariant(before_);
        QApplication::setPalette(palette_);
    }

private:
    ThemeVariant before_;
    QPalette palette_;
};

} // namespace

TEST(SettingsView, AFixedWindowOfFiveTabsThatCanBeSelectedByTag)
{
    Settings settings;
    SettingsView& view = settings.open();
    EXPECT_EQ(view.size(), QSize(560, 420));
    // Equal minimum and maximum sizes are what keep the window from being resized.
    EXPECT_EQ(view.minimumSize(), view.maximumSize());
    // Stops the test here on a wrong count, since the loop below reads five fixed indices.
    ASSERT_EQ(view.tabs()->count(), 5);
    QStringList titles;
    for (int index = 0; index < 5; ++index) {
        titles << view.tabs()->tabText(index);
        EXPECT_FALSE(view.tabs()->tabIcon(index).isNull());
    }
    EXPECT_EQ(titles, (QStringList{"General", "Processing", "Privacy", "Updates", "About"}));
    EXPECT_EQ(view.currentTab(), QStringLiteral("general"));
    view.setCurrentTab(QStringLiteral("about"));
    EXPECT_EQ(view.currentTab(), QStringLiteral("about"));
    EXPECT_EQ(view.versionValue()->text(), QStringLiteral("1.0.0"));
}

// Goes through three sources of change in turn: values stored before the window opens, rows picked
// in it, and writes that bypass it.
TEST(SettingsView, ControlsShowStoredValuesAndFollowChangesMadeElsewhere)
{
    Settings settings;
    settings.store->setInteger(preferenceKeys::processingLimit, 3);
    settings.store->setString(preferenceKeys::defaultQuality, QStringLiteral("someday"));
    SettingsView& view = settings.open();

    // A limit of 3 and a quality naming no case select no row; the quality reads like "workflow".
    EXPECT_EQ(view.processingLimitPicker()->currentIndex(), -1);
    EXPECT_EQ(view.qualityPicker()->currentIndex(), -1);
    EXPECT_TRUE(view.qualityCaption()->text().startsWith(QStringLiteral("Convert uses Maximum quality")));
    // Nothing is stored for this key, which selects the default row 0. That differs from a stored
    // value that matches no row, which gives -1.
    EXPECT_EQ(view.metadataPicker()->currentIndex(), 0);
    EXPECT_EQ(settings.store->integer(preferenceKeys::processingLimit), 3); // stays until a row is picked

    // Rows are not values: row 3 stands for a limit of 4, and the stored 3 had no row at all.
    settings.pick(view.processingLimitPicker(), 3);
    EXPECT_EQ(settings.store->integer(preferenceKeys::processingLimit), 4);

    // Written elsewhere (another window, a reset): the controls follow.
    settings.store->setString(preferenceKeys::defaultQuality, QStringLiteral("lossless"));
    settings.store->setString(preferenceKeys::defaultMetadata, QStringLiteral("preserve"));
    // No event loop runs between the write and this check, so the picker has to follow the store's
    // change at once.
    EXPECT_EQ(view.qualityPicker()->currentText(), QStringLiteral("Lossless"));
    EXPECT_TRUE(view.qualityCaption()->text().startsWith(QStringLiteral("Every pixel is kept")));
    EXPECT_EQ(view.metadataPicker()->currentText(), QStringLiteral("Preserve"));
    EXPECT_EQ(view.metadataCaption()->text(),
              QStringLiteral("Keeps everything the output format can carry, except thumbnails."));
    // Removing a key counts as a change too, and takes the picker back to its default row.
    settings.store->remove(preferenceKeys::defaultMetadata);
    EXPECT_EQ(view.metadataPicker()->currentIndex(), 0);

    settings.pick(view.metadataPicker(), 1);
    EXPECT_EQ(settings.store->string(preferenceKeys::defaultMetadata), QStringLiteral("clean"));
}

TEST(SettingsView, TheAppearanceAppliesWhenItChangesNotWhenTheWindowOpens)
{
    Settings settings;
    settings.store->setString(preferenceKeys::appearance, QStringLiteral("dark"));
    SettingsView& view = settings.open();
    EXPECT_EQ(view.appearancePicker()->currentText(), QStringLiteral("Dark"));
    // The stored dark shows in the picker, yet opening the window must not apply it again.
    EXPECT_TRUE(settings.applied.empty());

    settings.pick(view.appearancePicker(), 1);
    EXPECT_EQ(settings.store->string(preferenceKeys::appearance), QStringLiteral("light"));
    // Exactly one entry: applying once for the pick and again for the store's change would give
    // two.
    EXPECT_EQ(settings.applied, std::vector<AppearanceSetting>{AppearanceSetting::light});

    // Picking the stored row again changes nothing.
    settings.pick(view.appearancePicker(), 1);
    EXPECT_EQ(settings.applied.size(), 1U);

    // A stored value that names no appearance is left alone.
    settings.store->setString(preferenceKeys::appearance, QStringLiteral("sepia"));
    // An unknown name selects no row and applies nothing; it is not treated as the system's
    // appearance.
    EXPECT_EQ(view.appearancePicker()->currentIndex(), -1);
    EXPECT_EQ(settings.applied.size(), 1U);
}

TEST(SettingsView, ARefusedChoiceKeepsTheEarlierFolderWithTheRefusalBeneath)
{
    Settings settings;
    SettingsView& view = settings.open();
    EXPECT_EQ(view.chooseButton()->text(), QStringLiteral("Choose…"));
    EXPECT_FALSE(view.removeButton()->isVisibleTo(&view));
    EXPECT_EQ(labelText(view.folderMessage()), QStringLiteral("None. Veltrane asks for a folder when you export."));

    // A cancelled chooser does nothing at all.
    const QStringList writesBefore = settings.store->writes;
    settings.choose(std::nullopt);
    EXPECT_EQ(settings.store->writes, writesBefore);
    EXPECT_EQ(view.folder(), DefaultFolderState::notSet());

    settings.choose(settings.accepted / "Exports");
    EXPECT_EQ(view.folder(), DefaultFolderState::available(settings.accepted / "Exports"));
    EXPECT_EQ(view.folderPath()->path().toStdString(), (settings.accepted / "Exports").string());
    EXPECT_EQ(view.folderPath()->toolTip().toStdString(), (settings.accepted / "Exports").string());
    EXPECT_EQ(view.chooseButton()->text(), QStringLiteral("Change…"));
    EXPECT_TRUE(view.removeButton()->isVisibleTo(&view));
    EXPECT_EQ(view.folderError(), std::nullopt);

    // Kept to show that a refused choice leaves the stored access to the earlier folder byte for
    // byte as it was.
    const auto bookmark = settings.store->bytes(preferenceKeys::defaultExportFolderBookmark);
    settings.choose(settings.refused / "DCIM");
    // The refusal is held apart from the folder's state, so the row can show a usable folder and
    // an error at the same time.
    EXPECT_EQ(view.folder(), DefaultFolderState::available(settings.accepted / "Exports"));
    EXPECT_TRUE(view.folderPath()->isVisibleTo(&view));
    ASSERT_TRUE(view.folderError().has_value());
    EXPECT_TRUE(view.folderError()->startsWith(
        QStringLiteral("Veltrane cannot export to this folder yet. It is on a FAT volume")));
    EXPECT_EQ(labelText(view.folderErrorLabel()), *view.folderError());
    EXPECT_EQ(view.folderErrorLabel()->colour(), colourName::warning);
    EXPECT_EQ(view.folderErrorLabel()->symbol(), "externaldrive.badge.xmark");
    EXPECT_EQ(settings.store->bytes(preferenceKeys::defaultExportFolderBookmark), bookmark);

    // Showing the window again keeps the error; a new window starts afresh.
    reopen(view);
    EXPECT_TRUE(view.folderError().has_value());
    EXPECT_TRUE(view.folderErrorLabel()->isVisibleTo(&view));
    // This destroys the window that view refers to, so the line below goes through settings.view.
    // The error belonged to that window and not to the store, so the new one has none.
    settings.open();
    EXPECT_EQ(settings.view->folderError(), std::nullopt);
}

TEST(SettingsView, UsingTheNewLocationRewritesThePathButNotTheBookmark)
{
    Settings settings;
    SettingsView& view = settings.open();
    settings.choose(settings.accepted / "Exports");
    // The directory stays the same one under a new name, while the store still holds the old path
    // and the bookmark made for it.
    fs::rename(settings.accepted / "Exports", settings.accepted / "Published");

    // Shown again: the folder is found where it is now.
    reopen(view);
    const std::string oldPath = (settings.accepted / "Exports").string();
    // The second argument is the path where the folder was chosen. It is present only while that
    // differs from where the folder is now, and the notice is built from it.
    EXPECT_EQ(view.folder(), DefaultFolderState::available(settings.accepted / "Published", oldPath));
    EXPECT_EQ(labelText(view.movedNotice()), QStringLiteral("This folder has moved since you chose it (it was at ") +
                                                 QString::fromStdString(oldPath) +
                                                 QStringLiteral("). Veltrane will use it where it is now."));
    EXPECT_EQ(view.movedNotice()->symbol(), "folder.badge.gearshape");
    ASSERT_TRUE(view.useNewLocationButton()->isVisibleTo(&view));

    const auto bookmark = settings.store->bytes(preferenceKeys::defaultExportFolderBookmark);
    settings.pressAndResolve(view.useNewLocationButton());
    EXPECT_EQ(settings.store->string(preferenceKeys::defaultExportFolderPath)->toStdString(),
              (settings.accepted / "Published").string());
    EXPECT_EQ(settings.store->bytes(preferenceKeys::defaultExportFolderBookmark), bookmark);
    // With the stored path brought up to date there is no earlier path to report, so the notice
    // and its button both go.
    EXPECT_EQ(view.folder(), DefaultFolderState::available(settings.accepted / "Published"));
    EXPECT_FALSE(view.movedNotice()->isVisibleTo(&view));
    EXPECT_FALSE(view.useNewLocationButton()->isVisibleTo(&view));
}

TEST(SettingsView, AFolderThatCanNoLongerBeUsedShowsWhy)
{
    Settings settings;
    SettingsView& view = settings.open();
    settings.choose(settings.accepted / "Exports");
    // fs::remove deletes a directory only when it is empty, as Exports is here.
    fs::remove(settings.accepted / "Exports");
    reopen(view);
    EXPECT_EQ(view.folder(), DefaultFolderState::unavailable(std::string(defaultFolderNotFoundMessage)));
    EXPECT_EQ(labelText(view.folderMessage()).toStdString(), defaultFolderNotFoundMessage);
    EXPECT_EQ(view.folderMessage()->colour(), colourName::warning);
    EXPECT_EQ(view.folderMessage()->symbol(), "folder.badge.questionmark");
    // A folder that cannot be found is still a chosen one, so the button offers a change and not a
    // first choice.
    EXPECT_EQ(view.chooseButton()->text(), QStringLiteral("Change…"));

    // Remove forgets it without touching anything on disk.
    view.removeButton()->click();
    EXPECT_EQ(view.folder(), DefaultFolderState::notSet());
    // The bookmark and the path are stored under separate keys, and both have to go.
    EXPECT_FALSE(settings.store->contains(preferenceKeys::defaultExportFolderBookmark));
    EXPECT_FALSE(settings.store->contains(preferenceKeys::defaultExportFolderPath));
    EXPECT_EQ(view.chooseButton()->text(), QStringLiteral("Choose…"));
}

TEST(SettingsView, AConfirmedResetClearsTheFolderErrorAndACancelledOneChangesNothing)
{
    Settings settings;
    SettingsView& view = settings.open();
    settings.choose(settings.accepted / "Exports");
    // An accepted folder followed by a refused one leaves both a stored folder and an error for
    // the reset to clear.
    settings.choose(settings.refused / "DCIM");
    settings.pick(view.qualityPicker(), 3);
    settings.pick(view.appearancePicker(), 2);
    // Written directly, not through a control, so the check for an empty store also covers a key
    // that was not set in the window.
    settings.store->storeRaw(preferenceKeys::concurrency, 4);
    view.setCurrentTab(QStringLiteral("processing"));
    ASSERT_TRUE(view.folderError().has_value());
    // The appearance picked above was recorded; clearing it lets the checks below see only what
    // the two dialogs cause.
    settings.applied.clear();

    QMessageBox* box = confirmation(view);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Reset local settings?"));
    EXPECT_TRUE(
        box->informativeText().startsWith(QStringLiteral("Appearance, the default export folder and its access")));
    QAbstractButton* resetButton = buttonTitled(box, QStringLiteral("Reset Settings"));
    ASSERT_NE(resetButton, nullptr);
    EXPECT_EQ(box->buttonRole(resetButton), QMessageBox::DestructiveRole);
    // Cancel is the default button, so pressing Return does not reset anything.
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));

    const QStringList writesBefore = settings.store->writes;
    box->button(QMessageBox::Cancel)->click();
    QTest::qWait(10);
    EXPECT_EQ(settings.store->writes, writesBefore);
    EXPECT_TRUE(view.folderError().has_value());
    EXPECT_TRUE(settings.applied.empty());

    // Attached after the cancelled attempt, so the count of 1 belongs to the confirmed reset
    // alone.
    QSignalSpy didReset(settings.store.get(), &PreferenceStore::didReset);
    // The first box was closed by Cancel, so the button is pressed again and the pointer taken
    // anew.
    box = confirmation(view);
    ASSERT_NE(box, nullptr);
    buttonTitled(box, QStringLiteral("Reset Settings"))->click();
    QTest::qWait(10);
    EXPECT_EQ(didReset.count(), 1);
    // The reset removes keys instead of writing defaults into them, so the store ends empty.
    EXPECT_TRUE(settings.store->keys().isEmpty());
    EXPECT_EQ(view.folderError(), std::nullopt);
    EXPECT_FALSE(view.folderErrorLabel()->isVisibleTo(&view));
    EXPECT_EQ(view.folder(), DefaultFolderState::notSet());
    EXPECT_EQ(labelText(view.folderMessage()), QStringLiteral("None. Veltrane asks for a folder when you export."));
    EXPECT_EQ(view.appearancePicker()->currentText(), QStringLiteral("Match System"));
    EXPECT_EQ(view.qualityPicker()->currentIndex(), 0);
    // Calling back() on an empty vector is undefined, so the test stops here if nothing was
    // applied.
    ASSERT_FALSE(settings.applied.empty());
    EXPECT_EQ(settings.applied.back(), AppearanceSetting::system);
    EXPECT_EQ(view.currentTab(), QStringLiteral("processing"));
}

TEST(SettingsView, TheAcknowledgementsOpenAsAWindowModalSheetFromAbout)
{
    Settings settings;
    SettingsView& view = settings.open();
    view.setCurrentTab(QStringLiteral("about"));
    view.acknowledgementsButton()->click();
    AcknowledgementsView* sheet = view.acknowledgements();
    ASSERT_NE(sheet, nullptr);
    // Window-modal blocks input to the settings window beneath the sheet, not to the application's
    // other windows.
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->size(), QSize(620, 520));
    // Read from the data folder beside the executable.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return sheet->noticeLabel(0)->text().startsWith(QStringLiteral("Copyright (c) 2010, Google Inc.")); },
        5000));
    sheet->doneButton()->click();
    // The view lets go of the sheet some time after the click, so this waits for null; sheet must
    // not be used from here on.
    EXPECT_TRUE(QTest::qWaitFor([&] { return view.acknowledgements() == nullptr; }, 5000));
}

TEST(SettingsView, ScreensOfEveryTabInLightAndDark)
{
    for (const bool dark : {false, true}) {
        // Set before the window is made, so it is built in the theme, and declared before the
        // fixture, so the window is gone when the theme is restored.
        const VariantScope variant(ThemeVariant{dark, false});
        Settings settings;
        settings.store->setString(preferenceKeys::defaultQuality, QStringLiteral("intelligent"));
        SettingsView& view = settings.open();
        settings.choose(settings.accepted / "Exports");
        // The refused choice after the accepted one puts the path and the error into the same
        // picture.
        settings.choose(settings.refused / "DCIM");
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const char* tab : {"general", "processing", "privacy", "updates", "about"}) {
            view.setCurrentTab(QString::fromLatin1(tab));
            QTest::qWait(10);
            // The names combine tab and theme, as in settings/general-dark. The pictures are saved
            // here and not compared with anything.
            veltrane::direct::testing::saveScreen(view, QStringLiteral("settings/") + QString::fromLatin1(tab) +
                                                            QStringLiteral("-") + scheme);
        }
    }
}
