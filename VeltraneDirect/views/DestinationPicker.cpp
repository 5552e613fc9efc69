/*
 * Lays out the sheet of presets and custom sizes and keeps it in step with the workspace model. A
 * tick or an added size makes a changed configuration and hands it to the model; refresh then
 * works out the list, the ticks, the note and the footer again from the model and the search text.
 * Row widgets are replaced only when the list of presets itself differs, since a row's own click
 * can be what led to the refresh. The two size fields are views of width_ and height_, which keep
 * the last number that parsed whatever the text says meanwhile.
 */
#include "VeltraneDirect/views/DestinationPicker.h"

#include <algorithm>
#include <functional>

#include <QCheckBox>
#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/Divider.h"
#include "VeltraneDirect/views/RoundedGround.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneDirect/workspace/WorkspaceModelSignals.h"

namespace veltrane::direct {

namespace picker = destinationPicker;

namespace {

using Field = WorkspaceModel::Field;

constexpr int sheetSide = 560;
constexpr int searchWidth = 200;
constexpr int sizeFieldWidth = 72;
constexpr int outerPadding = 16;

// The length is passed along because a string_view need not end in a null character.
QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Caption text that wraps onto as many lines as it needs, left-aligned, in a
// theme colour (a summary of five rules does not fit one line of the sheet).
class WrappingCaption : public QWidget {
public:
    // The colour is kept as a view, so the characters behind it must outlive the widget.
    WrappingCaption(const QString& text, std::string_view colour, QWidget* parent)
        : QWidget(parent), text_(text), colour_(colour)
    {
        setFont(textStyle::caption());
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        setAccessibleName(text);
    }

    bool hasHeightForWidth() const override { return true; }
    // Measures with the same flags as paintEvent draws with, so the layout reserves the lines that
    // are painted. The 100000 is only a height the text is not expected to reach, and the width is
    // kept at 1 or more so that the rectangle is never empty.
    int heightForWidth(int width) const override
    {
        return QFontMetrics(font()).boundingRect(QRect(0, 0, std::max(1, width), 100000), flags, text_).height();
    }
    // The preferred size is the whole text on one line; heightForWidth takes over once the layout
    // gives less.
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.horizontalAdvance(text_), metrics.height()};
    }
    // Eight average characters are enough as a minimum, so a long summary wraps instead of forcing
    // the row wider than the sheet.
    QSize minimumSizeHint() const override
    {
        const QFontMetrics metrics(font());
        return {metrics.averageCharWidth() * 8, metrics.height()};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        // The colour is looked up by name at each paint rather than kept, so a repaint after a
        // theme change uses the new one.
        painter.setPen(ThemeColours::colour(colour_));
        painter.drawText(rect(), flags, text_);
    }

private:
    static constexpr int flags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;
    QString text_;
    std::string_view colour_;
};

// The rounded, raised box of one list section, as an inset list draws it.
class SectionBox : public RoundedGround {
public:
    explicit SectionBox(QWidget* parent) : RoundedGround(colourName::raised, 8, Edge::hairline, parent)
    {
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(10, 6, 10, 6);
        layout_->setSpacing(0);
    }

    // A divider goes in before each row but the first, so three rows make five layout items and no
    // line touches the edge of the box.
    void addRow(QWidget* row)
    {
        if (layout_->count() > 0)
            layout_->addWidget(new Divider(this));
        layout_->addWidget(row);
    }

private:
    QVBoxLayout* layout_;
};

ThemedText* sectionHeader(const QString& text, QWidget* parent)
{
    auto* header = new ThemedText(textStyle::caption(QFont::DemiBold), colourName::textSecondary);
    header->setParent(parent);
    header->setText(text);
    // The same 10 pixels as the side margin of SectionBox, so the header lines up with the rows
    // below it.
    header->setContentsMargins(10, 0, 0, 0);
    return header;
}

} // namespace

