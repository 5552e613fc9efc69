/*
 * Turns an export report into a fixed column of widgets, built once in the constructor.
 * ResultSummaryContent::of works out the wording first, and the constructor lays it out from top
 * to bottom: sentence, grid of totals, then a line for each failure. Pointers to the labels are
 * kept beside the layout so that callers can read what is shown; the widgets themselves belong to
 * their Qt parents.
 */
#include "VeltraneDirect/views/ResultSummary.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "VeltraneDirect/views/SymbolView.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedText.h"

namespace veltrane::direct {

namespace {

// The length is passed on because a string_view need not end in a null character.
QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

ResultSummary::ResultSummary(const ExportReport& report, QWidget* parent)
    : QWidget(parent), content_(ResultSummaryContent::of(report)), sentence_(new QLabel(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    sentence_->setText(textOf(content_.sentence));
    sentence_->setTextFormat(Qt::PlainText);
    sentence_->setWordWrap(true);
    // Read first by a screen reader, as the heading of what follows.
    sentence_->setAccessibleName(sentence_->text());
    sentence_->setAccessibleDescription(QStringLiteral("heading"));
    layout->addWidget(sentence_);

    auto* grid = new QGridLayout;
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(4);
    int row = 0;
    for (const ResultSummaryContent::Row& line : content_.rows) {
        auto* label = new QLabel(textOf(line.label), this);
        auto* value = new QLabel(textOf(line.value), this);
        grid->addWidget(label, row, 0, Qt::AlignLeft);
        grid->addWidget(value, row, 1, Qt::AlignLeft);
        rows_.emplace_back(label, value);
        ++row;
    }
    // The empty third column takes the spare width, so values stay close to their labels instead
    // of spreading across the sheet.
    grid->setColumnStretch(2, 1);
    layout->addLayout(grid);

    const int side = QFontMetrics(textStyle::caption()).height();
    for (const ResultSummaryContent::FailureLine& failure : content_.failures) {
        auto* line = new QWidget(this);
        // Named after the output, so the line for a given failure can be found among the children.
        line->setObjectName(QString::fromStdString(failure.outputID));
        auto* lineLayout = new QHBoxLayout(line);
        lineLayout->setContentsMargins(0, 0, 0, 0);
        lineLayout->setSpacing(4);
        // The symbol and the text are made without a parent; adding them to the layout of line
        // makes line their owner.
        lineLayout->addWidget(
            new SymbolView(ResultSummaryContent::failureSymbol, side, ResultSummaryContent::failureColour), 0,
            Qt::AlignTop);
        auto* text = new ThemedText(textStyle::caption(), ResultSummaryContent::failureColour,
                                    ThemedText::Lines::wrappingLeading);
        text->setText(QString::fromStdString(failure.text));
        lineLayout->addWidget(text, 1);
        failureLines_.push_back(text);
        layout->addWidget(line);
    }
}

} // namespace veltrane::direct
