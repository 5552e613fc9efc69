// The settings window's content by stored value: pickers select the stored row
// or none, captions fall back to the "workflow" one, the folder section follows
// the folder state, and the texts that would name an update host say instead
// that nothing is contacted when there is no backend.

#include <gtest/gtest.h>

#include <QVariant>

#include "VeltraneDirect/presentation/SettingsContent.h"
#include "VeltraneWebP/LibWebPEncoder.h"

using namespace veltrane;
using namespace veltrane::direct;

namespace {

// Drops each row's stored value and keeps its label, in row order. It is a template because the
// stored values differ in type: text for quality, integers for the processing limit. Since order
// is kept, a position in the returned list is also the index that `selected` refers to.
template <typename Tag> QStringList labelsOf(const PickerContent<Tag>& picker)
{
    QStringList labels;
    for (const auto& row : picker.rows) {
        labels << row.first;
    }
    return labels;
}

// The fallback captions are spelled out here rather than taken from the production code, so a
// change of wording there fails the tests until it is repeated here.
const QString workflowCaption = QStringLiteral(
    "Convert uses Maximum quality; the other workflows use Intelligent. Metadata rewrites are always lossless.");
const QString metadataWorkflowCaption =
    QStringLiteral("Optimise, Social media, Web assets and Convert use Privacy; Ecommerce uses Clean.");

} // namespace

TEST(SettingsContent, TabsInOrderWithTheirSymbols)
{
    // The tabs are split into one list per column, so a failure shows whether tags, labels or
    // symbols differ. List equality also checks length and order: an added, dropped or moved tab
    // fails.
    QStringList tags;
    QStringList labels;
    // These are views, not copies, so the characters behind each symbol have to outlive the loop
    // and last until the comparison below.
    std::vector<std::string_view> symbols;
    for (const SettingsTab& tab : settingsTabs()) {
        tags << tab.tag;
        labels << tab.label;
        symbols.push_back(tab.symbol);
    }
    EXPECT_EQ(tags, (QStringList{"general", "processing", "privacy", "updates", "about"}));
    EXPECT_EQ(labels, (QStringList{"General", "Processing", "Privacy", "Updates", "About"}));
    EXPECT_EQ(symbols, (std::vector<std::string_view>{"gearshape", "cpu", "hand.raised", "arrow.triangle.2.circlepath",
                                                      "info.circle"}));
}

TEST(SettingsContent, PickersSelectTheStoredRowOrNone)
{
    // Nothing stored selects row 0, the default row. `selected` is an optional zero-based index
    // into `rows`, so "dark" below gives 2: Match System is 0, Light 1, Dark 2.
    const auto appearance = settingsContent::appearancePicker(std::nullopt);
    EXPECT_EQ(labelsOf(appearance), (QStringList{"Match System", "Light", "Dark"}));
    EXPECT_EQ(appearance.selected, 0U);
    EXPECT_EQ(settingsContent::appearancePicker(QStringLiteral("dark")).selected, 2U);
    // An unknown value must not fall back to row 0. An empty selection keeps it distinguishable
    // from a missing value, which does select the default.
    EXPECT_EQ(settingsContent::appearancePicker(QStringLiteral("sepia")).selected, std::nullopt);

    const auto quality = settingsContent::qualityPicker(std::nullopt);
    EXPECT_EQ(labelsOf(quality), (QStringList{"Each workflow’s own", "Intelligent", "Maximum quality", "Lossless"}));
    // The stored value is checked apart from the label because the two differ: the row reads
    // "Maximum quality" but stores "maximumQuality".
    EXPECT_EQ(quality.rows[2].second, QStringLiteral("maximumQuality"));
    EXPECT_EQ(quality.selected, 0U);
    EXPECT_EQ(settingsContent::qualityPicker(QStringLiteral("lossless")).selected, 3U);
    // Matching is case-sensitive: "lossless" finds row 3, while the capitalised form, though it
    // equals the row's label, finds none.
    EXPECT_EQ(settingsContent::qualityPicker(QStringLiteral("Lossless")).selected, std::nullopt);

    const auto limit = settingsContent::processingLimitPicker(std::nullopt);
    EXPECT_EQ(labelsOf(limit),
              (QStringList{"Automatic", "At most 1", "At most 2", "At most 4", "At most 8", "At most 16"}));
    EXPECT_EQ(limit.rows[5].second, 16);
    EXPECT_EQ(limit.selected, 0U);
    // The selection is the row's position, not the limit itself: with Automatic at 0 and then 1,
    // 2, 4 and 8, the value 8 sits at index 4.
    EXPECT_EQ(settingsContent::processingLimitPicker(8).selected, 4U);
    // A limit between two offered values is not rounded to a neighbour: 3 selects neither "At most
    // 2" nor "At most 4". A negative limit is likewise not read as Automatic.
    EXPECT_EQ(settingsContent::processingLimitPicker(3).selected, std::nullopt);
    EXPECT_EQ(settingsContent::processingLimitPicker(-1).selected, std::nullopt);

    const auto metadata = settingsContent::metadataPicker(std::nullopt);
    EXPECT_EQ(labelsOf(metadata), (QStringList{"Each workflow’s own", "Clean", "Privacy", "Professional", "Preserve"}));
    EXPECT_EQ(metadata.rows[3].second, QStringLiteral("professional"));
    EXPECT_EQ(settingsContent::metadataPicker(QStringLiteral("preserve")).selected, 4U);
    EXPECT_EQ(settingsContent::metadataPicker(QStringLiteral("everything")).selected, std::nullopt);
}