namespace destinationPickerDetail {

// One preset: a checkbox whose label is the name with the exact size, the
// summary of the other rules and, where the preset records one, when and
// against what they were checked. A click anywhere on the row flips the box.
class PresetRow : public QWidget {
public:
    // The row keeps its own copy of the preset, so the toggle and later selection checks do not
    // depend on the list it was built from. While the labels are made, their texts are also joined
    // in visual order (name, size, summary, checked) into the box's accessible name, as the box is
    // the control that takes the focus and has no text of its own.
    PresetRow(DestinationPreset preset, std::function<void(const DestinationPreset&, bool)> onToggle, QWidget* parent)
        : QWidget(parent), preset_(std::move(preset)), onToggle_(std::move(onToggle)), box_(new QCheckBox(this))
    {
        setObjectName(QString::fromStdString(preset_.id));
        const picker::RowContent content = picker::rowContent(preset_);
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 6, 0, 6);
        layout->setSpacing(8);
        layout->addWidget(box_, 0, Qt::AlignTop);

        auto* label = new QVBoxLayout;
        label->setSpacing(2);
        auto* titleLine = new QHBoxLayout;
        titleLine->setSpacing(8);
        auto* name = new ThemedText(font(), colourName::textPrimary);
        name->setText(QString::fromStdString(content.name));
        titleLine->addWidget(name, 1);
        QString accessible = QString::fromStdString(content.name);
        if (content.size) {
            auto* size = new ThemedText(font(), colourName::textSecondary);
            size->setText(QString::fromStdString(*content.size));
            size->setObjectName(QStringLiteral("size"));
            titleLine->addWidget(size, 0);
            accessible += QStringLiteral(", ") + size->text();
        }
        label->addLayout(titleLine);
        auto* summary = new WrappingCaption(QString::fromStdString(content.summary), colourName::textSecondary, this);
        summary->setObjectName(QStringLiteral("summary"));
        label->addWidget(summary);
        accessible += QStringLiteral(", ") + QString::fromStdString(content.summary);
        if (content.checked) {
            auto* checked = new WrappingCaption(QString::fromStdString(*content.checked), colourName::textMuted, this);
            checked->setObjectName(QStringLiteral("checked"));
            checked->setToolTip(QString::fromStdString(content.tooltip.value_or("")));
            label->addWidget(checked);
            accessible += QStringLiteral(", ") + QString::fromStdString(*content.checked);
        }
        // The name and size labels were made without a parent; joining the row's layout here gives
        // them one, and with it an owner.
        layout->addLayout(label, 1);

        box_->setAccessibleName(accessible);
        // clicked comes from a user's click or from click(), not from setChecked, so showing the
        // model's state does not call onToggle_ again.
        connect(box_, &QCheckBox::clicked, this, [this](bool on) { onToggle_(preset_, on); });
    }

    const DestinationPreset& preset() const noexcept { return preset_; }
    QCheckBox* box() const noexcept { return box_; }

    // Mirrors the configuration and is no choice of the user, so the box's signals are held back
    // while it changes.
    void showSelected(bool selected)
    {
        const QSignalBlocker blocker(box_);
        box_->setChecked(selected);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // The release must still be inside the row, so dragging off before letting go cancels the
        // click. click() flips the box and emits clicked, the same path as a click on the box
        // itself.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            box_->click();
    }

private:
    DestinationPreset preset_;
    std::function<void(const DestinationPreset&, bool)> onToggle_;
    QCheckBox* box_;
};

} // namespace destinationPickerDetail

using destinationPickerDetail::PresetRow;

