#include "VeltraneDirect/views/RecipesSheet.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "VeltraneDirect/platform/FilePanels.h"
#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/RecipeSettingsSummary.h"
#include "VeltraneDirect/presentation/SymbolName.h"
#include "VeltraneDirect/views/BackgroundWork.h"
#include "VeltraneDirect/views/Divider.h"
#include "VeltraneDirect/views/LineLimitedLabel.h"
#include "VeltraneDirect/views/RecipeListModel.h"
#include "VeltraneDirect/views/RecipeRowDelegate.h"
#include "VeltraneDirect/views/RoundedGround.h"
#include "VeltraneDirect/views/SheetScrollArea.h"
#include "VeltraneDirect/views/SymbolView.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneDirect/workspace/WorkspaceModelSignals.h"

namespace veltrane::direct {

namespace sheet = recipesSheet;

namespace {

using Field = WorkspaceModel::Field;

constexpr int sheetWidth = 820;
constexpr int padding = 24;
constexpr int bandHeight = 340;
// Where the screen is short, the band gives up height before the sheet scrolls:
// the list and the settings table scroll on their own.
constexpr int bandMinimumHeight = 200;
constexpr int listWidth = 280;
constexpr int detailMinimumWidth = 340;
constexpr int saveFieldWidth = 360;
// A value of the settings table, a library issue: cut after this many lines.
constexpr int valueLines = 3;
// Destinations listed in the settings (and their tooltip): far more than three
// lines show, far fewer than a recipe may hold.
constexpr std::size_t destinationLinesListed = 100;
// A message's line holds a whole sentence of the store's.
constexpr int messageLineLimit = 6;
// Lines of caption text kept for an inline refusal, and for a message's lines
// under its title, whether or not one is shown: the sheet keeps its height, so
// it is not centred again, and nothing moves under the pointer as they come and go.
constexpr int reservedRefusalLines = 2;
constexpr int reservedMessageLines = 2;

int captionLines(int lines) { return QFontMetrics(textStyle::caption()).lineSpacing() * lines; }

QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
QString textOf(const std::string& text) { return QString::fromStdString(text); }

QPushButton* button(std::string_view title, const char* name, QWidget* parent)
{
    auto* made = new QPushButton(textOf(title), parent);
    made->setObjectName(QString::fromLatin1(name));
    made->setAutoDefault(false);
    return made;
}

// The list and detail columns: the band's height, or less down to its least.
class Band : public QWidget {
public:
    explicit Band(QWidget* parent) : QWidget(parent)
    {
        setMinimumHeight(bandMinimumHeight);
        setMaximumHeight(bandHeight);
    }
    QSize sizeHint() const override { return {QWidget::sizeHint().width(), bandHeight}; }
};

} // namespace

RecipesSheet::RecipesSheet(std::shared_ptr<WorkspaceModel> model, std::shared_ptr<FilePanels> filePanels,
                           QWidget* parent)
    : RecipesSheet(std::move(model), std::move(filePanels), RecipeLibrary::defaultFolder(), {}, parent)
{
}

RecipesSheet::RecipesSheet(std::shared_ptr<WorkspaceModel> model, std::shared_ptr<FilePanels> filePanels,
                           std::filesystem::path folder, RecipeStore::MoveToBin moveToBin, QWidget* parent)
    : QDialog(parent), model_(std::move(model)), filePanels_(std::move(filePanels)),
      state_(std::make_shared<RecipesSheetState>(model_, std::move(folder), std::move(moveToBin)))
{
    build();
    // The folder is read on a worker: a library holding a recipe of many
    // destinations must not hold the window while the sheet opens.
    runInBackground<RecipeStore::Loaded>(this, state_->beginAppearing(), [this](RecipeStore::Loaded loaded) {
        state_->finishAppearing(std::move(loaded));
        refresh();
    });
    refresh();
}

RecipesSheet::~RecipesSheet()
{
    // The save form and the confirmations report to the state: they go first.
    qDeleteAll(findChildren<QDialog*>(Qt::FindDirectChildrenOnly));
}

void RecipesSheet::build()
{
    setWindowTitle(textOf(sheet::title));
    setAccessibleName(textOf(sheet::title));
    setFixedWidth(sheetWidth);
    signals_ = new WorkspaceModelSignals(model_, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(12);

    // Header: the title over the explanation, and the save button.
    auto* header = new QHBoxLayout;
    auto* heading = new QVBoxLayout;
    heading->setSpacing(2);
    auto* title = new ThemedText(textStyle::title3(QFont::DemiBold), colourName::textPrimary);
    title->setText(textOf(sheet::title));
    heading->addWidget(title);
    auto* explanation = new LineLimitedLabel(textStyle::callout(), colourName::textSecondary, 4);
    explanation->setFullText(textOf(sheet::explanation));
    heading->addWidget(explanation);
    header->addLayout(heading, 1);
    saveCurrentButton_ = button(sheet::saveCurrentSettingsTitle, "saveCurrentSettings", this);
    header->addWidget(saveCurrentButton_, 0, Qt::AlignTop);
    layout->addLayout(header);

    // The band: the list column and the detail column.
    auto* band = new Band(this);
    auto* columns = new QHBoxLayout(band);
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(12);

    auto* listColumn = new QVBoxLayout;
    listColumn->setSpacing(4);
    list_ = new QListView(band);
    list_->setObjectName(QStringLiteral("recipes"));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setUniformItemSizes(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setFixedWidth(listWidth);
    listModel_ = new RecipeListModel(list_);
    list_->setModel(listModel_);
    list_->setItemDelegate(new RecipeRowDelegate(list_));
    listColumn->addWidget(list_, 1);
    // The empty list's note lies over the list itself.
    emptyNote_ = new ThemedText(font(), colourName::textSecondary, ThemedText::Lines::wrapping);
    emptyNote_->setObjectName(QStringLiteral("emptyList"));
    emptyNote_->setText(textOf(sheet::emptyList));
    emptyNote_->setAttribute(Qt::WA_TransparentForMouseEvents);
    emptyNote_->setContentsMargins(16, 16, 16, 16);
    auto* overList = new QVBoxLayout(list_->viewport());
    overList->setContentsMargins(16, 16, 16, 16);
    overList->addWidget(emptyNote_);
    loadingBar_ = new QProgressBar(list_->viewport());
    loadingBar_->setObjectName(QStringLiteral("loading"));
    loadingBar_->setRange(0, 0);
    loadingBar_->setTextVisible(false);
    overList->addWidget(loadingBar_, 0, Qt::AlignTop);
    issuesLayout_ = new QVBoxLayout;
    issuesLayout_->setSpacing(4);
    listColumn->addLayout(issuesLayout_);
    columns->addLayout(listColumn);

    detail_ = new QStackedWidget(band);
    detail_->setMinimumWidth(detailMinimumWidth);
    auto* nothingSelected = new QWidget(detail_);
    auto* nothingLayout = new QVBoxLayout(nothingSelected);
    nothingLayout->setContentsMargins(0, 0, 0, 0);
    auto* noSelection = new ThemedText(font(), colourName::textSecondary);
    noSelection->setObjectName(QStringLiteral("noSelection"));
    noSelection->setText(textOf(sheet::noSelection));
    nothingLayout->addWidget(noSelection);
    nothingLayout->addStretch(1);
    detail_->addWidget(nothingSelected);

    auto* selected = new QWidget(detail_);
    auto* detailLayout = new QVBoxLayout(selected);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    detailLayout->setSpacing(8);
    auto* nameRow = new QHBoxLayout;
    nameField_ = new QLineEdit(selected);
    nameField_->setObjectName(QStringLiteral("name"));
    nameField_->setPlaceholderText(textOf(sheet::namePlaceholder));
    nameField_->setAccessibleName(textOf(sheet::namePlaceholder));
    nameField_->installEventFilter(this);
    nameRow->addWidget(nameField_, 1);
    renameButton_ = button(sheet::renameButtonTitle, "rename", selected);
    nameRow->addWidget(renameButton_);
    detailLayout->addLayout(nameRow);
    // Why the name typed would be refused, as it is typed, before anything is
    // asked: in room kept for it under the field, whose height never changes.
    // A refusal longer than that room runs on over the settings below, which
    // keep their place and their rows.
    nameNotes_ = new QWidget(selected);
    nameNotes_->setObjectName(QStringLiteral("nameNotes"));
    nameNotes_->setFixedHeight(captionLines(reservedRefusalLines));
    auto* notesLayout = new QVBoxLayout(nameNotes_);
    notesLayout->setContentsMargins(0, 0, 0, 0);
    notesLayout->setSpacing(0);
    nameRequired_ = new ThemedText(textStyle::caption(), colourName::error);
    nameRequired_->setObjectName(QStringLiteral("nameRequired"));
    nameRequired_->setText(textOf(sheet::nameRequired));
    notesLayout->addWidget(nameRequired_);
    notesLayout->addStretch(1);
    detailLayout->addWidget(nameNotes_);
    // Laid over the room, not in it (placeNameRefusal), on the sheet's ground.
    nameRefusal_ = new ThemedText(textStyle::caption(), colourName::error, ThemedText::Lines::wrappingLeading, selected);
    nameRefusal_->setObjectName(QStringLiteral("nameRefusal"));
    nameRefusal_->setAutoFillBackground(true);
    nameRefusal_->hide();
    nameNotes_->installEventFilter(this);
    settingsCaption_ = new ThemedText(textStyle::caption(), colourName::textSecondary);
    settingsCaption_->setObjectName(QStringLiteral("settingsCaption"));
    detailLayout->addWidget(settingsCaption_);
    auto* scroll = new QScrollArea(selected);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The rounded, raised ground of the settings table.
    settingsTable_ = new RoundedGround(colourName::raised, 4, RoundedGround::Edge::none, scroll);
    settingsTable_->setObjectName(QStringLiteral("settings"));
    auto* tableLayout = new QVBoxLayout(settingsTable_);
    tableLayout->setContentsMargins(8, 8, 8, 8);
    settingsGrid_ = new QGridLayout;
    settingsGrid_->setHorizontalSpacing(12);
    settingsGrid_->setVerticalSpacing(2);
    settingsGrid_->setColumnStretch(1, 1);
    tableLayout->addLayout(settingsGrid_);
    tableLayout->addStretch(1);
    scroll->setWidget(settingsTable_);
    detailLayout->addWidget(scroll, 1);
    replaceButton_ = button({}, "replace", selected);
    replaceButton_->setToolTip(textOf(sheet::replaceTooltip));
    detailLayout->addWidget(replaceButton_, 0, Qt::AlignLeft);
    detail_->addWidget(selected);
    columns->addWidget(detail_, 1);
    layout->addWidget(band);

    // The message of the last command, shown only while there is one.
    messageArea_ = new QWidget(this);
    messageArea_->setObjectName(QStringLiteral("message"));
    auto* messageRow = new QHBoxLayout(messageArea_);
    messageRow->setContentsMargins(0, 0, 0, 0);
    messageRow->setSpacing(8);
    messageSymbol_ = new SymbolView(symbolName::exclamationmarkTriangle, 18, colourName::warning);
    messageRow->addWidget(messageSymbol_, 0, Qt::AlignTop);
    auto* messageText = new QVBoxLayout;
    messageText->setSpacing(2);
    messageTitle_ = new ThemedText(textStyle::callout(QFont::DemiBold), colourName::warning);
    messageTitle_->setObjectName(QStringLiteral("messageTitle"));
    messageText->addWidget(messageTitle_);
    messageLines_ = new QVBoxLayout;
    messageLines_->setSpacing(2);
    messageText->addLayout(messageLines_);
    messageText->addStretch(1);
    messageRow->addLayout(messageText, 1);
    // Its room is kept while there is no message: a message comes after a
    // click, and the buttons under it must stay where the pointer is.
    messageArea_->setMinimumHeight(QFontMetrics(messageTitle_->font()).lineSpacing() + 2 +
                                   captionLines(reservedMessageLines) + 2 * reservedMessageLines);
    QSizePolicy messagePolicy = messageArea_->sizePolicy();
    messagePolicy.setRetainSizeWhenHidden(true);
    messageArea_->setSizePolicy(messagePolicy);
    layout->addWidget(messageArea_);

    layout->addWidget(new Divider(this));

    // The toolbar.
    auto* toolbar = new QHBoxLayout;
    importButton_ = button(sheet::importTitle, "import", this);
    exportButton_ = button(sheet::exportTitle, "export", this);
    duplicateButton_ = button(sheet::duplicateTitle, "duplicate", this);
    deleteButton_ = button(sheet::deleteTitle, "delete", this);
    auto* close = button(sheet::closeTitle, "close", this);
    useButton_ = button(sheet::useRecipeTitle, "use", this);
    useButton_->setDefault(true);
    for (QPushButton* control : {importButton_, exportButton_, duplicateButton_, deleteButton_})
        toolbar->addWidget(control);
    toolbar->addStretch(1);
    toolbar->addWidget(close);
    toolbar->addWidget(useButton_);
    layout->addLayout(toolbar);

    connect(importButton_, &QPushButton::clicked, this, [this] { importFile(); });
    connect(exportButton_, &QPushButton::clicked, this, [this] { exportRecipe(); });
    connect(saveCurrentButton_, &QPushButton::clicked, this, [this] { openSaveForm(); });
    connect(duplicateButton_, &QPushButton::clicked, this, [this] { write(RecipeWrite::Command::duplicate); });
    connect(deleteButton_, &QPushButton::clicked, this, [this] { confirmMoveToBin(); });
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(useButton_, &QPushButton::clicked, this, [this] { useRecipe(); });
    connect(renameButton_, &QPushButton::clicked, this, [this] { confirmRename(); });
    connect(replaceButton_, &QPushButton::clicked, this, [this] { confirmReplace(); });
    connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        state_->draftName = text.toStdString();
        refreshDetail();
    });
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { chooseRow(); });
    connect(signals_, &WorkspaceModelSignals::fieldChanged, this, [this](Field field) {
        if (reads(RecipesSheetState::fieldsRead, field))
            refresh();
    });
}

