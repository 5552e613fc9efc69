/*
 * Lays out five caption-and-value cells once and afterwards only changes their texts and colours.
 * The parallel arrays share one index, so metric i always lands in cell i.
 */
#include "VeltraneDirect/views/MetricRow.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedText.h"

namespace veltrane::direct {

namespace {

QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

MetricRow::MetricRow(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 0);
    row->setSpacing(24);
    for (std::size_t index = 0; index < cells_.size(); ++index) {
        auto* cell = new QWidget(this);
        auto* stack = new QVBoxLayout(cell);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(2);
        // Made without a parent; adding it to the cell's layout hands it to the cell.
        titles_[index] = new ThemedText(textStyle::caption(), colourName::textSecondary);
        values_[index] = new ThemedText(textStyle::title3(QFont::DemiBold), colourName::textPrimary);
        stack->addWidget(titles_[index]);
        stack->addWidget(values_[index]);
        row->addWidget(cell, 0, Qt::AlignVCenter);
        cells_[index] = cell;
    }
    // Takes the spare width, keeping the cells together at the leading side.
    row->addStretch(1);
    // Fills in titles and starting values from an empty input; it must follow the loop, which
    // creates the labels it writes to.
    setMetrics(BatchOverviewContent::metrics({}));
}

void MetricRow::setMetrics(const std::array<BatchMetric, 5>& metrics)
{
    metrics_ = metrics;
    for (std::size_t index = 0; index < metrics.size(); ++index) {
        const BatchMetric& metric = metrics[index];
        // Plain digits without grouping, so 12000 reads 12000, on screen and in the accessible
        // name.
        const QString value = QString::number(metric.value);
        titles_[index]->setText(textOf(metric.title));
        values_[index]->setText(value);
        values_[index]->setColour(metric.colour);
        // Title and value are read as one element.
        cells_[index]->setAccessibleName(textOf(metric.title) + QStringLiteral(" ") + value);
    }
}

} // namespace veltrane::direct
