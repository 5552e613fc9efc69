/*
 * Builds a vertically centred column of symbol, title and description once, and lets setContent()
 * refill it, so one instance can show different content over its life.
 */
#include "VeltraneDirect/views/ContentUnavailableView.h"

#include <QVBoxLayout>

#include "VeltraneDirect/presentation/ColourName.h"
#include "VeltraneDirect/views/SymbolView.h"
#include "VeltraneDirect/views/TextStyle.h"
#include "VeltraneDirect/views/ThemedText.h"

namespace veltrane::direct {

namespace {

// The length is passed along because a string_view need not end in a null character.
QString textOf(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace

ContentUnavailableView::ContentUnavailableView(QWidget* parent)
    : QWidget(parent), symbol_(new SymbolView({}, 44, colourName::textSecondary)),
      title_(new ThemedText(textStyle::title3(QFont::DemiBold), colourName::textPrimary, ThemedText::Lines::wrapping)),
      description_(new ThemedText(font(), colourName::textSecondary, ThemedText::Lines::wrapping))
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(8);
    layout->addStretch(1);
    // The three children are made without a parent; adding them to this widget's layout gives them
    // one, which then deletes them.
    layout->addWidget(symbol_, 0, Qt::AlignHCenter);
    layout->addSpacing(4);
    layout->addWidget(title_);
    layout->addWidget(description_);
    layout->addStretch(1);
}

void ContentUnavailableView::setContent(const PlaceholderContent& content)
{
    content_ = content;
    symbol_->setSymbol(content.symbol);
    title_->setText(textOf(content.title));
    description_->setText(textOf(content.description));
    // Hidden and not just blank, so that an empty description takes no room in the column.
    description_->setVisible(!content.description.empty());
    // A title "Nothing here" with the description "Add a file" is read out as "Nothing here. Add a
    // file"; without a description the title stands alone.
    setAccessibleName(content.description.empty()
                          ? textOf(content.title)
                          : textOf(content.title) + QStringLiteral(". ") + textOf(content.description));
}

} // namespace veltrane::direct
