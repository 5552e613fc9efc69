// The system's file panels driven as a user would: the import panel takes the
// files and folders selected together, in the order chosen, and answers
// nothing when cancelled; the folder chooser answers the folder it shows or
// nothing; the JSON panels open one file and save under a proposed name; all
// are window-modal and answer after they close. The scripted
// panels answer later too, and not at all for a window that is gone.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QTest>

#include "VeltraneDirect/platform/FilePanels.h"
#include "tests/VeltraneDirect/widgetsupport/ScriptedFilePanels.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using veltrane::testing::TemporaryDirectory;
using veltrane::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// Opens the application's file panels, works them through their widgets and compares the answers
// their callbacks receive. A test requests a panel, finds the dialog among the window's children
// with openPanel, and then accepts or rejects it. The callback stores its answer in an optional,
// which tells no answer yet apart from an empty one and is reset before the next request. Between
// two panels the event loop runs once, so that the search does not meet the one just closed. The
// scripted panels need no dialog and are checked through their recorded answers and requests.
QFileDialog* openPanel(QWidget& window)
{
    QFileDialog* panel = nullptr;
    // The condition stores what it finds, so the last search is also the result. After two seconds
    // without a dialog that is null, which the callers check.
    EXPECT_TRUE(QTest::qWaitFor([&] { return (panel = window.findChild<QFileDialog*>()) != nullptr; }, 2000));
    return panel;
}

// Selects the named entries of the panel's folder, one after the other as
// Ctrl-clicks would, once its file list has been read.
void selectInOrder(QFileDialog& panel, const fs::path& folder, const std::vector<std::string>& names)
{
    // An object name inside Qt's own dialog, so this works only while the panel is not a native
    // one.
    auto* list = panel.findChild<QAbstractItemView*>(QStringLiteral("listView"));
    ASSERT_NE(list, nullptr);
    auto* files = panel.findChild<QFileSystemModel*>();
    ASSERT_NE(files, nullptr);
    // The list may show the files through a proxy model, and its selection takes only indexes of
    // the model it shows, so file indexes are mapped first.
    auto* proxy = qobject_cast<QAbstractProxyModel*>(list->model());
    const auto indexOf = [&](const std::string& name) {
        const QModelIndex source = files->index(QString::fromStdString((folder / name).string()));
        return proxy != nullptr ? proxy->mapFromSource(source) : source;
    };
    // The file system model reads folders in the background, so an entry's index stays invalid
    // until it has been listed.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return std::all_of(names.begin(), names.end(), [&](const std::string& n) { return indexOf(n).isValid(); });
        },
        5000));
    for (const std::string& name : names) {
        // Select adds to what is already selected, so the order of the names becomes the order of
        // choosing.
        list->selectionModel()->select(indexOf(name), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
}

} // namespace

TEST(FilePanels, TheImportPanelTakesFilesAndFoldersInTheOrderChosen)
{
    TemporaryDirectory folder;
    writeFile(folder / "b.jpg", "not decoded here");
    writeFile(folder / "a.png", "not decoded here");
    fs::create_directory(folder / "trip");
    QWidget window;
    window.show();

    std::optional<FilePanels::Paths> answered;
    FilePanels::system()->chooseImportItems(&window, [&](FilePanels::Paths paths) { answered = std::move(paths); });
    QFileDialog* panel = openPanel(window);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
    panel->setDirectory(QString::fromStdString(folder.path().string()));
    // Neither alphabetical nor grouped by kind, so a panel that sorted its answer would fail the
    // comparison below.
    selectInOrder(*panel, folder.path(), {"trip", "b.jpg", "a.png"});
    EXPECT_FALSE(answered);                 // only once it closes
    // accept() is protected in QFileDialog but public in QDialog. The cast makes it callable, and
    // being virtual it still runs the file dialog's version.
    static_cast<QDialog*>(panel)->accept(); // the Import or Choose button
    // Checked without running the event loop, so the answer has to arrive before accept() returns.
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, (FilePanels::Paths{folder / "trip", folder / "b.jpg", folder / "a.png"}));

    answered.reset();
    FilePanels::system()->chooseImportItems(&window, [&](FilePanels::Paths paths) { answered = std::move(paths); });
    // Lets the closed panel go before openPanel looks for the next one.
    QTest::qWait(0);
    panel = openPanel(window);
    ASSERT_NE(panel, nullptr);
    panel->reject();
    ASSERT_TRUE(answered);
    // Cancelling still calls back, with an empty list.
    EXPECT_TRUE(answered->empty());
}

