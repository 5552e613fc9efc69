#include "VeltraneDirect/views/ComparisonViewer.h"

#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "Platform/pixels/PixelMemory.h"
#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/presentation/OutputTileContent.h"
#include "VeltraneDirect/presentation/QualitySummaryContent.h"
#include "VeltraneDirect/views/ImagePane.h"
#include "VeltraneDirect/views/OutputStrip.h"
#include "VeltraneDirect/views/PreviewPhaseLabel.h"
#include "VeltraneDirect/views/QualitySummaryView.h"

namespace veltrane::direct {

namespace {

using Content = ComparisonViewerContent;

constexpr int pickerWidth = 280;
constexpr int contentPadding = 24;
constexpr int paneSpacing = 16;
constexpr int summaryPadding = 12;

QString qText(std::string_view view) { return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size())); }

// A widget that only fills itself with one theme colour.
class Fill : public QWidget {
public:
    Fill(std::string_view colour, QWidget* parent = nullptr) : QWidget(parent), colour_(colour) { }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ThemeColours::colour(colour_)); }

private:
    std::string_view colour_;
};

QWidget* divider()
{
    auto* line = new Fill(colourName::separator);
    line->setFixedHeight(1);
    return line;
}

QWidget* padded(QWidget* content)
{
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(contentPadding, contentPadding, contentPadding, contentPadding);
    layout->addWidget(content);
    return page;
}

PaneImage paneImage(const DisplayImageCache::Entry& entry)
{
    return {entry.image, entry.status == DisplayImageCache::Status::loading};
}

// A copy the decode may keep after the controller has moved on. The memory is
// backed in one call before the copy, not a page fault per page during it: on
// the GUI thread the faults of a few megabytes are the larger cost.
DisplayImageCache::Bytes shared(const std::optional<std::vector<std::uint8_t>>& bytes)
{
    if (!bytes) {
        return nullptr;
    }
    auto copy = std::make_shared<std::vector<std::uint8_t>>();
    copy->reserve(bytes->size());
    platform::populateForWriting(copy->data(), copy->capacity());
    copy->assign(bytes->begin(), bytes->end());
    return copy;
}

} // namespace

ComparisonViewer::ComparisonViewer(std::shared_ptr<MainQueue> mainQueue, std::shared_ptr<WorkerPool> lane,
                                   QWidget* parent)
    : QWidget(parent), images_(std::make_shared<DisplayImageCache>(std::move(mainQueue), std::move(lane))),
      modes_(new QButtonGroup(this)), phaseLabel_(new PreviewPhaseLabel), canvas_(new Fill(colourName::previewMatte)),
      pages_(new QStackedLayout), referencePane_(new ImagePane), encodedPane_(new ImagePane), splitPane_(new SplitPane),
      originalPane_(new ImagePane), summary_(new QualitySummaryView(canvas_)), strip_(new OutputStrip)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // The header: the mode picker, flexible space, the phase.
    auto* header = new QWidget;
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(12, 8, 12, 8);
    headerRow->setSpacing(12);
    auto* picker = new QWidget;
    picker->setFixedWidth(pickerWidth);
    picker->setAccessibleName(qText(Content::pickerTitle));
    auto* pickerRow = new QHBoxLayout(picker);
    pickerRow->setContentsMargins(0, 0, 0, 0);
    pickerRow->setSpacing(0);
    for (const Mode mode : {Mode::sideBySide, Mode::split, Mode::original}) {
        auto* button = new QToolButton;
        button->setText(qText(Content::modeText(mode)));
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        modes_->addButton(button, static_cast<int>(mode));
        pickerRow->addWidget(button);
    }
    modes_->setExclusive(true);
    modes_->button(static_cast<int>(mode_))->setChecked(true);
    connect(modes_, &QButtonGroup::idClicked, this, [this](int id) { setMode(static_cast<Mode>(id)); });
    headerRow->addWidget(picker);
    headerRow->addStretch(1);
    headerRow->addWidget(phaseLabel_);
    column->addWidget(header);
    column->addWidget(divider());

    // The canvas: one page per mode over the matte, the verdict laid over its foot.
    auto* sideBySide = new QWidget;
    auto* paneRow = new QHBoxLayout(sideBySide);
    paneRow->setContentsMargins(contentPadding, contentPadding, contentPadding, contentPadding);
    paneRow->setSpacing(paneSpacing);
    paneRow->addWidget(referencePane_);
    paneRow->addWidget(encodedPane_);
    referencePane_->setTitle(qText(Content::referenceTitle));
    encodedPane_->setTitle(qText(Content::encodedTitle));
    originalPane_->setTitle(qText(Content::originalTitle));
    originalPane_->setEmptyText(qText(Content::originalUnavailable));
    pages_->addWidget(sideBySide);
    pages_->addWidget(padded(splitPane_));
    pages_->addWidget(padded(originalPane_));
    canvas_->setLayout(pages_);
    canvas_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    canvas_->installEventFilter(this);
    summary_->hide();
    column->addWidget(canvas_, 1);
    column->addWidget(divider());

    column->addWidget(strip_);
    connect(strip_, &OutputStrip::outputChosen, this, &ComparisonViewer::outputChosen);

    imageChanges_ = images_->changes().observe([this] { refresh(); });
    refresh();
}

ComparisonViewer::~ComparisonViewer() = default;

