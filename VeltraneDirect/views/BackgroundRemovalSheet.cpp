/*
 * Presents one source's cut-out for a decision and turns the user's clicks into calls on a shared
 * ReviewSheetState. build() creates a panel for each review state once; refresh() then reads the
 * state again and shows the matching panel, and runs after state changes, relevant model changes
 * and actions that leave the sheet open. Previews take their own path: renderPreview() requests
 * one, a worker decodes the bytes, and showPreview() puts the image on screen. accept() and
 * reject() both end in done(), which closes the state before the dialog finishes.
 */
#include "VeltraneDirect/views/BackgroundRemovalSheet.h"

#include <QColorDialog>
#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/SymbolName.h"
#include "VeltraneDirect/views/Divider.h"
#include "VeltraneDirect/views/ElidedLabel.h"
#include "VeltraneDirect/views/ReviewPreviewArea.h"
#include "VeltraneDirect/views/SegmentedPicker.h"
#include "VeltraneDirect/views/SymbolView.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "VeltraneDirect/workspace/WorkspaceModelSignals.h"

namespace veltrane::direct {

namespace presentation = backgroundRemovalPresentation;
using presentation::Preview;
using presentation::ReviewState;

namespace {

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// A symbol beside a sentence that wraps, both in one colour, at the top leading corner.
QWidget* symbolRow(std::string_view symbol, std::string_view colour, const QFont& font, ThemedText*& sentence)
{
    // The caller receives the row to place and, through sentence, the label to write to later. The
    // label belongs to the row and dies with it.
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The symbol is as tall as one line of the text, so at the top it lines up with the first line
    // when the sentence wraps.
    const int side = QFontMetrics(font).height();
    layout->addWidget(new SymbolView(symbol, side, colour), 0, Qt::AlignTop);
    sentence = new ThemedText(font, colour, ThemedText::Lines::wrappingLeading);
    layout->addWidget(sentence, 1);
    return row;
}

// A paragraph from the leading edge, or centred.
ThemedText* paragraph(const QFont& font, std::string_view colour, bool centred = false)
{
    return new ThemedText(font, colour, centred ? ThemedText::Lines::wrapping : ThemedText::Lines::wrappingLeading);
}

// The "On colour" swatch: the chosen colour in a rounded square.
class ColourSwatch final : public QToolButton {
public:
    explicit ColourSwatch(QWidget* parent = nullptr) : QToolButton(parent) { setFixedSize(28, 22); }

