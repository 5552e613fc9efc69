#include "VeltraneDirect/views/LineLimitedLabel.h"

#include <algorithm>

#include <QEvent>
#include <QFontMetrics>
#include <QTextLayout>

#include "VeltraneDirect/platform/ThemeColours.h"

namespace veltrane::direct {

LineLimitedLabel::LineLimitedLabel(const QFont& font, std::string_view colour, int maximumLines, Selection selection,
                                   QWidget* parent)
    : QLabel(parent), colour_(colour), maximumLines_(std::max(1, maximumLines))
{
    setFont(font);
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    if (selection == Selection::on) {
        setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    setColour(colour);
}

void LineLimitedLabel::setFullText(const QString& text)
{
    if (text == fullText_) {
        return;
    }
    fullText_ = text;
    setAccessibleName(text);
    refit();
    updateGeometry();
}

void LineLimitedLabel::setColour(std::string_view colour)
{
    colour_ = colour;
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, ThemeColours::colour(colour_));
    setPalette(palette);
}

QString LineLimitedLabel::fitted(int width) const
{
    if (width <= 0 || fullText_.isEmpty()) {
        return fullText_;
    }
    const QFontMetrics metrics(font());
    QTextLayout layout(fullText_, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    int lastStart = 0;
    bool cut = false;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        if (lines.size() == maximumLines_ - 1) {
            // The last allowed line takes the rest, cut to the width.
            lastStart = line.textStart();
            cut = true;
            break;
        }
        lines.append(fullText_.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (cut) {
        const QString rest = fullText_.mid(lastStart).simplified();
        lines.append(metrics.elidedText(rest, Qt::ElideRight, width));
    }
    return lines.join(QLatin1Char('\n'));
}

void LineLimitedLabel::refit()
{
    const QString shown = fitted(width());
    if (shown != text()) {
        setText(shown);
    }
    setToolTip(shown.simplified() == fullText_.simplified() ? QString() : fullText_);
}

int LineLimitedLabel::heightForWidth(int width) const
{
    const int lines = static_cast<int>(fitted(width).count(QLatin1Char('\n'))) + 1;
    const int margins = contentsMargins().top() + contentsMargins().bottom();
    return QFontMetrics(font()).lineSpacing() * lines + margins;
}

QSize LineLimitedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int width = std::min(metrics.horizontalAdvance(fullText_), metrics.averageCharWidth() * 40);
    return {width, heightForWidth(width)};
}

QSize LineLimitedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.averageCharWidth() * 6, metrics.height()};
}

void LineLimitedLabel::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    refit();
}

void LineLimitedLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        refit();
    }
}

} // namespace veltrane::direct
