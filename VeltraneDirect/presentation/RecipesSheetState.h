#pragma once
// The recipes sheet without its widgets: the recipe library it loads afresh for
// each presentation, the selection and the two names being typed, which
// dialogs and panels are open, the message of the last command, and the
// commands (use, save the current settings, replace a recipe's settings,
// rename, duplicate, move to the Bin, export and import) with the texts of
// their dialogs. The sheet renders this state and calls the commands from the
// user's gestures.

#include <array>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "VeltraneApplicationServices/recipes/ProductionRecipe.h"
#include "VeltraneApplicationServices/recipes/RecipeStore.h"
#include "VeltraneDirect/presentation/RecipeDocument.h"
#include "VeltraneDirect/workspace/ActiveRecipe.h"
#include "VeltraneDirect/workspace/RecipeLibrary.h"
#include "VeltraneDirect/workspace/WorkspaceField.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"

namespace veltrane {
class ScopedAccessProvider;
}

namespace veltrane::direct {

// The outcome of the last command, shown above the toolbar: a sentence, the
// lines under it, and whether it reports a problem.
struct SheetMessage {
    std::string title;
    std::vector<std::string> lines;
    bool isProblem = false;

    friend bool operator==(const SheetMessage&, const SheetMessage&) = default;
};

// One row of the list: the recipe's name as it is drawn (recipeName::visible),
// its workflow's title and whether it is the current workflow's active recipe.
struct RecipeRow {
    Uuid id;
    std::string name;
    std::string_view workflowTitle;
    bool inUse = false;