    void setColour(const QColor& colour)
    {
        colour_ = colour;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(ThemeColours::colour(colourName::separator));
        painter.setBrush(colour_);
        // A one-pixel line is centred on its path, so half a pixel comes off each side: the 28 ×
        // 22 swatch draws its outline from 0.5 to 27.5 across and 0.5 to 21.5 down, and no edge is
        // cut off.
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }

private:
    QColor colour_;
};

RGBColour rgbColour(const QColor& colour)
{
    // toRgb() always gives an sRGB colour, so the white fallback for a colour
    // that cannot be converted is never needed here; the opacity is not used.
    const QColor rgb = colour.toRgb();
    // Components run from 0 to 1: a colour with 8-bit values 255, 0, 51 becomes 1.0, 0.0, 0.2.
    return RGBColour{rgb.redF(), rgb.greenF(), rgb.blueF()};
}

QColor qColour(const RGBColour& colour) { return QColor::fromRgbF(colour.red, colour.green, colour.blue); }

} // namespace

BackgroundRemovalSheet::BackgroundRemovalSheet(std::shared_ptr<WorkspaceModel> model, std::string sourceID,
                                               QWidget* parent, ReviewSheetState::Analysis analysis)
    : QDialog(parent),
      state_(ReviewSheetState::make(model, std::move(sourceID), rgbColour(ThemeColours::colour(colourName::accent)),
                                    std::move(analysis))),
      signals_(new WorkspaceModelSignals(model, this))
{
    // The widgets must exist before the callbacks are connected and before the first refresh(),
    // which writes to them without null checks.
    build();
    state_->setOnChange([this] { refresh(); });
    connect(signals_, &WorkspaceModelSignals::fieldChanged, this, [this](WorkspaceModel::Field field) {
        if (reads(ReviewSheetState::fieldsRead, field))
            refresh();
    });
    refresh();
}

// Covers a sheet destroyed without passing through done(). After an ordinary close this is a
// second call, so close() has to accept being called twice.
BackgroundRemovalSheet::~BackgroundRemovalSheet() { state_->close(); }

// Creates the panels once and adds them all to a single column; they are told apart by visibility
// alone, which refresh() sets.
void BackgroundRemovalSheet::build()
{
    setWindowTitle(QStringLiteral("Background Removal"));
    setFixedWidth(sheetWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    title_ = new ElidedLabel(textStyle::title3(QFont::DemiBold), colourName::textPrimary);
    layout->addWidget(title_);

    // Unavailable: the explanation at the top leading corner of at least 120 points.
    unavailable_ = new QWidget;
    {
        auto* box = new QVBoxLayout(unavailable_);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(symbolRow(presentation::infoCircle, colourName::textSecondary, font(), unavailableText_));
        box->addStretch(1);
        unavailable_->setMinimumHeight(120);
    }
    layout->addWidget(unavailable_);

    failed_ = symbolRow(symbolName::exclamationmarkTriangle, colourName::warning, font(), failedText_);
    layout->addWidget(failed_);

    // Analysing: an indeterminate bar over the sentence, centred in at least 360 points.
    analysing_ = new QWidget;
    {
        auto* box = new QVBoxLayout(analysing_);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(8);
        box->addStretch(1);
        auto* progress = new QProgressBar;
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedWidth(240);
        box->addWidget(progress, 0, Qt::AlignHCenter);
        analysingText_ = paragraph(font(), colourName::textSecondary, true);
        box->addWidget(analysingText_);
        box->addStretch(1);
        analysing_->setMinimumHeight(360);
    }
    layout->addWidget(analysing_);

    refused_ = new QWidget;
    {
        auto* box = new QVBoxLayout(refused_);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(8);
        box->addWidget(symbolRow(symbolName::xmarkOctagon, colourName::error, font(), refusedText_));
        refusedExplanation_ = paragraph(font(), colourName::textSecondary);
        box->addWidget(refusedExplanation_);
        box->addStretch(1);
        refused_->setMinimumHeight(160);
    }
    layout->addWidget(refused_);

    reviewable_ = new QWidget;
    {
        auto* box = new QVBoxLayout(reviewable_);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(8);
        auto* controls = new QHBoxLayout;
        controls->setSpacing(8);
        std::vector<QString> titles;
        for (Preview preview : presentation::allPreviews())
            titles.push_back(text(presentation::rawValue(preview)));
        // The segments follow allPreviews(), and a clicked index is looked up there again.
        // Elsewhere a Preview is cast straight to an index, so allPreviews() must list the modes
        // in the order of their enum values, starting at 0.
        picker_ = new SegmentedPicker(text(presentation::previewPickerTitle), titles, 520);
        connect(picker_, &SegmentedPicker::activated, this, [this](int index) {
            choosePreview(presentation::allPreviews()[static_cast<std::size_t>(index)]);
        });
        controls->addWidget(picker_);
        // swatch_ is a plain QToolButton because ColourSwatch is known only in this file; the
        // later casts back rely on this object being a ColourSwatch.
        auto* swatch = new ColourSwatch;
        swatch_ = swatch;
        swatch_->setAccessibleName(text(presentation::colourPickerTitle));
        swatch_->setToolTip(text(presentation::colourPickerTitle));
        connect(swatch_, &QToolButton::clicked, this, [this] {
            // open() returns at once, so the dialog lives on the heap and deletes itself on
            // closing. colorSelected comes only when the user confirms; cancelling leaves the
            // colour as it was.
            auto* dialog = new QColorDialog(qColour(state_->customColour()), this);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setWindowTitle(text(presentation::colourPickerTitle));
            // No alpha channel offered: the opacity would not be used.
            dialog->setOption(QColorDialog::ShowAlphaChannel, false);
            connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor& colour) { chooseColour(colour); });
            dialog->open();
        });
        controls->addWidget(swatch_);
        controls->addStretch(1);
        box->addLayout(controls);
        previewArea_ = new ReviewPreviewArea;
        box->addWidget(previewArea_);
        statistics_ = paragraph(textStyle::caption(), colourName::textSecondary);
        box->addWidget(statistics_);
        warnings_ = new QVBoxLayout;
        warnings_->setSpacing(8);
        box->addLayout(warnings_);
        limitations_ = new QToolButton;
        limitations_->setText(text(presentation::limitationsTitle));
        limitations_->setCheckable(true);
        limitations_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        limitations_->setArrowType(Qt::RightArrow);
        limitations_->setAutoRaise(true);
        box->addWidget(limitations_);
        limitationsText_ = paragraph(textStyle::caption(), colourName::textSecondary);
        limitationsText_->setText(text(presentation::limitationsText));
        limitationsText_->setVisible(false);
        box->addWidget(limitationsText_);
        connect(limitations_, &QToolButton::clicked, this, [this](bool open) {
            limitations_->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
            limitationsText_->setVisible(open);
            fitHeight();
        });
    }
    layout->addWidget(reviewable_);

