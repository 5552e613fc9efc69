/*
 * Lays out the inspector as one scrolling column of form sections and keeps it in step with a
 * WorkspaceModel. Control runs in a circle: a user's choice derives a whole new configuration from
 * the model's current one and hands it to the model, and the model's fieldChanged signal leads
 * back to the refresh methods, which compute what to show and put it into the widgets. The widgets
 * must exist before the first refresh, so the constructor builds, then connects, then refreshes.
 * What was last shown is kept beside the widgets, so that costly or disturbing updates are left
 * out when nothing changed.
 */
#include "VeltraneDirect/views/InspectorView.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QAction>
#include <QLineEdit>
#include <QListView>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/SymbolName.h"
#include "VeltraneDirect/views/BackgroundRemovalSection.h"
#include "VeltraneDirect/views/DestinationListModel.h"
#include "VeltraneDirect/views/DestinationRowDelegate.h"
#include "VeltraneDirect/views/ExceptionsSection.h"
#include "VeltraneDirect/views/FocusedWheelFilter.h"
#include "VeltraneDirect/views/FormSection.h"
#include "VeltraneDirect/views/LineLimitedLabel.h"
#include "VeltraneDirect/views/SheetFactory.h"
#include "VeltraneDirect/views/SymbolView.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "VeltraneDirect/workspace/DestinationTitle.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneDirect/workspace/WorkspaceModelSignals.h"

namespace veltrane::direct {

namespace {

using Field = WorkspaceModel::Field;
namespace controls = inspectorControls;

// A string_view need not end in a null character, so the length goes along with the pointer; the
// bytes are read as UTF-8.
QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The order here is the order of the boxes from top to bottom, and through the layout also the
// order Tab follows. build makes one box for each entry and other methods dereference those boxes
// unchecked, so a section used anywhere in this class has to be listed.
constexpr std::array<InspectorSection, 7> allSections{
    InspectorSection::recipe,
    InspectorSection::plan,
    InspectorSection::destinations,
    InspectorSection::output,
    InspectorSection::backgroundRemoval,
    InspectorSection::names,
    InspectorSection::exceptions,
};

// The controls the keyboard's focus stops at, in the layout's order, which is
// the order they show in from top to bottom.
void collectFocusStops(const QLayout& layout, std::vector<QWidget*>& stops)
{
    // Walks depth first. An item is a widget, a nested layout or a spacer; a spacer matches
    // neither branch and is passed over.
    for (int index = 0; index < layout.count(); ++index) {
        QLayoutItem* item = layout.itemAt(index);
        if (QWidget* widget = item->widget()) {
            // Tests the Tab bit, which StrongFocus and WheelFocus contain as well; a widget that
            // takes focus by click alone is left out. Visibility is not asked, so a hidden control
            // already has its place when it appears.
            if (widget->focusPolicy() & Qt::TabFocus)
                stops.push_back(widget);
            // A widget goes in before its children, and children are found only through the
            // widget's own layout: the rows inside a list view, for one, are not entered.
            if (const QLayout* inner = widget->layout())
                collectFocusStops(*inner, stops);
        } else if (const QLayout* inner = item->layout()) {
            collectFocusStops(*inner, stops);
        }
    }
}

// The pickers of the Output section shown only outside Metadata.
// The list grows with its rows up to this many, then scrolls.
constexpr int visibleDestinationRows = 8;

// These rows follow showsImageSettings in apply. The Metadata picker is not among them and stays
// visible either way. The entries are addresses because pickers_ is keyed by them.
constexpr std::array<const InspectorPicker*, 4> imagePickers{&controls::format, &controls::quality, &controls::fit,
                                                             &controls::transparency};

// The Plan section's rows that come and go with the plan ("Blocked" and the
// other occasional ones) keep their room below the rows shown, with that of as
// many format rows as a plan has had, so that a plan that gains a blocked
// output moves nothing under the Plan section.
constexpr std::size_t steadyPlanRows = 2;

// A Qt layout gives a hidden widget no space unless its size policy asks to retain it.
// sizePolicy() returns a copy, so the changed policy has to be set back.
void keepRoomWhenHidden(QWidget& widget)
{
    QSizePolicy policy = widget.sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget.setSizePolicy(policy);
}

} // namespace

// signals_ is made from model_, since the parameter has been moved from by then; model_ must
// therefore stay declared before signals_ in the class.
InspectorView::InspectorView(std::shared_ptr<WorkspaceModel> model, std::function<void()> onShowRecipes,
                             std::shared_ptr<const SheetFactory> sheets, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), onShowRecipes_(std::move(onShowRecipes)), sheets_(std::move(sheets)),
      signals_(new WorkspaceModelSignals(model_, this))
{
    setAccessibleName(QStringLiteral("Inspector"));
    setMinimumWidth(minimumWidth);
    setMaximumWidth(maximumWidth);
    build();
    // The tests are independent, not alternatives: one field may feed several parts, and each part
    // that reads it is refreshed. With this view as the context object, the connection ends when
    // the view does.
    connect(signals_, &WorkspaceModelSignals::fieldChanged, this, [this](Field field) {
        if (reads(InspectorContent::fieldsRead, field)) {
            refreshContent();
        }
        if (reads(InspectorDestinations::fieldsRead, field)) {
            refreshDestinations();
        }
        // The room is reserved before the detail is refreshed further down, so a new detail is set
        // into space already measured for it.
        if (field == Field::sources) {
            refreshSourceRoom();
        }
        if (reads(InspectorSourceDetail::fieldsRead, field)) {
            refreshSourceDetail();
        }
    });
    // The signal reports changes only, so the values the model already holds are fetched once
    // here.
    refresh();
}

InspectorView::~InspectorView() = default;

void InspectorView::build()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // The body follows the viewport's width; with the horizontal bar off, long texts have to wrap
    // or shorten rather than widen the column.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget(scroll);
    body_ = body;
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(16);
    buildSourceDetail(*column);
    // The boxes are all made before any is filled, because the blocks below look them up and
    // dereference them at once.
    for (InspectorSection section : allSections) {
        auto* box = new FormSection(textOf(InspectorContent::title(section)), body);
        sections_[section] = box;
        column->addWidget(box);
    }
    // Takes up spare height, so that the sections stay packed at the top instead of spreading over
    // a tall window.
    column->addStretch(1);
    scroll->setWidget(body);
    outer->addWidget(scroll);