    friend bool operator==(const RecipeRow&, const RecipeRow&) = default;
};

namespace recipesSheet {

using Workflow = ProductionRecipe::Workflow;

inline constexpr std::string_view title = "Recipes";
inline constexpr std::string_view explanation =
    "A recipe keeps one workflow’s settings: destinations, sizes, crop and fit, format, quality, colour, metadata, "
    "names, folders and limits. Using it restores all of them. Per-image changes, your photographs and folder access "
    "are never part of a recipe.";
inline constexpr std::string_view saveCurrentSettingsTitle = "Save Current Settings…";
inline constexpr std::string_view importTitle = "Import…";
inline constexpr std::string_view exportTitle = "Export…";
inline constexpr std::string_view duplicateTitle = "Duplicate";
inline constexpr std::string_view deleteTitle = "Delete…";
inline constexpr std::string_view closeTitle = "Close";
inline constexpr std::string_view useRecipeTitle = "Use Recipe";
inline constexpr std::string_view emptyList = "No saved recipes yet. Save the current settings to make one.";
inline constexpr std::string_view noSelection = "Select a recipe to see its settings.";
inline constexpr std::string_view inUse = "In use";
inline constexpr std::string_view namePlaceholder = "Name";
inline constexpr std::string_view renameButtonTitle = "Rename…";
inline constexpr std::string_view nameRequired = "A name is required.";
inline constexpr std::string_view replaceTooltip =
    "Store the current workflow’s settings in this recipe, after confirmation.";
inline constexpr std::string_view saveFormTitle = "Save Current Settings as a Recipe";
inline constexpr std::string_view recipeNamePlaceholder = "Recipe name";
inline constexpr std::string_view cancelTitle = "Cancel";
inline constexpr std::string_view saveTitle = "Save";
// The confirmation dialogs' one action each.
inline constexpr std::string_view replaceSettingsAction = "Replace Settings";
inline constexpr std::string_view renameAction = "Rename";
inline constexpr std::string_view moveToBinAction = "Move to Bin";
inline constexpr std::string_view moveToBinMessage =
    "Exports made with it and other recipes are not affected. You can restore it from the Bin.";
inline constexpr std::string_view overridesReset =
    "Per-image changes (crops, focal points, skipped outputs, upscaling, format and fit) were reset; recipes never "
    "carry them.";
// The line under a failure whose error carries no sentence of its own.
inline constexpr std::string_view tryAgain = "Try again.";

inline constexpr std::string_view saveFailed = "The recipe could not be saved.";
inline constexpr std::string_view renameFailed = "The recipe could not be renamed.";
inline constexpr std::string_view duplicateFailed = "The recipe could not be duplicated.";
inline constexpr std::string_view moveToBinFailed = "The recipe could not be moved to the Bin.";

// Export and import.
inline constexpr std::string_view exportFailed = "The recipe could not be exported.";
inline constexpr std::string_view exported = "Recipe exported.";
inline constexpr std::string_view exportedLine =
    "The file holds the recipe’s settings only: no photographs, paths or folder access.";
inline constexpr std::string_view fileNotReadable = "The file could not be read.";
inline constexpr std::string_view newerVersion = "This recipe needs a newer version of Veltrane.";
inline constexpr std::string_view newerVersionLine = "It was not imported.";
inline constexpr std::string_view notARecipe = "This file is not a Veltrane recipe, or it is damaged.";
inline constexpr std::string_view notARecipeLine = "Nothing was imported; saved recipes are unchanged.";
// A recipe whose name may not be given: its lines say why.
inline constexpr std::string_view importFailed = "The recipe could not be imported.";
inline constexpr std::string_view importConflictTitle = "A recipe with the same identity is already saved.";
inline constexpr std::string_view importConflictMessage =
    "The saved recipe is never replaced by an import. Import the file as a copy with its own name, or cancel.";
inline constexpr std::string_view importAsCopyAction = "Import as a Copy";

// The message's symbol: a warning triangle for a problem, else a check mark.
std::string_view messageSymbol(bool isProblem);

// The text with Unicode space separators (Zs) and tabs removed at both ends;
// line breaks stay.
std::string trimSpacesAndTabs(std::string_view text);
// Whether the trimmed draft is a name, and another than the recipe's own
// (canonically equivalent texts are the same name; case counts). Whether the
// store takes it is nameRefusal's question.
[[nodiscard]] bool canRename(std::string_view draftName, const ProductionRecipe* selected);
// Why the store would refuse the typed name, trimmed; none for a name it
// takes, and for an empty one, which "A name is required." answers instead.
std::optional<std::string> nameRefusal(std::string_view typedName);
// The active recipe's id even when no loaded recipe has it, else the first
// recipe's, else none.
std::optional<Uuid> initialSelection(const std::optional<ActiveRecipe>& active,
                                     const std::vector<ProductionRecipe>& recipes);

// "Replace “R” with the current settings?" and its message naming the workflow.
std::string replaceDialogTitle(std::string_view recipeName);
std::string replaceDialogMessage(Workflow current);
// "Rename “R” to “S”?"; the new name as given (trimmed by the caller).
std::string renameDialogTitle(std::string_view recipeName, std::string_view newName);
// "Move “R” to the Bin?"
std::string moveToBinDialogTitle(std::string_view recipeName);
// "Replace with Current Optimise Settings…": the window's workflow, not the recipe's.
std::string replaceButtonTitle(Workflow current);
// "Social media settings": the recipe's own workflow.
std::string settingsCaption(Workflow recipeWorkflow);
// "Saves the Optimise settings. …"
std::string saveFormCaption(Workflow current);
// "Optimise recipe": the name proposed before the library makes it unique.
std::string proposedName(Workflow current);
// The file or item, ": " and the sentence.
std::string issueLine(const RecipeIssue& issue);
// A recipe's name between curly quotation marks, as it is drawn (recipeName::visible).
std::string quoted(std::string_view name);

} // namespace recipesSheet

// What importing one document came to: everything it reads, parses and writes,
// done off the main thread, which only shows the outcome.
struct RecipeImport {
    enum class Outcome { imported, unreadable, conflict, newerVersion, notARecipe, refusedName };
    Outcome outcome = Outcome::unreadable;
    // refusedName: why the recipe's name may not be given.
    std::string reason;
    // conflict: the document, kept for "Import as a Copy".
    std::string bytes;
    // imported: the recipe as stored, what checking it found, and the folder
    // loaded again after it.
    std::optional<ProductionRecipe> stored;
    std::vector<RecipeIssue> issues;
    RecipeStore::Loaded library;
};

// What a command that writes the library came to: everything it writes and
// loads done off the main thread, which only shows the outcome.
struct RecipeWrite {
    enum class Command { saveCurrentSettings, replaceSettings, rename, duplicate, moveToBin };
    Command command = Command::saveCurrentSettings;
    // The recipe the command acted on, as it was selected; none for a save.
    std::optional<ProductionRecipe> subject;
    // The recipe as stored (a duplicate: the copy); none when the write failed
    // or removed it.
    std::optional<ProductionRecipe> written;
    // Why the write failed; none when it was done.
    std::exception_ptr failure;
    // The folder loaded again after the write; empty when it failed.
    RecipeStore::Loaded library;
};

// A recipe chosen for use and what it comes to in the window, worked out off
// the main thread.
struct RecipeUse {
    std::shared_ptr<const ProductionRecipe> recipe;
    WorkspaceModel::RecipeResolution resolution;
};

class RecipesSheetState {
public:
    using Workflow = ProductionRecipe::Workflow;
    // The rows and the selection follow the workflow and the recipes in use.
    static constexpr std::array fieldsRead{WorkspaceField::workflow, WorkspaceField::activeRecipes};
    // Imports a document's bytes (none: the file could not be read). Safe on any thread.
    using ImportWork = std::function<RecipeImport(std::optional<std::string> bytes)>;
    // Loads the library's folder. Safe on any thread.
    using LoadWork = std::function<RecipeStore::Loaded()>;
    // Writes the library and loads it again. Safe on any thread.
    using WriteWork = std::function<RecipeWrite()>;
    // Resolves a recipe for use. Safe on any thread.
    using UseWork = std::function<RecipeUse()>;

