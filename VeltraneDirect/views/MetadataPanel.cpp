/*
 * Shows one source's metadata as a stack of two pages: an empty view and a scrolling summary. The
 * constructor builds both pages once, and from then on each relevant model change runs refresh,
 * which derives a fresh content value and compares it with the one held. An equal value touches no
 * widget; a different one is stored, written into the existing labels, and the category rows are
 * rebuilt only if they differ. The stored content and the raised page change together, so content
 * is held exactly while the summary is up.
 */
#include "VeltraneDirect/views/MetadataPanel.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/ContentUnavailableView.h"
#include "VeltraneDirect/views/Divider.h"
#include "VeltraneDirect/views/ElidedLabel.h"
#include "VeltraneDirect/views/RoundedGround.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedLabel.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneDirect/workspace/WorkspaceModelSignals.h"

namespace veltrane::direct {

namespace {

using Field = WorkspaceModel::Field;
using Outcome = MetadataPanelContent::Outcome;
namespace text = metadataPanelPresentation;

constexpr int padding = 24;
constexpr int sectionSpacing = 16;
// Shared by the heading line and each category row. The two must agree, or the columns shift
// against their headings: with a title column 110 wide, the second column starts at 110 + 16 = 126
// in both.
constexpr int columnSpacing = 16;
constexpr int rowSpacing = 8;
constexpr int lineSpacing = 2;

// The length is passed explicitly because a string_view need not end in a null character. An empty
// view gives an empty string.
QString textOf(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

} // namespace

// The signals object is built from the member, not the parameter, which has already been moved
// from; this relies on model_ being declared before signals_.
MetadataPanel::MetadataPanel(std::shared_ptr<WorkspaceModel> model, QWidget* parent)
    : QStackedWidget(parent), model_(std::move(model)), signals_(new WorkspaceModelSignals(model_, this)),
      empty_(new ContentUnavailableView(this)), scroll_(new QScrollArea(this))
{
    empty_->setContent(text::empty);
    addWidget(empty_);

    scroll_->setFrameShape(QFrame::NoFrame);
    // The page follows the viewport's width, so long sentences wrap instead of needing the
    // horizontal bar that is switched off next.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The panel's own ground shows through.
    scroll_->viewport()->setAutoFillBackground(false);
    scroll_->setWidget(makeSummaryPage());
    // setWidget turns filling on; the panel's own ground shows through instead.
    scroll_->widget()->setAutoFillBackground(false);
    addWidget(scroll_);

    // Raised before the first refresh because that call returns early when there is no content:
    // none held equals none derived, and no page would be chosen. The refresh in turn needs the
    // summary page already built, since it may write to its labels.
    setCurrentWidget(empty_);
    refresh();
    // Fields the content is not derived from are filtered out, sparing a needless derivation.
    connect(signals_, &WorkspaceModelSignals::fieldChanged, this, [this](Field field) {
        if (reads(metadataPanelPresentation::panelContentRead, field))
            refresh();
    });
}

// Builds the labels, the note and the empty rows layout, and returns the page without a parent;
// the scroll area takes ownership in setWidget. Parts that depend on the file start hidden until
// showContent has text for them.
QWidget* MetadataPanel::makeSummaryPage()
{
    // The page fills the viewport's width; the summary keeps to its leading part.
    auto* page = new QWidget;
    auto* pageLayout = new QHBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->setSpacing(0);

    auto* summary = new QWidget(page);
    // In a viewport 1000 wide the summary stops at 760 and 240 stay empty; the padding of 24 on
    // each side leaves 712 for the text.
    summary->setMaximumWidth(maximumContentWidth);
    pageLayout->addWidget(summary, 1, Qt::AlignTop);
    pageLayout->addStretch(0);

    auto* stack = new QVBoxLayout(summary);
    stack->setContentsMargins(padding, padding, padding, padding);
    stack->setSpacing(sectionSpacing);

    auto* heading = new QVBoxLayout;
    heading->setSpacing(lineSpacing);
    name_ = new ElidedLabel(textStyle::title3(QFont::DemiBold), colourName::textPrimary, summary);
    heading->addWidget(name_);
    header_ = new ThemedLabel(colourName::textSecondary, summary);
    // Markup characters in the sentence are shown as they are, not interpreted.
    header_->setTextFormat(Qt::PlainText);
    heading->addWidget(header_);
    advice_ = new ThemedText(font(), colourName::textSecondary, ThemedText::Lines::wrappingLeading, summary);
    advice_->hide();
    heading->addWidget(advice_);
    otherPictures_ = new ThemedText(font(), colourName::textSecondary, ThemedText::Lines::wrappingLeading, summary);
    otherPictures_->hide();
    heading->addWidget(otherPictures_);
    stack->addLayout(heading);

    // The content-credentials note: its label on a rounded panel-coloured ground.
    provenance_ = new RoundedGround(colourName::panel, 6, RoundedGround::Edge::none, summary);
    auto* noteLayout = new QHBoxLayout(provenance_);
    noteLayout->setContentsMargins(12, 12, 12, 12);
    provenanceText_ = new ThemedLabel(colourName::warning, provenance_);
    provenanceText_->setSymbol(symbolName::checkmarkShield);
    noteLayout->addWidget(provenanceText_);
    provenance_->hide();
    stack->addWidget(provenance_);

    auto* grid = new QVBoxLayout;
    grid->setSpacing(rowSpacing);
    auto* headings = new QHBoxLayout;
    headings->setSpacing(columnSpacing);
    const auto headingCell = [&](std::string_view title) {
        auto* cell = new ThemedText(textStyle::caption(QFont::DemiBold), colourName::textSecondary,
                                    ThemedText::Lines::one, summary);
        cell->setText(textOf(title));
        return cell;
    };
    categoryHeading_ = headingCell(text::categoryHeading);
    foundHeading_ = headingCell(text::foundHeading);
    // Starts blank because its title depends on the content; showContent sets it each time.
    policyHeading_ = headingCell({});
    headings->addWidget(categoryHeading_);
    headings->addWidget(foundHeading_);
    // The stretch gives this column what the two fixed ones leave, as the last cell of each row
    // does.
    headings->addWidget(policyHeading_, 1);
    grid->addLayout(headings);
    grid->addWidget(new Divider(summary));
    rowsLayout_ = new QVBoxLayout;
    rowsLayout_->setSpacing(rowSpacing);
    grid->addLayout(rowsLayout_);
    stack->addLayout(grid);

    caption_ =
        new ThemedText(textStyle::caption(), colourName::textSecondary, ThemedText::Lines::wrappingLeading, summary);
    caption_->setText(textOf(text::caption));
    stack->addWidget(caption_);
    stack->addStretch(1);
    return page;
}

// Derives what should be shown and applies only the difference, so repeated calls for the same
// state are cheap and leave the scroll page alone.
void MetadataPanel::refresh()
{
    const QueuedSource* selected = model_->selectedSource();
    // A summary held from the source selected before is not this source's.
    const bool describesSelected = selected != nullptr && model_->metadataSummarySource() == selected->id;
    // Passed in place of the held summary when that one belongs to another source, so its figures
    // never appear under the wrong name.
    const std::optional<MetadataSummary> none;
    const std::vector<PlannedOutput> outputs =
        describesSelected ? model_->plannedOutputs(selected->id) : std::vector<PlannedOutput>();
    std::optional<MetadataPanelContent> content =
        text::panelContent(describesSelected ? model_->metadataSummary() : none, selected, outputs);
    if (content == content_) {
        return;
    }
    // Compared before the held content is overwritten. After the empty view there is nothing to
    // compare with, so the rows are built again.
    const bool sameRows = content && content_ && content->rows == content_->rows;
    content_ = std::move(content);
    if (!content_) {
        setCurrentWidget(empty_);
        return;
    }
    showContent(*content_, sameRows);
    setCurrentWidget(scroll_);
}

// Writes the content into labels that last as long as the page. Optional parts are hidden when
// empty, so they take no room in the layout.
void MetadataPanel::showContent(const MetadataPanelContent& content, bool sameRows)
{
    name_->setText(QString::fromStdString(content.fileName));
    header_->setText(QString::fromStdString(content.header));
    header_->setSymbol(content.headerSymbol);
    header_->setColour(content.headerColour.empty() ? colourName::textSecondary : content.headerColour);
    advice_->setText(QString::fromStdString(content.advice));
    advice_->setVisible(!content.advice.empty());
    caption_->setText(textOf(content.caption));
    otherPictures_->setText(QString::fromStdString(content.otherPictures));
    otherPictures_->setVisible(!content.otherPictures.empty());
    // Without a note the old text stays in the label, unseen, because the ground around it is
    // hidden below.
    if (content.provenance) {
        provenanceText_->setText(QString::fromStdString(*content.provenance));
        provenance_->setAccessibleName(QString::fromStdString(content.provenanceAccessibleName));
        provenanceText_->setAccessibleName(provenance_->accessibleName());
    }
    provenance_->setVisible(content.provenance.has_value());
    policyHeading_->setText(textOf(content.policyTitle));
    if (!sameRows) {
        rebuildRows(content.rows);
    }
}

void MetadataPanel::rebuildRows(const std::vector<MetadataPanelContent::CategoryRow>& rows)
{
    for (RowParts& parts : rows_) {
        rowsLayout_->removeWidget(parts.row);
        // Out of sight at once; gone once the event that brought us here has ended.
        parts.row->hide();
        // Deleting a row also deletes its cells, which are its children.
        parts.row->deleteLater();
    }
    // Drops the pointers before the widgets go, so alignColumns measures only the new rows.
    rows_.clear();
    for (const MetadataPanelContent::CategoryRow& row : rows) {
        rows_.push_back(makeRow(row));
        rowsLayout_->addWidget(rows_.back().row);
    }
    alignColumns();
}

// Builds one row whose last cell takes one of two forms: a single text with a tooltip, or a stack
// of lines with symbols. The unused form stays null or empty in the returned parts. The widths are
// left to alignColumns, which needs the whole set of rows.
MetadataPanel::RowParts MetadataPanel::makeRow(const MetadataPanelContent::CategoryRow& row)
{
    RowParts parts;
    // The layout is nested inside the summary's, so this is the summary widget; it holds only once
    // makeSummaryPage has attached the layouts.
    QWidget* parent = rowsLayout_->parentWidget();
    parts.row = new QWidget(parent);
    // One element for assistive technology, as a row of the grid reads.
    parts.row->setAccessibleName(QString::fromStdString(row.accessibleText));
    auto* cells = new QHBoxLayout(parts.row);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setSpacing(columnSpacing);

    parts.title = new ThemedText(font(), colourName::textPrimary, ThemedText::Lines::one, parts.row);
    parts.title->setText(QString::fromStdString(row.title));
    cells->addWidget(parts.title, 0, Qt::AlignTop);
    parts.found = new ThemedText(font(), row.foundColour, ThemedText::Lines::one, parts.row);
    parts.found->setText(QString::fromStdString(row.found));
    cells->addWidget(parts.found, 0, Qt::AlignTop);

    if (row.outcome.kind != Outcome::Kind::lines) {
        parts.outcome = new ThemedText(font(), row.outcome.colour, ThemedText::Lines::wrappingLeading, parts.row);
        parts.outcome->setText(textOf(row.outcome.text));
        parts.outcome->setToolTip(textOf(row.outcome.help));
        cells->addWidget(parts.outcome, 1, Qt::AlignTop);
        return parts;
    }
    auto* lines = new QVBoxLayout;
    lines->setSpacing(lineSpacing);
    for (const MetadataPanelContent::OutcomeLine& line : row.outcome.lines) {
        auto* label = new ThemedLabel(line.colour, parts.row);
        label->setFont(textStyle::callout());
        label->setText(QString::fromStdString(line.text));
        label->setSymbol(line.symbol);
        lines->addWidget(label);
        parts.lines.push_back(label);
    }
    cells->addLayout(lines, 1);
    return parts;
}

// Each of the first two columns takes the widest size hint among its heading and cells: a heading
// of 60 over titles of 80 and 110 gives 110 throughout. With no rows the headings alone decide. It
// must run again whenever the rows are replaced.
void MetadataPanel::alignColumns()
{
    // The rows are separate widgets, so each can be one accessible element;
    // equal widths line their cells up as the columns of one grid.
    int titleWidth = categoryHeading_->sizeHint().width();
    int foundWidth = foundHeading_->sizeHint().width();
    for (const RowParts& parts : rows_) {
        titleWidth = std::max(titleWidth, parts.title->sizeHint().width());
        foundWidth = std::max(foundWidth, parts.found->sizeHint().width());
    }
    categoryHeading_->setFixedWidth(titleWidth);
    foundHeading_->setFixedWidth(foundWidth);
    for (const RowParts& parts : rows_) {
        parts.title->setFixedWidth(titleWidth);
        parts.found->setFixedWidth(foundWidth);
    }
}

// Paints the ground that shows through the unfilled scroll area. The colour is looked up on each
// paint, so a repaint after a theme change uses the current one.
void MetadataPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ThemeColours::colour(colourName::canvas));
}

} // namespace veltrane::direct