    // Recipe
    FormSection& recipe = *sections_[InspectorSection::recipe];
    inUse_ = new LineLimitedLabel(font(), colourName::textSecondary, 2);
    inUse_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    recipe.addRow(textOf(InspectorContent::inUseLabel), inUse_);
    recipes_ = new QPushButton(textOf(InspectorContent::recipesButton));
    recipes_->setToolTip(textOf(InspectorContent::recipesHelp));
    connect(recipes_, &QPushButton::clicked, this, [this] {
        // Calling an empty std::function throws, so without a handler the button does nothing.
        if (onShowRecipes_) {
            onShowRecipes_();
        }
    });
    // The wrapper row with a stretch at its end keeps the button at its natural width on the left;
    // the destinations' button below is placed the same way.
    auto* recipesRow = new QWidget;
    auto* recipesLayout = new QHBoxLayout(recipesRow);
    recipesLayout->setContentsMargins(0, 0, 0, 0);
    recipesLayout->addWidget(recipes_);
    recipesLayout->addStretch(1);
    recipe.addWide(recipesRow);

    // Plan: a note while a newer plan is made, over rows made as the plan needs them (see applyPlan).
    planUpdating_ = new ThemedText(font(), colourName::textSecondary);
    planUpdating_->setText(textOf(InspectorContent::planUpdatingNote));
    // Its line is kept while it is hidden: the note comes and goes with every
    // edit, and the controls below must not move under the pointer.
    keepRoomWhenHidden(*planUpdating_);
    sections_[InspectorSection::plan]->addWide(planUpdating_);
    sections_[InspectorSection::plan]->setRowVisible(planUpdating_, false);