    // A library over folder, loaded when the sheet appears; moveToBin stands in for the Bin in tests.
    RecipesSheetState(std::shared_ptr<WorkspaceModel> model, std::filesystem::path folder,
                      RecipeStore::MoveToBin moveToBin = {});
    RecipesSheetState(const RecipesSheetState&) = delete;
    RecipesSheetState& operator=(const RecipesSheetState&) = delete;

    WorkspaceModel& model() const noexcept { return *model_; }
    const RecipeLibrary& library() const noexcept { return library_; }

    // Every time the sheet appears: reload, select the active recipe of the
    // current workflow (else the first) and put its name in the name field.
    // On the caller's thread; the sheet loads on a worker through the two below.
    void appear();
    // The sheet appears: loading holds until finishAppearing has the folder's
    // recipes, which the returned work loads on any thread.
    [[nodiscard]] LoadWork beginAppearing();
    // The load arrived: the library takes it, and the selection and name field
    // are set as appear() sets them.
    void finishAppearing(RecipeStore::Loaded loaded);
    // The library is being loaded: the list shows it, and no command runs.
    bool loading = false;

    const std::optional<Uuid>& selection() const noexcept { return selection_; }
    // A change of selection puts the newly selected recipe's name in the name
    // field, discarding what was typed there; the same selection changes nothing.
    void select(std::optional<Uuid> id);
    // The loaded recipe the selection names, until the next load; null when it
    // names none. Not a copy: a recipe may hold tens of thousands of destinations.
    const ProductionRecipe* selectedRecipe() const;
    // Whether the recipe is the current workflow's active recipe ("In use").
    [[nodiscard]] bool isInUse(const ProductionRecipe& recipe) const;
    // The list's rows, in the library's order.
    std::vector<RecipeRow> rows() const;

    // The detail's name field; a selection puts the recipe's name there as it
    // is drawn, so renaming a name stored before names were checked mends it.
    std::string draftName;
    // "Rename…" and Return in the field work: a name, another than the
    // recipe's, that the store takes.
    [[nodiscard]] bool canRename() const;
    // The trimmed name is empty: "A name is required." shows.
    [[nodiscard]] bool nameMissing() const;
    // Why the typed name would be refused, shown under the field as it is typed.
    [[nodiscard]] std::optional<std::string> draftNameRefusal() const;

    // The save form's name field.
    std::string newName;
    // "Save" works: a name the store takes.
    [[nodiscard]] bool canSave() const;
    // Why the save form's name would be refused, shown under its field.
    [[nodiscard]] std::optional<std::string> newNameRefusal() const;

    bool savingCurrent = false;
    bool confirmingReplace = false;
    bool confirmingRename = false;
    bool confirmingDelete = false;
    // The outcome of the last command. Each command that runs clears it first,
    // so what shows is always the last command's word, or nothing when that
    // command had nothing to say (a rename, a duplicate).
    std::optional<SheetMessage> message;
    // The import panel is open, or the file chosen in it is being read.
    bool importing = false;
    // The document being exported: the save panel is open, or the file chosen
    // in it is being written.
    std::optional<RecipeDocument> exporting;
    // The bytes of a file whose recipe's identity is already saved; the
    // conflict dialog is open while they are here.
    std::optional<std::string> pendingImport;

