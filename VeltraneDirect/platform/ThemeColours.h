#pragma once
// The interface's eighteen named colours as one compiled table, in four
// variants: light and dark, each in standard and increased contrast. Views name
// a colour ("VTError") and get it for the variant in use; the appearance code
// picks the variant and installs the matching palette.

#include <array>
#include <optional>
#include <string_view>

#include <QColor>
#include <QPalette>

namespace veltrane::direct {

struct ThemeVariant {
    bool dark = false;
    bool increasedContrast = false;

    friend bool operator==(const ThemeVariant&, const ThemeVariant&) = default;
};

class ThemeColours {
public:
    static constexpr std::size_t colourCount = 18;

    // The names in declaration order.
    static const std::array<std::string_view, colourCount>& names();

    // The colour of that name in the variant; none for a name the table lacks.
    static std::optional<QColor> find(std::string_view name, ThemeVariant variant);
    // The colour in the variant in use. A name the table lacks paints magenta
    // and is reported once, so a misspelt name shows in the window and the log.
    static QColor colour(std::string_view name);

    // The variant views paint with; light and standard until the appearance is applied.
    static ThemeVariant currentVariant();
    static void setCurrentVariant(ThemeVariant variant);

    // A palette for Qt's own controls (Fusion) from the same table.
    static QPalette palette(ThemeVariant variant);
};

} // namespace veltrane::direct
