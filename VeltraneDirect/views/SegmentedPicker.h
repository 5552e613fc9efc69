#pragma once
// A row of segments of which one is chosen, like a segmented control. Only a
// click reports a choice; setting the chosen segment from the model does not,
// so a value applied from the model is never written back.

#include <vector>

#include <QString>
#include <QWidget>

class QButtonGroup;
class QToolButton;

namespace veltrane::direct {

class SegmentedPicker : public QWidget {
    Q_OBJECT
public:
    // The accessible title names the picker; it shows only its segments.
    SegmentedPicker(const QString& title, const std::vector<QString>& segments, int width, QWidget* parent = nullptr);

    int currentIndex() const;
    void setCurrentIndex(int index);
    QToolButton* segment(int index) const;

signals:
    // The user chose the segment at index (also when it was chosen already).
    void activated(int index);

private:
    QButtonGroup* group_;
    std::vector<QToolButton*> segments_;
};

} // namespace veltrane::direct