    // Destinations
    FormSection& destinations = *sections_[InspectorSection::destinations];
    destinationList_ = new QListView;
    // The view does not take ownership of its model or delegate; making the list their parent ties
    // their lifetime to it.
    destinations_ = new DestinationListModel(destinationList_);
    auto* delegate = new DestinationRowDelegate(destinationList_);
    destinationList_->setModel(destinations_);
    destinationList_->setItemDelegate(delegate);
    // Lets the view measure one row for all, which matters with very long lists. applyDestinations
    // counts on it too: it takes the height of row 0 for every row.
    destinationList_->setUniformItemSizes(true);
    // Without selection the view still has a current index, and that is the row the Delete action
    // below removes.
    destinationList_->setSelectionMode(QAbstractItemView::NoSelection);
    destinationList_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    destinationList_->setFrameShape(QFrame::NoFrame);
    destinationList_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    destinationList_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    destinationList_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    destinationList_->setAccessibleName(textOf(InspectorContent::title(InspectorSection::destinations)));
    // The inspector's own backdrop shows through.
    destinationList_->viewport()->setAutoFillBackground(false);
    connect(delegate, &DestinationRowDelegate::removeRequested, this,
            [this](const QModelIndex& index) { removeDestination(index.row()); });
    auto* removeCurrent = new QAction(destinationList_);
    removeCurrent->setShortcuts({QKeySequence::Delete, QKeySequence(Qt::Key_Backspace)});
    // The shortcut works only while the list itself has the focus, so Backspace in the pattern
    // field still edits the text.
    removeCurrent->setShortcutContext(Qt::WidgetShortcut);
    connect(removeCurrent, &QAction::triggered, this, [this] {
        if (destinationList_->currentIndex().isValid()) {
            removeDestination(destinationList_->currentIndex().row());
        }
    });
    destinationList_->addAction(removeCurrent);
    destinations.addWide(destinationList_);
    chooseDestinations_ = new QPushButton(textOf(InspectorContent::chooseDestinationsButton));
    chooseDestinations_->setToolTip(textOf(InspectorContent::chooseDestinationsHelp));
    connect(chooseDestinations_, &QPushButton::clicked, this, &InspectorView::chooseDestinations);
    auto* chooseRow = new QWidget;
    auto* chooseLayout = new QHBoxLayout(chooseRow);
    chooseLayout->setContentsMargins(0, 0, 0, 0);
    chooseLayout->addWidget(chooseDestinations_);
    chooseLayout->addStretch(1);
    destinations.addWide(chooseRow);
    // This picker sits among the destinations, so apply shows or hides it by itself and not with
    // imagePickers.
    addPicker(destinations, controls::images);

    // Output
    FormSection& output = *sections_[InspectorSection::output];
    addPicker(output, controls::format);
    addPicker(output, controls::quality);
    addPicker(output, controls::fit);
    // Its room is that of the longest note either fit would show: choosing a fit moves nothing below.
    fitNote_ = new ThemedText(textStyle::caption(), colourName::textSecondary, ThemedText::Lines::wrappingLeading);
    output.addWide(fitNote_);
    permitUpscaling_ = new QCheckBox(textOf(controls::permitUpscaling.title));
    // clicked comes from the user's action and not from setChecked, so showing a value in apply
    // writes nothing.
    connect(permitUpscaling_, &QCheckBox::clicked, this,
            [this](bool on) { write(controls::permitUpscaling.apply(model_->configuration(), on)); });
    output.addWide(permitUpscaling_);
    addPicker(output, controls::transparency);
    transparencyOutcome_ =
        new ThemedText(textStyle::caption(), colourName::textSecondary, ThemedText::Lines::wrappingLeading);
    output.addWide(transparencyOutcome_);
    addPicker(output, controls::metadata);

    // Names
    FormSection& names = *sections_[InspectorSection::names];
    pattern_ = new QLineEdit;
    pattern_->setToolTip(textOf(InspectorContent::patternHelp));
    pattern_->setAccessibleName(textOf(InspectorContent::patternLabel));
    // Every edit is written at once; Return commits nothing more.
    connect(pattern_, &QLineEdit::textEdited, this, [this](const QString& text) {
        // textEdited is not sent for setText, so this runs for the user's typing alone. When the
        // same pattern comes back through apply it equals the field's text, and the caret stays
        // where it is.
        write(InspectorContent::withPattern(model_->configuration(), text.toStdString()));
    });
    names.addRow(textOf(InspectorContent::patternLabel), pattern_);
    addPicker(names, controls::folders);
    addPicker(names, controls::existingNames);