    // Why Accept recorded nothing, above the divider.
    acceptFailure_ = symbolRow(symbolName::exclamationmarkTriangle, colourName::warning, font(), acceptFailureText_);
    layout->addWidget(acceptFailure_);

    layout->addWidget(new Divider);

    auto* buttons = new QHBoxLayout;
    restore_ = new QPushButton(text(presentation::restoreOriginalTitle));
    restore_->setToolTip(text(presentation::restoreOriginalHelp));
    cancel_ = new QPushButton(text(presentation::cancelAnalysisTitle));
    keep_ = new QPushButton(text(presentation::keepOriginalTitle));
    accept_ = new QPushButton(text(presentation::acceptTitle));
    accept_->setToolTip(text(presentation::acceptHelp));
    // Push buttons in a QDialog are auto-default unless told otherwise, and one with the focus
    // would then take Return in place of Accept.
    for (QPushButton* button : {restore_, cancel_, keep_})
        button->setAutoDefault(false);
    // Return acts as Accept while the state makes it the default.
    accept_->setAutoDefault(false);
    buttons->addWidget(restore_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(keep_);
    buttons->addWidget(accept_);
    layout->addLayout(buttons);

    connect(restore_, &QPushButton::clicked, this, [this] { closeIf(state_->restoreOriginal()); });
    connect(cancel_, &QPushButton::clicked, this, [this] { reject(); });
    connect(keep_, &QPushButton::clicked, this, [this] { closeIf(state_->keepOriginal()); });
    connect(accept_, &QPushButton::clicked, this, [this] { closeIf(state_->accept()); });
}

// accept() here is the dialog's own slot, not state_->accept(), and leads to done(). When the
// answer is false the sheet stays, and refresh() brings up the failure message and the buttons as
// they now stand.
void BackgroundRemovalSheet::closeIf(bool closes)
{
    if (closes)
        accept();
    else
        refresh();
}

// The state is cancelled first and closed after, since QDialog::reject() leads to done(). The
// answer of cancel() is dropped because the sheet closes either way.
void BackgroundRemovalSheet::reject()
{
    (void)state_->cancel();
    QDialog::reject();
}

// Accepting and rejecting both pass here. The state is closed before QDialog hides the sheet and
// emits finished, so a handler of that signal finds it already closed.
void BackgroundRemovalSheet::done(int result)
{
    state_->close();
    QDialog::done(result);
}

void BackgroundRemovalSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog can be shown again after being hidden; appeared_ starts the state just the first
    // time. The refresh() then shows what appear() changed.
    if (!appeared_) {
        appeared_ = true;
        state_->appear();
        refresh();
    }
}

