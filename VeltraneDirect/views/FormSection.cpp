/*
 * Lays out a titled group of form rows as a two-column grid on a rounded panel. Rows appear in the
 * order they are added: each call places its widgets at rows_ and then advances it, and also shows
 * the panel, which starts hidden. Labels are remembered by their control's pointer, so a change of
 * visibility can reach both halves of a row.
 */
#include "VeltraneDirect/views/FormSection.h"

#include <QGridLayout>
#include <QVBoxLayout>

#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/RoundedGround.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedText.h"

namespace veltrane::direct {

FormSection::FormSection(const QString& title, QWidget* parent)
    : QWidget(parent), header_(new ThemedText(textStyle::caption(QFont::DemiBold), colourName::textSecondary)),
      panel_(new RoundedGround(colourName::panel, 8, RoundedGround::Edge::hairline, this)),
      grid_(new QGridLayout(panel_))
{
    setAccessibleName(title);
    header_->setText(title);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* headerRow = new QVBoxLayout;
    headerRow->setContentsMargins(8, 0, 8, 0);
    headerRow->addWidget(header_);
    // The header was made without a parent; joining its row to this layout gives it one.
    layout->addLayout(headerRow);
    layout->addWidget(panel_);
    grid_->setContentsMargins(10, 8, 10, 8);
    grid_->setHorizontalSpacing(10);
    grid_->setVerticalSpacing(6);
    // Spare width goes to the control column, so labels keep their own width.
    grid_->setColumnStretch(1, 1);
    panel_->hide();
}

ThemedText* FormSection::addRow(const QString& label, QWidget* control)
{
    auto* text = new ThemedText(font(), colourName::textPrimary);
    text->setText(label);
    grid_->addWidget(text, rows_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid_->addWidget(control, rows_, 1);
    labels_[control] = text;
    ++rows_;
    panel_->show();
    return text;
}

void FormSection::addWide(QWidget* widget)
{
    grid_->addWidget(widget, rows_, 0, 1, 2);
    ++rows_;
    panel_->show();
}

void FormSection::setRowVisible(QWidget* control, bool visible)
{
    control->setVisible(visible);
    // A wide widget has no entry in labels_, so it changes alone.
    if (ThemedText* label = labelOf(control)) {
        label->setVisible(visible);
    }
}

ThemedText* FormSection::labelOf(QWidget* control) const
{
    const auto found = labels_.find(control);
    return found != labels_.end() ? found->second : nullptr;
}

} // namespace veltrane::direct
