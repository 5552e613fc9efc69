// The output strip and state labels as widgets: a click reports the tile's id
// without selecting it, the caller's selection is drawn, tooltips carry the
// issue, and the strip is saved as screens in light and dark.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>

#include "VeltraneDirect/platform/ThemeColours.h"
#include "VeltraneDirect/views/OutputStrip.h"
#include "VeltraneDirect/views/StateLabel.h"
#include "tests/VeltraneDirect/widgetsupport/Screens.h"
#include "tests/VeltraneDirect/widgetsupport/ThemeScope.h"

using namespace veltrane;
using namespace veltrane::direct;

namespace {

// Builds a planned JPEG output at 1080 x 1350. When an issue is given, its code varies but its
// rule and recovery texts stay the same, so a test can compare any tooltip with one fixed sentence
// whatever the code.
PlannedOutput outputOf(std::string id, std::string name, OutputState state, std::optional<ExportIssueCode> issue)
{
    PlannedOutput output;
    output.id = id;
    output.destinationName = name;
    output.format = ImageFormat::jpeg;
    GeometryPlan geometry;
    geometry.canvasSize = {1080, 1350};
    output.geometry = geometry;
    output.state = state;
    if (issue) {
        PlannedIssue planned;
        planned.code = *issue;
        planned.rule = "The crop may cut the subject.";
        planned.recovery = "Check the framing in the crop editor.";
        output.issues.push_back(planned);
    }
    return output;
}

// The tests address these by position, so the order matters: 0 is ready with an issue, 1 requires
// review, 2 is blocked and 3 has no issue. Adding an output anywhere but at the end shifts the
// rows that the tests click and read.
std::vector<PlannedOutput> fourOutputs()
{
    return {outputOf("s1::ig", "Instagram · Portrait", OutputState::ready, ExportIssueCode::crop),
            outputOf("s1::shop", "Shop · Product", OutputState::requiresReview, ExportIssueCode::crop),
            outputOf("s1::web", "Web · Hero", OutputState::blocked, ExportIssueCode::duplicate),
            outputOf("s1::mail", "Newsletter", OutputState::ready, std::nullopt)};
}

} // namespace

TEST(OutputStrip, AClickReportsTheIdAndTheCallerDecidesTheSelection)
{
    OutputStrip strip;
    strip.resize(900, OutputStrip::height);
    // The second argument names the selected output by id, here the one in row 0.
    strip.setTiles(OutputTileContent::strip(fourOutputs(), std::string("s1::ig")));
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    ASSERT_EQ(strip.tiles().size(), 4U);
    // Reads the drawn selection from the check state role, not from the view's current index, so
    // the caller's selection and the keyboard's place can be checked apart. It asks the model at
    // each call and so sees tiles set later.
    const auto selectedTrait = [&strip](int row) {
        return strip.model()->index(row, 0).data(Qt::CheckStateRole).toInt() == Qt::Checked;
    };
    EXPECT_TRUE(selectedTrait(0));

    // A spy records from its construction on, and its count adds up through the test: one click,
    // then two keys, makes 3.
    QSignalSpy chosen(&strip, &OutputStrip::outputChosen);
    const QRect web = strip.tileRect(2);
    ASSERT_FALSE(web.isEmpty());
    // A click on the state label inside the tile still chooses the tile.
    QTest::mouseClick(strip.viewport(), Qt::LeftButton, {}, QPoint(web.left() + 20, web.bottom() - 12));
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), QStringLiteral("s1::web"));
    EXPECT_FALSE(selectedTrait(2)); // not until the caller says so
    EXPECT_TRUE(selectedTrait(0));

    // Keyboard: the tile's default action chooses it too.
    strip.setFocus();
    // Moving the keyboard's place must not report a choice by itself. If it did, the count below
    // would be 4 rather than 3.
    strip.setCurrentIndex(strip.model()->index(2, 0));
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space})
        QTest::keyClick(&strip, key);
    ASSERT_EQ(chosen.count(), 3);
    EXPECT_EQ(chosen.at(1).at(0).toString(), QStringLiteral("s1::web"));
    EXPECT_EQ(chosen.at(2).at(0).toString(), QStringLiteral("s1::web"));

    // The same outputs with another selected: the keyboard's place stays.
    strip.setTiles(OutputTileContent::strip(fourOutputs(), std::string("s1::web")));
    EXPECT_EQ(strip.currentIndex().row(), 2);
    EXPECT_TRUE(selectedTrait(2));
    EXPECT_FALSE(selectedTrait(0));
    // Fetched after the tiles were replaced, because an index taken earlier may not survive a
    // change of the model.
    const QModelIndex webIndex = strip.model()->index(2, 0);
    // This output carries the duplicate code with the crop wording from outputOf: the tooltip
    // follows the issue's texts, while the accessible text below names the state and the code.
    EXPECT_EQ(webIndex.data(Qt::ToolTipRole).toString(),
              QStringLiteral("The crop may cut the subject. Check the framing in the crop editor."));
    EXPECT_TRUE(webIndex.data(Qt::AccessibleTextRole).toString().contains(QStringLiteral("Blocked · Name already used")));

    // Shrinks the strip to the newsletter alone while the keyboard's place was row 2, a row that
    // is now gone. With no selected id, the remaining tile must not be drawn as selected.
    strip.setTiles(OutputTileContent::strip({fourOutputs()[3]}, std::nullopt));
    ASSERT_EQ(strip.tiles().size(), 1U);
    EXPECT_FALSE(selectedTrait(0));
}