void BackgroundRemovalSheet::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // The statistics follow the user's locale.
    if (event->type() == QEvent::LocaleChange)
        refresh();
}

// Reads state_ afresh on each call and may run repeatedly after build(). Only the panel being
// shown gets new text; hidden panels keep their old sentences, which is why statusTexts() skips
// them.
void BackgroundRemovalSheet::refresh()
{
    const QString titleText = QString::fromStdString(state_->title());
    title_->setText(titleText);
    setAccessibleName(titleText);

    const presentation::StatusArea area = state_->statusArea(locale());
    const ReviewState shown = area.state;
    unavailable_->setVisible(shown == ReviewState::unavailable);
    failed_->setVisible(shown == ReviewState::failed);
    analysing_->setVisible(shown == ReviewState::analysing);
    refused_->setVisible(shown == ReviewState::refused);
    reviewable_->setVisible(shown == ReviewState::reviewable);
    switch (shown) {
    case ReviewState::unavailable:
        // at() throws on a missing line: this state needs one line, and refused needs two.
        unavailableText_->setText(QString::fromStdString(area.lines.at(0).text));
        break;
    case ReviewState::failed:
        failedText_->setText(QString::fromStdString(area.lines.at(0).text));
        break;
    case ReviewState::analysing:
        analysingText_->setText(QString::fromStdString(area.lines.at(0).text));
        break;
    case ReviewState::refused:
        refusedText_->setText(QString::fromStdString(area.lines.at(0).text));
        refusedExplanation_->setText(QString::fromStdString(area.lines.at(1).text));
        break;
    case ReviewState::reviewable:
        statistics_->setVisible(area.statistics.has_value());
        statistics_->setText(QString::fromStdString(area.statistics.value_or(std::string())));
        if (warningTexts_.size() != area.warnings.size()) {
            // takeAt() gives up the item but not the row widget it points to, so both are deleted.
            // The ThemedText inside goes with its row, leaving the pointers in warningTexts_
            // dangling until clear() below.
            while (QLayoutItem* item = warnings_->takeAt(0)) {
                delete item->widget();
                delete item;
            }
            warningTexts_.clear();
            for (const presentation::StatusLine& warning : area.warnings) {
                ThemedText* sentence = nullptr;
                warnings_->addWidget(symbolRow(warning.symbol, warning.colour, textStyle::callout(), sentence));
                sentence->setText(QString::fromStdString(warning.text));
                warningTexts_.push_back(sentence);
            }
        }
        picker_->setCurrentIndex(static_cast<int>(state_->mode()));
        swatch_->setVisible(state_->mode() == Preview::custom);
        static_cast<ColourSwatch*>(swatch_)->setColour(qColour(state_->customColour()));
        if (!previewShown_) {
            // The preview area has appeared: draw its first preview.
            previewShown_ = true;
            // The flag is already set, so a refresh() that comes in during the request does not
            // ask for a second preview. Later ones come from choosePreview() and chooseColour().
            renderPreview();
        }
        break;
    }

    acceptFailure_->setVisible(state_->acceptFailure().has_value());
    acceptFailureText_->setText(QString::fromStdString(state_->acceptFailure().value_or(std::string())));

    const presentation::ButtonRow row = state_->buttons();
    restore_->setVisible(row.showsRestoreOriginal);
    cancel_->setText(text(row.cancelTitle));
    keep_->setEnabled(row.keepOriginalEnabled);
    accept_->setEnabled(row.acceptEnabled);
    accept_->setDefault(row.acceptIsDefault);
    fitHeight();
}

