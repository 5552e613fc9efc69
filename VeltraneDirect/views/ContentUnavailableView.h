#pragma once
// The placeholder that stands where there is nothing to show: a large symbol,
// a title and an optional description, centred. Mouse events pass through, so
// it can lie over a table.

#include <QWidget>

#include "VeltraneDirect/presentation/PlaceholderContent.h"

namespace veltrane::direct {

class ThemedText;
class SymbolView;

class ContentUnavailableView : public QWidget {
    Q_OBJECT
public:
    explicit ContentUnavailableView(QWidget* parent = nullptr);

    void setContent(const PlaceholderContent& content);
    const PlaceholderContent& content() const noexcept { return content_; }

private:
    PlaceholderContent content_;
    SymbolView* symbol_;
    ThemedText* title_;
    ThemedText* description_;
};

} // namespace veltrane::direct
