#pragma once
// A folder's path on one line: shortened in the middle to fit, with the whole
// path as its tooltip. It can be selected and copied, and while it has the
// focus it holds the whole path, so a copy is never the shortened text.

#include <QLineEdit>

namespace veltrane::direct {

class PathField : public QLineEdit {
    Q_OBJECT
public:
    explicit PathField(QWidget* parent = nullptr);

    void setPath(const QString& path);
    const QString& path() const noexcept { return path_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void showPath();

    QString path_;
};

} // namespace veltrane::direct
