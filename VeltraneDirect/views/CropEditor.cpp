/*
 * Runs the crop sheet: the constructor lays out every control once, and refresh() writes the
 * current values of state_ into them. Canvas drags, typed numbers, buttons, the scope picker and
 * the upscaling toggle change state_ first and call refresh() after, so the controls follow the
 * state. The first show runs appear(), which starts the subject analysis and loads the picture on
 * a worker, with the picture handed back through the main queue. Apply and the fit button are
 * given the model and can close the sheet as accepted.
 */
#include "VeltraneDirect/views/CropEditor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/SymbolName.h"
#include "VeltraneDirect/views/CropCanvas.h"
#include "VeltraneDirect/views/FocusedWheelFilter.h"
#include "VeltraneDirect/views/SymbolView.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedLabel.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "VeltraneDirect/workspace/CropPicture.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane::direct {

namespace {

QString text(std::string_view value) { return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size())); }

// A number field: Return commits its text and goes no further, so it never
// also presses the sheet's default button.
class NumberField : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        // The base class goes first: it emits editingFinished, and it may leave the event ignored,
        // so accepting has to come after it.
        QLineEdit::keyPressEvent(event);
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            event->accept();
    }
};

QPushButton* button(std::string_view title, QWidget* parent)
{
    auto* made = new QPushButton(text(title), parent);
    // Return belongs to Apply wherever the focus is, except in a number field.
    made->setAutoDefault(false);
    return made;
}

// Text that wraps at the leading edge, in a theme colour that follows the appearance.
QLabel* paragraph(const QFont& font, std::string_view colour, QWidget* parent)
{
    auto* label = new ThemedLabel(colour, parent);
    label->setFont(font);
    return label;
}

} // namespace

