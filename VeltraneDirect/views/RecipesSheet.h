#pragma once
// The recipes sheet: the user's saved recipes in a list, the selected recipe's
// name and settings, the message of the last command, and the commands that
// use, save, replace, rename, duplicate and move recipes to the Bin, export
// them to and import them from files, each confirmation asked in a dialog of
// its own. Files are read and written away from the GUI thread, chosen in the
// file panels given. Each presentation loads the
// recipe folder afresh, and each command that writes it loads it again, on a
// worker; everything here renders a RecipesSheetState and calls
// its commands from the user's gestures.

#include <filesystem>
#include <functional>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>

#include "VeltraneApplicationServices/recipes/RecipeStore.h"
#include "VeltraneDirect/presentation/RecipesSheetState.h"

class QLabel;
class QLineEdit;
class QListView;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;
class QGridLayout;

namespace veltrane::direct {

class FilePanels;
class LineLimitedLabel;
class RecipeListModel;
class SymbolView;
class ThemedText;
class WorkspaceModel;
class WorkspaceModelSignals;

class RecipesSheet : public QDialog {
    Q_OBJECT
public:
    // Over the user's recipe folder and the Bin.
    RecipesSheet(std::shared_ptr<WorkspaceModel> model, std::shared_ptr<FilePanels> filePanels,
                 QWidget* parent = nullptr);
    // Over another folder; moveToBin stands in for the Bin (tests, benchmarks).
    RecipesSheet(std::shared_ptr<WorkspaceModel> model, std::shared_ptr<FilePanels> filePanels,
                 std::filesystem::path folder, RecipeStore::MoveToBin moveToBin, QWidget* parent = nullptr);
    ~RecipesSheet() override;

    const RecipesSheetState& state() const noexcept { return *state_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    // Shows the state: list, selection, detail, message and which buttons work.
    void refresh();
    void refreshIssues();
    void refreshDetail();
    // The name's refusal, over the room kept for it under the field.
    void placeNameRefusal();
    void refreshMessage();
    void fitHeight();

    void chooseRow();
    void useRecipe();
    void openSaveForm();
    void confirmReplace();
    void confirmRename();
    void confirmMoveToBin();
    void exportRecipe();
    void importFile();
    void confirmImportConflict();
    void finishImport(RecipeImport imported);
    // Runs a command that writes the library on a worker; what it came to
    // reaches the state (and through it the model) even when the sheet has
    // closed meanwhile, and the sheet when it is still open.
    void write(RecipeWrite::Command command);
    // A window-modal confirmation with one action and Cancel; command runs
    // when the action is chosen, flag is true while the dialog is open.
    void confirm(const QString& objectName, const std::string& title, const std::string& message,
                 std::string_view action, bool destructive, bool& flag, RecipeWrite::Command command);
    // The same dialog: onAction runs when the action is chosen, onClosed once
    // it has closed in any way.
    void openConfirmation(const QString& objectName, const std::string& title, const std::string& message,
                          std::string_view action, bool destructive, std::function<void()> onAction,
                          std::function<void()> onClosed);

    std::shared_ptr<WorkspaceModel> model_;
    std::shared_ptr<FilePanels> filePanels_;
    std::shared_ptr<RecipesSheetState> state_;
    WorkspaceModelSignals* signals_ = nullptr;

    RecipeListModel* listModel_ = nullptr;
    QListView* list_ = nullptr;
    ThemedText* emptyNote_ = nullptr;
    // Over the list while the library loads on a worker.
    QProgressBar* loadingBar_ = nullptr;
    QPushButton* saveCurrentButton_ = nullptr;
    QPushButton* importButton_ = nullptr;
    QVBoxLayout* issuesLayout_ = nullptr;
    std::vector<RecipeIssue> shownIssues_;

    QStackedWidget* detail_ = nullptr;
    QLineEdit* nameField_ = nullptr;
    QPushButton* renameButton_ = nullptr;
    QWidget* nameNotes_ = nullptr;
    ThemedText* nameRequired_ = nullptr;
    ThemedText* nameRefusal_ = nullptr;
    ThemedText* settingsCaption_ = nullptr;
    QWidget* settingsTable_ = nullptr;
    QGridLayout* settingsGrid_ = nullptr;
    // The recipe the settings show: its identity and the library's load it came
    // from (not a copy: a recipe may hold tens of thousands of destinations).
    std::optional<std::pair<Uuid, std::uint64_t>> shownRecipe_;
    // The settings grid's rows as shown: each label with its value's widget.
    std::vector<std::pair<std::string, LineLimitedLabel*>> settingsRows_;
    QPushButton* replaceButton_ = nullptr;

    QWidget* messageArea_ = nullptr;
    SymbolView* messageSymbol_ = nullptr;
    ThemedText* messageTitle_ = nullptr;
    QVBoxLayout* messageLines_ = nullptr;

    QPushButton* exportButton_ = nullptr;
    QPushButton* duplicateButton_ = nullptr;
    QPushButton* deleteButton_ = nullptr;
    QPushButton* useButton_ = nullptr;
    bool selectingRow_ = false;
};

} // namespace veltrane::direct