    // "Save Current Settings…": proposes a free name and opens the save form.
    void beginSavingCurrentSettings();
    // "Rename…" and Return in the name field: opens the confirmation while
    // canRename holds; else does nothing (a refused name says why under the field).
    void requestRename();
    // "Import…": the import panel opens, and the last command's message goes.
    void beginImporting();

    // The commands. Each but save does nothing without a selected recipe.
    // useRecipe is true when the sheet is to close.
    [[nodiscard]] bool useRecipe();
    // The same in two halves, for the sheet: beginUsing returns the work that
    // resolves the selected recipe, to run on a worker (none without a selected
    // recipe, or while the library is loaded or written or a recipe is being
    // used); finishUsing applies it to the window on the main thread and is
    // true when the sheet is to close, as useRecipe is.
    [[nodiscard]] std::optional<UseWork> beginUsing();
    [[nodiscard]] bool finishUsing(RecipeUse used);
    // A recipe is being resolved for use: from beginUsing to finishUsing.
    bool usingRecipe = false;
    // The commands that write the library, whole on the caller's thread. The
    // save form's "Save" closes the form whatever happens.
    void saveCurrentSettings();
    void replaceSettings();
    void rename();
    void duplicateRecipe();
    void moveToBin();
    // The same commands in two halves, for the sheet: beginWriting takes what
    // the command needs from the selection and the model and returns its write
    // and the reload after it, to run on a worker (none when the command does
    // nothing now: no selected recipe, a name that may not be given, the
    // library loading or being written); finishWriting shows what it came to,
    // on the main thread, as the one-call commands do.
    [[nodiscard]] std::optional<WriteWork> beginWriting(RecipeWrite::Command command);
    void finishWriting(RecipeWrite written);
    // The command whose write is under way: from beginWriting to finishWriting.
    std::optional<RecipeWrite::Command> writing;

    // "Export…": the selected recipe's document as a user recipe in exporting,
    // or the failure message when it cannot be encoded.
    void exportRecipe();
    // The save panel closed: without a file (cancelled) nothing is said;
    // written tells whether the document reached the chosen file.
    void cancelExport();
    void finishExport(bool written);

    // The bytes of the file the user chose to import, read within its scoped
    // access (stopped only when it started): a regular file of at most
    // RecipeStore::maximumDocumentBytes, opened without blocking, so a pipe or
    // a device answers at once. None when it cannot be read. Safe on any thread.
    static std::optional<std::string> readChosenFile(const std::filesystem::path& file,
                                                     ScopedAccessProvider& access);
    // The access the window's model uses for locations the user chose.
    const std::shared_ptr<ScopedAccessProvider>& access() const;
    // The chosen file was read (none: it could not be): imported unless its
    // recipe's identity is already saved, which opens the conflict dialog.
    void finishReading(std::optional<std::string> bytes);
    // Stores the recipe in the file and selects it, or says why not; only the
    // error's "issue" chooses the message, and a refused identity keeps the
    // bytes in pendingImport instead of saying anything. On the caller's thread:
    // the sheet runs importWork on a worker and hands its result to finishImport.
    void importRecipe(std::string_view bytes, RecipeStore::ImportMode mode);
    // The import, parse, store and reload, bound to this library's store and
    // the model's presets and encoders, to run on any thread.
    ImportWork importWork(RecipeStore::ImportMode mode) const;
    // Shows what an import came to: the library as loaded after it, the new
    // recipe selected and "Imported …", or why not.
    void finishImport(RecipeImport imported);
    // The conflict dialog's "Import as a Copy"; the dialog closes either way.
    void importPendingAsCopy();
    // The conflict dialog's "Import as a Copy", for an import run elsewhere:
    // the document to import, and the dialog's state cleared.
    std::optional<std::string> takePendingImport();
    // The conflict dialog closed by any other way: nothing stored, nothing said.
    void cancelPendingImport();

    // The confirmations' titles over the current selection and names.
    std::string replaceDialogTitle() const;
    std::string replaceDialogMessage() const;
    std::string renameDialogTitle() const;
    std::string moveToBinDialogTitle() const;

private:
    void fail(std::string_view title, const std::exception_ptr& error);
    void write(RecipeWrite::Command command);

    std::shared_ptr<WorkspaceModel> model_;
    RecipeLibrary library_;
    std::optional<Uuid> selection_;
};

} // namespace veltrane::direct
