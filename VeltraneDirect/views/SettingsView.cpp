/*
 * Builds a fixed-size dialog of tabs over a preference store and keeps controls and store in step.
 * Each picker writes the user's choice to the store, and the store's changed signal refills the
 * pickers, so a value changed elsewhere shows too. The default export folder takes a longer way:
 * resolveFolder reads the stored bookmark and path, a worker inspects them, and setFolder shows
 * the outcome. folderGeneration_ numbers these resolutions, so a late answer cannot overwrite a
 * newer state. The tabs must exist before showPickers and showFolder fill their widgets.
 */
#include "VeltraneDirect/views/SettingsView.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include "VeltraneDirect/platform/SymbolIcons.h"
#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/SettingsContent.h"
#include "VeltraneDirect/presentation/SymbolName.h"
#include "VeltraneDirect/views/AcknowledgementsView.h"
#include "VeltraneDirect/views/BackgroundWork.h"
#include "VeltraneDirect/views/FocusedWheelFilter.h"
#include "VeltraneDirect/views/PathField.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedLabel.h"
#include "VeltraneDirect/views/UpdatesSettingsPane.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane::direct {

namespace {

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

ThemedLabel* caption(const QString& words, QWidget* parent, std::string_view colour = colourName::textSecondary)
{
    auto* label = new ThemedLabel(colour, parent);
    label->setFont(textStyle::caption());
    label->setText(words);
    return label;
}

// Plain text keeps Qt from reading anything in the words as markup.
QLabel* paragraph(const QString& words, QWidget* parent)
{
    auto* label = new QLabel(words, parent);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Shared by the sections so that their labels line up on the right and their fields take the spare
// width in the same way.
QFormLayout* form(QGroupBox* group)
{
    auto* layout = new QFormLayout(group);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    layout->setRowWrapPolicy(QFormLayout::DontWrapRows);
    layout->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return layout;
}

// A tab's page: its sections stacked from the top, scrolling when a larger
// font makes them taller than the fixed window.
QWidget* page(QWidget* parent, const std::vector<QGroupBox*>& sections)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so wrapped text reflows instead of needing the
    // horizontal bar, which is switched off.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* stack = new QVBoxLayout(content);
    for (QGroupBox* section : sections) {
        // The tabs make their sections without a parent; from here on the scrolled content owns
        // and deletes them.
        section->setParent(content);
        stack->addWidget(section);
    }
    stack->addStretch(1);
    scroll->setWidget(content);
    return scroll;
}

// Adds the rows on the first call and afterwards moves only the selection, so the rows must be the
// same, in the same order, at each call for one picker. With nothing selected in content the index
// is -1 and the box shows no choice. The pickers listen to QComboBox::activated, which
// setCurrentIndex does not emit, so filling never writes back to the store.
template <typename Tag> void fill(QComboBox* picker, const PickerContent<Tag>& content)
{
    if (picker->count() == 0) {
        for (const auto& [label, tag] : content.rows) {
            picker->addItem(label, QVariant::fromValue(tag));
        }
    }
    picker->setCurrentIndex(content.selected ? static_cast<int>(*content.selected) : -1);
}

// Stores the result of a resolution made away from the GUI thread: a refreshed
// bookmark replaces the stored one only if that is still the one inspected.
DefaultFolderState adopt(PreferenceStore& store, const std::optional<QByteArray>& inspected,
                         DefaultFolderInspection inspection)
{
    // The generation test in resolveFolder already drops answers overtaken by a choice, removal or
    // reset in this dialog. This comparison covers a bookmark changed in the store by another way
    // while the worker was busy.
    if (inspection.refreshedBookmark && store.bytes(preferenceKeys::defaultExportFolderBookmark) == inspected) {
        const auto& data = *inspection.refreshedBookmark;
        store.setBytes(preferenceKeys::defaultExportFolderBookmark,
                       QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())));
    }
    // A member of a parameter is not moved on return by itself; without std::move the state would
    // be copied.
    return std::move(inspection.state);
}

} // namespace