TEST(FilePanels, TheFolderChooserAnswersTheFolderOrNothing)
{
    TemporaryDirectory folder;
    fs::create_directory(folder / "exports");
    QWidget window;
    window.show();

    // The outer optional says whether the callback ran, the inner one whether a folder was chosen.
    std::optional<std::optional<fs::path>> answered;
    const FilePanels::FolderRequest request{QStringLiteral("Choose Export Folder"), QStringLiteral("Choose"),
                                            folder / "exports"};
    FilePanels::system()->chooseFolder(&window, request, [&](std::optional<fs::path> chosen) { answered = chosen; });
    QFileDialog* panel = openPanel(window);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowTitle(), request.title);
    EXPECT_EQ(panel->fileMode(), QFileDialog::Directory);
    EXPECT_EQ(fs::path(panel->directory().absolutePath().toStdString()), folder / "exports");
    // Nothing is selected here, so the answer is the folder the panel is showing.
    static_cast<QDialog*>(panel)->accept(); // the Import or Choose button
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, std::optional<fs::path>(folder / "exports"));

    answered.reset();
    FilePanels::system()->chooseFolder(&window, request, [&](std::optional<fs::path> chosen) { answered = chosen; });
    QTest::qWait(0);
    panel = openPanel(window);
    ASSERT_NE(panel, nullptr);
    panel->reject();
    ASSERT_TRUE(answered);
    // The callback ran but carries no folder, which is how cancelling differs from never
    // answering.
    EXPECT_FALSE(*answered);
}

TEST(FilePanels, TheJsonPanelsOpenOneFileAndSaveUnderTheProposedName)
{
    TemporaryDirectory folder;
    writeFile(folder / "a.json", "{}");
    QWidget window;
    window.show();
    const QStringList jsonOnly{QStringLiteral("JSON (*.json)")};

    std::optional<std::optional<fs::path>> answered;
    // Shared by the open and save panels, so answered must be reset before each request or an old
    // answer would pass for a new one.
    const auto answer = [&](std::optional<fs::path> chosen) { answered = std::move(chosen); };
    FilePanels::system()->chooseJsonFileToOpen(&window, answer);
    QFileDialog* panel = openPanel(window);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_TRUE(panel->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptOpen);
    EXPECT_EQ(panel->fileMode(), QFileDialog::ExistingFile);
    EXPECT_EQ(panel->nameFilters(), jsonOnly);
    panel->setDirectory(QString::fromStdString(folder.path().string()));
    panel->selectFile(QString::fromStdString((folder / "a.json").string()));
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, std::optional<fs::path>(folder / "a.json"));

    answered.reset();
    FilePanels::system()->chooseJsonFileToOpen(&window, answer);
    QTest::qWait(0);
    panel = openPanel(window);
    ASSERT_NE(panel, nullptr);
    panel->reject();
    ASSERT_TRUE(answered);
    EXPECT_FALSE(*answered);

    // The save panel starts on the proposed name and asks before replacing a file.
    answered.reset();
    FilePanels::system()->chooseJsonFileToSave(&window, QStringLiteral("Summer sale.json"), answer);
    QTest::qWait(0);
    panel = openPanel(window);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->windowModality(), Qt::WindowModal);
    EXPECT_EQ(panel->acceptMode(), QFileDialog::AcceptSave);
    EXPECT_FALSE(panel->testOption(QFileDialog::DontConfirmOverwrite));
    // A name typed without an ending gets this one: "sale" is saved as "sale.json".
    EXPECT_EQ(panel->defaultSuffix(), "json");
    EXPECT_EQ(panel->nameFilters(), jsonOnly);
    panel->setDirectory(QString::fromStdString(folder.path().string()));
    auto* name = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
    ASSERT_NE(name, nullptr);
    // Read after the folder was changed, so the proposed name has to survive that.
    EXPECT_EQ(name->text(), "Summer sale.json");
    // The folder holds only a.json, so no question about replacing a file holds up the close.
    static_cast<QDialog*>(panel)->accept();
    ASSERT_TRUE(answered);
    EXPECT_EQ(*answered, std::optional<fs::path>(folder / "Summer sale.json"));
}

TEST(ScriptedFilePanels, AnswerLaterFromTheScriptAndNeverForAWindowThatIsGone)
{
    veltrane::direct::testing::ScriptedFilePanels panels;
    // One answer for two requests: the first takes it, and the second, finding the script used up,
    // gets an empty list as if cancelled.
    panels.importAnswers.push_back({"/photos/a.jpg", "/photos/trip"});
    auto window = std::make_unique<QWidget>();

    std::vector<FilePanels::Paths> answers;
    panels.chooseImportItems(window.get(), [&](FilePanels::Paths paths) { answers.push_back(std::move(paths)); });
    panels.chooseImportItems(window.get(), [&](FilePanels::Paths paths) { answers.push_back(std::move(paths)); });
    // Neither callback may run inside the request itself; both wait for the event loop.
    EXPECT_TRUE(answers.empty());
    QTest::qWait(0);
    EXPECT_EQ(answers, (std::vector<FilePanels::Paths>{{"/photos/a.jpg", "/photos/trip"}, {}}));
    EXPECT_EQ(panels.requests.size(), 2U);

    bool answered = false;
    panels.folderAnswers.push_back(fs::path("/exports"));
    panels.chooseFolder(window.get(), {}, [&](std::optional<fs::path>) { answered = true; });
    // The window goes while its answer is still waiting, so the next turn of the event loop must
    // drop that answer.
    window.reset();
    QTest::qWait(0);
    EXPECT_FALSE(answered);
    // The request is recorded when it is made, so it remains even though its answer was dropped.
    EXPECT_EQ(panels.requests.back().kind, veltrane::direct::testing::ScriptedFilePanels::Request::Kind::folder);
}
