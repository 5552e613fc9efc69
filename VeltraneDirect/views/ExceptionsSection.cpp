/*
 * Keeps two pools of row widgets, one for conflicts and one for exceptions, in step with the
 * preflight report. A change to a field the section reads leads to refresh, which hands the
 * model's report to showReport. That turns the report into presentation rows, makes widgets where
 * the pool is too small, fills them through showRow and hides the surplus. Pools grow but do not
 * shrink, so a longer report later finds its rows ready.
 */
#include "VeltraneDirect/views/ExceptionsSection.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/ElidedLabel.h"
#include "VeltraneDirect/views/SymbolView.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "VeltraneDirect/workspace/WorkspaceModelSignals.h"

namespace veltrane::direct {

namespace presentation = backgroundRemovalPresentation;

// signals_ is built from model_, not from the moved-from parameter. This relies on model_ being
// declared first in the class, as members are initialised in that order.
ExceptionsSection::ExceptionsSection(std::shared_ptr<WorkspaceModel> model, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), signals_(new WorkspaceModelSignals(model_, this))
{
    setAccessibleName(QStringLiteral("Exceptions"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // A layout for each kind keeps conflicts above exceptions, however late a conflict row is
    // made.
    conflictLayout_ = new QVBoxLayout;
    conflictLayout_->setSpacing(8);
    exceptionLayout_ = new QVBoxLayout;
    exceptionLayout_->setSpacing(8);
    layout->addLayout(conflictLayout_);
    layout->addLayout(exceptionLayout_);
    connect(signals_, &WorkspaceModelSignals::fieldChanged, this, [this](WorkspaceModel::Field field) {
        // Changes to fields outside exceptionsRead cause no work.
        if (reads(presentation::exceptionsRead, field))
            refresh();
    });
    refresh();
}

// Only an exception row gets a path and a recovery line; in a conflict row those two pointers stay
// null. The layouts give the widgets their parents, so the struct's raw pointers own nothing.
ExceptionsSection::RowWidgets ExceptionsSection::makeRow(bool exception)
{
    RowWidgets widgets;
    widgets.row = new QWidget;
    widgets.row->setAccessibleDescription(QString());
    auto* lines = new QVBoxLayout(widgets.row);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(2);
    auto* label = new QHBoxLayout;
    label->setSpacing(6);
    const int side = QFontMetrics(font()).height();
    widgets.symbol = new SymbolView({}, side, colourName::textSecondary);
    label->addWidget(widgets.symbol, 0, Qt::AlignTop);
    widgets.title = new ThemedText(font(), colourName::textPrimary, ThemedText::Lines::wrappingLeading);
    label->addWidget(widgets.title, 1);
    lines->addLayout(label);
    if (exception) {
        widgets.path = new ElidedLabel(textStyle::caption(), colourName::textSecondary);
        lines->addWidget(widgets.path);
        widgets.recovery =
            new ThemedText(textStyle::caption(), colourName::textSecondary, ThemedText::Lines::wrappingLeading);
        lines->addWidget(widgets.recovery);
    }
    (exception ? exceptionLayout_ : conflictLayout_)->addWidget(widgets.row);
    return widgets;
}

// A null path or recovery leaves that line alone. Pass either only for a row made with
// makeRow(true), since other rows have no widget to take it.
void ExceptionsSection::showRow(RowWidgets& widgets, std::string_view symbol, std::string_view colour,
                                const std::string& title, const std::string* path, const std::string* recovery,
                             const QString& accessibleText)
{
    if (widgets.symbol->symbol() != symbol) {
        widgets.symbol->setSymbol(symbol);
        widgets.symbol->setColour(colour);
        widgets.title->setColour(colour);
    }
    widgets.title->setText(QString::fromStdString(title));
    if (path)
        widgets.path->setText(QString::fromStdString(*path));
    if (recovery)
        widgets.recovery->setText(QString::fromStdString(*recovery));
    // Accessibility reads the row as one element of its parts.
    if (widgets.row->accessibleName() != accessibleText)
        widgets.row->setAccessibleName(accessibleText);
    // Brings back a row that a shorter report had hidden. The row is already in a layout here; a
    // widget without a parent would open as a window of its own.
    widgets.row->setVisible(true);
}

void ExceptionsSection::refresh() { showReport(model_->preflight()); }

void ExceptionsSection::showReport(const PreflightReport& report)
{
    // Stored before the loops, which read their rows from these members.
    conflicts_ = presentation::conflictRows(report.conflicts);
    exceptions_ = presentation::exceptionRows(report.exceptions);

    while (conflictRows_.size() < conflicts_.size())
        conflictRows_.push_back(makeRow(false));
    // Runs over the pool, not the report: after three conflicts, a report with one fills row 0 and
    // hides rows 1 and 2.
    for (std::size_t i = 0; i < conflictRows_.size(); ++i) {
        if (i >= conflicts_.size()) {
            conflictRows_[i].row->setVisible(false);
            continue;
        }
        const presentation::ConflictRow& row = conflicts_[i];
        showRow(conflictRows_[i], row.symbol, row.colour, row.message, nullptr, nullptr,
             QString::fromStdString(row.message));
    }

    while (exceptionRows_.size() < exceptions_.size())
        exceptionRows_.push_back(makeRow(true));
    for (std::size_t i = 0; i < exceptionRows_.size(); ++i) {
        if (i >= exceptions_.size()) {
            exceptionRows_[i].row->setVisible(false);
            continue;
        }
        const presentation::ExceptionRow& row = exceptions_[i];
        showRow(exceptionRows_[i], row.symbol, row.colour, row.title, &row.relativePath, &row.recovery,
             QString::fromStdString(row.accessibleText()));
    }
}

std::vector<QString> ExceptionsSection::shownRows() const
{
    std::vector<QString> rows;
    // isHidden tells only whether the row itself was hidden. isVisible would also be false while
    // the section or its window is not on screen, and the list would come out empty.
    for (const auto* list : {&conflictRows_, &exceptionRows_})
        for (const RowWidgets& widgets : *list)
            if (!widgets.row->isHidden())
                rows.push_back(widgets.row->accessibleName());
    return rows;
}

} // namespace veltrane::direct