// Makes the tabs, fills them from the store and only then listens for changes. The folder section
// first shows whatever folder_ starts with; the stored folder is looked at when the dialog is
// shown.
SettingsView::SettingsView(SettingsServices services, QWidget* parent) : QDialog(parent), services_(std::move(services))
{
    setWindowTitle(QStringLiteral("Settings"));
    setFixedSize(width, height);

    auto* layout = new QVBoxLayout(this);
    tabs_ = new QTabWidget(this);
    tabs_->setDocumentMode(true);
    // The descriptions are matched to the tabs by position, here and in paintTabIcons, currentTab
    // and setCurrentTab. A tab added or moved here needs the same change in settingsTabs.
    const auto& descriptions = settingsTabs();
    tabs_->addTab(generalTab(), descriptions[0].label);
    tabs_->addTab(processingTab(), descriptions[1].label);
    tabs_->addTab(privacyTab(), descriptions[2].label);
    auto* updates = new UpdatesSettingsPane(services_.updates, this);
    auto* updatesSection = new QGroupBox;
    auto* updatesLayout = new QVBoxLayout(updatesSection);
    updatesLayout->addWidget(updates);
    tabs_->addTab(page(tabs_, {updatesSection}), descriptions[3].label);
    tabs_->addTab(aboutTab(), descriptions[4].label);
    paintTabIcons();
    layout->addWidget(tabs_);

    showPickers();
    showFolder();
    // With this as the receiver, the connection ends with the dialog even if the store lives on.
    connect(services_.preferences.get(), &PreferenceStore::changed, this, &SettingsView::preferenceChanged);
}

SettingsView::~SettingsView() = default;

// Makes every row of the folder section at once, whatever the folder's state; showFolder later
// shows, hides and words them. The pickers are left empty here and get their rows from
// showPickers.
QWidget* SettingsView::generalTab()
{
    auto* appearanceSection = new QGroupBox;
    auto* appearanceForm = form(appearanceSection);
    appearance_ = new QComboBox(appearanceSection);
    FocusedWheelFilter::apply(*appearance_);
    // Asked without a stored value because only the title is wanted; the rows and the selection
    // come later from fill.
    appearanceForm->addRow(settingsContent::appearancePicker(std::nullopt).title, appearance_);
    // activated comes from the user's choice alone. The row's tag, not its label, is stored, so
    // the wording can change without touching saved preferences.
    connect(appearance_, &QComboBox::activated, this, [this](int index) {
        services_.preferences->setString(preferenceKeys::appearance, appearance_->itemData(index).toString());
    });

    auto* folderSection = new QGroupBox(QStringLiteral("Default export folder"));
    auto* folderForm = form(folderSection);
    folderPath_ = new PathField(folderSection);
    folderRowLabel_ = new QLabel(QStringLiteral("Folder"), folderSection);
    folderForm->addRow(folderRowLabel_, folderPath_);
    movedNotice_ = caption({}, folderSection);
    movedNotice_->setSymbol(symbolName::folderBadgeGearshape);
    folderForm->addRow(movedNotice_);
    useNewLocation_ = new QPushButton(QStringLiteral("OK, Use the New Location"), folderSection);
    connect(useNewLocation_, &QPushButton::clicked, this, &SettingsView::useNewLocation);
    folderForm->addRow(useNewLocation_);
    folderMessage_ = new ThemedLabel(colourName::textSecondary, folderSection);
    folderForm->addRow(folderMessage_);
    folderErrorLabel_ = new ThemedLabel(colourName::warning, folderSection);
    folderErrorLabel_->setSymbol(symbolName::externaldriveBadgeXmark);
    folderForm->addRow(folderErrorLabel_);

    auto* buttons = new QHBoxLayout;
    // Made without a text: showFolder sets it, as the wording depends on the folder's state.
    choose_ = new QPushButton(folderSection);
    connect(choose_, &QPushButton::clicked, this, &SettingsView::chooseFolder);
    remove_ = new QPushButton(QStringLiteral("Remove"), folderSection);
    remove_->setToolTip(QStringLiteral("Forget the default folder and its access. Nothing in the folder is changed."));
    connect(remove_, &QPushButton::clicked, this, &SettingsView::removeFolder);
    buttons->addWidget(choose_);
    buttons->addWidget(remove_);
    buttons->addStretch(1);
    folderForm->addRow(buttons);
    folderForm->addRow(caption(QStringLiteral("Used when a window opens. If the folder is moved, deleted or cannot be "
                                              "opened, Veltrane asks you to choose one; it never exports somewhere "
                                              "else instead."),
                               folderSection));

    auto* qualitySection = new QGroupBox(QStringLiteral("Default quality"));
    auto* qualityForm = form(qualitySection);
    quality_ = new QComboBox(qualitySection);
    FocusedWheelFilter::apply(*quality_);
    qualityForm->addRow(settingsContent::qualityPicker(std::nullopt).title, quality_);
    connect(quality_, &QComboBox::activated, this, [this](int index) {
        services_.preferences->setString(preferenceKeys::defaultQuality, quality_->itemData(index).toString());
    });
    qualityCaption_ = caption({}, qualitySection);
    qualityForm->addRow(qualityCaption_);
    qualityForm->addRow(
        caption(QStringLiteral("Applies to new windows. Open windows and saved recipes keep their own quality."),
                qualitySection));

    return page(this, {appearanceSection, folderSection, qualitySection});
}