void ComparisonViewer::setSource(std::optional<Source> source)
{
    if (source == source_) {
        return;
    }
    source_ = std::move(source);
    if (source_ && mode_ == Mode::original) {
        images_->showOriginal(source_->id, source_->path);
    } else {
        // Only the selected source's original is kept.
        images_->clearOriginal();
    }
    refresh();
}

void ComparisonViewer::setOutputs(const std::vector<PlannedOutput>& outputs)
{
    setTiles(OutputTileContent::strip(outputs, std::nullopt));
}

void ComparisonViewer::setTiles(OutputTiles tiles)
{
    // Given once per plan; a preview's change only moves the selected mark.
    tiles.select(state_.outputID);
    strip_->setTiles(std::move(tiles));
    refresh();
}

void ComparisonViewer::follow(std::shared_ptr<const PreviewController> controller)
{
    controller_ = std::move(controller);
    controllerChanges_ = controller_ ? controller_->changes().observe([this] { readController(); }) : Subscription();
    readController();
}

void ComparisonViewer::readController()
{
    if (!controller_) {
        setPreview(PreviewState{}, nullptr);
        return;
    }
    const auto& preview = controller_->preview().get();
    setPreview(PreviewState::of(*controller_), preview ? &*preview : nullptr);
}

void ComparisonViewer::setPreview(const PreviewState& state, const ConversionPreview* preview)
{
    state_ = state;
    if (preview == nullptr) {
        images_->clearPreview();
    } else if (images_->previewGeneration() != preview->generation) {
        // Copied once per generation: the decodes outlive this call.
        images_->showPreview(preview->generation, shared(preview->referencePNG), shared(preview->outputData));
    }
    refresh();
}

void ComparisonViewer::setMode(Mode mode)
{
    if (QAbstractButton* button = modes_->button(static_cast<int>(mode)); button && !button->isChecked()) {
        button->setChecked(true);
    }
    // Entering the original mode looks at the file again: it may have changed.
    if (mode == Mode::original && source_ &&
        (mode != mode_ || images_->original().status == DisplayImageCache::Status::absent)) {
        images_->showOriginal(source_->id, source_->path);
    }
    mode_ = mode;
    pages_->setCurrentIndex(static_cast<int>(mode));
    refresh();
}

void ComparisonViewer::refresh()
{
    const double opacity = Content::contentOpacity(state_);
    // A source that cannot be read has no preview to wait for: the panes say why.
    const bool unusable = source_ && !source_->problem.empty();
    const QString emptyMessage =
        QString::fromStdString(unusable ? source_->problem : Content::emptyMessage(state_));
    const QString encodedMessage =
        QString::fromStdString(unusable ? source_->problem : Content::encodedSideMessage(state_));
    const PaneImage reference = paneImage(images_->reference());
    const PaneImage encoded = paneImage(images_->output());

    phaseLabel_->setContent(Content::phaseLabel(state_));
    referencePane_->setImage(reference);
    referencePane_->setAspect(state_.preparedSize);
    referencePane_->setEmptyText(emptyMessage);
    referencePane_->setOpacity(opacity);
    encodedPane_->setImage(encoded);
    encodedPane_->setAspect(state_.preparedSize);
    encodedPane_->setEmptyText(encodedMessage);
    encodedPane_->setOpacity(opacity);
    splitPane_->setImages(reference, encoded, state_.preparedSize);
    splitPane_->setEmptyText(encodedMessage);
    splitPane_->setOpacity(opacity);
    originalPane_->setImage(source_ ? paneImage(images_->original()) : PaneImage{});
    originalPane_->setOpacity(opacity);

    // A rendered preview's verdict judges its two pictures: it shows with them,
    // not over empty panes while they are still decoding (as after the batch
    // view, which let them go). An estimate judges no picture and shows at once.
    // Its room stays kept meanwhile, so the pictures do not move when it comes.
    const bool picturesPending = state_.previewGeneration && (reference.loading || encoded.loading);
    summaryRoom_ = state_.qualitySummary.has_value();
    if (state_.qualitySummary) {
        summary_->setContent(QualitySummaryContent::of(*state_.qualitySummary));
        summary_->setVisible(!picturesPending);
        summary_->raise();
    } else {
        summary_->hide();
    }
    placeSummary();
    strip_->selectTile(state_.outputID);
}

void ComparisonViewer::placeSummary()
{
    const int available = std::max(0, canvas_->width() - 2 * summaryPadding);
    const QSize size = summary_->sizeFor(available).boundedTo(QSize(available, canvas_->height()));
    summary_->setGeometry((canvas_->width() - size.width()) / 2, canvas_->height() - summaryPadding - size.height(),
                          size.width(), size.height());
    // The pictures end above the verdict, so it never covers them.
    const int foot = summaryRoom_ ? std::max(contentPadding, size.height() + 2 * summaryPadding) : contentPadding;
    for (int index = 0; index < pages_->count(); ++index) {
        QLayout* page = pages_->widget(index)->layout();
        if (QMargins margins = page->contentsMargins(); margins.bottom() != foot) {
            margins.setBottom(foot);
            page->setContentsMargins(margins);
        }
    }
}

void ComparisonViewer::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeSummary();
}

bool ComparisonViewer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == canvas_ && event->type() == QEvent::Resize) {
        placeSummary();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace veltrane::direct
