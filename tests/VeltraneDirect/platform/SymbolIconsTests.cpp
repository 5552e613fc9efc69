// Every symbol the presentation names is painted, visibly, in the colour asked
// for; unknown names paint nothing.

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>

#include "VeltraneDirect/platform/SymbolIcons.h"
#include "VeltraneDirect/presentation/SymbolName.h"
#include "tests/VeltraneDirect/widgetsupport/Screens.h"

using namespace veltrane::direct;

namespace {

// The flag starts true and a single fully opaque pixel of another colour clears it, so it also
// stays true when nothing was painted; the pixel count has to be checked beside it.
struct Coverage {
    int painted = 0;
    bool onlyTheColour = true;
};

Coverage coverageOf(std::string_view name, const QColor& colour)
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    // Starting from full transparency means that alpha in the result comes only from the symbol.
    image.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the pixels are read.
        QPainter painter(&image);
        EXPECT_TRUE(SymbolIcons::paint(painter, name, QRectF(0, 0, 32, 32), colour)) << name;
    }
    Coverage coverage;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = QColor::fromRgba(image.pixel(x, y));
            // Half opacity is the limit for a visible pixel, so faint antialiased edges are not
            // counted.
            if (pixel.alpha() >= 128) {
                ++coverage.painted;
                // Colour is compared only at full opacity: in a premultiplied image a partly
                // covered pixel has its colour rounded, and it may come back a step off.
                if (pixel.alpha() == 255 && pixel.rgb() != colour.rgb()) {
                    coverage.onlyTheColour = false;
                }
            }
        }
    }
    return coverage;
}

} // namespace

TEST(SymbolIcons, EveryNameOfThePresentationPaintsVisiblePixels)
{
    const QColor colour(200, 30, 20);
    for (const std::string_view name : symbolName::all) {
        ASSERT_TRUE(SymbolIcons::knows(name)) << name;
        const Coverage coverage = coverageOf(name, colour);
        // At least a ring's worth of strokes, and never the whole square.
        EXPECT_GE(coverage.painted, 40) << name;
        // Half of the 1024 pixels, so 512, which a filled square would exceed.
        EXPECT_LE(coverage.painted, 32 * 32 / 2) << name;
        EXPECT_TRUE(coverage.onlyTheColour) << name;
    }
    // The painter's own list is walked too, so a symbol outside the presentation's list must also
    // leave visible pixels.
    for (const std::string_view name : SymbolIcons::names()) {
        EXPECT_GE(coverageOf(name, colour).painted, 40) << name;
    }
}

TEST(SymbolIcons, UnknownNamesPaintNothing)
{
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    EXPECT_FALSE(SymbolIcons::paint(painter, "no.such.symbol", QRectF(0, 0, 16, 16), Qt::black));
    painter.end();
    EXPECT_EQ(image.pixel(8, 8), qRgba(0, 0, 0, 0));
    EXPECT_TRUE(SymbolIcons::pixmap("no.such.symbol", 16, Qt::black).isNull());
    // A device pixel ratio of 2 doubles the pixels to 32 by 32 while the size in layout units
    // stays 16.
    const QPixmap sharp = SymbolIcons::pixmap("eye", 16, Qt::black, 2.0);
    EXPECT_EQ(sharp.size(), QSize(32, 32));
    EXPECT_EQ(sharp.deviceIndependentSize(), QSizeF(16, 16));
}

TEST(SymbolIcons, ScreenOfEverySymbol)
{
    const std::vector<std::string_view> names = SymbolIcons::names();
    // Each symbol takes 40 pixels, 32 for itself and 8 for the gap, after a left margin of 8. Ten
    // symbols would make 408, with the last one ending at 400.
    QPixmap sheet(static_cast<int>(names.size()) * 40 + 8, 48);
    sheet.fill(Qt::white);
    {
        QPainter painter(&sheet);
        for (std::size_t index = 0; index < names.size(); ++index) {
            SymbolIcons::paint(painter, names[index], QRectF(8 + 40.0 * static_cast<double>(index), 8, 32, 32),
                               QColor(30, 30, 34));
        }
    }
    // Nothing is compared here: the sheet is shown in a label only because saveScreen takes a
    // widget.
    QLabel label;
    label.setPixmap(sheet);
    label.resize(sheet.size());
    veltrane::direct::testing::saveScreen(label, QStringLiteral("symbols/all"));
}