CropEditor::CropEditor(std::shared_ptr<WorkspaceModel> model, PlannedOutput output, QWidget* parent)
    : QDialog(parent), model_(std::move(model)), state_(std::move(output))
{
    setWindowTitle(QStringLiteral("Crop"));
    setFixedWidth(sheetWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);

    title_ = new ThemedText(textStyle::title3(QFont::DemiBold), colourName::textPrimary);
    layout->addWidget(title_);

    noGeometry_ = new ThemedText(font(), colourName::textSecondary);
    noGeometry_->setText(text(cropEditor::noGeometryText));
    layout->addWidget(noGeometry_);

    editingArea_ = new QWidget(this);
    auto* editingLayout = new QVBoxLayout(editingArea_);
    editingLayout->setContentsMargins(0, 0, 0, 0);
    editingLayout->setSpacing(12);
    layout->addWidget(editingArea_);

    // The canvas edits this same state_ by reference, so its signal carries no values and
    // refresh() just reads them.
    canvas_ = new CropCanvas(state_, editingArea_);
    // The sheet's width less the 24 of margin on either side.
    canvas_->setFixedWidth(sheetWidth - 48);
    editingLayout->addWidget(canvas_);
    connect(canvas_, &CropCanvas::editingChanged, this, &CropEditor::refresh);

    auto* numbers = new QHBoxLayout;
    numbers->setSpacing(12);
    // Most interface fonts draw their digits at one width already.
    const QFont digits = font();
    for (const cropEditor::Field field : cropEditor::allFields()) {
        auto* pair = new QHBoxLayout;
        pair->setSpacing(6);
        auto* label = new QLabel(text(cropEditor::label(field)), editingArea_);
        label->setFont(digits);
        auto* edit = new NumberField(editingArea_);
        edit->setFixedWidth(64);
        edit->setFont(digits);
        edit->setAccessibleName(QString::fromStdString(cropEditor::accessibleLabel(field)));
        label->setBuddy(edit);
        pair->addWidget(label);
        pair->addWidget(edit);
        numbers->addLayout(pair);
        // The enum's value serves as the index, so the array needs a slot for each field.
        fields_[static_cast<std::size_t>(field)] = edit;
        connect(edit, &QLineEdit::editingFinished, this, [this, field] { commitField(field); });
    }
    numbers->addStretch(1);
    outputSize_ = new ThemedText(digits, colourName::textSecondary);
    numbers->addWidget(outputSize_);
    editingLayout->addLayout(numbers);

    editingLayout->addWidget(makeSubjectSection());

    auto* scopeRow = new QHBoxLayout;
    auto* scopeLabel = new QLabel(text(cropEditor::scopePickerTitle), editingArea_);
    scopePicker_ = new QComboBox(editingArea_);
    // Items go in by the order of allScopes(), and both the handler below and refresh() convert
    // between index and scope by that position.
    for (const cropEditor::Scope scope : cropEditor::allScopes())
        scopePicker_->addItem(text(cropEditor::rawValue(scope)));
    scopePicker_->setToolTip(text(cropEditor::scopePickerHelp));
    FocusedWheelFilter::apply(*scopePicker_);
    scopeLabel->setBuddy(scopePicker_);
    scopeRow->addWidget(scopeLabel);
    scopeRow->addWidget(scopePicker_);
    scopeRow->addStretch(1);
    editingLayout->addLayout(scopeRow);
    // Connected after the items are added: the first item changes the current index, and refresh()
    // would then run before the warning and the buttons exist.
    connect(scopePicker_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(cropEditor::allScopes().size()))
            state_.scope = cropEditor::allScopes()[static_cast<std::size_t>(index)];
        refresh();
    });

    warning_ = new QWidget(editingArea_);
    auto* warningLayout = new QVBoxLayout(warning_);
    warningLayout->setContentsMargins(0, 0, 0, 0);
    warningLayout->setSpacing(4);
    auto* warningLine = new QHBoxLayout;
    warningLine->setSpacing(6);
    warningLine->addWidget(new SymbolView(symbolName::exclamationmarkTriangle, 16, colourName::warning));
    warningText_ = new ThemedText(font(), colourName::warning);
    warningLine->addWidget(warningText_, 1);
    warningLayout->addLayout(warningLine);
    upscalingToggle_ = new QCheckBox(text(cropEditor::allowUpscalingTitle), warning_);
    warningLayout->addWidget(upscalingToggle_);
    editingLayout->addWidget(warning_);
    connect(upscalingToggle_, &QCheckBox::toggled, this, [this](bool on) {
        state_.allowUpscaling = on;
        refresh();
    });

    auto* buttons = new QHBoxLayout;
    reset_ = button(cropEditor::resetTitle, this);
    reset_->setToolTip(text(cropEditor::resetHelp));
    cancel_ = button(cropEditor::cancelTitle, this);
    // Not made with button(), which turns off autoDefault; this is the one button Return should
    // press.
    apply_ = new QPushButton(text(cropEditor::applyTitle), this);
    apply_->setDefault(true);
    buttons->addWidget(reset_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(apply_);
    layout->addLayout(buttons);
    connect(reset_, &QPushButton::clicked, this, &CropEditor::resetCrop);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply_, &QPushButton::clicked, this, &CropEditor::applyAndClose);

    // The title takes the source's name from the model, so a change there has to reach an open
    // sheet.
    sourcesObserved_ = model_->observe([this](WorkspaceModel::Field field) {
        if (reads(cropEditor::titleRead, field))
            refresh();
    });
    // Comes last because it touches controls made all through this constructor.
    refresh();
}

CropEditor::~CropEditor()
{
    // This does not wait for the load. The work takes no stop token, so once running it goes on to
    // the end, and its result then finds both guarded pointers null and is dropped.
    pictureLoad_.request_stop();
    // ~QDialog hides the dialog, and a field losing its focus then finishes
    // editing into an editor that is already destroyed down to its QDialog.
    for (QLineEdit* edit : fields_)
        if (edit)
            disconnect(edit, nullptr, this, nullptr);
}

void CropEditor::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // A dialog gets a show event each time it is shown again; the flag keeps the analysis and the
    // picture load from starting twice.
    if (!appeared_) {
        appeared_ = true;
        appear();
    }
}