TEST(SettingsContent, CaptionsFollowTheStoredValueAndReadAsWorkflowOtherwise)
{
    // One stored value is given to both caption functions. No named quality is also a metadata
    // policy, so a row for one setting also proves that the other treats the value as unknown. For
    // example, "lossless" has its own quality caption but yields the workflow caption for
    // metadata.
    struct Case {
        std::optional<QString> stored;
        QString quality;
        QString metadata;
    };
    const std::vector<Case> cases{
        {std::nullopt, workflowCaption, metadataWorkflowCaption},
        {QStringLiteral("workflow"), workflowCaption, metadataWorkflowCaption},
        {QStringLiteral("no such value"), workflowCaption, metadataWorkflowCaption},
        {QStringLiteral("intelligent"),
         QStringLiteral("The smallest file that passes every quality check. Limits are provisional until the visual "
                        "review is recorded."),
         metadataWorkflowCaption},
        {QStringLiteral("maximumQuality"), QStringLiteral("The encoder's highest quality setting; files are larger."),
         metadataWorkflowCaption},
        {QStringLiteral("lossless"),
         QStringLiteral(
             "Every pixel is kept and verified. JPEG outputs can then only pass an unchanged source through."),
         metadataWorkflowCaption},
        {QStringLiteral("clean"), workflowCaption,
         QStringLiteral("Only what is needed to show the image correctly (colour profile; orientation applied).")},
        {QStringLiteral("privacy"), workflowCaption,
         QStringLiteral("Removes location, device identity, dates and editing history; keeps authorship, rights and "
                        "descriptions.")},
        {QStringLiteral("professional"), workflowCaption,
         QStringLiteral("As Privacy, and keeps camera and lens details, capture settings and dates.")},
        {QStringLiteral("preserve"), workflowCaption,
         QStringLiteral("Keeps everything the output format can carry, except thumbnails.")},
    };
    for (const Case& entry : cases) {
        // Names the stored value in any failure from this pass, with "(missing)" standing for no
        // value. The expectations are non-fatal, so one wrong caption does not stop the remaining
        // cases.
        SCOPED_TRACE(entry.stored.value_or(QStringLiteral("(missing)")).toStdString());
        EXPECT_EQ(settingsContent::qualityCaption(entry.stored), entry.quality);
        EXPECT_EQ(settingsContent::metadataCaption(entry.stored), entry.metadata);
    }
}

TEST(SettingsContent, TheFolderSectionFollowsTheFolderState)
{
    const auto notSet = settingsContent::folderSection(DefaultFolderState::notSet(), std::nullopt);
    EXPECT_EQ(notSet.kind, FolderSectionContent::Kind::notSet);
    EXPECT_EQ(notSet.message, QStringLiteral("None. Veltrane asks for a folder when you export."));
    EXPECT_EQ(notSet.chooseTitle, QStringLiteral("Choose…"));
    EXPECT_FALSE(notSet.showsRemove);

    // The error is passed separately from the folder state, so an available folder can carry one:
    // the path and the Remove button stay while "refused" is reported.
    const auto available =
        settingsContent::folderSection(DefaultFolderState::available("/srv/Exports"), QStringLiteral("refused"));
    EXPECT_EQ(available.kind, FolderSectionContent::Kind::available);
    EXPECT_EQ(available.path, QStringLiteral("/srv/Exports"));
    EXPECT_EQ(available.movedNotice, std::nullopt);
    EXPECT_EQ(available.error, QStringLiteral("refused"));
    EXPECT_EQ(available.chooseTitle, QStringLiteral("Change…"));
    EXPECT_TRUE(available.showsRemove);

    // The second argument is the earlier path. Its presence produces the notice, which quotes the
    // old location and not the new one; without it, as above, there is no notice.
    const auto moved = settingsContent::folderSection(
        DefaultFolderState::available("/srv/New", std::string("/srv/Old")), std::nullopt);
    EXPECT_EQ(moved.movedNotice, QStringLiteral("This folder has moved since you chose it (it was at /srv/Old). "
                                                "Veltrane will use it where it is now."));

    // The same constant is both input and expected message, so this checks that the reason passes
    // through unchanged, whatever its wording.
    const auto unavailable = settingsContent::folderSection(
        DefaultFolderState::unavailable(std::string(defaultFolderGoneMessage)), std::nullopt);
    EXPECT_EQ(unavailable.kind, FolderSectionContent::Kind::unavailable);
    EXPECT_EQ(unavailable.message.toStdString(), defaultFolderGoneMessage);
    // An unreachable folder is still a chosen one, so the section offers Change and Remove as for
    // an available folder, unlike the state where none is set.
    EXPECT_EQ(unavailable.chooseTitle, QStringLiteral("Change…"));
    EXPECT_TRUE(unavailable.showsRemove);
}

