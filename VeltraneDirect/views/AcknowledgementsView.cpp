/*
 * Builds a fixed-size dialog with a scrolling list of notices above a divider and a Done button.
 * The constructor lays out the titles with empty text labels, then starts a background read of the
 * resource folder. When that read delivers its result, showNotices() fills the labels and emits
 * noticesShown. The two steps meet in noticeTexts_, where a label's index is the index of its
 * notice in content_, so both contents must list the notices in the same order.
 */
#include "VeltraneDirect/views/AcknowledgementsView.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "VeltraneDirect/views/BackgroundWork.h"
#include "VeltraneDirect/views/TextStyle.h"

namespace veltrane::direct {

namespace {

QFont headline()
{
    QFont font = QApplication::font();
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont monospacedCaption()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // pointSizeF() is -1 for a font sized in pixels, and setPointSizeF() takes only positive
    // sizes, so a caption of that kind leaves the system's fixed font at its own size.
    font.setPointSizeF(textStyle::caption().pointSizeF() > 0 ? textStyle::caption().pointSizeF() : font.pointSizeF());
    return font;
}

} // namespace

AcknowledgementsView::AcknowledgementsView(const QString& resourceFolder, QWidget* parent)
    : QDialog(parent), content_(AcknowledgementsContent::titles())
{
    setWindowTitle(QStringLiteral("Acknowledgements"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(width, height);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* page = new QWidget(scroll);
    auto* notices = new QVBoxLayout(page);
    notices->setContentsMargins(24, 24, 24, 24);
    notices->setSpacing(16);

    auto* introduction = new QLabel(content_.introduction, page);
    introduction->setWordWrap(true);
    notices->addWidget(introduction);
    // noticeTexts_ has three slots and [] does not check the index, so the content may hold at
    // most three notices.
    for (std::size_t index = 0; index < content_.notices.size(); ++index) {
        auto* notice = new QVBoxLayout;
        notice->setSpacing(4);
        auto* title = new QLabel(content_.notices[index].title, page);
        title->setFont(headline());
        notice->addWidget(title);
        auto* text = new QLabel(page);
        // Without this, QLabel would guess the format, and a text that looks like HTML would lose
        // its tags and line breaks.
        text->setTextFormat(Qt::PlainText);
        text->setFont(monospacedCaption());
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // The notices keep their own line breaks; unwrapped, each asks for its
        // whole height, so the page grows and scrolls instead of clipping them.
        text->setWordWrap(false);
        text->setAccessibleName(content_.notices[index].title);
        notice->addWidget(text);
        noticeTexts_[index] = text;
        notices->addLayout(notice);
    }
    notices->addStretch(1);
    scroll->setWidget(page);
    stack->addWidget(scroll, 1);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    stack->addWidget(divider);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 12, 12, 12);
    buttons->addStretch(1);
    done_ = new QPushButton(QStringLiteral("Done"), this);
    done_->setDefault(true);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    buttons->addWidget(done_);
    stack->addLayout(buttons);

    // The read takes its own copy of resourceFolder, because the constructor's reference may be
    // gone by the time the work runs.
    runInBackground<AcknowledgementsContent>(
        this, [resourceFolder] { return AcknowledgementsContent::read(resourceFolder); },
        [this](AcknowledgementsContent content) { showNotices(content); });
}

// Sets only the text labels: the introduction and the titles on screen stay those the constructor
// put there.
void AcknowledgementsView::showNotices(const AcknowledgementsContent& content)
{
    content_ = content;
    for (std::size_t index = 0; index < content_.notices.size(); ++index) {
        noticeTexts_[index]->setText(content_.notices[index].text);
    }
    emit noticesShown();
}

} // namespace veltrane::direct
