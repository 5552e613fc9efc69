/*
 * Holds the state behind the recipes sheet: the selection, the typed names, the message and the
 * flags of work in progress. Loading, using and writing are split in three: a begin method checks
 * or sets the flags and returns a callable, the callable does the slow part, and a finish method
 * puts the result into the library, the selection and the message. Importing follows the same path
 * through importWork and finishImport. appear, useRecipe and write run all three parts in a row on
 * the calling thread. Begin and finish touch shared state without a lock, so they belong on the
 * thread that owns it.
 */
#include "VeltraneDirect/presentation/RecipesSheetState.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <QString>

#include "Platform/system/TextServices.h"
#include "VeltraneApplicationServices/jobs/SecurityScopedAccess.h"
#include "VeltraneApplicationServices/recipes/RecipeName.h"
#include "VeltraneDirect/presentation/WorkflowPresentation.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneEngine/foundation/EngineError.h"
#include "VeltraneDirect/presentation/ShownFileName.h"

namespace veltrane::direct {

namespace recipesSheet {

namespace {

std::string workflowTitle(Workflow workflow) { return std::string(WorkflowPresentation::title(workflow)); }

// Spaces and tabs, the set a typed name loses at its ends: every space
// separator (all in the Basic Multilingual Plane) and the tab, no line break.
bool isSpaceOrTab(QChar character)
{
    return character == QLatin1Char('\t') || character.category() == QChar::Separator_Space;
}

} // namespace

std::string quoted(std::string_view name) { return "“" + recipeName::visible(name) + "”"; }

std::string trimSpacesAndTabs(std::string_view text)
{
    // Each space separator is a single UTF-16 unit, so stepping one QChar at a time cannot split a
    // surrogate pair. For a text of nothing but spaces, start runs up to end, the second loop does
    // not run and the result is empty.
    const QString whole = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    qsizetype start = 0;
    qsizetype end = whole.size();
    while (start < end && isSpaceOrTab(whole[start]))
        ++start;
    while (end > start && isSpaceOrTab(whole[end - 1]))
        --end;
    // With nothing to trim, the caller gets its own bytes back. The way through UTF-16 would put
    // replacement characters where the UTF-8 is malformed.
    if (start == 0 && end == whole.size())
        return std::string(text);
    return whole.mid(start, end - start).toStdString();
}

bool canRename(std::string_view draftName, const ProductionRecipe* selected)
{
    const std::string name = trimSpacesAndTabs(draftName);
    if (name.empty())
        return false;
    // Compared in NFC, so "é" typed as one code point equals a stored "e" with a combining accent
    // and is not a new name. Without a selection a name that is not empty passes here;
    // beginWriting stops a rename that has no recipe.
    return !selected || platform::textServices::nfc(name) != platform::textServices::nfc(selected->name);
}

std::optional<std::string> nameRefusal(std::string_view typedName)
{
    const std::string name = trimSpacesAndTabs(typedName);
    // An empty field is not a wrong name, so it gets no refusal sentence. Callers that need a name
    // test for emptiness themselves, as canSave does.
    if (name.empty())
        return std::nullopt;
    return recipeName::refusal(name);
}

std::optional<Uuid> initialSelection(const std::optional<ActiveRecipe>& active,
                                     const std::vector<ProductionRecipe>& recipes)
{
    // The active recipe wins over the first in the list, and its id is not checked against
    // `recipes`. The selection may thus name a recipe the list does not hold, which is one reason
    // callers test selectedRecipe for null.
    if (active)
        return active->id;
    if (!recipes.empty())
        return recipes.front().id;
    return std::nullopt;
}

std::string replaceDialogTitle(std::string_view recipeName)
{
    return "Replace " + quoted(recipeName) + " with the current settings?";
}

std::string replaceDialogMessage(Workflow current)
{
    return "The recipe will hold the current " + workflowTitle(current) +
           " settings instead of its own. This cannot be undone here; export the recipe first to keep a copy.";
}

std::string renameDialogTitle(std::string_view recipeName, std::string_view newName)
{
    return "Rename " + quoted(recipeName) + " to " + quoted(newName) + "?";
}

std::string moveToBinDialogTitle(std::string_view recipeName) { return "Move " + quoted(recipeName) + " to the Bin?"; }

std::string replaceButtonTitle(Workflow current) { return "Replace with Current " + workflowTitle(current) + " Settings…"; }

std::string settingsCaption(Workflow recipeWorkflow) { return workflowTitle(recipeWorkflow) + " settings"; }

std::string saveFormCaption(Workflow current)
{
    return "Saves the " + workflowTitle(current) +
           " settings. Per-image changes, photographs and folder access are not saved.";
}

std::string proposedName(Workflow current) { return workflowTitle(current) + " recipe"; }

// A file's name is drawn as every view draws one.
std::string issueLine(const RecipeIssue& issue) { return shownFileName::of(issue.item) + ": " + issue.message; }

std::string_view messageSymbol(bool isProblem) { return isProblem ? "exclamationmark.triangle" : "checkmark.circle"; }

} // namespace recipesSheet

RecipesSheetState::RecipesSheetState(std::shared_ptr<WorkspaceModel> model, std::filesystem::path folder,
                                     RecipeStore::MoveToBin moveToBin)
    : model_(std::move(model)), library_(std::move(folder), std::move(moveToBin), RecipeLibrary::FirstLoad::byOwner)
{
}

void RecipesSheetState::appear() { finishAppearing(beginAppearing()()); }

RecipesSheetState::LoadWork RecipesSheetState::beginAppearing()
{
    // Set before the work is handed out: beginUsing and beginWriting refuse until finishAppearing
    // clears it, so neither starts from recipes that are about to be replaced.
    loading = true;
    return library_.loadWork();
}

void RecipesSheetState::finishAppearing(RecipeStore::Loaded loaded)
{
    // Applied first, because the selection and the name field below are taken from the recipes
    // this brings in.
    library_.apply(std::move(loaded));
    loading = false;
    // Not select(): the name field follows the selection made here whether or not it changed.
    selection_ = recipesSheet::initialSelection(model_->activeRecipe(), library_.recipes().get());
    const ProductionRecipe* selected = selectedRecipe();
    draftName = selected ? recipeName::visible(selected->name) : std::string();
}

void RecipesSheetState::select(std::optional<Uuid> id)
{
    // Choosing the selected recipe again keeps what the user has typed into the name field. A real
    // change overwrites it with the new recipe's visible name, or empties it when there is no
    // recipe.
    if (id == selection_)
        return;
    selection_ = std::move(id);
    const ProductionRecipe* selected = selectedRecipe();
    draftName = selected ? recipeName::visible(selected->name) : std::string();
}

const ProductionRecipe* RecipesSheetState::selectedRecipe() const
{
    // The pointer leads to a recipe the library holds. Code that needs the recipe beyond the next
    // library_.apply takes a copy, as beginWriting does, or shares ownership, as beginUsing does.
    return selection_ ? library_.find(*selection_) : nullptr;
}

bool RecipesSheetState::isInUse(const ProductionRecipe& recipe) const
{
    const std::optional<ActiveRecipe> active = model_->activeRecipe();
    return active && active->id == recipe.id;
}

std::vector<RecipeRow> RecipesSheetState::rows() const
{
    // Read once before the loop, so the rows are all judged against the same active recipe.
    const std::optional<ActiveRecipe> active = model_->activeRecipe();
    std::vector<RecipeRow> rows;
    rows.reserve(library_.recipes().get().size());
    for (const ProductionRecipe& recipe : library_.recipes().get())
        rows.push_back(RecipeRow{recipe.id, recipeName::visible(recipe.name),
                                 WorkflowPresentation::title(recipe.workflow), active && active->id == recipe.id});
    return rows;
}

bool RecipesSheetState::canRename() const
{
    // Stricter than the check in beginWriting: a refused name also counts against the rename here,
    // while there it goes on to the store.
    return recipesSheet::canRename(draftName, selectedRecipe()) && !draftNameRefusal();
}

bool RecipesSheetState::nameMissing() const { return recipesSheet::trimSpacesAndTabs(draftName).empty(); }

std::optional<std::string> RecipesSheetState::draftNameRefusal() const { return recipesSheet::nameRefusal(draftName); }

bool RecipesSheetState::canSave() const
{
    return !recipesSheet::trimSpacesAndTabs(newName).empty() && !newNameRefusal();
}

std::optional<std::string> RecipesSheetState::newNameRefusal() const { return recipesSheet::nameRefusal(newName); }

void RecipesSheetState::beginSavingCurrentSettings()
{
    // Filled in anew each time the form opens, so a name typed earlier and then abandoned does not
    // come back.
    newName = library_.uniqueName(recipesSheet::proposedName(model_->workflow()));
    savingCurrent = true;
}

void RecipesSheetState::requestRename()
{
    if (canRename())
        confirmingRename = true;
}

void RecipesSheetState::beginImporting()
{
    // beginWriting refuses while this is set, and finishImport clears it whatever the outcome.
    importing = true;
    message.reset();
}

void RecipesSheetState::fail(std::string_view title, const std::exception_ptr& error)
{
    // The general line stands unless the error is an EngineError with a message of its own.
    std::string line(recipesSheet::tryAgain);
    try {
        // Rethrowing is how the type of a stored exception is found. `error` must not be null,
        // since rethrowing a null exception_ptr is undefined.
        std::rethrow_exception(error);
    } catch (const EngineError& engineError) {
        if (!engineError.message().empty())
            line = engineError.message();
    } catch (...) {
    }
    message = SheetMessage{std::string(title), {std::move(line)}, true};
}

bool RecipesSheetState::useRecipe()
{
    std::optional<UseWork> work = beginUsing();
    // True means the recipe was applied with nothing to tell. False covers two cases: nothing was
    // started, or the recipe was applied and `message` now holds notes about it.
    return work && finishUsing((*work)());
}

std::optional<RecipesSheetState::UseWork> RecipesSheetState::beginUsing()
{
    if (loading || writing || usingRecipe)
        return std::nullopt;
    // Shared with the library, not copied: the worker's recipe outlives any load meanwhile.
    std::shared_ptr<const ProductionRecipe> recipe = selection_ ? library_.shared(*selection_) : nullptr;
    if (!recipe)
        return std::nullopt;
    // Set only once there is a recipe. Set any earlier, the return above would leave it on with no
    // finishUsing to clear it, and later uses and writes would be refused.
    usingRecipe = true;
    message.reset();
    // The callable does not capture `this`. It moves its recipe out in the return, hence
    // `mutable`, so it is good for one call: a second would dereference a null pointer.
    return [recipe = std::move(recipe), resolve = model_->recipeResolver()]() mutable {
        WorkspaceModel::RecipeResolution resolution = resolve(*recipe);
        return RecipeUse{std::move(recipe), std::move(resolution)};
    };
}

bool RecipesSheetState::finishUsing(RecipeUse used)
{
    usingRecipe = false;
    // The reference stays good to the end of the method because `used` keeps its share of the
    // recipe; only the resolution is moved out of it.
    const ProductionRecipe& recipe = *used.recipe;
    const WorkspaceModel::RecipeApplication applied = model_->applyRecipe(recipe, std::move(used.resolution));
    std::vector<std::string> lines;
    // One blocking note marks the whole message as a problem. Two notes of which the second blocks
    // give two lines and blocking = true.
    bool blocking = false;
    for (const RecipeIssue& note : applied.notes) {
        lines.push_back(note.message);
        blocking = blocking || note.blocking;
    }
    // Cleared overrides are worth a line even without notes. With neither, the method returns true
    // and `message` stays as it is.
    if (applied.overridesCleared)
        lines.emplace_back(recipesSheet::overridesReset);
    else if (lines.empty())
        return true;
    message = SheetMessage{recipesSheet::quoted(recipe.name) + " is in use, with notes:", std::move(lines), blocking};
    return false;
}

void RecipesSheetState::saveCurrentSettings() { write(RecipeWrite::Command::saveCurrentSettings); }

void RecipesSheetState::replaceSettings() { write(RecipeWrite::Command::replaceSettings); }

void RecipesSheetState::rename() { write(RecipeWrite::Command::rename); }

void RecipesSheetState::duplicateRecipe() { write(RecipeWrite::Command::duplicate); }

void RecipesSheetState::moveToBin() { write(RecipeWrite::Command::moveToBin); }

void RecipesSheetState::write(RecipeWrite::Command command)
{
    // When beginWriting refuses, for instance while other work runs or without a selected recipe,
    // the command is dropped and the earlier message stays.
    if (std::optional<WriteWork> work = beginWriting(command))
        finishWriting((*work)());
}

std::optional<RecipesSheetState::WriteWork> RecipesSheetState::beginWriting(RecipeWrite::Command command)
{
    using Command = RecipeWrite::Command;
    // One piece of work at a time: a second write, or one begun during a load, would work from
    // recipes that the first is about to replace.
    if (loading || writing || importing || usingRecipe)
        return std::nullopt;
    // Each write is followed by a load of the whole folder, as the first load is.
    const auto writeThenLoad = [this, command](std::optional<ProductionRecipe> subject, auto store) -> WriteWork {
        // Reached only after a command has passed its own checks, so a refused one leaves
        // `writing` unset with no finishWriting needed to clear it.
        writing = command;
        message.reset();
        // The callable holds its own values and not `this`, so the sheet's state stays untouched
        // until finishWriting gets the result.
        return [command, subject = std::move(subject), store = std::move(store), library = library_.store()] {
            RecipeWrite result{command, subject, std::nullopt, nullptr, {}};
            try {
                result.written = store(library);
            } catch (...) {
                // The failure travels as data to finishWriting, which words it by command. The
                // folder is not loaded in this case, so `library` stays empty and must not be
                // applied.
                result.failure = std::current_exception();
                return result;
            }
            result.library = library.loadAll();
            return result;
        };
    };
    if (command == Command::saveCurrentSettings) {
        const std::string name = recipesSheet::trimSpacesAndTabs(newName);
        if (name.empty())
            return std::nullopt;
        // The form closes whatever the save comes to.
        savingCurrent = false;
        // Workflow and configuration are captured as they are now; a change in the workspace while
        // the write runs does not reach the saved recipe.
        return writeThenLoad(std::nullopt, [name, workflow = model_->workflow(),
                                            configuration = model_->configuration()](const RecipeStore& store) {
            ProductionRecipe recipe(Uuid::random(), name, workflow, ProductionRecipe::Origin::user(), configuration);
            store.save(recipe);
            return std::optional<ProductionRecipe>(std::move(recipe));
        });
    }
    const ProductionRecipe* selected = selectedRecipe();
    if (!selected)
        return std::nullopt;
    // Copied, because `selected` points to what the library holds and the write may outlast that.
    // finishWriting also needs the recipe as it was before the write.
    const std::optional<ProductionRecipe> recipe(*selected);
    switch (command) {
    // Dealt with above, since saving the current settings needs no selected recipe; listed so that
    // the switch names each command.
    case Command::saveCurrentSettings:
        break;
    case Command::replaceSettings:
        return writeThenLoad(recipe, [recipe = *recipe, workflow = model_->workflow(),
                                      configuration = model_->configuration()](const RecipeStore& store) {
            // Id, name and collection name stay, so it remains the same recipe to whatever refers
            // to it by id. The workflow is replaced along with the configuration, so a recipe can
            // change to another workflow here.
            ProductionRecipe replacement(recipe.id, recipe.name, workflow, ProductionRecipe::Origin::user(),
                                         configuration, recipe.collectionName);
            store.save(replacement);
            return std::optional<ProductionRecipe>(std::move(replacement));
        });
    case Command::rename: {
        // The store has the last word on the name, and says why it refuses one.
        if (!recipesSheet::canRename(draftName, selected))
            return std::nullopt;
        ProductionRecipe renamed = *recipe;
        renamed.name = recipesSheet::trimSpacesAndTabs(draftName);
        return writeThenLoad(recipe, [renamed = std::move(renamed)](const RecipeStore& store) {
            store.save(renamed);
            return std::optional<ProductionRecipe>(renamed);
        });
    }
    case Command::duplicate:
        // The copy's name is worked out here and not in the callable, because duplicateName asks
        // the library, which belongs to the sheet's state.
        return writeThenLoad(recipe,
                             [recipe = *recipe, name = library_.duplicateName(*recipe)](const RecipeStore& store) {
                                 return std::optional<ProductionRecipe>(store.saveCopy(recipe, name));
                             });
    case Command::moveToBin:
        return writeThenLoad(recipe, [recipe = *recipe](const RecipeStore& store) {
            store.remove(recipe);
            // No recipe is left to hand on, so `written` is empty for this command and
            // finishWriting works from `subject`.
            return std::optional<ProductionRecipe>();
        });
    }
    return std::nullopt;
}

void RecipesSheetState::finishWriting(RecipeWrite written)
{
    using Command = RecipeWrite::Command;
    // Cleared after a failure too, or no later command would start.
    writing.reset();
    if (written.failure) {
        switch (written.command) {
        case Command::saveCurrentSettings:
        case Command::replaceSettings:
            fail(recipesSheet::saveFailed, written.failure);
            break;
        case Command::rename:
            fail(recipesSheet::renameFailed, written.failure);
            break;
        case Command::duplicate:
            fail(recipesSheet::duplicateFailed, written.failure);
            break;
        case Command::moveToBin:
            fail(recipesSheet::moveToBinFailed, written.failure);
            break;
        }
        // Leaves before the library is applied: the recipes, the selection and the active recipes
        // stay as they were, and only the message changes.
        return;
    }
    // Comes before the switch because select fills the name field from the library and the rename
    // looks its recipe up there; both need the recipes as loaded after the write.
    library_.apply(std::move(written.library));
    switch (written.command) {
    case Command::saveCurrentSettings:
        model_->markRecipeActive(*written.written);
        select(written.written->id);
        message = SheetMessage{"Saved " + recipesSheet::quoted(written.written->name) + ".", {}, false};
        break;
    case Command::replaceSettings:
        model_->markRecipeActive(*written.written);
        message = SheetMessage{recipesSheet::quoted(written.subject->name) + " now holds the current " +
                                   recipesSheet::workflowTitle(written.written->workflow) + " settings.",
                               {},
                               false};
        break;
    case Command::rename:
        // Only the current workflow's entry is named again; an entry of another
        // workflow keeps the name it was applied under.
        if (const std::optional<ActiveRecipe> active = model_->activeRecipe();
            active && active->id == written.subject->id)
            if (const std::optional<ProductionRecipe> reloaded = library_.recipe(written.subject->id))
                model_->markRecipeActive(*reloaded);
        break;
    case Command::duplicate:
        // No message is set for a duplicate; the selection moving to the copy shows that it was
        // made.
        select(written.written->id);
        break;
    case Command::moveToBin: {
        const ProductionRecipe& recipe = *written.subject;
        // Works on a copy of the entries and sets it back in one call. For each entry
        // keepsActiveRecipe is asked, with the moved recipe's id, whether it may stay.
        ActiveRecipes active = model_->activeRecipes();
        std::erase_if(active, [&](const auto& entry) {
            return !WorkspaceModel::keepsActiveRecipe(entry.first, entry.second, recipe.id);
        });
        model_->setActiveRecipes(std::move(active));
        const std::vector<ProductionRecipe>& recipes = library_.recipes().get();
        // The moved recipe cannot stay selected, so the first remaining one takes its place. With
        // none left the selection is cleared, and the name field with it.
        select(recipes.empty() ? std::nullopt : std::optional<Uuid>(recipes.front().id));
        message = SheetMessage{recipesSheet::quoted(recipe.name) + " was moved to the Bin.", {}, false};
        break;
    }
    }
}

void RecipesSheetState::exportRecipe()
{
    const ProductionRecipe* recipe = selectedRecipe();
    if (!recipe)
        return;
    message.reset();
    // A name stored before names were checked goes out as it is shown, so the
    // file imports again.
    ProductionRecipe exported = *recipe;
    exported.name = recipeName::visible(recipe->name);
    std::string encoded;
    // Encoding runs on the calling thread, and a failure ends here with a message and `exporting`
    // left unchanged.
    try {
        encoded = exported.encodedUserDocument();
    } catch (...) {
        fail(recipesSheet::exportFailed, std::current_exception());
        return;
    }
    // Only the bytes and the proposed name are prepared; nothing is written here. Whether the file
    // was written comes back through finishExport, which clears `exporting` either way.
    exporting = RecipeDocument::exported(std::move(encoded), exported.name);
}

// Sets no message, because giving up an export is not a failure.
void RecipesSheetState::cancelExport() { exporting.reset(); }

void RecipesSheetState::finishExport(bool written)
{
    if (written)
        message = SheetMessage{std::string(recipesSheet::exported), {std::string(recipesSheet::exportedLine)}, false};
    else
        message = SheetMessage{std::string(recipesSheet::exportFailed), {}, true};
    exporting.reset();
}

std::optional<std::string> RecipesSheetState::readChosenFile(const std::filesystem::path& file,
                                                             ScopedAccessProvider& access)
{
    // The read is tried even when this returns false, but stopAccessing is called only after true,
    // so the two calls stay balanced. The catch below swallows read errors so that the stop is
    // still reached; the caller sees them as no bytes, which importWork turns into `unreadable`.
    const bool started = access.startAccessing(file);
    std::optional<std::string> bytes;
    try {
        bytes = RecipeStore::readDocumentFile(file);
    } catch (...) {
    }
    if (started)
        access.stopAccessing(file);
    return bytes;
}

const std::shared_ptr<ScopedAccessProvider>& RecipesSheetState::access() const
{
    return model_->environment().access;
}

void RecipesSheetState::finishReading(std::optional<std::string> bytes)
{
    // A chosen file is first imported with refusal of an existing recipe. The conflict that may
    // follow is kept by finishImport, and importPendingAsCopy runs the second attempt.
    finishImport(importWork(RecipeStore::ImportMode::refuseIfExists)(std::move(bytes)));
}

void RecipesSheetState::importRecipe(std::string_view bytes, RecipeStore::ImportMode mode)
{
    finishImport(importWork(mode)(std::string(bytes)));
}

RecipesSheetState::ImportWork RecipesSheetState::importWork(RecipeStore::ImportMode mode) const
{
    // `presets` is captured by reference, so the model must outlive the callable; the store, the
    // encoder descriptors and the mode are held by value.
    return [store = library_.store(), &presets = model_->presets(), encoders = model_->registry().descriptors(),
            mode](std::optional<std::string> bytes) {
        RecipeImport result;
        if (!bytes) {
            result.outcome = RecipeImport::Outcome::unreadable;
            return result;
        }
        try {
            auto [stored, issues] = store.importRecipe(*bytes, mode, presets, encoders);
            result.outcome = RecipeImport::Outcome::imported;
            result.stored = std::move(stored);
            result.issues = std::move(issues);
            result.library = store.loadAll();
        } catch (const EngineError& error) {
            // The store's sentences are not shown here: only what went wrong counts.
            const auto issue = error.context().find("issue");
            // An error without an "issue" entry leaves the kind empty and ends as `notARecipe`,
            // the same outcome as an exception that is not an EngineError.
            const std::string_view kind = issue == error.context().end() ? std::string_view() : issue->second;
            if (kind == "importConflict") {
                result.outcome = RecipeImport::Outcome::conflict;
                // The bytes travel with the conflict, so the import as a copy does not read the
                // file again.
                result.bytes = std::move(*bytes);
            } else if (kind == "name") {
                // The one refusal the user can mend: the sentence says what is wrong with the name.
                result.outcome = RecipeImport::Outcome::refusedName;
                result.reason = error.message();
            } else {
                result.outcome = kind == "newerVersion" ? RecipeImport::Outcome::newerVersion
                                                        : RecipeImport::Outcome::notARecipe;
            }
        } catch (...) {
            result.outcome = RecipeImport::Outcome::notARecipe;
        }
        return result;
    };
}

void RecipesSheetState::finishImport(RecipeImport imported)
{
    importing = false;
    switch (imported.outcome) {
    case RecipeImport::Outcome::unreadable:
        message = SheetMessage{std::string(recipesSheet::fileNotReadable), {}, true};
        return;
    case RecipeImport::Outcome::conflict:
        // No message yet: the bytes wait for importPendingAsCopy to use them or
        // cancelPendingImport to drop them. The library and the selection are unchanged meanwhile.
        pendingImport = std::move(imported.bytes);
        return;
    case RecipeImport::Outcome::newerVersion:
        message =
            SheetMessage{std::string(recipesSheet::newerVersion), {std::string(recipesSheet::newerVersionLine)}, true};
        return;
    case RecipeImport::Outcome::notARecipe:
        message = SheetMessage{std::string(recipesSheet::notARecipe), {std::string(recipesSheet::notARecipeLine)}, true};
        return;
    case RecipeImport::Outcome::refusedName:
        message = SheetMessage{std::string(recipesSheet::importFailed),
                               {std::move(imported.reason), std::string(recipesSheet::notARecipeLine)},
                               true};
        return;
    case RecipeImport::Outcome::imported:
        break;
    }
    // Only an `imported` outcome gets this far, and only it carries a library and a stored recipe.
    // Applying comes before select, which looks the new recipe up to fill the name field.
    library_.apply(std::move(imported.library));
    select(imported.stored->id);
    std::vector<std::string> lines;
    bool blocking = false;
    for (const RecipeIssue& issue : imported.issues) {
        lines.push_back(issue.message);
        blocking = blocking || issue.blocking;
    }
    message = SheetMessage{"Imported " + recipesSheet::quoted(imported.stored->name) + ".", std::move(lines), blocking};
}

void RecipesSheetState::importPendingAsCopy()
{
    // The bytes are taken out before the import starts, so a second call finds none and does not
    // make another copy.
    if (std::optional<std::string> bytes = takePendingImport())
        importRecipe(*bytes, RecipeStore::ImportMode::asCopy);
}

// std::exchange leaves the member without a value. A plain move out of the optional would leave it
// engaged with a moved-from string, and an import would still seem to be pending.
std::optional<std::string> RecipesSheetState::takePendingImport() { return std::exchange(pendingImport, std::nullopt); }

void RecipesSheetState::cancelPendingImport() { pendingImport.reset(); }

std::string RecipesSheetState::replaceDialogTitle() const
{
    const ProductionRecipe* recipe = selectedRecipe();
    // Without a selected recipe the title is built around an empty name. The temporary string
    // lives until the call returns, so the view passed on stays valid.
    return recipesSheet::replaceDialogTitle(recipe ? recipe->name : std::string());
}

std::string RecipesSheetState::replaceDialogMessage() const
{
    // Takes the workspace's workflow and not the recipe's own, since the current settings are what
    // the recipe will hold.
    return recipesSheet::replaceDialogMessage(model_->workflow());
}

std::string RecipesSheetState::renameDialogTitle() const
{
    const ProductionRecipe* recipe = selectedRecipe();
    // The new name is trimmed just as beginWriting trims it, so the question does not show spaces
    // that the rename would drop.
    return recipesSheet::renameDialogTitle(recipe ? recipe->name : std::string(),
                                           recipesSheet::trimSpacesAndTabs(draftName));
}

std::string RecipesSheetState::moveToBinDialogTitle() const
{
    const ProductionRecipe* recipe = selectedRecipe();
    return recipesSheet::moveToBinDialogTitle(recipe ? recipe->name : std::string());
}

} // namespace veltrane::direct
