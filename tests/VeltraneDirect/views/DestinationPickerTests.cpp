// The destination picker over a real workspace model: ticks and custom sizes
// written at once with the footer following the replan, the search filtering
// as it is typed, the size fields parsed with the locale's integer format, and
// every presentation starting afresh; screens of the social and ecommerce
// lists and of a search that matches nothing.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include "VeltraneDirect/views/DestinationPicker.h"
#include "VeltraneDirect/views/InspectorView.h"
#include "VeltraneDirect/views/SheetFactory.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "tests/VeltraneDirect/widgetsupport/Screens.h"
#include "tests/VeltraneDirect/widgetsupport/ScriptedFilePanels.h"
#include "tests/VeltraneDirect/widgetsupport/WorkspaceFixture.h"

using namespace veltrane;
using namespace veltrane::direct;
using namespace veltrane::direct::testing;

namespace {

// English digit grouping for the size fields while a test runs.
class EnglishLocale {
public:
    // The member initialiser has already copied the old default into previous_ by the time this
    // body runs, so the destructor can put it back.
    EnglishLocale() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }
    ~EnglishLocale() { QLocale::setDefault(previous_); }

private:
    QLocale previous_;
};

// A picker presented over a shown window, as the inspector presents it.
struct Picker {
    // Declared first so that the sheet's fields are created under English formats, and the old
    // locale returns only after the other members are destroyed.
    EnglishLocale locale;
    WorkspaceFixture fixture;
    SheetFactory sheets{std::make_shared<ScriptedFilePanels>()};
    QWidget window;
    // Becomes null by itself once the dialog is deleted, which lets a test tell a deleted sheet
    // from a merely closed one.
    QPointer<QDialog> sheet;
    // Raised by the callback handed to present(), so it stays 0 while a sheet is only being
    // edited.
    int closings = 0;

    // Starts with no destinations and two sources, so each destination ticked in the first test
    // adds two planned outputs.
    explicit Picker(ProductionRecipe::Workflow workflow = ProductionRecipe::Workflow::optimise)
    {
        fixture.model->setWorkflow(workflow);
        fixture.useDestinations({});
        fixture.setSources({readSource(1, "harbour", {4000, 3000}), readSource(2, "market", {1200, 900})});
        window.resize(800, 700);
        window.show();
        // EXPECT rather than ASSERT, because a fatal assertion returns from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        open();
    }

    // Replaces the sheet pointer but keeps the model and window, so a second call shows what a new
    // sheet takes over from the old one.
    void open()
    {
        sheet = sheets.makeDestinationPicker(fixture.model, &window);
        SheetFactory::present(sheet, [this] { ++closings; });
    }

    WorkspaceModel& model() const { return *fixture.model; }
    // Lets the layouts catch up before a screen is taken.
    void settle() const { QCoreApplication::processEvents(); }
    DestinationPicker& picker() const { return *qobject_cast<DestinationPicker*>(sheet.data()); }
    // Searches the whole sheet by object name on every call. The name must exist: a miss is
    // reported, but the returned reference needs a real widget.
    template <class T> T& child(const char* name) const
    {
        T* found = sheet->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return *found;
    }
    QString footer() const { return child<ThemedText>("footer").text(); }
    // The object name belongs to the preset's row, and the check box is looked up inside it.
    QCheckBox& box(const char* presetID) const { return *child<QWidget>(presetID).findChild<QCheckBox*>(); }
    // Sends one key at a time, so the picker reads each prefix: "1920" passes through 1, 19 and
    // 192. Selecting first makes the first key replace the old text. Empty text has no keys to
    // send, so Backspace deletes the selection.
    void type(const char* field, const QString& text) const
    {
        auto& edit = child<QLineEdit>(field);
        edit.selectAll();
        if (text.isEmpty())
            QTest::keyClick(&edit, Qt::Key_Backspace);
        else
            QTest::keyClicks(&edit, text);
    }
    // Replaces the field's text in one edit, as pasting does.
    void paste(const char* field, const QString& text) const
    {
        auto& edit = child<QLineEdit>(field);
        // Overwrites the clipboard, so nothing a test needs may be kept there.
        QGuiApplication::clipboard()->setText(text);
        edit.selectAll();
        if (text.isEmpty())
            QTest::keyClick(&edit, Qt::Key_Backspace);
        else
            QTest::keyClick(&edit, Qt::Key_V, Qt::ControlModifier);
    }
    // The preset ids the list shows, in order.
    std::vector<std::string> listed() const
    {
        std::vector<std::string> ids;
        // Relies on every check box in the sheet sitting directly in a row named after its preset.
        // findChildren also returns hidden widgets, so a row filtered out by the search must leave
        // the sheet, not just be hidden.
        for (QCheckBox* box : sheet->findChildren<QCheckBox*>())
            ids.push_back(box->parentWidget()->objectName().toStdString());
        return ids;
    }
};

} // namespace