// model_ is declared before signals_ and so is set first; signals_ has to be made from the member
// because the parameter has been moved from by then. The size values are set here too, before
// showSizes and refresh in the body read them.
DestinationPicker::DestinationPicker(std::shared_ptr<WorkspaceModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)), signals_(new WorkspaceModelSignals(model_, this)),
      search_(new QLineEdit(this)),
      note_(new ThemedText(font(), colourName::textSecondary, ThemedText::Lines::wrapping)),
      widthField_(new QLineEdit(this)), heightField_(new QLineEdit(this)),
      addButton_(new QPushButton(textOf(picker::addCustomSizeTitle), this)),
      footer_(new ThemedText(font(), colourName::textSecondary)), width_(picker::initialWidth),
      height_(picker::initialHeight)
{
    setWindowTitle(textOf(picker::title));
    setAccessibleName(textOf(picker::title));
    setFixedSize(sheetSide, sheetSide);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // Header: the title, then the search field, which filters as it is typed.
    auto* header = new QHBoxLayout;
    header->setContentsMargins(outerPadding, outerPadding, outerPadding, outerPadding);
    auto* title = new ThemedText(textStyle::title2(QFont::DemiBold), colourName::textPrimary);
    title->setText(textOf(picker::title));
    header->addWidget(title);
    header->addStretch(1);
    search_->setObjectName(QStringLiteral("search"));
    search_->setPlaceholderText(textOf(picker::searchPlaceholder));
    search_->setAccessibleName(textOf(picker::searchPlaceholder));
    search_->setFixedWidth(searchWidth);
    header->addWidget(search_);
    layout->addLayout(header);
    layout->addWidget(new Divider(this));

    // The list: the note, one section per platform, then the custom size.
    auto* scroll = new QScrollArea(this);
    // The content takes the width of the viewport, which is what makes the captions wrap there;
    // with the horizontal bar off, anything wider could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* list = new QVBoxLayout(content);
    list->setContentsMargins(outerPadding, 12, outerPadding, 12);
    list->setSpacing(12);
    note_->setObjectName(QStringLiteral("note"));
    list->addWidget(note_);
    // An otherwise empty layout that holds the place between the note and the custom size, so
    // rebuildSections can swap the whole list without touching its neighbours.
    sectionsLayout_ = new QVBoxLayout;
    sectionsLayout_->setContentsMargins(0, 0, 0, 0);
    list->addLayout(sectionsLayout_);

    list->addWidget(sectionHeader(textOf(picker::customSizeSection), content));
    auto* customBox = new SectionBox(content);
    auto* customRow = new QWidget(customBox);
    auto* sizeLine = new QHBoxLayout(customRow);
    sizeLine->setContentsMargins(0, 4, 0, 4);
    sizeLine->setSpacing(6);
    // Each call also appends the field to sizeLine, so the order of the calls and the addWidget
    // lines between them is the order on screen.
    const auto setUpField = [&](QLineEdit* field, std::string_view name, std::string_view accessibleName) {
        field->setObjectName(textOf(name).toLower());
        field->setPlaceholderText(textOf(name));
        field->setAccessibleName(textOf(accessibleName));
        field->setFixedWidth(sizeFieldWidth);
        field->setAlignment(Qt::AlignRight);
        sizeLine->addWidget(field);
    };
    setUpField(widthField_, picker::widthTitle, picker::widthAccessibleName);
    auto* times = new ThemedText(font(), colourName::textPrimary);
    times->setText(textOf(picker::sizeSeparator));
    times->setAccessibleName({});
    sizeLine->addWidget(times);
    setUpField(heightField_, picker::heightTitle, picker::heightAccessibleName);
    auto* pixels = new ThemedText(font(), colourName::textSecondary);
    pixels->setText(textOf(picker::pixelUnit));
    pixels->setAccessibleName({});
    sizeLine->addWidget(pixels);
    sizeLine->addStretch(1);
    addButton_->setObjectName(QStringLiteral("addCustomSize"));
    // An auto-default button in a dialog becomes the default while it has the focus; without this,
    // Return would then add a size instead of pressing "Done".
    addButton_->setAutoDefault(false);
    sizeLine->addWidget(addButton_);
    customBox->addRow(customRow);
    list->addWidget(customBox);
    list->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
    layout->addWidget(new Divider(this));

    // Footer: the count, then "Done", the default button, which only closes.
    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(outerPadding, outerPadding, outerPadding, outerPadding);
    footer_->setObjectName(QStringLiteral("footer"));
    footer->addWidget(footer_, 1);
    auto* done = new QPushButton(textOf(picker::doneTitle), this);
    done->setObjectName(QStringLiteral("done"));
    done->setDefault(true);
    footer->addWidget(done);
    layout->addLayout(footer);

    showSizes();
    connect(search_, &QLineEdit::textChanged, this, [this] { refresh(); });
    // textEdited reports the user's typing only, so the setText in showSizes does not come back
    // through readSize.
    connect(widthField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { readSize(widthField_, width_, text); });
    connect(heightField_, &QLineEdit::textEdited, this,
            [this](const QString& text) { readSize(heightField_, height_, text); });
    // Once editing ends the field shows the value it holds, grouped again.
    connect(widthField_, &QLineEdit::editingFinished, this, [this] { showSizes(); });
    connect(heightField_, &QLineEdit::editingFinished, this, [this] { showSizes(); });
    connect(addButton_, &QPushButton::clicked, this, [this] { addCustomSize(); });
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    // The model reports changes field by field, and those the sheet does not read cost no refresh.
    connect(signals_, &WorkspaceModelSignals::fieldChanged, this, [this](Field field) {
        if (reads(picker::fieldsRead, field))
            refresh();
    });
    // The first fill. If no section matches, the lists equal the empty ones remembered so far and
    // nothing is built, so sectionsHost_ can still be null at the first rebuild.
    refresh();
}