TEST(SettingsContent, WithoutAnUpdateBackendNoTextNamesAHost)
{
    // The missing host selects the wording that denies all network connections. It affects the
    // first paragraph; the other two are about files and folder access.
    const auto paragraphs = settingsContent::privacyParagraphs(std::nullopt);
    EXPECT_EQ(paragraphs[0], QStringLiteral("Veltrane processes everything on this computer. It has no accounts, "
                                            "analytics or advertising, and it makes no network connections."));
    EXPECT_EQ(paragraphs[1], QStringLiteral("Originals are never modified. Outputs are written only to the folder you "
                                            "choose, never over an existing file."));
    EXPECT_EQ(paragraphs[2],
              QStringLiteral("Folder access is remembered only for a default export folder you choose here."));

    const auto off = settingsContent::updatesPane(false, std::nullopt);
    EXPECT_FALSE(off.showsControls);
    EXPECT_EQ(off.rowLabel, QStringLiteral("Updates"));
    EXPECT_EQ(off.rowValue, QStringLiteral("Not available in this build"));
    EXPECT_EQ(off.note, QStringLiteral(
                            "This build does not check for updates; Veltrane is updated with your system’s packages."));
}

TEST(SettingsContent, WithABackendTheTextsNameItsHost)
{
    // Any distinctive host would do. It has to reappear unchanged in both the privacy text and the
    // updates note.
    const QString host = QStringLiteral("updates.example.org");
    EXPECT_EQ(
        settingsContent::privacyParagraphs(host)[0],
        QStringLiteral("Veltrane processes everything on this computer. It has no accounts, analytics or "
                       "advertising. Its only network access is the optional update check to updates.example.org, "
                       "which sends no images, recipes or usage information."));
    const auto on = settingsContent::updatesPane(true, host);
    EXPECT_TRUE(on.showsControls);
    EXPECT_EQ(on.toggleTitle, QStringLiteral("Check for updates automatically"));
    EXPECT_EQ(on.buttonTitle, QStringLiteral("Check for Updates…"));
    // Only the opening, which carries the host, and the closing promise about confirmation are
    // pinned; text between them can change without failing this test.
    EXPECT_TRUE(
        on.note.startsWith(QStringLiteral("Update checks contact updates.example.org only when you choose Check "
                                          "for Updates or turn on automatic checks. ")));
    EXPECT_TRUE(on.note.endsWith(QStringLiteral("Updates are installed only when you confirm them.")));
}

TEST(SettingsContent, AboutNamesTheLibwebpThisBuildLinks)
{
    const auto about = settingsContent::about(QVariant(QStringLiteral("1.0.0")));
    EXPECT_EQ(about.version, QStringLiteral("1.0.0"));
    EXPECT_EQ(about.engine, QStringLiteral("1.0.0"));
    // The expected version is asked of the library at run time, so linking another libwebp changes
    // both sides of the comparison together.
    const QString linked = QString::fromStdString(LibWebPEncoder::libraryVersion());
    EXPECT_EQ(about.webpCaption,
              QStringLiteral("WebP encoding uses libwebp ") + linked + QStringLiteral(" (BSD licence)."));
    EXPECT_FALSE(about.webpCaption.contains(QStringLiteral("1.6.0")));

    // A version entry that is no text shows an empty value.
    EXPECT_EQ(settingsContent::about(QVariant()).version, QString());
    // A QVariant holding 10 would convert to the text "10", so the empty result requires a check
    // of the held type before reading it as a string. Qt compares null and empty strings as equal,
    // so either satisfies this.
    EXPECT_EQ(settingsContent::about(QVariant(10)).version, QString());
}
