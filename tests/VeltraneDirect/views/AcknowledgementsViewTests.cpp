// The acknowledgements sheet: the notices read from a data folder with a
// missing one replaced in its place only, Return closing it like "Done", and
// a screenshot of it over the build's own notices.

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "VeltraneDirect/views/AcknowledgementsView.h"
#include "tests/VeltraneDirect/widgetsupport/Screens.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane::direct;
using veltrane::testing::TemporaryDirectory;
using veltrane::testing::writeFile;

namespace {

bool waitForNotices(AcknowledgementsView& sheet)
{
    QSignalSpy shown(&sheet, &AcknowledgementsView::noticesShown);
    return QTest::qWaitFor([&] { return shown.count() > 0 || !sheet.noticeLabel(0)->text().isEmpty(); }, 5000);
}

} // namespace

TEST(AcknowledgementsView, AMissingNoticeShowsTheFallbackInItsPlaceOnly)
{
    TemporaryDirectory folder;
    writeFile(folder / "libwebp-COPYING.txt", "The licence.\n");
    writeFile(folder / "libwebp-AUTHORS.txt", "The authors.\n");
    AcknowledgementsView sheet(QString::fromStdString(folder.path().string()));
    EXPECT_EQ(sheet.size(), QSize(620, 520));
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    ASSERT_TRUE(waitForNotices(sheet));
    EXPECT_EQ(sheet.noticeLabel(0)->text(), QStringLiteral("The licence.\n"));
    EXPECT_EQ(sheet.noticeLabel(1)->text(),
              QStringLiteral("The notice could not be read from the application bundle."));
    EXPECT_EQ(sheet.noticeLabel(2)->text(), QStringLiteral("The authors.\n"));
    EXPECT_TRUE(sheet.noticeLabel(0)->textInteractionFlags().testFlag(Qt::TextSelectableByMouse));
}

TEST(AcknowledgementsView, ReturnClosesTheSheetLikeDone)
{
    QWidget window;
    window.resize(700, 600);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    auto* sheet =
        new AcknowledgementsView(QApplication::applicationDirPath() + QStringLiteral("/../share/veltrane"), &window);
    EXPECT_TRUE(sheet->doneButton()->isDefault());
    QSignalSpy accepted(sheet, &QDialog::accepted);
    sheet->open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
    ASSERT_TRUE(waitForNotices(*sheet));
    // Even with the focus in a notice, as after selecting some of its text.
    sheet->noticeLabel(2)->setFocus();
    QTest::keyClick(sheet->noticeLabel(2), Qt::Key_Return);
    EXPECT_EQ(accepted.count(), 1);
    EXPECT_FALSE(sheet->isVisible());
}

TEST(AcknowledgementsView, ScreenOfTheSheet)
{
    AcknowledgementsView sheet(QApplication::applicationDirPath() + QStringLiteral("/../share/veltrane"));
    sheet.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&sheet));
    ASSERT_TRUE(waitForNotices(sheet));
    EXPECT_TRUE(sheet.content().introduction.startsWith(QStringLiteral("Veltrane includes libwebp ")));
    EXPECT_TRUE(sheet.noticeLabel(1)->text().startsWith(QStringLiteral("Additional IP Rights Grant (Patents)")));
    // The page grows to the texts' whole height once the layout has taken them in.
    QLabel* licence = sheet.noticeLabel(0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return licence->height() >= licence->sizeHint().height(); }, 5000));
    EXPECT_GT(licence->height(), 20 * licence->fontMetrics().height());
    veltrane::direct::testing::saveScreen(sheet, QStringLiteral("settings/acknowledgements"));
}