bool RecipesSheet::eventFilter(QObject* watched, QEvent* event)
{
    // Return in the name field asks to rename, when a rename may be asked, and
    // never reaches the default button.
    if (watched == nameNotes_ && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        placeNameRefusal();
    if (watched == nameField_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            confirmRename();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void RecipesSheet::placeNameRefusal()
{
    // From the top of the room kept for it, as deep as its lines need.
    const QRect room = nameNotes_->geometry();
    const int height = std::max(room.height(), nameRefusal_->heightForWidth(room.width()));
    nameRefusal_->setGeometry(room.x(), room.y(), room.width(), height);
    nameRefusal_->raise();
}

void RecipesSheet::refresh()
{
    {
        // The list shows the state's rows and selection; only the user's choice writes it.
        const QScopedValueRollback<bool> selecting(selectingRow_, true);
        listModel_->setRows(state_->rows());
        const std::optional<Uuid>& selection = state_->selection();
        const std::optional<int> row = selection ? listModel_->rowOf(*selection) : std::nullopt;
        if (row) {
            const QModelIndex index = listModel_->index(*row);
            list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
            list_->scrollTo(index);
        } else {
            list_->selectionModel()->clearSelection();
        }
    }
    emptyNote_->setVisible(listModel_->rows().empty() && !state_->loading);
    loadingBar_->setVisible(state_->loading);
    // Saving or importing reloads the library: not before its first load is in,
    // nor while a write and the load after it are under way.
    const bool libraryBusy = state_->loading || state_->writing || state_->usingRecipe;
    for (QPushButton* control : {saveCurrentButton_, importButton_})
        control->setEnabled(!libraryBusy);
    refreshIssues();
    refreshDetail();
    refreshMessage();
    const bool selected = state_->selectedRecipe() != nullptr;
    exportButton_->setEnabled(selected);
    for (QPushButton* control : {duplicateButton_, deleteButton_, useButton_})
        control->setEnabled(selected && !libraryBusy);
    fitHeight();
}

void RecipesSheet::refreshIssues()
{
    const std::vector<RecipeIssue>& issues = state_->library().issues().get();
    if (issues == shownIssues_)
        return;
    shownIssues_ = issues;
    while (QLayoutItem* item = issuesLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const RecipeIssue& issue : issues) {
        auto* line = new QWidget;
        line->setObjectName(QStringLiteral("issue"));
        auto* row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        row->addWidget(new SymbolView(symbolName::exclamationmarkTriangle, 12, colourName::warning), 0, Qt::AlignTop);
        auto* text = new LineLimitedLabel(textStyle::caption(), colourName::warning, valueLines);
        text->setFullText(textOf(sheet::issueLine(issue)));
        row->addWidget(text, 1);
        issuesLayout_->addWidget(line);
    }
}

void RecipesSheet::refreshDetail()
{
    const ProductionRecipe* recipe = state_->selectedRecipe();
    detail_->setCurrentIndex(recipe ? 1 : 0);
    if (!recipe) {
        shownRecipe_.reset();
        return;
    }
    const QString draft = textOf(state_->draftName);
    if (nameField_->text() != draft)
        nameField_->setText(draft);
    const bool libraryBusy = state_->loading || state_->writing || state_->usingRecipe;
    renameButton_->setEnabled(state_->canRename() && !libraryBusy);
    replaceButton_->setEnabled(!libraryBusy);
    nameRequired_->setVisible(state_->nameMissing());
    const std::optional<std::string> refusal = state_->draftNameRefusal();
    nameRefusal_->setText(refusal ? textOf(*refusal) : QString());
    placeNameRefusal();
    nameRefusal_->setVisible(refusal.has_value());
    settingsCaption_->setText(textOf(sheet::settingsCaption(recipe->workflow)));
    replaceButton_->setText(textOf(sheet::replaceButtonTitle(model_->workflow())));
    const std::pair<Uuid, std::uint64_t> shown{recipe->id, state_->library().loads()};
    if (shownRecipe_ == shown)
        return;
    shownRecipe_ = shown;
    const std::vector<SummaryRow> rows = settingsSummary(
        *recipe, [this](const DestinationReference& destination) { return model_->destinationTitle(destination); },
        destinationLinesListed);
    // Rows under the same labels keep their widgets and take the new values: a
    // widget shown anew asks the display server where the pointer is, a round
    // trip for each of the grid's thirty.
    if (std::equal(rows.begin(), rows.end(), settingsRows_.begin(), settingsRows_.end(),
                   [](const SummaryRow& row, const auto& shownRow) { return row.label == shownRow.first; })) {
        for (std::size_t index = 0; index < rows.size(); ++index)
            settingsRows_[index].second->setFullText(textOf(rows[index].value));
        return;
    }
    settingsRows_.clear();
    while (QLayoutItem* item = settingsGrid_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    int gridRow = 0;
    for (const SummaryRow& row : rows) {
        auto* label = new ThemedText(textStyle::caption(), colourName::textSecondary);
        label->setText(textOf(row.label));
        auto* value = new LineLimitedLabel(textStyle::caption(), colourName::textPrimary, valueLines,
                                           LineLimitedLabel::Selection::on);
        value->setObjectName(textOf(row.label));
        value->setFullText(textOf(row.value));
        // Every line of a value stays in view; the table scrolls instead.
        QSizePolicy policy = value->sizePolicy();
        policy.setVerticalPolicy(QSizePolicy::Minimum);
        value->setSizePolicy(policy);
        settingsGrid_->addWidget(label, gridRow, 0, Qt::AlignTop | Qt::AlignLeft);
        settingsGrid_->addWidget(value, gridRow, 1, Qt::AlignTop);
        settingsRows_.emplace_back(row.label, value);
        ++gridRow;
    }
}

void RecipesSheet::refreshMessage()
{
    const std::optional<SheetMessage>& message = state_->message;
    messageArea_->setVisible(message.has_value());
    while (QLayoutItem* item = messageLines_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    if (!message)
        return;
    const std::string_view colour = message->isProblem ? colourName::warning : colourName::textPrimary;
    messageSymbol_->setSymbol(sheet::messageSymbol(message->isProblem));
    messageSymbol_->setColour(colour);
    messageTitle_->setColour(colour);
    messageTitle_->setText(textOf(message->title));
    QString accessible = textOf(message->title);
    for (const std::string& text : message->lines) {
        auto* line = new LineLimitedLabel(textStyle::caption(), colour, messageLineLimit);
        line->setObjectName(QStringLiteral("messageLine"));
        line->setFullText(textOf(text));
        messageLines_->addWidget(line);
        accessible += QStringLiteral(" ") + textOf(text);
    }
    messageArea_->setAccessibleName(accessible);
}

void RecipesSheet::fitHeight()
{
    // Presented, the sheet's frame follows its contents' height itself.
    if (findChild<SheetScrollArea*>(QString(), Qt::FindDirectChildrenOnly))
        return;
    QLayout* whole = layout();
    whole->activate();
    const int height = whole->hasHeightForWidth() ? whole->totalHeightForWidth(sheetWidth) : whole->sizeHint().height();
    setFixedHeight(std::max(height, whole->minimumSize().height()));
}

void RecipesSheet::chooseRow()
{
    if (selectingRow_)
        return;
    const QModelIndexList chosen = list_->selectionModel()->selectedIndexes();
    const RecipeRow* row = chosen.isEmpty() ? nullptr : listModel_->rowAt(chosen.front());
    state_->select(row ? std::optional<Uuid>(row->id) : std::nullopt);
    refresh();
}

void RecipesSheet::useRecipe()
{
    std::optional<RecipesSheetState::UseWork> work = state_->beginUsing();
    if (!work)
        return;
    refresh();
    // A recipe of tens of thousands of destinations takes a while to resolve:
    // the window stays free meanwhile, and the recipe is used even when the
    // sheet has closed before it is back.
    runInBackground<RecipeUse>(QCoreApplication::instance(), std::move(*work),
                               [state = state_, sheet = QPointer<RecipesSheet>(this)](RecipeUse used) {
                                   const bool closes = state->finishUsing(std::move(used));
                                   if (!sheet)
                                       return;
                                   if (closes && sheet->isVisible())
                                       sheet->accept();
                                   else
                                       sheet->refresh();
                               });
}

void RecipesSheet::openSaveForm()
{
    if (state_->loading || state_->writing)
        return;
    state_->beginSavingCurrentSettings();
    auto* form = new QDialog(this);
    form->setObjectName(QStringLiteral("saveForm"));
    form->setWindowTitle(textOf(sheet::saveFormTitle));
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(form);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(12);
    QFont headlineFont = font();
    headlineFont.setWeight(QFont::DemiBold);
    auto* headline = new ThemedText(headlineFont, colourName::textPrimary);
    headline->setText(textOf(sheet::saveFormTitle));
    layout->addWidget(headline);
    auto* name = new QLineEdit(textOf(state_->newName), form);
    name->setObjectName(QStringLiteral("recipeName"));
    name->setPlaceholderText(textOf(sheet::recipeNamePlaceholder));
    name->setAccessibleName(textOf(sheet::recipeNamePlaceholder));
    name->setFixedWidth(saveFieldWidth);
    layout->addWidget(name);
    auto* refusal = new ThemedText(textStyle::caption(), colourName::error, ThemedText::Lines::wrappingLeading, form);
    refusal->setObjectName(QStringLiteral("recipeNameRefusal"));
    refusal->setFixedWidth(saveFieldWidth);
    // Its room is kept: the form neither grows nor moves its Save button as a refusal comes and goes.
    refusal->setMinimumHeight(captionLines(reservedRefusalLines));
    QSizePolicy refusalPolicy = refusal->sizePolicy();
    refusalPolicy.setRetainSizeWhenHidden(true);
    refusal->setSizePolicy(refusalPolicy);
    layout->addWidget(refusal);
    auto* caption = new LineLimitedLabel(textStyle::caption(), colourName::textSecondary, 4);
    caption->setFullText(textOf(sheet::saveFormCaption(model_->workflow())));
    caption->setFixedWidth(saveFieldWidth);
    layout->addWidget(caption);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = button(sheet::cancelTitle, "cancel", form);
    auto* save = button(sheet::saveTitle, "save", form);
    save->setDefault(true);
    buttons->addWidget(cancel);
    buttons->addWidget(save);
    layout->addLayout(buttons);

    // Save works only for a name the store takes; why not shows under the field as it is typed.
    const auto follow = [this, save, refusal] {
        save->setEnabled(state_->canSave());
        const std::optional<std::string> refused = state_->newNameRefusal();
        refusal->setText(refused ? textOf(*refused) : QString());
        refusal->setVisible(refused.has_value());
    };
    follow();
    connect(name, &QLineEdit::textEdited, form, [this, follow](const QString& text) {
        state_->newName = text.toStdString();
        follow();
    });
    connect(cancel, &QPushButton::clicked, form, &QDialog::reject);
    connect(save, &QPushButton::clicked, form, [this, form] {
        if (!state_->canSave())
            return;
        write(RecipeWrite::Command::saveCurrentSettings);
        form->accept();
    });
    connect(form, &QDialog::finished, this, [this] {
        state_->savingCurrent = false;
        refresh();
    });
    form->open();
}

void RecipesSheet::write(RecipeWrite::Command command)
{
    std::optional<RecipesSheetState::WriteWork> work = state_->beginWriting(command);
    if (!work)
        return;
    refresh();
    // A recipe of tens of thousands of destinations takes a while to write and
    // load again: the window stays free meanwhile. The state outlives a sheet
    // closed before the write is back, so the recipe in use still follows it.
    runInBackground<RecipeWrite>(QCoreApplication::instance(), std::move(*work),
                                 [state = state_, sheet = QPointer<RecipesSheet>(this)](RecipeWrite written) {
                                     state->finishWriting(std::move(written));
                                     if (sheet)
                                         sheet->refresh();
                                 });
}

void RecipesSheet::confirm(const QString& objectName, const std::string& title, const std::string& message,
                           std::string_view action, bool destructive, bool& flag, RecipeWrite::Command command)
{
    flag = true;
    openConfirmation(
        objectName, title, message, action, destructive, [this, command] { write(command); },
        [this, &flag] {
            flag = false;
            refresh();
        });
}

void RecipesSheet::openConfirmation(const QString& objectName, const std::string& title, const std::string& message,
                                    std::string_view action, bool destructive, std::function<void()> onAction,
                                    std::function<void()> onClosed)
{
    auto* dialog = new QMessageBox(this);
    dialog->setObjectName(objectName);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setIcon(QMessageBox::NoIcon);
    dialog->setText(textOf(title));
    dialog->setInformativeText(textOf(message));
    QPushButton* actionButton =
        dialog->addButton(textOf(action), destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    actionButton->setObjectName(QStringLiteral("action"));
    QPushButton* cancel = dialog->addButton(QMessageBox::Cancel);
    dialog->setEscapeButton(cancel);
    // Return takes the safe way out of moving a recipe to the Bin.
    dialog->setDefaultButton(destructive ? cancel : actionButton);
    connect(dialog, &QMessageBox::buttonClicked, this,
            [actionButton, onAction = std::move(onAction)](QAbstractButton* clicked) {
                if (clicked == actionButton)
                    onAction();
            });
    connect(dialog, &QDialog::finished, this, [onClosed = std::move(onClosed)] { onClosed(); });
    dialog->open();
}

void RecipesSheet::confirmReplace()
{
    confirm(QStringLiteral("replaceConfirmation"), state_->replaceDialogTitle(), state_->replaceDialogMessage(),
            sheet::replaceSettingsAction, false, state_->confirmingReplace, RecipeWrite::Command::replaceSettings);
}

void RecipesSheet::confirmRename()
{
    state_->requestRename();
    // A name the store would refuse already says why under the field.
    if (!state_->confirmingRename)
        return;
    confirm(QStringLiteral("renameConfirmation"), state_->renameDialogTitle(), {}, sheet::renameAction, false,
            state_->confirmingRename, RecipeWrite::Command::rename);
}

void RecipesSheet::exportRecipe()
{
    if (state_->exporting)
        return;
    state_->exportRecipe();
    refresh();
    if (!state_->exporting)
        return;
    filePanels_->chooseJsonFileToSave(
        this, textOf(state_->exporting->filename), [this](std::optional<std::filesystem::path> chosen) {
            if (!chosen || !state_->exporting) {
                state_->cancelExport();
                refresh();
                return;
            }
            runInBackground<bool>(
                this, [document = *state_->exporting, file = std::move(*chosen)] { return document.writeTo(file); },
                [this](bool written) {
                    state_->finishExport(written);
                    refresh();
                });
        });
}

void RecipesSheet::importFile()
{
    if (state_->importing || state_->loading || state_->writing)
        return;
    state_->beginImporting();
    refresh();
    filePanels_->chooseJsonFileToOpen(this, [this](std::optional<std::filesystem::path> chosen) {
        if (!chosen) {
            state_->importing = false;
            return;
        }
        // The file is read, parsed and stored on a worker: even a bounded
        // read of a slow disk, or a large document, must not hold the window.
        runInBackground<RecipeImport>(
            this,
            [file = std::move(*chosen), access = state_->access(),
             work = state_->importWork(RecipeStore::ImportMode::refuseIfExists)] {
                return work(RecipesSheetState::readChosenFile(file, *access));
            },
            [this](RecipeImport imported) { finishImport(std::move(imported)); });
    });
}

void RecipesSheet::finishImport(RecipeImport imported)
{
    state_->finishImport(std::move(imported));
    refresh();
    if (state_->pendingImport)
        confirmImportConflict();
}

void RecipesSheet::confirmImportConflict()
{
    openConfirmation(
        QStringLiteral("importConflict"), std::string(sheet::importConflictTitle),
        std::string(sheet::importConflictMessage), sheet::importAsCopyAction, false,
        [this] {
            if (std::optional<std::string> bytes = state_->takePendingImport()) {
                state_->importing = true;
                runInBackground<RecipeImport>(
                    this,
                    [bytes = std::move(*bytes), work = state_->importWork(RecipeStore::ImportMode::asCopy)] {
                        return work(bytes);
                    },
                    [this](RecipeImport imported) { finishImport(std::move(imported)); });
            }
        },
        [this] {
            state_->cancelPendingImport();
            refresh();
        });
}

void RecipesSheet::confirmMoveToBin()
{
    if (!state_->selectedRecipe())
        return;
    confirm(QStringLiteral("moveToBinConfirmation"), state_->moveToBinDialogTitle(),
            std::string(sheet::moveToBinMessage), sheet::moveToBinAction, true, state_->confirmingDelete,
            RecipeWrite::Command::moveToBin);
}

} // namespace veltrane::direct
