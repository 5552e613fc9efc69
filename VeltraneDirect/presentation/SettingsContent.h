#pragma once
// What the settings window shows, tab by tab, from the stored preferences and
// the state of the default export folder: each picker's rows and the row the
// stored value selects, the captions chosen by stored values, the folder
// section, the privacy paragraphs, the update pane and the About rows. A stored
// value that names no row selects none and reads like "workflow".

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include <QString>
#include <QVariant>

#include "VeltraneDirect/workspace/DefaultFolderState.h"

namespace veltrane::direct {

namespace settingsText {

// Without an update backend nothing contacts a host, so these replace the
// texts that name the update feed's host.
inline constexpr std::string_view privacyWithoutUpdates =
    "Veltrane processes everything on this computer. It has no accounts, analytics or advertising, and it makes no "
    "network connections.";
inline constexpr std::string_view updatesNoteWithoutBackend =
    "This build does not check for updates; Veltrane is updated with your system’s packages.";

inline constexpr std::string_view folderNotSet = "None. Veltrane asks for a folder when you export.";
inline constexpr std::string_view folderNotRemembered = "The folder could not be remembered. Choose it again.";

inline constexpr std::string_view resetButton = "Reset Local Settings…";
inline constexpr std::string_view resetTitle = "Reset local settings?";
inline constexpr std::string_view resetMessage =
    "Appearance, the default export folder and its access, default quality, default metadata policy and images "
    "processed at once return to their defaults. Saved recipes, photographs and exports are not changed.";
inline constexpr std::string_view resetAction = "Reset Settings";

inline constexpr std::string_view checkForUpdates = "Check for Updates…";
inline constexpr std::string_view acknowledgementsButton = "Acknowledgements…";

} // namespace settingsText

struct SettingsTab {
    QString tag;
    QString label;
    std::string_view symbol; // a system symbol name
};

// The five tabs in order: general, processing, privacy, updates, about.
const std::array<SettingsTab, 5>& settingsTabs();

// A picker's rows (label and the value it stores) and the row the stored value
// selects, if any.
template <typename Tag> struct PickerContent {
    QString title;
    std::vector<std::pair<QString, Tag>> rows;
    std::optional<std::size_t> selected;

    friend bool operator==(const PickerContent&, const PickerContent&) = default;
};

struct FolderSectionContent {
    enum class Kind { available, unavailable, notSet };

    Kind kind = Kind::notSet;
    // available: the folder's path (shown on one line, and in full as help).
    QString path;
    // available and moved: the notice and its button.
    std::optional<QString> movedNotice;
    // unavailable: why; notSet: the fixed sentence.
    QString message;
    // The last failure of choosing a folder, shown beneath in VTWarning.
    std::optional<QString> error;
    // "Choose…" with no folder, else "Change…" followed by "Remove".
    QString chooseTitle;
    bool showsRemove = false;

    friend bool operator==(const FolderSectionContent&, const FolderSectionContent&) = default;
};

struct UpdatesPaneContent {
    // With a backend: the toggle and the button; without: the "Updates" row.
    bool showsControls = false;
    QString toggleTitle;
    QString buttonTitle;
    QString rowLabel;
    QString rowValue;
    // Always shown, in VTTextSecondary, wrapping.
    QString note;

    friend bool operator==(const UpdatesPaneContent&, const UpdatesPaneContent&) = default;
};

struct AboutContent {
    QString version; // empty when the build's version entry is no text
    QString engine;
    QString webpCaption;

    friend bool operator==(const AboutContent&, const AboutContent&) = default;
};

namespace settingsContent {

// General tab.
PickerContent<QString> appearancePicker(const std::optional<QString>& stored);
PickerContent<QString> qualityPicker(const std::optional<QString>& stored);
QString qualityCaption(const std::optional<QString>& stored);
FolderSectionContent folderSection(const DefaultFolderState& folder, const std::optional<QString>& folderError);
QString movedNotice(const QString& oldPath);

// Processing tab. A stored limit that is no integer counts as automatic.
PickerContent<qint64> processingLimitPicker(const std::optional<qint64>& stored);
PickerContent<QString> metadataPicker(const std::optional<QString>& stored);
QString metadataCaption(const std::optional<QString>& stored);

// Privacy tab: three paragraphs; the first names the host update checks
// contact, or says that nothing is contacted when there is none.
std::array<QString, 3> privacyParagraphs(const std::optional<QString>& feedHost);

// Updates tab, for an update model with or without a backend.
UpdatesPaneContent updatesPane(bool available, const std::optional<QString>& feedHost);

// About tab: the build's version entry (text or nothing), the engine's version
// and the version of the libwebp this build links.
AboutContent about(const QVariant& versionEntry);

} // namespace settingsContent

} // namespace veltrane::direct
