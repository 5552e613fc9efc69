/*
 * Lays out checkable buttons side by side in an exclusive group, which unchecks the old segment
 * when another is checked. The group holds the choice; the widget keeps no index of its own and
 * passes the group's clicks on as activated.
 */
#include "VeltraneDirect/views/SegmentedPicker.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QToolButton>

namespace veltrane::direct {

SegmentedPicker::SegmentedPicker(const QString& title, const std::vector<QString>& segments, int width, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this))
{
    setAccessibleName(title);
    setFixedWidth(width);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    group_->setExclusive(true);
    for (std::size_t index = 0; index < segments.size(); ++index) {
        auto* button = new QToolButton(this);
        button->setText(segments[index]);
        button->setCheckable(true);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        // The id is the position in segments, so idClicked and checkedId give an index into
        // segments_ directly.
        group_->addButton(button, static_cast<int>(index));
        layout->addWidget(button);
        segments_.push_back(button);
    }
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedPicker::activated);
}

// Gives -1 while no segment is checked, as after construction until a click or setCurrentIndex.
int SegmentedPicker::currentIndex() const { return group_->checkedId(); }

void SegmentedPicker::setCurrentIndex(int index)
{
    // An index out of range leaves the present choice as it is.
    if (index < 0 || static_cast<std::size_t>(index) >= segments_.size()) {
        return;
    }
    // Keeps the group silent while the model's value is applied.
    const QSignalBlocker blocker(group_);
    segments_[static_cast<std::size_t>(index)]->setChecked(true);
}

QToolButton* SegmentedPicker::segment(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= segments_.size()) {
        return nullptr;
    }
    return segments_[static_cast<std::size_t>(index)];
}

} // namespace veltrane::direct