TEST(DestinationPicker, TicksAndCustomSizesAreWrittenAtOnceAndTheFooterFollows)
{
    Picker picker;
    EXPECT_EQ(picker.sheet->size(), QSize(560, 560));
    EXPECT_EQ(picker.footer(), "0 selected · 0 planned outputs");

    auto& add = picker.child<QPushButton>("addCustomSize");
    QTest::mouseClick(&add, Qt::LeftButton);
    // One destination times two sources gives two outputs.
    EXPECT_EQ(picker.footer(), "1 selected · 2 planned outputs");
    const std::vector<DestinationReference> afterFirst = picker.model().configuration().destinations;
    ASSERT_EQ(afterFirst.size(), 1u);
    // The id is built from the default size of 1080 by 1080, as neither field has been touched.
    EXPECT_EQ(afterFirst[0].customValue()->id, "custom-1080x1080");
    // Pressing again adds nothing.
    QTest::mouseClick(&add, Qt::LeftButton);
    EXPECT_EQ(picker.model().configuration().destinations, afterFirst);
    EXPECT_EQ(picker.footer(), "1 selected · 2 planned outputs");

    // A tick replans at once; an untick takes the reference out again.
    QCheckBox& square = picker.box("instagram.post.square");
    EXPECT_FALSE(square.isChecked());
    QTest::mouseClick(&square, Qt::LeftButton);
    EXPECT_TRUE(square.isChecked());
    // A ticked preset is appended, here after the custom size, and carries its version number.
    EXPECT_EQ(picker.model().configuration().destinations.back(),
              DestinationReference::preset("instagram.post.square", 1));
    EXPECT_EQ(picker.footer(), "2 selected · 4 planned outputs");
    QTest::mouseClick(&square, Qt::LeftButton);
    EXPECT_FALSE(square.isChecked());
    // Comparing the whole list shows that the untick removed only its own reference and left the
    // custom size in place.
    EXPECT_EQ(picker.model().configuration().destinations, afterFirst);
    EXPECT_EQ(picker.footer(), "1 selected · 2 planned outputs");

    // A change made elsewhere (the inspector behind the sheet) shows at once.
    {
        ExportConfiguration configuration = picker.model().configuration();
        configuration.destinations.push_back(DestinationReference::preset("x.post.image", 1));
        picker.model().setConfiguration(configuration);
        EXPECT_TRUE(picker.box("x.post.image").isChecked());
        EXPECT_EQ(picker.footer(), "2 selected · 4 planned outputs");
    }

    // A width of 0 disables the button.
    picker.type("width", "0");
    EXPECT_EQ(picker.picker().customWidth(), 0);
    EXPECT_FALSE(add.isEnabled());
    picker.type("width", "1920");
    EXPECT_TRUE(add.isEnabled());
    QTest::mouseClick(&add, Qt::LeftButton);
    // Only the width was retyped, so the height is still 1080. The name has no digit grouping,
    // unlike the fields.
    EXPECT_EQ(picker.model().configuration().destinations.back().customValue()->name, "1920 × 1080");
    EXPECT_EQ(picker.closings, 0);
}