DestinationPicker::~DestinationPicker() = default;

void DestinationPicker::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Here, not when built: presenting the sheet may move its contents into a
    // scroll area, which takes the focus from them.
    search_->setFocus(Qt::OtherFocusReason);
}

void DestinationPicker::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // The numbers are written again from the stored values, not from the text, because text
    // grouped for the old locale may not parse in the new one.
    if (event->type() == QEvent::LocaleChange)
        showSizes();
}

// Safe to call at any time after construction, as it takes nothing from the previous call but the
// remembered list.
void DestinationPicker::refresh()
{
    const PresetRegistry& registry = model_->presets();
    const std::vector<picker::Section> sections =
        picker::sections(registry, model_->workflow(), search_->text().toStdString());

    // What the list shows, flattened for comparison: two sections of two and three presets give
    // two platforms and five keys. The version is part of a key, so a preset that keeps its id but
    // changes version gets a new row.
    std::vector<std::string> platforms;
    std::vector<PresetKey> presets;
    for (const picker::Section& section : sections) {
        platforms.push_back(section.platform);
        for (const DestinationPreset* preset : section.presets)
            presets.emplace_back(preset->id, preset->version);
    }
    // A plain tick leaves both lists equal, so the rows, the focus and the box being clicked stay
    // in place and only the ticks below are set. Another search text with the same matches
    // rebuilds nothing either.
    if (platforms != shownPlatforms_ || presets != shownPresets_) {
        rebuildSections(sections);
        shownPlatforms_ = std::move(platforms);
        shownPresets_ = std::move(presets);
    }

    const ExportConfiguration& configuration = model_->configuration();
    // Runs for kept and new rows alike. It also puts back a box that flipped itself on a click
    // whose change was not taken.
    for (PresetRow* row : rows_)
        row->showSelected(picker::isSelected(configuration, row->preset()));

    // shownPresets_ already describes the current list at this point, so its size is the number of
    // presets that match the search.
    const std::optional<std::string_view> note = picker::emptyNote(registry, shownPresets_.size());
    note_->setText(note ? textOf(*note) : QString());
    note_->setVisible(note.has_value());
    footer_->setText(QString::fromStdString(picker::footerText(configuration, model_->plan())));
    addButton_->setEnabled(picker::addEnabled(width_, height_));
}

