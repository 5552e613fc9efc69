// The colour table: every name the presentation uses resolves in every
// variant, values are made once, and text stays readable on the backgrounds
// its role names.

#include <gtest/gtest.h>

#include <cmath>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/presentation/ColourName.h"

using namespace veltrane::direct;

namespace {

// The first value is dark and the second increased contrast, so these are all four combinations.
const ThemeVariant variants[] = {{false, false}, {false, true}, {true, false}, {true, true}};

std::string describe(ThemeVariant variant)
{
    return std::string(variant.dark ? "dark" : "light") + (variant.increasedContrast ? ", increased contrast" : "");
}

// Relative luminance as WCAG defines it, from 0 for black to 1 for white. The channels are made
// linear before they are weighted, because sRGB values are not proportional to light. Alpha is
// ignored, so the colours passed in have to be opaque.
double luminance(const QColor& colour)
{
    const auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) + 0.0722 * linear(colour.blueF());
}

// The WCAG contrast ratio. The lighter colour goes on top, so the order of the arguments does not
// matter: white and black give 1.05 / 0.05 = 21, and two equal colours give 1. The added 0.05 also
// keeps black from causing a division by zero.
double contrast(const QColor& first, const QColor& second)
{
    const double a = luminance(first);
    const double b = luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// Mixes each channel as painting a translucent colour over an opaque one does: at 0.14, a top
// channel of 1 over 0 gives 0.14. The result is opaque again and can go straight into contrast().
QColor over(const QColor& top, double opacity, const QColor& bottom)
{
    return QColor::fromRgbF(static_cast<float>(top.redF() * opacity + bottom.redF() * (1 - opacity)),
                            static_cast<float>(top.greenF() * opacity + bottom.greenF() * (1 - opacity)),
                            static_cast<float>(top.blueF() * opacity + bottom.blueF() * (1 - opacity)));
}

} // namespace

TEST(ThemeColours, EveryNameResolvesInEveryVariant)
{
    // The sizes must match before the loop starts, since it uses one index for both lists.
    ASSERT_EQ(ThemeColours::names().size(), colourName::all.size());
    for (std::size_t index = 0; index < colourName::all.size(); ++index) {
        EXPECT_EQ(ThemeColours::names()[index], colourName::all[index]); // same order as declared
        for (const ThemeVariant variant : variants) {
            const auto colour = ThemeColours::find(colourName::all[index], variant);
            // Stops the test when a name is absent, because the next lines dereference the
            // optional.
            ASSERT_TRUE(colour.has_value()) << colourName::all[index] << " " << describe(variant);
            EXPECT_TRUE(colour->isValid());
            EXPECT_EQ(colour->alpha(), 255);
        }
    }
    // find() reports an unknown name as no value, whereas colour(), in the next test, answers with
    // magenta so that a misspelt name shows on screen.
    EXPECT_FALSE(ThemeColours::find("VTNoSuchColour", {}).has_value());
    // Light and dark are different tables, not one colour for both.
    EXPECT_NE(*ThemeColours::find(colourName::canvas, {false, false}),
              *ThemeColours::find(colourName::canvas, {true, false}));
}

TEST(ThemeColours, TheCurrentVariantDecidesAndValuesAreStable)
{
    // The current variant is shared by the whole process, so it is remembered here and put back at
    // the end for the tests that run afterwards.
    const ThemeVariant before = ThemeColours::currentVariant();
    ThemeColours::setCurrentVariant({true, true});
    EXPECT_EQ(ThemeColours::colour(colourName::error), *ThemeColours::find(colourName::error, {true, true}));
    EXPECT_EQ(ThemeColours::colour(colourName::error), ThemeColours::colour(colourName::error));
    ThemeColours::setCurrentVariant({false, false});
    EXPECT_EQ(ThemeColours::colour(colourName::error), *ThemeColours::find(colourName::error, {false, false}));
    EXPECT_EQ(ThemeColours::colour("VTMisspelt"), QColor(Qt::magenta));
    ThemeColours::setCurrentVariant(before);
}

TEST(ThemeColours, TextIsReadableOnTheBackgroundsOfItsRole)
{
    using namespace colourName;
    // The lambda below dereferences what find() returns without checking, so a name added to these
    // lists has to be in the table.
    const std::string_view texts[] = {textPrimary, textSecondary, textMuted, warning, error, success};
    const std::string_view backgrounds[] = {canvas, surface, panel};
    const std::string_view tones[] = {textPrimary, success, warning, error};
    for (const ThemeVariant variant : variants) {
        const auto colour = [variant](std::string_view name) { return *ThemeColours::find(name, variant); };
        for (const std::string_view text : texts) {
            for (const std::string_view background : backgrounds) {
                // 4.5 to 1 is the WCAG AA minimum for text of normal size.
                EXPECT_GE(contrast(colour(text), colour(background)), 4.5)
                    << text << " on " << background << ", " << describe(variant);
            }
        }
        // The quality badge: tone-coloured text on the tone at 14 % over the panel.
        for (const std::string_view tone : tones) {
            // The tint moves the panel towards the colour of the text itself, so passing on the
            // plain panel does not prove that the badge passes.
            EXPECT_GE(contrast(colour(tone), over(colour(tone), 0.14, colour(panel))), 4.5)
                << tone << " badge, " << describe(variant);
        }
        // One text colour serves both states of an accented control, so it has to be readable on
        // each.
        for (const std::string_view background : {accent, accentPressed}) {
            EXPECT_GE(contrast(colour(onAccent), colour(background)), 4.5)
                << "on-accent on " << background << ", " << describe(variant);
        }
    }
}

TEST(ThemeColours, PaletteComesFromTheTable)
{
    const ThemeVariant dark{true, false};
    // The variant is passed in, so the current one is neither needed nor changed here.
    const QPalette palette = ThemeColours::palette(dark);
    EXPECT_EQ(palette.color(QPalette::Window), *ThemeColours::find(colourName::canvas, dark));
    EXPECT_EQ(palette.color(QPalette::WindowText), *ThemeColours::find(colourName::textPrimary, dark));
    EXPECT_EQ(palette.color(QPalette::Highlight), *ThemeColours::find(colourName::accent, dark));
    EXPECT_EQ(palette.color(QPalette::HighlightedText), *ThemeColours::find(colourName::onAccent, dark));
}