// Follows the same pattern as generalTab: the pickers are made empty, write their tags when
// activated, and are filled by showPickers. The reset button only opens a confirmation; the work
// is done in resetSettings.
QWidget* SettingsView::processingTab()
{
    auto* limitSection = new QGroupBox;
    auto* limitForm = form(limitSection);
    processingLimit_ = new QComboBox(limitSection);
    FocusedWheelFilter::apply(*processingLimit_);
    limitForm->addRow(settingsContent::processingLimitPicker(std::nullopt).title, processingLimit_);
    connect(processingLimit_, &QComboBox::activated, this, [this](int index) {
        // This preference is stored as a number, unlike the other pickers' strings, and
        // showPickers reads it back with integer; both sides must keep to the same type.
        services_.preferences->setInteger(preferenceKeys::processingLimit,
                                          processingLimit_->itemData(index).toLongLong());
    });
    limitForm->addRow(caption(QStringLiteral("Veltrane starts an image only when there is enough memory for it, "
                                             "whatever this is set to, and slows down when the system is short of "
                                             "memory. Automatic is right for most people."),
                              limitSection));

    auto* metadataSection = new QGroupBox(QStringLiteral("Default metadata policy"));
    auto* metadataForm = form(metadataSection);
    metadata_ = new QComboBox(metadataSection);
    FocusedWheelFilter::apply(*metadata_);
    metadataForm->addRow(settingsContent::metadataPicker(std::nullopt).title, metadata_);
    connect(metadata_, &QComboBox::activated, this, [this](int index) {
        services_.preferences->setString(preferenceKeys::defaultMetadata, metadata_->itemData(index).toString());
    });
    metadataCaption_ = caption({}, metadataSection);
    metadataForm->addRow(metadataCaption_);
    metadataForm->addRow(caption(QStringLiteral("AI disclosure is kept by every policy, and thumbnails are never kept. "
                                                "Applies to new windows; open windows and saved recipes keep their "
                                                "policy."),
                                 metadataSection));

    auto* resetSection = new QGroupBox;
    auto* resetForm = form(resetSection);
    reset_ = new QPushButton(text(settingsText::resetButton), resetSection);
    connect(reset_, &QPushButton::clicked, this, &SettingsView::confirmReset);
    auto* resetRow = new QHBoxLayout;
    resetRow->addWidget(reset_);
    resetRow->addStretch(1);
    resetForm->addRow(resetRow);
    resetForm->addRow(caption(QStringLiteral("Resets appearance, the default folder and its access, default quality, "
                                             "default metadata policy and images processed at once. Saved recipes, "
                                             "your photographs and completed exports are not affected."),
                              resetSection));

    return page(this, {limitSection, metadataSection, resetSection});
}