QWidget* CropEditor::makeSubjectSection()
{
    auto* section = new QWidget(editingArea_);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* spinner = new QProgressBar(section);
    // A range from 0 to 0 makes Qt show a busy bar that claims no progress.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 8);
    analysing_ = spinner;
    row->addWidget(spinner);
    useSuggestion_ = button(cropEditor::useSuggestionTitle, section);
    useSuggestion_->setToolTip(text(cropEditor::useSuggestionHelp));
    row->addWidget(useSuggestion_);
    suggestionStatus_ = paragraph(font(), colourName::textSecondary, section);
    row->addWidget(suggestionStatus_, 1);
    centre_ = button(cropEditor::centreTitle, section);
    centre_->setToolTip(text(cropEditor::centreHelp));
    row->addWidget(centre_);
    layout->addLayout(row);
    connect(useSuggestion_, &QPushButton::clicked, this, [this] {
        state_.useSuggestion();
        refresh();
    });
    connect(centre_, &QPushButton::clicked, this, [this] {
        state_.centre();
        refresh();
    });

    cutWarning_ = new QWidget(section);
    auto* warning = new QHBoxLayout(cutWarning_);
    warning->setContentsMargins(0, 0, 0, 0);
    warning->setSpacing(8);
    warning->addWidget(new SymbolView(symbolName::exclamationmarkTriangle, 16, colourName::warning));
    auto* cuts = paragraph(font(), colourName::warning, cutWarning_);
    cuts->setText(text(cropEditor::cutsSubjectText));
    warning->addWidget(cuts, 1);
    useFit_ = button(cropEditor::useFitTitle, cutWarning_);
    useFit_->setToolTip(text(cropEditor::useFitHelp));
    warning->addWidget(useFit_);
    layout->addWidget(cutWarning_);
    // Closes the sheet by itself, with no Apply after it.
    connect(useFit_, &QPushButton::clicked, this, [this] {
        state_.useFitInstead(*model_);
        accept();
    });

    auto* caption = paragraph(textStyle::caption(), colourName::textSecondary, section);
    caption->setText(text(cropEditor::suggestionCaption));
    layout->addWidget(caption);
    return section;
}

void CropEditor::refreshSubjectSection()
{
    // The status draws on both the model's availability and what state_ knows, so it is asked for
    // again on each refresh. Only a known subject brings up the button; the text then describes
    // how the suggestion contains it, while in other cases it comes with the status.
    const cropEditor::SuggestionStatus status = state_.suggestionStatus(model_->subjectAnalysisAvailability());
    using Kind = cropEditor::SuggestionStatus::Kind;
    analysing_->setVisible(status.kind == Kind::analysing);
    useSuggestion_->setVisible(status.kind == Kind::subjectKnown);
    if (status.kind == Kind::subjectKnown) {
        const std::optional<SmartCropSuggestion> suggested = state_.suggestion();
        // Setting an empty text when there is no suggestion clears whatever message stood here
        // before.
        suggestionStatus_->setText(suggested ? text(cropEditor::containmentText(*suggested)) : QString());
    } else {
        suggestionStatus_->setText(QString::fromStdString(status.text));
    }
    // Uses the same cutRegions() that the canvas paints as strips, so the warning and the strips
    // come and go together.
    cutWarning_->setVisible(!state_.cutRegions().empty());
}

QString CropEditor::suggestionText() const { return suggestionStatus_->text(); }

// Asks whether the warning would show with the sheet on screen; isVisible() would be false
// whenever the sheet itself is hidden.
bool CropEditor::cutWarningShown() const { return cutWarning_->isVisibleTo(this); }

void CropEditor::appear()
{
    state_.appear();
    state_.startSubjectAnalysis(*model_, [this] { refresh(); });
    // After the analysis has been asked for, so that the subject row shows the status that results
    // from it.
    refresh();
    // Gives the canvas the keys without a click first. With no crop to edit it lies in a hidden
    // area and is passed over.
    if (state_.editing)
        canvas_->setFocus(Qt::OtherFocusReason);
    loadPicture();
}