TEST(DestinationPicker, SizeFieldsParseTheLocalesIntegersAndKeepTheValueOfRefusedText)
{
    Picker picker;
    auto& width = picker.child<QLineEdit>("width");
    EXPECT_EQ(width.text(), "1,080");
    EXPECT_EQ(picker.child<QLineEdit>("height").text(), "1,080");

    // Holds the text put in the field and the width the picker must hold afterwards. The cases
    // share one picker, so refused text keeps the width of the case before and their order
    // matters.
    struct Case {
        QString typed;
        std::int64_t width;
    };
    // "2,048" and "640" are read; the next four, including a number too large for 64 bits, leave
    // 640. "-3" is a valid integer and is held, so the refused "1e3" leaves -3 until "7" replaces
    // it.
    const Case cases[] = {
        {"2,048", 2048}, {"640", 640}, {"10.5", 640}, {"nan", 640}, {"99999999999999999999", 640},
        {"", 640},       {"-3", -3},   {"1e3", -3},   {"7", 7},
    };
    for (const Case& c : cases) {
        // Pasted rather than typed, since typing "10.5" would first store 1 and then 10 instead of
        // keeping 640.
        picker.paste("width", c.typed);
        EXPECT_EQ(picker.child<QLineEdit>("width").text(), c.typed);
        EXPECT_EQ(picker.picker().customWidth(), c.width) << c.typed.toStdString();
        // The button follows the held value, not the text: it stays enabled for "nan" because 640
        // is held, and is disabled for "1e3" because -3 is.
        EXPECT_EQ(picker.child<QPushButton>("addCustomSize").isEnabled(), c.width >= 1) << c.typed.toStdString();
    }
    // Every keystroke is read: typing 10.5 stops at the 10 that was readable.
    picker.type("width", "10.5");
    EXPECT_EQ(picker.picker().customWidth(), 10);
    // Leaving the field shows the value it holds, grouped.
    picker.type("width", "12000");
    // Emitting the signal directly stands for leaving the field, without having to move the focus.
    emit width.editingFinished();
    EXPECT_EQ(width.text(), "12,000");
}

TEST(DestinationPicker, SearchFiltersAsItIsTypedAndEveryPresentationStartsAfresh)
{
    Picker picker(ProductionRecipe::Workflow::social);
    EXPECT_EQ(picker.listed().size(), 9u);
    EXPECT_FALSE(picker.child<ThemedText>("note").isVisible());
    picker.settle();
    saveScreen(*picker.sheet, "destination-picker/social");

    // It opens to be searched: the field has the focus, so typing goes there.
    auto* search = &picker.child<QLineEdit>("search");
    EXPECT_EQ(picker.sheet->focusWidget(), search);
    // The sheet remembers its focus widget even when inactive, but the application reports one
    // only for the active window, so activation must come first.
    ASSERT_TRUE(QTest::qWaitForWindowActive(picker.sheet));
    EXPECT_EQ(QApplication::focusWidget(), search);
    QTest::keyClicks(QApplication::focusWidget(), "instagram post");
    EXPECT_EQ(picker.listed(), (std::vector<std::string>{"instagram.post.square", "instagram.post.portrait",
                                                         "instagram.post.landscape"}));
    // The id instagram.post.square holds both words, yet nothing is listed: having each word
    // somewhere in the id is not enough for a match.
    picker.type("search", "instagram square");
    EXPECT_TRUE(picker.listed().empty());
    EXPECT_TRUE(picker.child<ThemedText>("note").isVisible());
    EXPECT_EQ(picker.child<ThemedText>("note").text(), "No preset matches.");
    EXPECT_TRUE(picker.child<QPushButton>("addCustomSize").isVisible());
    picker.settle();
    saveScreen(*picker.sheet, "destination-picker/no-match");

    // "Done" only closes; the next sheet has an empty search and 1080 × 1080.
    picker.type("width", "1920");
    // Taken after the width is typed, so the comparison below covers the closing alone. A typed
    // size reaches the configuration only through the add button.
    const ExportConfiguration before = picker.model().configuration();
    QTest::mouseClick(&picker.child<QPushButton>("done"), Qt::LeftButton);
    EXPECT_EQ(picker.closings, 1);
    EXPECT_EQ(picker.model().configuration(), before);
    // processEvents() does not deliver deferred deletions here, so they are sent explicitly; only
    // then does the QPointer become null.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(picker.sheet.isNull());

    picker.open();
    EXPECT_EQ(picker.child<QLineEdit>("search").text(), "");
    EXPECT_EQ(picker.sheet->focusWidget(), &picker.child<QLineEdit>("search"));
    EXPECT_EQ(picker.child<QLineEdit>("width").text(), "1,080");
    EXPECT_EQ(picker.picker().customWidth(), 1080);
    EXPECT_EQ(picker.picker().customHeight(), 1080);
    EXPECT_EQ(picker.listed().size(), 9u);
}

