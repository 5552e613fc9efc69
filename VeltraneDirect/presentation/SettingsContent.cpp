/*
 * Composes the content of the settings window as plain values, from stored preferences, the
 * default folder's state and the update host. The picker functions collect rows of label and
 * stored value and pass them to one shared helper, which finds the selected row by comparing
 * values. An absent preference is replaced by its default first, while a stored value that matches
 * no row stays unselected instead of being corrected. The captions read the preference separately,
 * so a picker and its caption must be given the same stored value.
 */
#include "VeltraneDirect/presentation/SettingsContent.h"

#include <variant>

#include "VeltraneDirect/presentation/OptimisationPolicyLabel.h"
#include "VeltraneDirect/presentation/SymbolName.h"
#include "VeltraneDirect/workspace/AppearanceSetting.h"
#include "VeltraneDirect/workspace/PreferenceDefaults.h"
#include "VeltraneEngine/foundation/EngineInfo.h"
#include "VeltraneEngine/metadata/MetadataPolicy.h"
#include "VeltraneWebP/LibWebPEncoder.h"

namespace veltrane::direct {

namespace {

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// Compares the values, not the labels, and returns the first match, so a value listed twice would
// select its upper row.
template <typename Tag>
std::optional<std::size_t> rowOf(const std::vector<std::pair<QString, Tag>>& rows, const Tag& tag)
{
    for (std::size_t index = 0; index < rows.size(); ++index) {
        if (rows[index].second == tag) {
            return index;
        }
    }
    return std::nullopt;
}

// Tag is deduced from the rows and from the stored value, so both must have exactly the same type:
// the limits need qint64 on both sides, not int.
template <typename Tag>
PickerContent<Tag> picker(QString title, std::vector<std::pair<QString, Tag>> rows, const Tag& stored)
{
    PickerContent<Tag> content{std::move(title), std::move(rows), std::nullopt};
    // Searches content.rows because the parameter has been moved from by now.
    content.selected = rowOf(content.rows, stored);
    return content;
}

const QString workflowRow = QStringLiteral("Each workflow’s own");

// Only an absent preference gets the default. An unknown string is passed on unchanged, so the
// pickers find no row for it.
QString storedText(const std::optional<QString>& stored, const QString& absent) { return stored.value_or(absent); }

} // namespace

const std::array<SettingsTab, 5>& settingsTabs()
{
    static const std::array<SettingsTab, 5> tabs{{
        {QStringLiteral("general"), QStringLiteral("General"), symbolName::gearshape},
        {QStringLiteral("processing"), QStringLiteral("Processing"), symbolName::cpu},
        {QStringLiteral("privacy"), QStringLiteral("Privacy"), symbolName::handRaised},
        {QStringLiteral("updates"), QStringLiteral("Updates"), symbolName::arrowTriangle2Circlepath},
        {QStringLiteral("about"), QStringLiteral("About"), symbolName::infoCircle},
    }};
    return tabs;
}

namespace settingsContent {

PickerContent<QString> appearancePicker(const std::optional<QString>& stored)
{
    std::vector<std::pair<QString, QString>> rows;
    for (const AppearanceSetting setting : appearanceSettingNames.allCases()) {
        // The last branch takes every setting that is neither system nor light, so one added to
        // the enumeration would be labelled "Dark" until it gets a branch here.
        const QString label = setting == AppearanceSetting::system  ? QStringLiteral("Match System")
                              : setting == AppearanceSetting::light ? QStringLiteral("Light")
                                                                    : QStringLiteral("Dark");
        rows.emplace_back(label, text(appearanceSettingNames.name(setting)));
    }
    // The literal must equal the name appearanceSettingNames gives the system setting; otherwise a
    // user who has stored nothing would see no selection.
    return picker(QStringLiteral("Appearance"), std::move(rows), storedText(stored, QStringLiteral("system")));
}

PickerContent<QString> qualityPicker(const std::optional<QString>& stored)
{
    std::vector<std::pair<QString, QString>> rows{{workflowRow, workflowChoice}};
    for (const DefaultQuality quality : defaultQualityNames.allCases()) {
        // The default is turned into a policy only to borrow that policy's label. The row still
        // stores the name from defaultQualityNames, which qualityCaption parses again.
        const OptimisationPolicy policy = quality == DefaultQuality::intelligent ? OptimisationPolicy::intelligent()
                                          : quality == DefaultQuality::maximumQuality
                                              ? OptimisationPolicy::maximumQuality()
                                              : OptimisationPolicy::lossless();
        rows.emplace_back(QString::fromStdString(optimisationPolicy::label(policy)),
                          text(defaultQualityNames.name(quality)));
    }
    return picker(QStringLiteral("Quality"), std::move(rows), storedText(stored, workflowChoice));
}

QString qualityCaption(const std::optional<QString>& stored)
{
    // An empty optional equals none of the three values compared below, so a name that does not
    // parse ends at the workflow caption.
    const std::optional<DefaultQuality> quality =
        defaultQualityNames.parse(storedText(stored, workflowChoice).toStdString());
    if (quality == DefaultQuality::intelligent) {
        return QStringLiteral("The smallest file that passes every quality check. Limits are provisional until the "
                              "visual review is recorded.");
    }
    if (quality == DefaultQuality::maximumQuality) {
        return QStringLiteral("The encoder's highest quality setting; files are larger.");
    }
    if (quality == DefaultQuality::lossless) {
        return QStringLiteral("Every pixel is kept and verified. JPEG outputs can then only pass an unchanged source "
                              "through.");
    }
    return QStringLiteral("Convert uses Maximum quality; the other workflows use Intelligent. Metadata rewrites are "
                          "always lossless.");
}

QString movedNotice(const QString& oldPath)
{
    return QStringLiteral("This folder has moved since you chose it (it was at ") + oldPath +
           QStringLiteral("). Veltrane will use it where it is now.");
}

FolderSectionContent folderSection(const DefaultFolderState& folder, const std::optional<QString>& folderError)
{
    FolderSectionContent content;
    // The error does not depend on the folder's state: a working folder can be shown together with
    // the failure of an attempt to replace it.
    content.error = folderError;
    if (const auto* available = std::get_if<DefaultFolderState::Available>(&folder.value)) {
        content.kind = FolderSectionContent::Kind::available;
        content.path = QString::fromStdString(available->url.string());
        // When the folder was found at a new place, path holds the present location and the notice
        // names the former one.
        if (available->movedFrom) {
            content.movedNotice = movedNotice(QString::fromStdString(*available->movedFrom));
        }
    } else if (const auto* unavailable = std::get_if<DefaultFolderState::Unavailable>(&folder.value)) {
        content.kind = FolderSectionContent::Kind::unavailable;
        content.message = QString::fromStdString(unavailable->message);
    } else {
        content.kind = FolderSectionContent::Kind::notSet;
        content.message = text(settingsText::folderNotSet);
    }
    // An unavailable folder still counts as set, so the user can change or remove it while it
    // cannot be reached.
    const bool set = content.kind != FolderSectionContent::Kind::notSet;
    content.chooseTitle = set ? QStringLiteral("Change…") : QStringLiteral("Choose…");
    content.showsRemove = set;
    return content;
}

PickerContent<qint64> processingLimitPicker(const std::optional<qint64>& stored)
{
    std::vector<std::pair<QString, qint64>> rows{{QStringLiteral("Automatic"), 0}};
    // Zero is the stored form of Automatic. A stored 4 selects index 3, after Automatic, 1 and 2;
    // a stored 3 matches no row and selects nothing.
    for (const qint64 limit : {1, 2, 4, 8, 16}) {
        rows.emplace_back(QStringLiteral("At most ") + QString::number(limit), limit);
    }
    return picker(QStringLiteral("Images processed at once"), std::move(rows), stored.value_or(0));
}

PickerContent<QString> metadataPicker(const std::optional<QString>& stored)
{
    std::vector<std::pair<QString, QString>> rows{{workflowRow, workflowChoice}};
    for (const MetadataPolicy policy : metadataPolicyNames.allCases()) {
        const QString raw = text(metadataPolicyNames.name(policy));
        // The label is the stored name with its first letter raised, so "privacy" becomes
        // "Privacy". Renaming a policy therefore changes both what the user reads and what the
        // preference holds.
        rows.emplace_back(raw.left(1).toUpper() + raw.mid(1), raw);
    }
    return picker(QStringLiteral("Metadata"), std::move(rows), storedText(stored, workflowChoice));
}

QString metadataCaption(const std::optional<QString>& stored)
{
    if (const auto policy = metadataPolicyNames.parse(storedText(stored, workflowChoice).toStdString())) {
        // Each case returns and there is no default, so a compiler that checks switches over
        // enumerations can report a policy without a caption. The text after the switch serves a
        // preference that names no policy.
        switch (*policy) {
        case MetadataPolicy::clean:
            return QStringLiteral("Only what is needed to show the image correctly (colour profile; orientation "
                                  "applied).");
        case MetadataPolicy::privacy:
            return QStringLiteral("Removes location, device identity, dates and editing history; keeps authorship, "
                                  "rights and descriptions.");
        case MetadataPolicy::professional:
            return QStringLiteral("As Privacy, and keeps camera and lens details, capture settings and dates.");
        case MetadataPolicy::preserve:
            return QStringLiteral("Keeps everything the output format can carry, except thumbnails.");
        }
    }
    return QStringLiteral("Optimise, Social media, Web assets and Convert use Privacy; Ecommerce uses Clean.");
}

std::array<QString, 3> privacyParagraphs(const std::optional<QString>& feedHost)
{
    // The host is dereferenced only in the branch where one is given. Without it the fixed
    // sentence is used, which mentions no update check at all.
    QString first = feedHost ? QStringLiteral("Veltrane processes everything on this computer. It has no accounts, "
                                              "analytics or advertising. Its only network access is the optional "
                                              "update check to ") +
                                   *feedHost + QStringLiteral(", which sends no images, recipes or usage information.")
                             : text(settingsText::privacyWithoutUpdates);
    return {std::move(first),
            QStringLiteral("Originals are never modified. Outputs are written only to the folder you choose, never "
                           "over an existing file."),
            QStringLiteral("Folder access is remembered only for a default export folder you choose here.")};
}

UpdatesPaneContent updatesPane(bool available, const std::optional<QString>& feedHost)
{
    UpdatesPaneContent content;
    // The texts for both layouts are filled in either way; showsControls tells the view whether to
    // use the toggle and button or the label and value.
    content.showsControls = available;
    content.toggleTitle = QStringLiteral("Check for updates automatically");
    content.buttonTitle = text(settingsText::checkForUpdates);
    content.rowLabel = QStringLiteral("Updates");
    content.rowValue = QStringLiteral("Not available in this build");
    content.note = available && feedHost
                       ? QStringLiteral("Update checks contact ") + *feedHost +
                             QStringLiteral(" only when you choose Check for Updates or turn on automatic checks. "
                                            "They send no images, recipes or usage information. Updates are "
                                            "installed only when you confirm them.")
                       : text(settingsText::updatesNoteWithoutBackend);
    return content;
}

AboutContent about(const QVariant& versionEntry)
{
    AboutContent content;
    // toString would also turn a number into text, 12 into "12". Checking the type first leaves
    // the version empty for an entry that is not a string.
    if (versionEntry.typeId() == QMetaType::QString) {
        content.version = versionEntry.toString();
    }
    content.engine = text(engineInfo::version);
    // The number is asked of the encoder, not written here, so the caption needs no edit when the
    // library changes.
    content.webpCaption = QStringLiteral("WebP encoding uses libwebp ") +
                          QString::fromStdString(LibWebPEncoder::libraryVersion()) + QStringLiteral(" (BSD licence).");
    return content;
}

} // namespace settingsContent

} // namespace veltrane::direct