// The paragraphs are made once, with the feed host given at that moment, and are not refreshed
// while the dialog lives.
QWidget* SettingsView::privacyTab()
{
    auto* section = new QGroupBox;
    auto* layout = new QVBoxLayout(section);
    layout->setSpacing(12);
    for (const QString& words : settingsContent::privacyParagraphs(services_.updates->feedHost())) {
        layout->addWidget(paragraph(words, section));
    }
    return page(this, {section});
}

QWidget* SettingsView::aboutTab()
{
    const AboutContent content = settingsContent::about(services_.versionEntry);
    auto* section = new QGroupBox;
    auto* layout = form(section);
    version_ = new QLabel(content.version, section);
    // Selectable so that the version can be copied, for instance into a message asking for help.
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addRow(QStringLiteral("Version"), version_);
    auto* engine = new QLabel(content.engine, section);
    engine->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addRow(QStringLiteral("Engine"), engine);
    auto* webp = paragraph(content.webpCaption, section);
    webp->setFont(textStyle::caption());
    layout->addRow(webp);
    acknowledgementsButton_ = new QPushButton(text(settingsText::acknowledgementsButton), section);
    connect(acknowledgementsButton_, &QPushButton::clicked, this, &SettingsView::showAcknowledgements);
    auto* row = new QHBoxLayout;
    row->addWidget(acknowledgementsButton_);
    row->addStretch(1);
    layout->addRow(row);
    return page(this, {section});
}

// Each icon is a pixmap drawn in one fixed colour, so it cannot follow the theme by itself; it has
// to be drawn again whenever the window text colour changes.
void SettingsView::paintTabIcons()
{
    const QColor colour = palette().color(QPalette::WindowText);
    const auto& descriptions = settingsTabs();
    for (int index = 0; index < tabs_->count(); ++index) {
        const std::string_view symbol = descriptions[static_cast<std::size_t>(index)].symbol;
        tabs_->setTabIcon(index, QIcon(SymbolIcons::pixmap(symbol, 16, colour, devicePixelRatioF())));
    }
}

void SettingsView::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // The null test covers a palette change that arrives before the tabs have been made.
    if (event->type() == QEvent::PaletteChange && tabs_ != nullptr) {
        paintTabIcons();
    }
}

QString SettingsView::currentTab() const
{
    const int index = tabs_->currentIndex();
    // No current tab gives an empty string rather than an index of -1 into the descriptions.
    return index < 0 ? QString() : settingsTabs()[static_cast<std::size_t>(index)].tag;
}

// A tag that matches no description leaves the current tab open.
void SettingsView::setCurrentTab(const QString& tag)
{
    const auto& descriptions = settingsTabs();
    for (std::size_t index = 0; index < descriptions.size(); ++index) {
        if (descriptions[index].tag == tag) {
            tabs_->setCurrentIndex(static_cast<int>(index));
        }
    }
}

// Reads the stored values again and sets every picker from them. Quality and metadata are each
// read once and used for both picker and caption, so the two agree.
void SettingsView::showPickers()
{
    PreferenceStore& store = *services_.preferences;
    fill(appearance_, settingsContent::appearancePicker(store.string(preferenceKeys::appearance)));
    const auto quality = store.string(preferenceKeys::defaultQuality);
    fill(quality_, settingsContent::qualityPicker(quality));
    qualityCaption_->setText(settingsContent::qualityCaption(quality));
    fill(processingLimit_, settingsContent::processingLimitPicker(store.integer(preferenceKeys::processingLimit)));
    const auto metadata = store.string(preferenceKeys::defaultMetadata);
    fill(metadata_, settingsContent::metadataPicker(metadata));
    metadataCaption_->setText(settingsContent::metadataCaption(metadata));
}

