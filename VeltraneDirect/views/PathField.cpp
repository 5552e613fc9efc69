/*
 * Keeps a whole path beside a read-only line edit whose visible text may be a shortened copy of
 * it. A new path, a resize or a loss of focus sets the text again through showPath().
 */
#include "VeltraneDirect/views/PathField.h"

#include <QFontMetrics>
#include <QStyle>
#include <QStyleOptionFrame>

namespace veltrane::direct {

PathField::PathField(QWidget* parent) : QLineEdit(parent)
{
    setReadOnly(true);
    setFrame(false);
    // Text on the form's background, not in an input box.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    setPalette(palette);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PathField::setPath(const QString& path)
{
    path_ = path;
    setToolTip(path);
    setAccessibleName(path);
    showPath();
}

void PathField::resizeEvent(QResizeEvent* event)
{
    QLineEdit::resizeEvent(event);
    showPath();
}

void PathField::focusInEvent(QFocusEvent* event)
{
    // The base class selects all text on Tab focus and setText() clears a selection, so the whole
    // path has to go in first.
    setText(path_);
    QLineEdit::focusInEvent(event);
}

void PathField::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    showPath();
}

void PathField::showPath()
{
    if (hasFocus()) {
        // Setting equal text again would drop the user's selection, for instance during a resize.
        if (text() != path_) {
            setText(path_);
        }
        return;
    }
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QRect textArea = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
    // A little room for the cursor margins the line edit keeps.
    const int room = std::max(0, textArea.width() - 4);
    setText(fontMetrics().elidedText(path_, Qt::ElideMiddle, room));
    setCursorPosition(0);
}

} // namespace veltrane::direct