    // Background Removal and Exceptions: components of their own, refreshing themselves.
    sections_[InspectorSection::backgroundRemoval]->addWide(new BackgroundRemovalSection(model_, sheets_));
    sections_[InspectorSection::exceptions]->addWide(new ExceptionsSection(model_));
}

// Needs body_ as parent, so build sets that first. The section starts hidden; refreshSourceDetail
// shows it once the selected source has something to tell.
void InspectorView::buildSourceDetail(QVBoxLayout& column)
{
    sourceSection_ = new FormSection(textOf(InspectorSourceDetail::title), body_);
    auto* row = new QWidget;
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(8);
    sourceSymbol_ = new SymbolView(symbolName::exclamationmarkTriangle, 16, colourName::warning);
    // Aligned to the top, so the symbol stays beside the first line when the texts wrap to
    // several.
    rowLayout->addWidget(sourceSymbol_, 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(2);
    // Both wrap: nothing here is cut, whatever the inspector's width.
    sourceName_ = new ThemedText(font(), colourName::textPrimary, ThemedText::Lines::wrappingLeading);
    sourceSentence_ = new ThemedText(font(), colourName::textSecondary, ThemedText::Lines::wrappingLeading);
    texts->addWidget(sourceName_);
    texts->addWidget(sourceSentence_);
    // Joining the layouts makes row the direct parent of both texts. refreshSourceDetail relies on
    // this when it names the row through sourceName_'s parent; another container in between would
    // take the name instead.
    rowLayout->addLayout(texts, 1);
    sourceSection_->addWide(row);
    sourceSection_->setVisible(false);
    column.addWidget(sourceSection_);
}

void InspectorView::refreshSourceRoom()
{
    // Measured over all sources, not just the selected one, so that moving the selection between
    // them does not shift the sections below.
    InspectorSourceDetail::Room room = InspectorSourceDetail::roomFor(model_->sources());
    if (room == sourceRoom_)
        return;
    // From here on only sourceRoom_ may be read; room has been moved from.
    sourceRoom_ = std::move(room);
    const auto texts = [](const std::vector<std::string>& list) {
        QStringList shown;
        for (const std::string& text : list)
            shown << QString::fromStdString(text);
        return shown;
    };
    sourceName_->setRoomFor(texts(sourceRoom_.fileNames));
    sourceSentence_->setRoomFor(texts(sourceRoom_.sentences));
    // Hidden, the detail keeps its room while a source it would tell of is queued.
    QSizePolicy policy = sourceSection_->sizePolicy();
    policy.setRetainSizeWhenHidden(!sourceRoom_.empty());
    sourceSection_->setSizePolicy(policy);
}

void InspectorView::refreshSourceDetail()
{
    const std::optional<InspectorSourceDetail> detail = InspectorSourceDetail::of(model_->selectedSource());
    // The flag lets the first call through, when an absent detail could equal the field's initial
    // value and pass for one already shown.
    if (detail == sourceDetail_ && sourceDetailShown_)
        return;
    sourceDetailShown_ = true;
    sourceDetail_ = detail;
    // Without a detail the old symbol and texts stay in their widgets, and only the section's
    // visibility changes.
    if (detail) {
        sourceSymbol_->setSymbol(detail->symbol);
        sourceSymbol_->setColour(detail->tint);
        sourceName_->setText(QString::fromStdString(detail->fileName));
        sourceSentence_->setText(QString::fromStdString(detail->sentence));
        sourceName_->parentWidget()->setAccessibleName(
            QString::fromStdString(detail->fileName + ", " + detail->sentence));
    }
    sourceSection_->setVisible(detail.has_value());
}

// The picker's address is its key in pickers_, and the handler keeps a reference to it. It must
// outlive the view, and later lookups need the same object, not an equal copy.
QComboBox* InspectorView::addPicker(FormSection& section, const InspectorPicker& picker)
{
    auto* combo = new QComboBox;
    // Options are added in order, so the combo's index is the position in picker.options; apply
    // receives that index when the user chooses.
    for (std::string_view option : picker.options) {
        combo->addItem(textOf(option));
    }
    combo->setToolTip(textOf(picker.help));
    combo->setAccessibleName(textOf(picker.title));
    // The width hint comes from eight characters rather than the longest option, so a long option
    // cannot push the column wider.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumContentsLength(8);
    // Scrolling the inspector past a picker leaves it as it is.
    FocusedWheelFilter::apply(*combo);
    // Only the user's choice writes; showing a value never does.
    connect(combo, &QComboBox::activated, this,
            [this, &picker](int index) { write(picker.apply(model_->configuration(), index)); });
    section.addRow(textOf(picker.title), combo);
    pickers_[&picker] = combo;
    return combo;
}

// The whole configuration is replaced, so callers start from the model's current one to keep the
// other settings. No widget is touched here; the display follows through fieldChanged.
void InspectorView::write(ExportConfiguration configuration) { model_->setConfiguration(std::move(configuration)); }

void InspectorView::refresh()
{
    refreshSourceRoom();
    refreshSourceDetail();
    refreshContent();
    refreshDestinations();
}

void InspectorView::refreshContent()
{
    apply(InspectorContent::of(model_->workflow(), model_->configuration(), model_->plan(), model_->preflight(),
                               model_->activeRecipe(), model_->presets(), model_->planning()));
}

void InspectorView::refreshDestinations()
{
    // The rows are made again only when the destinations changed: an edit of
    // another setting leaves a list of tens of thousands as it is.
    // The built-in presets outlive every list.
    InspectorDestinations next = InspectorDestinations::of(
        model_->workflow(), model_->sharedConfiguration(),
        [presets = &model_->presets()](const DestinationReference& destination) {
            return destinationTitle(destination, *presets);
        });
    // Removability is compared as well as the list, since it can change while the destinations
    // stay the same. destinationsShown_ lets the first call through, so that even an empty list
    // gets its height and visibility set.
    if (destinationsShown_ && next.removable == destinations_->removable() &&
        destinations_->destinations().listsDestinations(next.configuration->destinations)) {
        return;
    }
    destinationsShown_ = true;
    applyDestinations(std::move(next));
}

// content is the new state and content_ the one last shown. On the first call the comparisons are
// overridden, because a value equal to content_'s initial one has not been put into any widget
// yet.
void InspectorView::apply(const InspectorContent& content)
{
    const bool first = !shown_;
    shown_ = true;
    if (first || content.inUse != content_.inUse) {
        inUse_->setFullText(QString::fromStdString(content.inUse));
    }
    if (first || content.plan != content_.plan) {
        applyPlan(content.plan);
    }
    if (first || content.planUpdating != content_.planUpdating) {
        sections_[InspectorSection::plan]->setRowVisible(planUpdating_, content.planUpdating);
    }
    FormSection& destinations = *sections_[InspectorSection::destinations];
    FormSection& output = *sections_[InspectorSection::output];
    // The parent is the wrapper row made in build; hiding the button alone would leave that row in
    // the layout.
    chooseDestinations_->parentWidget()->setVisible(content.showsChooseDestinations);
    destinations.setRowVisible(pickers_.at(&controls::images), content.images.has_value());
    // Without a value the row is hidden and the picker keeps its last choice, unseen.
    if (content.images) {
        applyPicker(controls::images, *content.images);
    }
    for (const InspectorPicker* picker : imagePickers) {
        output.setRowVisible(pickers_.at(picker), content.showsImageSettings);
    }
    output.setRowVisible(permitUpscaling_, content.showsImageSettings);
    // Set even while the rows are hidden, so that they are up to date when they reappear.
    applyPicker(controls::format, content.format);
    applyPicker(controls::quality, content.quality);
    applyPicker(controls::fit, content.fit);
    if (first || content.fitNoteRoom != content_.fitNoteRoom) {
        QStringList room;
        for (const std::string& note : content.fitNoteRoom)
            room << QString::fromStdString(note);
        fitNote_->setRoomFor(room);
    }
    // Needs both: image settings on show, and at least one note that some fit could give. An empty
    // current note alone does not hide the row, so its room remains.
    output.setRowVisible(fitNote_, content.showsImageSettings && !content.fitNoteRoom.empty());
    fitNote_->setText(QString::fromStdString(content.fitNote));
    if (permitUpscaling_->isChecked() != content.permitsUpscaling) {
        const QSignalBlocker blocker(permitUpscaling_);
        permitUpscaling_->setChecked(content.permitsUpscaling);
    }
    applyPicker(controls::transparency, content.transparency);
    output.setRowVisible(transparencyOutcome_, content.showsImageSettings);
    transparencyOutcome_->setText(QString::fromStdString(content.transparencyOutcome));
    applyPicker(controls::metadata, content.metadata);
    // An equal text is never set again: setText moves the caret to the end.
    const QString pattern = QString::fromStdString(content.pattern);
    if (pattern_->text() != pattern) {
        const QSignalBlocker blocker(pattern_);
        pattern_->setText(pattern);
    }
    applyPicker(controls::folders, content.folders);
    applyPicker(controls::existingNames, content.existingNames);
    for (InspectorSection section : allSections) {
        FormSection* box = sections_[section];
        const bool listed =
            std::find(content.sections.begin(), content.sections.end(), section) != content.sections.end();
        // Sections filled by other views stay out of sight until they have rows.
        box->setVisible(listed && box->hasRows());
    }
    // Stored last, since the comparisons above need the previous content.
    content_ = content;
    orderFocusChain();
}

void InspectorView::orderFocusChain()
{
    // Controls made after the window's toolbar (the destinations' rows) would
    // join the focus chain at its end; Tab goes through the inspector as it shows.
    std::vector<QWidget*> stops;
    collectFocusStops(*body_->layout(), stops);
    // Links neighbours pairwise: stops A, B and C give the calls (A, B) and (B, C). Starting at 1
    // means that no stops, or a single one, make no call.
    for (std::size_t index = 1; index < stops.size(); ++index)
        QWidget::setTabOrder(stops[index - 1], stops[index]);
}

// Throws if the picker never went through addPicker. Signals are blocked while the combo is set,
// so that showing a state is not announced as a change.
void InspectorView::applyPicker(const InspectorPicker& picker, const PickerState& state)
{
    QComboBox* combo = pickers_.at(&picker);
    const QSignalBlocker blocker(combo);
    // A combo box shows its placeholder while its current index is -1, so a state with no option
    // selected can still display a value that is not among the options.
    const QString unnamed = QString::fromStdString(state.unnamedValue);
    if (combo->placeholderText() != unnamed) {
        combo->setPlaceholderText(unnamed);
    }
    if (combo->currentIndex() != state.selected) {
        combo->setCurrentIndex(state.selected);
    }
}

void InspectorView::applyPlan(const std::vector<PlanRow>& rows)
{
    FormSection& plan = *sections_[InspectorSection::plan];
    const auto occasional =
        static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [](const PlanRow& row) { return row.occasional; }));
    // What is left after the steady and occasional rows counts as formats: 5 rows with 1
    // occasional give 5 - min(5, 2 + 1) = 2. The min keeps the unsigned subtraction from wrapping
    // when there are fewer rows than that, as with an empty plan.
    const std::size_t formatRows = rows.size() - std::min(rows.size(), steadyPlanRows + occasional);
    // Only ever grows, so a plan with fewer formats than an earlier one keeps the space. At least
    // one format row is reserved, even before there is a plan.
    mostPlanFormats_ = std::max({mostPlanFormats_, formatRows, std::size_t{1}});
    const std::size_t reserved = steadyPlanRows + PlanRow::occasionalKinds + mostPlanFormats_;
    // Rows are added when needed and never removed; surplus ones are hidden below and used again
    // by a later plan.
    while (planRows_.size() < std::max(rows.size(), reserved)) {
        auto* value = new ThemedText(font(), colourName::textSecondary);
        value->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Right-aligned by the grid cell; DejaVu Sans's digits all have one width.
        auto* cell = new QWidget;
        auto* cellLayout = new QHBoxLayout(cell);
        cellLayout->setContentsMargins(0, 0, 0, 0);
        cellLayout->addStretch(1);
        cellLayout->addWidget(value);
        value->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        ThemedText* label = plan.addRow(QString(), cell);
        planRows_.push_back({label, value});
    }
    for (std::size_t index = 0; index < planRows_.size(); ++index) {
        const PlanRowWidgets& widgets = planRows_[index];
        QWidget* cell = widgets.value->parentWidget();
        // A reserved row keeps its room, empty; rows past the reserve take none.
        if (index < reserved) {
            // Repeated on each pass because the reserve can grow and take in rows that were made
            // outside it.
            keepRoomWhenHidden(*cell);
            keepRoomWhenHidden(*widgets.label);
        }
        // The filler texts replace what the row last showed, so the room it keeps is that of a
        // short line and not of an old, longer text.
        if (index >= rows.size()) {
            widgets.label->setText(QStringLiteral(" "));
            widgets.value->setText(QStringLiteral("0"));
            plan.setRowVisible(cell, false);
            continue;
        }
        widgets.label->setText(QString::fromStdString(rows[index].label));
        widgets.value->setText(QString::fromStdString(rows[index].valueText()));
        cell->setAccessibleName(widgets.label->text() + QStringLiteral(" ") + widgets.value->text());
        plan.setRowVisible(cell, true);
    }
}

