#pragma once
// The acknowledgements sheet: libwebp's licence, patent grant and authors,
// read from the application's data folder off the GUI thread, each selectable
// so it can be copied. A window-modal 620 × 520 dialog whose "Done" answers
// Return; it shows the titles at once and the texts when they are read.

#include <array>

#include <QDialog>
#include <QString>

#include "VeltraneDirect/presentation/AcknowledgementsContent.h"

class QLabel;
class QPushButton;

namespace veltrane::direct {

class AcknowledgementsView : public QDialog {
    Q_OBJECT
public:
    static constexpr int width = 620;
    static constexpr int height = 520;

    AcknowledgementsView(const QString& resourceFolder, QWidget* parent = nullptr);

    const AcknowledgementsContent& content() const noexcept { return content_; }
    QPushButton* doneButton() const noexcept { return done_; }
    QLabel* noticeLabel(std::size_t index) const { return noticeTexts_.at(index); }

signals:
    // The notices have been read and are shown.
    void noticesShown();

private:
    void showNotices(const AcknowledgementsContent& content);

    AcknowledgementsContent content_;
    std::array<QLabel*, 3> noticeTexts_{};
    QPushButton* done_ = nullptr;
};

} // namespace veltrane::direct