void SettingsView::preferenceChanged(const QString& key)
{
    // Refreshed for whichever key changed: fill adds no rows after the first time, so this costs
    // little and needs no table of keys to pickers.
    showPickers();
    if (key == preferenceKeys::appearance && services_.applyAppearance) {
        // A changed value that names an appearance applies at once; any other is left alone.
        const QString stored =
            services_.preferences->string(preferenceKeys::appearance).value_or(QStringLiteral("system"));
        if (const auto setting = appearanceSettingNames.parse(stored.toStdString())) {
            services_.applyAppearance(*setting);
        }
    }
}

// Renders folder_ and folderError_ and changes neither, so it can be called after any change to
// them. An available folder shows the path row and hides the message; any other state does the
// reverse. The moved notice and its button appear together, and the error has a row of its own, so
// it can stand beside a folder that is still available.
void SettingsView::showFolder()
{
    const FolderSectionContent content = settingsContent::folderSection(folder_, folderError_);
    const bool available = content.kind == FolderSectionContent::Kind::available;
    folderRowLabel_->setVisible(available);
    folderPath_->setVisible(available);
    folderPath_->setPath(content.path);
    movedNotice_->setVisible(content.movedNotice.has_value());
    movedNotice_->setText(content.movedNotice.value_or(QString()));
    useNewLocation_->setVisible(content.movedNotice.has_value());

    const bool unavailable = content.kind == FolderSectionContent::Kind::unavailable;
    folderMessage_->setVisible(!available);
    folderMessage_->setText(content.message);
    // Only an unavailable folder is worded as a warning; a state that is neither available nor
    // unavailable gets the quiet colour and no symbol.
    folderMessage_->setColour(unavailable ? colourName::warning : colourName::textSecondary);
    folderMessage_->setSymbol(unavailable ? symbolName::folderBadgeQuestionmark : std::string_view());

    folderErrorLabel_->setVisible(content.error.has_value());
    folderErrorLabel_->setText(content.error.value_or(QString()));
    choose_->setText(content.chooseTitle);
    remove_->setVisible(content.showsRemove);
}

// Replaces the state and shows it, but leaves folderError_ alone. An error from a failed choice
// therefore stays visible when the resolution that follows it comes back.
void SettingsView::setFolder(DefaultFolderState folder)
{
    folder_ = std::move(folder);
    showFolder();
}

void SettingsView::resolveFolder()
{
    // The folder and its volume are looked at on a worker (a stalled disk must
    // not freeze the window); what is stored is read and written here.
    PreferenceStore& store = *services_.preferences;
    // Both values are copied out here and captured by value, so the worker has no need of the
    // store. The bookmark is also kept for adopt, which compares it with what is stored by then.
    const auto bookmark = store.bytes(preferenceKeys::defaultExportFolderBookmark);
    const auto path = store.string(preferenceKeys::defaultExportFolderPath);
    // Each call makes the earlier ones stale. If calls 4 and 5 overlap and 4 answers last, it
    // finds folderGeneration_ at 5 and is dropped.
    const std::uint64_t generation = ++folderGeneration_;
    runInBackground<DefaultFolderInspection>(
        this, [bookmark, path, services = services_.folders] { return inspectDefaultFolder(bookmark, path, services); },
        [this, bookmark, generation](DefaultFolderInspection inspection) {
            // A stale answer is dropped whole: it stores no refreshed bookmark, changes nothing on
            // screen and emits no folderResolved.
            if (generation != folderGeneration_) {
                return;
            }
            setFolder(adopt(*services_.preferences, bookmark, std::move(inspection)));
            emit folderResolved();
        });
}

void SettingsView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window is restored.
    // Only a showing asked for by the program looks at the folder again, which catches a folder
    // moved or deleted since the last time.
    if (!event->spontaneous()) {
        resolveFolder();
    }
}

void SettingsView::chooseFolder()
{
    const FilePanels::FolderRequest request{QStringLiteral("Default Export Folder"), QStringLiteral("Choose"),
                                            std::nullopt};
    // The answer may come after the dialog is gone; the QPointer is then null and the choice is
    // ignored.
    services_.panels->chooseFolder(this, request,
                                   [view = QPointer<SettingsView>(this)](std::optional<std::filesystem::path> chosen) {
                                       if (view) {
                                           view->folderChosen(chosen);
                                       }
                                   });
}