void InspectorView::applyDestinations(InspectorDestinations destinations)
{
    // Read before the move below, after which destinations no longer holds a dependable size.
    const int count = static_cast<int>(destinations.size());
    destinations_->setDestinations(std::move(destinations));
    // An empty model gives -1 here, which the max below turns into 0. With rows 40 high, 3
    // destinations take 120 and 20 take 8 × 40 = 320, each plus the frame; beyond that the list
    // scrolls.
    const int rowHeight = destinationList_->sizeHintForRow(0);
    destinationList_->setFixedHeight(std::min(count, visibleDestinationRows) * std::max(rowHeight, 0) +
                                     2 * destinationList_->frameWidth());
    destinationList_->setVisible(count > 0);
}

void InspectorView::removeDestination(int row)
{
    const std::optional<DestinationRow> shown = destinations_->rowAt(destinations_->index(row));
    // The keyboard action reaches this point whether or not removal is allowed, so it is checked
    // here and not left to the rows. A row without a destination ends here too.
    if (!shown || !destinations_->removable()) {
        return;
    }
    // The row's position and reference as they are now; the removal does
    // nothing once that position holds another destination. Written later,
    // not from inside the list's own mouse or key handling, which a reset of
    // its rows would pull the ground from under.
    QMetaObject::invokeMethod(
        this,
        [this, position = shown->position, reference = shown->reference] {
            // Starts from the configuration at the time of this call, so edits made since the
            // request are kept. An empty result means there is nothing to remove, and nothing is
            // written.
            if (auto configuration =
                    InspectorContent::removingDestination(model_->configuration(), position, reference)) {
                write(std::move(*configuration));
            }
        },
        Qt::QueuedConnection);
}

