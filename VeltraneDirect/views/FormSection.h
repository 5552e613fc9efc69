#pragma once
// One section of a grouped form: a plain header over a rounded panel whose
// rows are a label and its control, or one widget across the panel. Hiding a
// row hides its label with it. A section with no rows yet draws no panel.

#include <map>

#include <QString>
#include <QWidget>

class QGridLayout;

namespace veltrane::direct {

class ThemedText;

class FormSection : public QWidget {
    Q_OBJECT
public:
    explicit FormSection(const QString& title, QWidget* parent = nullptr);

    // Adds a row of a label and its control; returns the label.
    ThemedText* addRow(const QString& label, QWidget* control);
    // Adds a widget across the whole row.
    void addWide(QWidget* widget);
    // Shows or hides a row, by its control or its wide widget.
    void setRowVisible(QWidget* control, bool visible);
    [[nodiscard]] bool hasRows() const noexcept { return rows_ > 0; }

    ThemedText* header() const noexcept { return header_; }
    // The label of a control's row; none for wide rows.
    ThemedText* labelOf(QWidget* control) const;

private:
    ThemedText* header_;
    QWidget* panel_;
    QGridLayout* grid_;
    int rows_ = 0;
    std::map<QWidget*, ThemedText*> labels_;
};

} // namespace veltrane::direct
