#pragma once
// What stands for a sheet or panel whose real view is not built yet: its
// title and, for a sheet, a Done button that closes it. The placeholders keep
// the constructors the real views will have, so the window that makes them
// through SheetFactory does not change when they arrive.

#include <string_view>

#include <QDialog>
#include <QWidget>

class QVBoxLayout;

namespace veltrane::direct {

class PlaceholderSheet : public QDialog {
    Q_OBJECT
public:
    PlaceholderSheet(std::string_view title, QWidget* parent);

protected:
    // Where a placeholder adds a line of its own, above the button.
    QVBoxLayout* body() const noexcept { return body_; }

private:
    QVBoxLayout* body_;
};

class PlaceholderPanel : public QWidget {
    Q_OBJECT
public:
    PlaceholderPanel(std::string_view title, QWidget* parent);

protected:
    QVBoxLayout* body() const noexcept { return body_; }
    void paintEvent(QPaintEvent* event) override;

private:
    QVBoxLayout* body_;
};

} // namespace veltrane::direct
