#pragma once
// The settings window: a fixed 560 × 420 dialog of five tabs (General,
// Processing, Privacy, Updates, About). Its pickers write their preference at
// once and follow the preference when it changes elsewhere (a reset removes the
// keys, and they show their defaults). The default export folder is resolved
// again, off the GUI thread, each time the window is shown and after each
// change; choosing one remembers it through the preference operations, whose
// refusal is shown beneath the folder row. The appearance is applied when its
// preference changes, never merely because the window opens.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QVariant>

#include "VeltraneDirect/platform/FilePanels.h"
#include "VeltraneDirect/views/AcknowledgementsView.h"
#include "VeltraneDirect/workspace/AppearanceSetting.h"
#include "VeltraneDirect/workspace/DefaultFolderState.h"
#include "VeltraneDirect/workspace/PreferenceStore.h"
#include "VeltraneDirect/workspace/UpdatesModel.h"

class QAbstractButton;
class QComboBox;
class QLabel;
class QPushButton;
class QTabWidget;

namespace veltrane::direct {

class PathField;
class ThemedLabel;

struct SettingsServices {
    std::shared_ptr<PreferenceStore> preferences;
    std::shared_ptr<UpdatesModel> updates;
    // Applies an appearance to the application at once.
    std::function<void(AppearanceSetting)> applyAppearance;
    // The folder chooser of the default export folder.
    std::shared_ptr<FilePanels> panels = FilePanels::system();
    DefaultFolderServices folders;
    // The build's version entry and its data folder.
    QVariant versionEntry;
    QString resourceFolder;
};

class SettingsView : public QDialog {
    Q_OBJECT
public:
    static constexpr int width = 560;
    static constexpr int height = 420;

    explicit SettingsView(SettingsServices services, QWidget* parent = nullptr);
    ~SettingsView() override;

    // "general", "processing", "privacy", "updates" or "about".
    QString currentTab() const;
    void setCurrentTab(const QString& tag);

    const DefaultFolderState& folder() const noexcept { return folder_; }
    const std::optional<QString>& folderError() const noexcept { return folderError_; }

    // The controls, for the application's tests and for screenshots.
    QTabWidget* tabs() const noexcept { return tabs_; }
    QComboBox* appearancePicker() const noexcept { return appearance_; }
    QComboBox* qualityPicker() const noexcept { return quality_; }
    QComboBox* processingLimitPicker() const noexcept { return processingLimit_; }
    QComboBox* metadataPicker() const noexcept { return metadata_; }
    ThemedLabel* qualityCaption() const noexcept { return qualityCaption_; }
    ThemedLabel* metadataCaption() const noexcept { return metadataCaption_; }
    PathField* folderPath() const noexcept { return folderPath_; }
    ThemedLabel* movedNotice() const noexcept { return movedNotice_; }
    QPushButton* useNewLocationButton() const noexcept { return useNewLocation_; }
    ThemedLabel* folderMessage() const noexcept { return folderMessage_; }
    ThemedLabel* folderErrorLabel() const noexcept { return folderErrorLabel_; }
    QPushButton* chooseButton() const noexcept { return choose_; }
    QPushButton* removeButton() const noexcept { return remove_; }
    QPushButton* resetButton() const noexcept { return reset_; }
    QLabel* versionValue() const noexcept { return version_; }
    QPushButton* acknowledgementsButton() const noexcept { return acknowledgementsButton_; }
    // While shown.
    QMessageBox* resetConfirmation() const { return confirmation_; }
    AcknowledgementsView* acknowledgements() const { return acknowledgements_; }

signals:
    // The folder row shows a new resolution.
    void folderResolved();

protected:
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* generalTab();
    QWidget* processingTab();
    QWidget* privacyTab();
    QWidget* aboutTab();
    void paintTabIcons();

    void preferenceChanged(const QString& key);
    void showPickers();
    void showFolder();
    void resolveFolder();
    void setFolder(DefaultFolderState folder);

    void chooseFolder();
    void folderChosen(const std::optional<std::filesystem::path>& chosen);
    void useNewLocation();
    void removeFolder();
    void confirmReset();
    void resetSettings();
    void showAcknowledgements();

    SettingsServices services_;
    DefaultFolderState folder_ = DefaultFolderState::notSet();
    std::optional<QString> folderError_;
    // Only the newest resolution is shown; an older one that ends later is dropped.
    std::uint64_t folderGeneration_ = 0;

    QTabWidget* tabs_ = nullptr;
    QComboBox* appearance_ = nullptr;
    QComboBox* quality_ = nullptr;
    QComboBox* processingLimit_ = nullptr;
    QComboBox* metadata_ = nullptr;
    ThemedLabel* qualityCaption_ = nullptr;
    ThemedLabel* metadataCaption_ = nullptr;
    QLabel* folderRowLabel_ = nullptr;
    PathField* folderPath_ = nullptr;
    ThemedLabel* movedNotice_ = nullptr;
    QPushButton* useNewLocation_ = nullptr;
    ThemedLabel* folderMessage_ = nullptr;
    ThemedLabel* folderErrorLabel_ = nullptr;
    QPushButton* choose_ = nullptr;
    QPushButton* remove_ = nullptr;
    QPushButton* reset_ = nullptr;
    QLabel* version_ = nullptr;
    QPushButton* acknowledgementsButton_ = nullptr;
    QPointer<QMessageBox> confirmation_;
    QPointer<AcknowledgementsView> acknowledgements_;
};

} // namespace veltrane::direct