TEST(DestinationPicker, EcommerceListsItsPlatformsInCodePointOrder)
{
    Picker picker(ProductionRecipe::Workflow::ecommerce);
    // By id, ebay would stand before etsy. It comes last because capitals precede lower-case
    // letters in code point order: the S of Shopify is 0x53, the e of eBay 0x65.
    EXPECT_EQ(picker.listed(), (std::vector<std::string>{"amazon.product.main", "etsy.listing.photo",
                                                         "etsy.shop.banner-big", "shopify.product.square",
                                                         "ebay.listing.photo"}));
    // The retired Etsy version in the configuration leaves the current row unticked.
    ExportConfiguration configuration = picker.model().configuration();
    // The row stands for version 2 of this preset, and a tick needs the same version as well as
    // the same id.
    configuration.destinations = {DestinationReference::preset("etsy.listing.photo", 1)};
    picker.model().setConfiguration(configuration);
    QCheckBox& listing = picker.box("etsy.listing.photo");
    EXPECT_FALSE(listing.isChecked());
    // A click on the row's label ticks it as the box would.
    QWidget& row = picker.child<QWidget>("etsy.listing.photo");
    // The click goes to the row widget itself, at half its width and 4 pixels below its top edge.
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(row.width() / 2, 4));
    EXPECT_TRUE(listing.isChecked());
    // Ticking appends version 2 and leaves the version 1 reference alone, so the footer counts
    // both.
    EXPECT_EQ(picker.model().configuration().destinations,
              (std::vector<DestinationReference>{DestinationReference::preset("etsy.listing.photo", 1),
                                                 DestinationReference::preset("etsy.listing.photo", 2)}));
    EXPECT_TRUE(picker.footer().startsWith("2 selected · "));
    picker.settle();
    saveScreen(*picker.sheet, "destination-picker/ecommerce");
}

TEST(DestinationPicker, TheInspectorsButtonOpensAFreshPickerEachTime)
{
    // Set before the inspector exists, because the expected "1,080" depends on the default locale.
    EnglishLocale locale;
    WorkspaceFixture fixture;
    fixture.model->setWorkflow(ProductionRecipe::Workflow::social);
    QWidget window;
    window.resize(900, 700);
    auto* layout = new QVBoxLayout(&window);
    auto* inspector = new InspectorView(fixture.model, [] {},
                                        std::make_shared<SheetFactory>(std::make_shared<ScriptedFilePanels>()));
    layout->addWidget(inspector);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    // Clicks the inspector's button and returns the visible picker among its descendants, passing
    // over any that is closed but not yet deleted. Returns null if none is shown, so callers
    // assert before using it.
    const auto openPicker = [&]() -> DestinationPicker* {
        QTest::mouseClick(inspector->chooseDestinationsButton(), Qt::LeftButton);
        for (DestinationPicker* picker : inspector->findChildren<DestinationPicker*>())
            if (picker->isVisible())
                return picker;
        return nullptr;
    };
    DestinationPicker* picker = openPicker();
    ASSERT_NE(picker, nullptr);
    QTest::keyClicks(picker->findChild<QLineEdit*>("search"), "post");
    auto* width = picker->findChild<QLineEdit*>("width");
    width->selectAll();
    QTest::keyClicks(width, "1920");
    EXPECT_EQ(picker->customWidth(), 1920);
    QTest::mouseClick(picker->findChild<QPushButton*>("done"), Qt::LeftButton);
    // The inspector's state is reset as the sheet closes, before the deferred deletion is
    // delivered.
    EXPECT_FALSE(inspector->choosingDestinations());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The first picker is gone by now, so the child pointers found in it, such as width, must not
    // be used again.
    picker = openPicker();
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->findChild<QLineEdit*>("search")->text(), "");
    EXPECT_EQ(picker->findChild<QLineEdit*>("width")->text(), "1,080");
    EXPECT_EQ(picker->customWidth(), 1080);
    EXPECT_EQ(picker->customHeight(), 1080);
    // Closes the second sheet while the inspector and window it belongs to still exist.
    picker->reject();
}
