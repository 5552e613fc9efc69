/*
 * Lays out and paints a tinted badge with an explanation and an optional size line beside it.
 * layoutFor() does all the measuring, for sizeFor() and for paintEvent() alike, so both follow the
 * same rules for a given width. setContent() stores new content and then asks for a new layout and
 * repaint; no rectangles are kept between calls.
 */
#include "VeltraneDirect/views/QualitySummaryView.h"

#include <algorithm>

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include "VeltraneDirect/platform/SymbolIcons.h"
#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/TextStyle.h"

namespace veltrane::direct {

namespace {

constexpr int padding = 8;
constexpr int spacing = 12;
constexpr qreal cornerRadius = 6;
constexpr int badgeSideInset = 8;
constexpr int badgeTopInset = 4;
constexpr int symbolGap = 4;
constexpr int lineSpacing = 2;
// The explanation wraps at this width, so the summary stays a compact strip.
constexpr int explanationWidth = 340;
constexpr qreal badgeFillOpacity = 0.14;

QFont badgeFont() { return textStyle::callout(QFont::DemiBold); }

QString qText(const std::string& text) { return QString::fromStdString(text); }

// The explanation in at most two lines of `width`, the second elided.
QString twoLines(const QString& text, const QFont& font, int width)
{
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < 2) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // setLineWidth() does the actual breaking, so it has to run before the line's length is
        // read.
        line.setLineWidth(width);
        if (lines.empty()) {
            // Trimming drops the space left at the break.
            lines << text.mid(line.textStart(), line.textLength()).trimmed();
        } else {
            // The second line takes the rest of the text, cut where it no longer fits.
            lines << QFontMetrics(font).elidedText(text.mid(line.textStart()).trimmed(), Qt::ElideRight, width);
        }
    }
    layout.endLayout();
    // The text is later measured and drawn without a word-wrap flag, so this newline is the one
    // break added to it.
    return lines.join(QLatin1Char('\n'));
}

} // namespace

QualitySummaryView::QualitySummaryView(QWidget* parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void QualitySummaryView::setContent(QualitySummaryContent content)
{
    if (content == content_) {
        return;
    }
    content_ = std::move(content);
    QString combined = qText(content_.title) + QStringLiteral(", ") + qText(content_.explanation);
    if (content_.sizeLine) {
        combined += QStringLiteral(", ") + qText(*content_.sizeLine);
    }
    setAccessibleName(combined);
    updateGeometry();
    update();
}

QualitySummaryView::Layout QualitySummaryView::layoutFor(int available) const
{
    const QFontMetrics badgeMetrics(badgeFont());
    const QFontMetrics captionMetrics(textStyle::caption());
    const int badgeWidth =
        badgeSideInset * 2 + badgeMetrics.height() + symbolGap + badgeMetrics.horizontalAdvance(qText(content_.title));
    const int badgeHeight = badgeTopInset * 2 + badgeMetrics.height();
    // With 400 available and a badge of 100, the text gets 400 - 16 - 100 - 12 = 272. Wide views
    // stop at 340. Narrow ones stop at 80, and the result can then be wider than available.
    const int textRoom = std::max(80, std::min(explanationWidth, available - 2 * padding - badgeWidth - spacing));
    Layout layout;
    layout.explanationText = twoLines(qText(content_.explanation), textStyle::caption(), textRoom);
    // The height of 1000 is only room to measure in; the bounds that come back are those of the
    // text.
    const QRect explanationBounds =
        captionMetrics.boundingRect(QRect(0, 0, textRoom, 1000), Qt::AlignLeft, layout.explanationText);
    int textWidth = explanationBounds.width();
    int textHeight = explanationBounds.height();
    if (content_.sizeLine) {
        textWidth = std::max(textWidth, captionMetrics.horizontalAdvance(qText(*content_.sizeLine)));
        textHeight += lineSpacing + captionMetrics.height();
    }
    // A long size line may widen the column up to the text room but not past it; paintEvent()
    // elides what is left over.
    textWidth = std::min(textWidth, textRoom);
    const int rowHeight = std::max(badgeHeight, textHeight);
    // The shorter of badge and text is centred on the taller: a badge of 24 in a row of 36 starts
    // at 8 + 6 = 14.
    layout.badge = QRectF(padding, padding + (rowHeight - badgeHeight) / 2.0, badgeWidth, badgeHeight);
    const qreal textLeft = padding + badgeWidth + spacing;
    const qreal textTop = padding + (rowHeight - textHeight) / 2.0;
    layout.explanation = QRectF(textLeft, textTop, textWidth, explanationBounds.height());
    if (content_.sizeLine) {
        layout.sizeLine =
            QRectF(textLeft, layout.explanation.bottom() + lineSpacing, textWidth, captionMetrics.height());
    }
    layout.size = QSize(static_cast<int>(textLeft) + textWidth + padding, rowHeight + 2 * padding);
    return layout;
}

QSize QualitySummaryView::sizeFor(int available) const { return layoutFor(available).size; }

// 10000 is wide enough for the 340 limit to decide the text room, so the hint is the size the view
// takes when space is no concern.
QSize QualitySummaryView::sizeHint() const { return sizeFor(10000); }

void QualitySummaryView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // For a view sized by sizeFor(), the text room comes back as the measured text width: 8 + 100
    // + 12 + 200 + 8 = 328, and 328 - 16 - 100 - 12 = 200.
    const Layout layout = layoutFor(width());

    // The panel, stroked inside its edge.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(ThemeColours::colour(colourName::separator), 1));
    painter.setBrush(ThemeColours::colour(colourName::panel));
    painter.drawRoundedRect(outline, cornerRadius, cornerRadius);

    // The badge: a capsule tinted with the tone.
    const QColor tone = ThemeColours::colour(content_.colour);
    // A copy, so that the symbol and title keep the tone at full strength over the faint fill.
    QColor fill = tone;
    fill.setAlphaF(static_cast<float>(badgeFillOpacity));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(layout.badge, layout.badge.height() / 2, layout.badge.height() / 2);
    const QFontMetrics badgeMetrics(badgeFont());
    const qreal side = badgeMetrics.height();
    // The same insets, side and gap make up badgeWidth in layoutFor(), so the two have to change
    // together.
    const QRectF symbol(layout.badge.left() + badgeSideInset, layout.badge.top() + badgeTopInset, side, side);
    SymbolIcons::paint(painter, content_.symbol, symbol.adjusted(1, 1, -1, -1), tone);
    painter.setFont(badgeFont());
    painter.setPen(tone);
    painter.drawText(QRectF(symbol.right() + symbolGap, symbol.top(), layout.badge.right() - symbol.right(), side),
                     Qt::AlignLeft | Qt::AlignVCenter, qText(content_.title));

    painter.setFont(textStyle::caption());
    painter.setPen(ThemeColours::colour(colourName::textSecondary));
    painter.drawText(layout.explanation, Qt::AlignLeft | Qt::AlignTop, layout.explanationText);
    if (content_.sizeLine) {
        painter.setPen(ThemeColours::colour(colourName::textPrimary));
        // The extra pixel is slack, so that a size line which itself set the column's width is not
        // elided through rounding.
        painter.drawText(
            layout.sizeLine, Qt::AlignLeft | Qt::AlignVCenter,
            QFontMetrics(textStyle::caption())
                .elidedText(qText(*content_.sizeLine), Qt::ElideRight, static_cast<int>(layout.sizeLine.width()) + 1));
    }
}

} // namespace veltrane::direct