// Makes the whole list anew under one host widget, so the old one can be dropped in a single step.
// The row pointers are cleared first, as they would dangle once the old host is deleted.
void DestinationPicker::rebuildSections(const std::vector<picker::Section>& sections)
{
    rows_.clear();
    if (sectionsHost_ != nullptr) {
        // A row's own click may lead here: its widgets go once the click is over.
        sectionsLayout_->removeWidget(sectionsHost_);
        sectionsHost_->hide();
        // Detached as well as hidden, the old host is no longer a child of the sheet during the
        // time until the event loop deletes it.
        sectionsHost_->setParent(nullptr);
        sectionsHost_->deleteLater();
    }
    // Has no parent until sectionsLayout_ takes it in at the end, after the sections have been
    // filled.
    sectionsHost_ = new QWidget;
    auto* host = new QVBoxLayout(sectionsHost_);
    host->setContentsMargins(0, 0, 0, 0);
    host->setSpacing(12);
    // Each row gets a copy of this function. The change starts from the model's configuration at
    // the time of the click, not from the one at the time of building, so earlier ticks are kept.
    // If there is no change to write, no signal can be counted on to correct the box, which has
    // already flipped, hence the direct refresh.
    const auto onToggle = [this](const DestinationPreset& preset, bool on) {
        if (std::optional<ExportConfiguration> changed = picker::setSelected(model_->configuration(), preset, on))
            model_->setConfiguration(std::move(*changed));
        else
            refresh(); // nothing written: show the model's state again
    };
    for (const picker::Section& section : sections) {
        auto* block = new QVBoxLayout;
        block->setSpacing(4);
        // The platform's own name, not a text of the window.
        block->addWidget(sectionHeader(QString::fromStdString(section.platform), sectionsHost_));
        auto* box = new SectionBox(sectionsHost_);
        for (const DestinationPreset* preset : section.presets) {
            auto* row = new PresetRow(*preset, onToggle, box);
            box->addRow(row);
            rows_.push_back(row);
        }
        block->addWidget(box);
        host->addLayout(block);
    }
    sectionsLayout_->addWidget(sectionsHost_);
}

// Takes in one keystroke: value is width_ or height_, whichever belongs to the field. Typing 1, 12
// and then 12x leaves 12. An emptied field does not parse either, so the earlier number stays and
// showSizes brings it back when editing ends. No range is checked here; addEnabled judges the two
// numbers together.
void DestinationPicker::readSize(QLineEdit* field, std::int64_t& value, const QString& text)
{
    // Text the locale's integer format refuses (a fraction, an overflow, a
    // word) leaves the value as it was.
    bool parsed = false;
    // The field's own locale reads the text just as showSizes writes it, so a grouped number such
    // as 1,920 in English parses back to 1920.
    const qlonglong number = field->locale().toLongLong(text, &parsed);
    if (parsed)
        value = number;
    addButton_->setEnabled(picker::addEnabled(width_, height_));
}

void DestinationPicker::showSizes()
{
    const auto show = [](QLineEdit* field, std::int64_t value) {
        const QString text = field->locale().toString(static_cast<qlonglong>(value));
        // setText moves the cursor to the end and clears the selection and the undo history, so a
        // text that is already right is left alone.
        if (field->text() != text)
            field->setText(text);
    };
    show(widthField_, width_);
    show(heightField_, height_);
    addButton_->setEnabled(picker::addEnabled(width_, height_));
}

// Uses the stored numbers, not the texts in the fields. When no configuration comes back nothing
// is written, and unlike after a tick there is no control to put back.
void DestinationPicker::addCustomSize()
{
    if (std::optional<ExportConfiguration> changed = picker::addCustomSize(model_->configuration(), width_, height_))
        model_->setConfiguration(std::move(*changed));
}

} // namespace veltrane::direct
