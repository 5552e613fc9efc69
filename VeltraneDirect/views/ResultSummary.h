#pragma once
// The finished export sheet's account of a report: the summary sentence, the
// totals as a two-column grid, and the first failed outputs with their
// reasons. It keeps no state of its own and offers no control.

#include <vector>

#include <QWidget>

#include "VeltraneDirect/presentation/ExportSheetPresentation.h"

class QLabel;

namespace veltrane::direct {

class ThemedText;

class ResultSummary : public QWidget {
    Q_OBJECT
public:
    explicit ResultSummary(const ExportReport& report, QWidget* parent = nullptr);

    const ResultSummaryContent& content() const noexcept { return content_; }

    // The parts, for tests.
    QLabel* sentence() const noexcept { return sentence_; }
    // Each row's label and value, in order.
    const std::vector<std::pair<QLabel*, QLabel*>>& rows() const noexcept { return rows_; }
    const std::vector<ThemedText*>& failureLines() const noexcept { return failureLines_; }

private:
    ResultSummaryContent content_;
    QLabel* sentence_;
    std::vector<std::pair<QLabel*, QLabel*>> rows_;
    std::vector<ThemedText*> failureLines_;
};

} // namespace veltrane::direct