void CropEditor::loadPicture()
{
    const auto& sources = model_->sources();
    const auto source = std::find_if(sources.begin(), sources.end(),
                                     [&](const QueuedSource& each) { return each.id == state_.output().sourceID.str(); });
    // The source may have left the queue; the canvas then keeps its matte.
    if (source == sources.end())
        return;
    // Twice the canvas's device pixels: sharp at its size, and small enough to
    // paint every frame of a drag without scaling the source again.
    const double ratio = devicePixelRatioF() * 2;
    // On a screen with a ratio of 1.25 the factor is 2.5, so the height of 380 becomes 950.
    // Rounding up keeps a fraction from costing a pixel.
    const PixelSize bounds{static_cast<std::int64_t>(std::ceil((sheetWidth - 48) * ratio)),
                           static_cast<std::int64_t>(std::ceil(CropCanvas::canvasHeight * ratio))};
    pictureLoading_ = true;
    // The load can outlast the sheet, so widgets are held by pointers that turn null when they are
    // destroyed.
    QPointer<CropCanvas> canvas = canvas_;
    QPointer<CropEditor> editor = this;
    const std::shared_ptr<MainQueue> queue = model_->environment().mainQueue;
    // The worker gets its own copy of the file's location and its own hold on the queue. It must
    // not reach into model_ or source, since the list of sources may change in the meantime.
    pictureLoad_ = model_->environment().workers->submit([file = source->url, bounds, queue, canvas, editor] {
        QImage image;
        try {
            const CropPicture picture = CropPicture::load(file, bounds);
            image = QImage(static_cast<int>(picture.width), static_cast<int>(picture.height),
                           QImage::Format_RGBA8888_Premultiplied);
            const auto rowBytes = static_cast<std::size_t>(picture.width * 4);
            // Copied row by row because the image must own its pixels: picture is gone at the end
            // of this block. Rows in picture follow each other without gaps, so at a width of 300
            // a row is 1200 bytes and row 2 starts at byte 2400.
            for (int row = 0; row < image.height(); ++row)
                std::memcpy(image.scanLine(row), picture.pixels.data() + static_cast<std::size_t>(row) * rowBytes,
                            rowBytes);
        } catch (const std::exception&) {
            // No picture: the canvas keeps its matte, and the rest of the sheet works.
        }
        // Widgets may be touched only on the GUI thread, so the worker just hands the image over.
        // This is posted after a failed load too, or pictureLoading_ would stay true.
        queue->post([canvas, editor, image = std::move(image)] {
            if (editor)
                editor->pictureLoading_ = false;
            if (canvas && !image.isNull())
                canvas->setPicture(image);
        });
    });
}

void CropEditor::refresh()
{
    const PlannedOutput& output = state_.output();
    title_->setText(QString::fromStdString(
        cropEditor::title(model_->sourceName(output.sourceID.str()), output.destinationName.str())));
    const bool editing = state_.editing.has_value();
    noGeometry_->setVisible(!editing);
    editingArea_->setVisible(editing);
    apply_->setEnabled(state_.applyEnabled());
    // The title, the notice and Apply lie outside the editing area and are set by now; what
    // follows needs a crop to read from.
    if (!editing)
        return;
    const CropEditing& crop = *state_.editing;
    // setText() also clears each field's modified flag, and commitField() relies on that to tell
    // typed text from numbers put in here.
    for (const cropEditor::Field field : cropEditor::allFields())
        this->field(field)->setText(
            QString::fromStdString(cropEditor::fieldText(field, crop.crop, this->field(field)->locale())));
    outputSize_->setText(QString::fromStdString(cropEditor::outputText(crop.target)));
    refreshSubjectSection();
    const bool enlarges = cropEditor::enlarges(crop);
    warning_->setVisible(enlarges);
    if (enlarges)
        warningText_->setText(QString::fromStdString(cropEditor::enlargeWarning(cropEditor::upscalingFactor(crop))));
    {
        // Without the blocker a changed check mark would emit toggled, whose handler calls
        // refresh() again from inside this one. The same goes for the scope picker below.
        const QSignalBlocker quiet(upscalingToggle_);
        upscalingToggle_->setChecked(state_.allowUpscaling);
    }
    {
        const QSignalBlocker quiet(scopePicker_);
        const auto scopes = cropEditor::allScopes();
        scopePicker_->setCurrentIndex(
            static_cast<int>(std::find(scopes.begin(), scopes.end(), state_.scope) - scopes.begin()));
    }
    // Changes made by the fields and buttons do not pass through the canvas, so it has to be told
    // to repaint.
    canvas_->update();
}

void CropEditor::commitField(cropEditor::Field field)
{
    // Only what the user typed: a field that merely loses the focus would
    // otherwise send its rounded number back and drop the crop's fraction.
    QLineEdit* edit = this->field(field);
    if (!state_.editing || !edit->isModified())
        return;
    // Read in the field's own locale, the one refresh() writes with, so a number shown with a
    // decimal comma can be read back.
    if (const std::optional<double> value = cropEditor::readNumber(edit->text().toStdString(), edit->locale()))
        cropEditor::commit(field, *value, *state_.editing);
    // Unreadable text changes nothing; every field shows the (clamped) crop again.
    refresh();
}

void CropEditor::applyAndClose()
{
    // If applying reports failure, the sheet stays open.
    if (state_.apply(*model_))
        accept();
}

void CropEditor::resetCrop()
{
    // Resetting leaves the sheet open, so the controls have to be filled again.
    state_.reset(*model_);
    refresh();
}

} // namespace veltrane::direct
