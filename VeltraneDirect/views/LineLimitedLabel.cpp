#include "VeltraneDirect/views/LineLimitedLabel.h"

#include <algorithm>
#include <cmath>

#include <QEvent>
#include <QFontMetrics>
#include <QTextDocument>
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
    applyColour();
}

void LineLimitedLabel::applyColour()
{
    // Set only when it differs: setting a palette sends another palette change.
    const QColor colour = ThemeColours::colour(colour_);
    if (testAttribute(Qt::WA_SetPalette) && palette().color(QPalette::WindowText) == colour)
        return;
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, colour);
    setPalette(palette);
}

QString LineLimitedLabel::fitted(int width) const
{
    if (width <= 0 || fullText_.isEmpty()) {
        return fullText_;
    }
    const QFontMetrics metrics(font());
    // Line breaks in the text start new lines, as QLabel draws them. No line
    // shows more characters than it has pixels, so the rest of a long text (a
    // list of thousands of names) is never laid out.
    const qsizetype room = static_cast<qsizetype>(maximumLines_) * (width + 1);
    const bool longer = fullText_.size() > room;
    QString text = longer ? fullText_.left(room) + QChar(0x2026) : fullText_;
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    QTextLayout layout(text, font());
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
        lines.append(text.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    if (cut) {
        // The last line takes the rest up to the next line break, and is cut
        // where the text goes on beyond it.
        QString rest = text.mid(lastStart);
        if (const qsizetype lineBreak = rest.indexOf(QChar::LineSeparator); lineBreak >= 0) {
            rest = rest.left(lineBreak).simplified() + QChar(0x2026);
        }
        lines.append(metrics.elidedText(rest.simplified(), Qt::ElideRight, width));
    }
    return lines.join(QLatin1Char('\n'));
}

void LineLimitedLabel::refit()
{
    const QString shown = fitted(width());
    if (shown != text()) {
        setText(shown);
    }
    // A text longer than the lines' room was cut without looking further; a
    // shorter one is compared whole (a list of thousands of names is not).
    bool cut = false;
    if (shown != fullText_)
        cut = (width() > 0 && fullText_.size() > static_cast<qsizetype>(maximumLines_) * (width() + 1)) ||
              shown.simplified() != fullText_.simplified();
    setToolTip(cut ? fullText_ : QString());
}

int LineLimitedLabel::heightForWidth(int width) const
{
    const QString shown = fitted(width);
    const int margins = contentsMargins().top() + contentsMargins().bottom();
    if (textInteractionFlags() & Qt::TextSelectableByMouse) {
        // A selectable label lays its text out as a document (without a margin,
        // as QLabel sets it up), whose lines are a little taller.
        QTextDocument document;
        document.setDocumentMargin(0);
        document.setDefaultFont(font());
        document.setPlainText(shown);
        return static_cast<int>(std::ceil(document.size().height())) + margins;
    }
    const QRect bounds(0, 0, std::max(1, width), 1 << 20);
    return QFontMetrics(font()).boundingRect(bounds, Qt::AlignLeft | Qt::AlignTop, shown).height() + margins;
}

QSize LineLimitedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    // Forty average characters at most: a longer text's advance is not needed.
    const int width = std::min(metrics.horizontalAdvance(fullText_.left(400)), metrics.averageCharWidth() * 40);
    return {width, heightForWidth(width)};
}

QSize LineLimitedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    return {metrics.averageCharWidth() * 6, metrics.height()};
}

void LineLimitedLabel::paintEvent(QPaintEvent* event)
{
    // Also here: a variant changed without a palette change still paints right.
    applyColour();
    QLabel::paintEvent(event);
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
    // The appearance changes the application's palette: the colour of the
    // variant now in use replaces the one set before.
    if (event->type() == QEvent::PaletteChange) {
        applyColour();
    }
}

} // namespace veltrane::direct