// Tries to store the chosen folder and then resolves whatever the store holds, whether or not that
// worked. Without a choice it changes nothing, not even an error already shown.
void SettingsView::folderChosen(const std::optional<std::filesystem::path>& chosen)
{
    if (!chosen) {
        return;
    }
    try {
        rememberDefaultFolder(*services_.preferences, *chosen, services_.folders);
        folderError_.reset();
    } catch (const EngineError& error) {
        // An EngineError brings its own message; anything else thrown gets a general one, so no
        // exception leaves this handler.
        folderError_ = QString::fromStdString(error.message());
    } catch (...) {
        folderError_ = text(settingsText::folderNotRemembered);
    }
    // Shows the new error, or clears the old one, at once instead of waiting for the worker.
    showFolder();
    resolveFolder();
}

// Accepts the place where the folder was found by writing it over the stored path. The bookmark
// stays as it is, and the new resolution decides what is shown next, the moved notice included.
void SettingsView::useNewLocation()
{
    const auto* available = std::get_if<DefaultFolderState::Available>(&folder_.value);
    // Only an available folder has a location to accept; in any other state the click does
    // nothing.
    if (available == nullptr) {
        return;
    }
    services_.preferences->setString(preferenceKeys::defaultExportFolderPath,
                                     QString::fromStdString(available->url.string()));
    resolveFolder();
}

// Forgets both the bookmark and the path, since resolveFolder hands both to the inspection. The
// empty state is shown directly, as there is nothing left for a worker to look at.
void SettingsView::removeFolder()
{
    services_.preferences->remove(preferenceKeys::defaultExportFolderBookmark);
    services_.preferences->remove(preferenceKeys::defaultExportFolderPath);
    ++folderGeneration_; // a resolution still under way would bring the folder back
    folderError_.reset();
    setFolder(DefaultFolderState::notSet());
}

// Asks before anything is reset. open returns at once and the answer arrives through finished, so
// no code after open may count on a decision.
void SettingsView::confirmReset()
{
    // Keeps a second request from opening another box over the first.
    if (confirmation_) {
        return;
    }
    auto* box = new QMessageBox(this);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(text(settingsText::resetTitle));
    box->setText(text(settingsText::resetTitle));
    box->setInformativeText(text(settingsText::resetMessage));
    QPushButton* resetButton = box->addButton(text(settingsText::resetAction), QMessageBox::DestructiveRole);
    box->addButton(QMessageBox::Cancel);
    // Cancel is the default, so pressing Return by habit resets nothing.
    box->setDefaultButton(QMessageBox::Cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    connect(box, &QMessageBox::finished, this, [this, box, resetButton] {
        // Checks for the one button that resets; Cancel or Escape ends here without any change.
        if (box->clickedButton() == resetButton) {
            resetSettings();
        }
    });
    confirmation_ = box;
    box->open();
}

// Clears the stored preferences and then brings the running window into line: appearance, folder
// error and folder state.
void SettingsView::resetSettings()
{
    resetPreferences(*services_.preferences);
    if (services_.applyAppearance) {
        // Applied directly, so the return to the system appearance does not hang on a changed
        // signal for that key.
        services_.applyAppearance(AppearanceSetting::system);
    }
    // As in removeFolder, a resolution begun before the reset must not put the old folder back on
    // screen.
    ++folderGeneration_;
    folderError_.reset();
    setFolder(DefaultFolderState::notSet());
}

// Opens the acknowledgements as a window-modal sheet that deletes itself on closing. While one is
// open, further clicks do nothing.
void SettingsView::showAcknowledgements()
{
    if (acknowledgements_) {
        return;
    }
    auto* sheet = new AcknowledgementsView(services_.resourceFolder, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    acknowledgements_ = sheet;
    sheet->open();
}

} // namespace veltrane::direct