void InspectorView::chooseDestinations()
{
    // Allows one picker at a time: further clicks are ignored until the sheet's callback clears
    // the flag.
    if (choosingDestinations_) {
        return;
    }
    // Set before the sheet is presented, so that a callback running at once would still leave the
    // flag cleared.
    choosingDestinations_ = true;
    // The view may be gone when the callback runs; the QPointer is null then, where a captured
    // this would dangle.
    SheetFactory::present(sheets_->makeDestinationPicker(model_, this), [view = QPointer<InspectorView>(this)] {
        if (view) {
            view->choosingDestinations_ = false;
        }
    });
}

FormSection* InspectorView::section(InspectorSection section) const { return sections_.at(section); }

std::vector<std::pair<QString, QString>> InspectorView::planTexts() const
{
    std::vector<std::pair<QString, QString>> texts;
    for (const PlanRowWidgets& widgets : planRows_) {
        // isHidden asks for the cell's own state, while isVisible would also be false when a
        // parent is not on screen. The texts can therefore be read before the window shows, and
        // reserved filler rows are left out.
        if (!widgets.value->parentWidget()->isHidden()) {
            texts.emplace_back(widgets.label->text(), widgets.value->text());
        }
    }
    return texts;
}

QComboBox* InspectorView::picker(const InspectorPicker& picker) const { return pickers_.at(&picker); }

void InspectorView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The colour is looked up at each paint, so a repaint is enough to pick up a changed theme.
    painter.fillRect(rect(), ThemeColours::colour(colourName::surface));
}

} // namespace veltrane::direct