// At a width of 760 the margins of 24 on each side leave 712 for the content, and the paragraphs
// wrap to that; the height asked for already includes the margins above and below. Call this after
// visibility and texts are set, as both decide the height.
void BackgroundRemovalSheet::fitHeight()
{
    // Parts shown or hidden just now tell their containers through posted
    // layout requests; take them first, so the height counts what shows now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // Exactly the sheet's width; its height follows what the state shows (the
    // paragraphs' heights at that width, not their one-line widths).
    resize(sheetWidth, layout()->totalHeightForWidth(sheetWidth));
}

void BackgroundRemovalSheet::choosePreview(Preview preview)
{
    if (state_->setMode(preview)) {
        picker_->setCurrentIndex(static_cast<int>(preview));
        swatch_->setVisible(preview == Preview::custom);
        renderPreview();
    }
}

void BackgroundRemovalSheet::chooseColour(const QColor& colour)
{
    const bool draws = state_->setCustomColour(rgbColour(colour));
    // Read back from the state rather than taken from the argument, so the swatch shows the colour
    // the state holds. It is updated even when nothing is drawn again.
    static_cast<ColourSwatch*>(swatch_)->setColour(qColour(state_->customColour()));
    if (draws)
        renderPreview();
}

// Works in two steps. The outer function runs on the worker and decodes the bytes; the function it
// returns runs later on the model's main queue and touches the sheet. mode is captured with the
// request, so the image is labelled with the background it was asked for, even if the user has
// since picked another.
void BackgroundRemovalSheet::renderPreview()
{
    ++previewRenders_;
    // Drawn and read on a worker; the previous preview stays until this one arrives.
    state_->requestPreview([sheet = QPointer<BackgroundRemovalSheet>(this), mode = state_->mode()](
                               std::optional<std::vector<std::uint8_t>> png) -> std::function<void()> {
        // QImage may be used away from the GUI thread, which QPixmap may not.
        QImage image;
        if (png)
            // Bytes that do not read as an image leave it null: the matte alone shows.
            image.loadFromData(png->data(), static_cast<int>(png->size()), "PNG");
        return [sheet, mode, image = std::move(image)]() mutable {
            // The sheet may be gone by now; the QPointer is then null and the image is dropped.
            // The check belongs in this step, because a widget is destroyed on the GUI thread and
            // could vanish under the worker.
            if (sheet)
                sheet->showPreview(std::move(image), mode);
        };
    });
}

void BackgroundRemovalSheet::showPreview(QImage image, Preview mode)
{
    previewArea_->setImage(std::move(image));
    previewArea_->setAccessibleName(QString::fromStdString(presentation::previewAccessibleName(mode)));
}

QString BackgroundRemovalSheet::titleText() const { return title_->text(); }

std::vector<QString> BackgroundRemovalSheet::statusTexts() const
{
    std::vector<QString> texts;
    // isHidden() tells whether a part was hidden explicitly; isVisible() would be false for
    // everything until the sheet itself is on screen. Both checks are needed: statistics_ can be
    // hidden inside a panel that shows.
    const auto add = [&](const QWidget* part, const ThemedText* sentence) {
        if (!part->isHidden() && !sentence->isHidden())
            texts.push_back(sentence->text());
    };
    // In layout order, so the texts come out top to bottom. A refused source gives exactly two:
    // the sentence and its explanation.
    add(unavailable_, unavailableText_);
    add(failed_, failedText_);
    add(analysing_, analysingText_);
    add(refused_, refusedText_);
    add(refused_, refusedExplanation_);
    add(reviewable_, statistics_);
    for (const ThemedText* warning : warningTexts_)
        add(reviewable_, warning);
    return texts;
}

// The row's visibility decides, so the result is empty when there is no failure to show.
QString BackgroundRemovalSheet::acceptFailureText() const
{
    return acceptFailure_->isHidden() ? QString() : acceptFailureText_->text();
}

} // namespace veltrane::direct
