#pragma once
// The five figures above the batch table: each a caption over its value, the
// value coloured as the presentation says. The figures are the whole plan's,
// whatever the table lists.

#include <array>

#include <QWidget>

#include "VeltraneDirect/presentation/BatchOverviewContent.h"

namespace veltrane::direct {

class ThemedText;

class MetricRow : public QWidget {
    Q_OBJECT
public:
    explicit MetricRow(QWidget* parent = nullptr);

    void setMetrics(const std::array<BatchMetric, 5>& metrics);
    const std::array<BatchMetric, 5>& metrics() const noexcept { return metrics_; }

    // The value text of the metric at index, for tests and accessibility.
    const ThemedText& value(std::size_t index) const { return *values_[index]; }

private:
    std::array<BatchMetric, 5> metrics_{};
    std::array<QWidget*, 5> cells_{};
    std::array<ThemedText*, 5> titles_{};
    std::array<ThemedText*, 5> values_{};
};

} // namespace veltrane::direct
