/*
 * Builds a titled dialog and a titled panel on the same column: a heading, an empty body layout
 * for subclasses to fill, and a stretch that takes the spare height. The dialog adds a Done button
 * that accepts it, and the panel paints its own background. Both copy the title, so the caller's
 * text need not outlive the constructor.
 */
#include "VeltraneDirect/views/PlaceholderSheet.h"

#include <QDialogButtonBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedText.h"

namespace veltrane::direct {

PlaceholderSheet::PlaceholderSheet(std::string_view title, QWidget* parent) : QDialog(parent)
{
    const QString text = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
    setWindowTitle(text);
    setAccessibleName(text);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    auto* heading = new ThemedText(textStyle::title3(QFont::DemiBold), colourName::textPrimary);
    heading->setText(text);
    layout->addWidget(heading);
    // Made without a parent, because addLayout() makes the outer layout its owner. Lines added
    // later through body() land between the heading and the stretch.
    body_ = new QVBoxLayout;
    layout->addLayout(body_);
    layout->addStretch(1);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* done = buttons->addButton(QStringLiteral("Done"), QDialogButtonBox::AcceptRole);
    // Return presses Done while no other button has the focus.
    done->setDefault(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(480, 320);
}

PlaceholderPanel::PlaceholderPanel(std::string_view title, QWidget* parent) : QWidget(parent)
{
    const QString text = QString::fromUtf8(title.data(), static_cast<qsizetype>(title.size()));
    setAccessibleName(text);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    auto* heading = new ThemedText(textStyle::title3(QFont::DemiBold), colourName::textPrimary);
    heading->setText(text);
    layout->addWidget(heading);
    body_ = new QVBoxLayout;
    layout->addLayout(body_);
    layout->addStretch(1);
}

void PlaceholderPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), ThemeColours::colour(colourName::canvas));
}

} // namespace veltrane::direct