TEST(OutputStrip, TensOfThousandsOfOutputsAreOneListThatScrolls)
{
    std::vector<PlannedOutput> outputs;
    // The number in each id equals its row, so row 49,999 must report "s1::d49999".
    for (int index = 0; index < 50'000; ++index)
        outputs.push_back(outputOf("s1::d" + std::to_string(index), "Size " + std::to_string(index),
                                   OutputState::ready, std::nullopt));
    OutputStrip strip;
    strip.resize(900, OutputStrip::height);
    strip.setTiles(OutputTileContent::strip(outputs, std::string("s1::d49999")));
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
    // No widget per tile: the strip's children are its own parts.
    EXPECT_LT(strip.findChildren<QWidget*>().size(), 20);
    ASSERT_EQ(strip.tiles().size(), 50'000U);
    strip.scrollTo(strip.model()->index(49'999, 0));
    QSignalSpy chosen(&strip, &OutputStrip::outputChosen);
    // Taken after scrolling, since the rectangle is in viewport coordinates and moves with the
    // scroll position.
    const QRect last = strip.tileRect(49'999);
    ASSERT_TRUE(strip.viewport()->rect().intersects(last));
    QTest::mouseClick(strip.viewport(), Qt::LeftButton, {}, last.center());
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).toString(), QStringLiteral("s1::d49999"));
}

TEST(OutputStrip, ScreensInLightAndDark)
{
    // The first flag of a variant is dark, the second increased contrast. The pairs deduce a plain
    // character pointer for the name, so literals of different lengths still share one type in the
    // list.
    for (const auto& [variant, name] :
         {std::pair{ThemeVariant{false, false}, "strip/light"}, std::pair{ThemeVariant{true, false}, "strip/dark"},
          std::pair{ThemeVariant{false, true}, "strip/light-increased-contrast"},
          std::pair{ThemeVariant{true, true}, "strip/dark-increased-contrast"}}) {
        // Declared before the strip, so the variant is in place while the strip is built and
        // drawn, and ends after the strip is destroyed.
        const veltrane::direct::testing::ThemeScope scope(variant);
        OutputStrip strip;
        strip.resize(880, OutputStrip::height);
        strip.setTiles(OutputTileContent::strip(fourOutputs(), std::string("s1::ig")));
        strip.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));
        veltrane::direct::testing::saveScreen(strip, QString::fromLatin1(name));
    }
}

TEST(StateLabel, ReadyWithAnIssueKeepsItsTextAndShowsTheIssueAsTooltip)
{
    StateLabel label;
    label.setContent(StateLabelContent::of(fourOutputs()[0]));
    EXPECT_EQ(label.accessibleName(), QStringLiteral("Ready · not yet verified"));
    EXPECT_EQ(label.toolTip(), QStringLiteral("The crop may cut the subject. Check the framing in the crop editor."));
    // Without an issue there is no rule or recovery to show, so the tooltip falls back to the
    // state's own text.
    label.setContent(StateLabelContent::of(fourOutputs()[3]));
    EXPECT_EQ(label.toolTip(), QStringLiteral("Ready · not yet verified"));
    EXPECT_GT(label.sizeHint().width(), label.sizeHint().height());
}
