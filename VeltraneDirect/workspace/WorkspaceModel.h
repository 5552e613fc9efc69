#pragma once
// The state of the workspace window, shared by every view of it and by the menu
// commands: the user's inputs (the queue of sources and the selection, the
// workflow and each workflow's export configuration, the overrides, the
// recipes in use, the background-removal decisions, the content mode) and the
// units they drive, which the model wires together: the imports that fill the
// queue (SourceImports), the background-removal reviews and the decisions
// recorded (BackgroundRemovalReviews), the export folder and its names
// (ExportFolder), the plan and its preflight report (PlanMaker), the export
// runs (ExportController) and the preview (PreviewController).
//
// Only the user's inputs have public writes, with the queue that the imports
// fill and the export folder, chosen through chooseExportFolder. Everything
// else is derived and read-only: the plan and preflight, the export
// availability, the counters; the export runs, the last job and exportRunning
// belong to exports().
//
// Everything here belongs to the main thread. Work that must not block it
// (reading files, previews, exports, subject analysis) runs on workers and hands
// its result back through the main queue. Writing an observed field tells its
// observers only when the value changes (lastJob: every write); the reactions
// that keep the plan, the preview and the metadata summary current run as the
// setters below say, some also on an equal write.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <stop_token>
#include <thread>
#include <vector>

#include "VeltraneApplicationServices/conversion/ConversionService.h"
#include "VeltraneApplicationServices/recipes/ProductionRecipe.h"
#include "VeltraneApplicationServices/reports/MetadataSummary.h"
#include "VeltraneApplicationServices/subject/SubjectAnalysisAvailability.h"
#include "VeltraneApplicationServices/subject/SubjectMaskStore.h"
#include "VeltraneApplicationServices/subject/SubjectReviewService.h"
#include "VeltraneDirect/workspace/ActiveRecipe.h"
#include "VeltraneDirect/workspace/BackgroundRemovalReviews.h"
#include "VeltraneDirect/workspace/ExportController.h"
#include "VeltraneDirect/workspace/ExportFolder.h"
#include "VeltraneDirect/workspace/OpacityChecks.h"
#include "VeltraneDirect/workspace/Pasteboard.h"
#include "VeltraneDirect/workspace/PlanMaker.h"
#include "VeltraneDirect/workspace/PreviewController.h"
#include "VeltraneDirect/workspace/QueuedSource.h"
#include "VeltraneDirect/workspace/Scheduler.h"
#include "VeltraneDirect/workspace/SourceImports.h"
#include "VeltraneDirect/workspace/SourceWatch.h"
#include "VeltraneDirect/workspace/WorkspaceField.h"
#include "VeltraneEngine/encoding/CodecRegistry.h"
#include "VeltraneEngine/foundation/EngineError.h"

namespace veltrane {
class ExportAvailability;
}

namespace veltrane::direct {

// What the content area shows.
enum class ContentMode { preview, batch };
// "Preview", "Batch".
std::string_view rawValue(ContentMode mode);
std::optional<ContentMode> contentModeFromRawValue(std::string_view text);
std::array<ContentMode, 2> allContentModes();

class WorkspaceModel : public std::enable_shared_from_this<WorkspaceModel> {
public:
    using Workflow = ProductionRecipe::Workflow;
    using Configurations = std::map<Workflow, ExportConfiguration>;
    using SourceIDs = std::set<std::string, std::less<>>;
    using IsolationDecisions = BackgroundRemovalReviews::Decisions;
    using SubjectSummaries = BackgroundRemovalReviews::Summaries;

    // The observed fields, in the order of the model's field list.
    using Field = WorkspaceField;

    // The system behind the model; tests pass a hand-drained queue, a fake clock,
    // fake access and a made-up table of mounts.
    struct Environment {
        std::shared_ptr<MainQueue> mainQueue;
        std::shared_ptr<Scheduler> scheduler;
        // Background reads of sources and their metadata.
        std::shared_ptr<WorkerPool> workers;
        // The preview's own render lane; none lets the preview controller make one.
        std::shared_ptr<WorkerPool> previewLane;
        // The calls behind a folder's volume type (whether export is refused there, whether names fold case).
        std::shared_ptr<platform::FileSystemCalls> fileSystem = platform::FileSystemCalls::system();
        // Makes the watch that follows the export folder, and the one that
        // follows the sources' folders; none: the kernel's.
        std::function<std::unique_ptr<FolderWatch>()> makeFolderWatch;
        // Access to user-chosen locations.
        std::shared_ptr<ScopedAccessProvider> access = ScopedAccessProvider::shared();
        // The user's defaults (quality, metadata policy, export folder), read once
        // when the model is made, and the reset of them. None: the built-in defaults.
        std::shared_ptr<PreferenceStore> preferences;
        // Where pasted image data is saved; empty: $XDG_DATA_HOME/Veltrane/Pasted.
        std::filesystem::path pastedImagesFolder;
        // The review service; none: the process's analyser with the default
        // limits and the standard policy.
        std::optional<SubjectReviewService> subjectReviews;
        // Whether subject analysis works here; none: the process's answer.
        std::function<SubjectAnalysisAvailability()> subjectAnalysisAvailability;
        // The process's answer is asked for only through checkSubjectAnalysis
        // (the application's, once its window has painted); otherwise the
        // first view that asks starts it.
        bool subjectAnalysisCheckedOnRequest = false;
        // Called with each new export job before it runs (a test or the bench
        // replaces its conversion there); none: the job as made.
        std::function<void(ExportJob&)> prepareExportJob;
        // What each exported output's conversion runs, told of its stages; none:
        // the service's own conversion.
        ExportRun::Conversion exportConversion;
        // The memory budget of each export run (a test's follows a pressure it
        // sets); none: a new one over this process's memory now.
        MemoryBudgetFactory exportBudget;
    };

    // What applying a recipe found.
    struct RecipeApplication {
        std::vector<RecipeIssue> notes;
        // Per-image changes (crops, skips, …) were dropped.
        bool overridesCleared = false;
    };

    // Builds the model and its first plan and applies the user's defaults. A
    // default export folder remembered in the preferences is resolved and its
    // volume checked off the main thread (checkingExportFolder meanwhile), then
    // adopted when it is available, unless a folder was chosen in the meantime.
    // Call on the main thread, which the model then belongs to.
    static std::shared_ptr<WorkspaceModel> create(Environment environment);

    WorkspaceModel(const WorkspaceModel&) = delete;
    WorkspaceModel& operator=(const WorkspaceModel&) = delete;
    ~WorkspaceModel();

    // Tells observer of every notifying write, with the field written.
    [[nodiscard]] Subscription observe(std::function<void(Field)> observer);

    // Fields

    const std::vector<QueuedSource>& sources() const noexcept { return *sources_; }
    // No reaction: whoever changes the queue rebuilds the plan.
    void setSources(std::vector<QueuedSource> sources);

    const SourceIDs& selection() const noexcept { return *selection_; }
    // A different set clears the selected output, then replans under the
    // selected-image scope (else refreshes the preview), then refreshes the
    // metadata summary. An equal set does nothing.
    void setSelection(SourceIDs selection);

    const std::optional<std::string>& selectedOutputID() const noexcept { return *selectedOutputID_; }
    // A change refreshes the preview.
    void setSelectedOutputID(std::optional<std::string> outputID);

    Workflow workflow() const noexcept { return *workflow_; }
    // Replans and refreshes the metadata summary, also when the workflow is unchanged.
    void setWorkflow(Workflow workflow);

    ContentMode contentMode() const noexcept { return *contentMode_; }
    // A change refreshes the preview.
    void setContentMode(ContentMode mode);

    // A copy of every workflow's configuration.
    Configurations configurations() const;
    // Replans and refreshes the metadata summary, also for equal configurations.
    void setConfigurations(Configurations configurations);

    const OverrideSet& overrides() const noexcept { return *overrides_; }
    // Replans, also for an equal set.
    void setOverrides(OverrideSet overrides);
    // Changes the set in place, then replans.
    void modifyOverrides(const std::function<void(OverrideSet&)>& change);

    const PresetRegistry& presets() const noexcept { return presets_; }

    const std::optional<MetadataSummary>& metadataSummary() const noexcept { return *metadataSummary_; }
    // The identifier of the source the held summary describes. The summary
    // stays while the next one is read, also after the selection moved to
    // another source, so a view checks this before showing it beside a name.
    const std::optional<std::string>& metadataSummarySource() const noexcept { return *metadataSummarySource_; }
    // The source is none exactly when the summary is.
    void setMetadataSummary(std::optional<MetadataSummary> summary, std::optional<std::string> sourceID);
    std::int64_t metadataGeneration() const noexcept { return *metadataGeneration_; }

    const std::optional<std::string>& overrideRefusal() const noexcept { return *overrideRefusal_; }

    // Always a standardised path. Chosen through chooseExportFolder, which
    // refuses a volume export cannot write to, and given up through releaseExportFolder.
    const std::optional<std::filesystem::path>& exportFolder() const noexcept { return *exportFolder_->folder(); }
    const std::optional<std::string>& exportFolderRefusal() const noexcept { return *exportFolder_->refusal(); }
    void setExportFolderRefusal(std::optional<std::string> refusal) { exportFolder_->setRefusal(std::move(refusal)); }

    const DefaultFolderState& defaultFolder() const noexcept { return *exportFolder_->defaultFolder(); }
    void setDefaultFolder(DefaultFolderState state) { exportFolder_->setDefaultFolder(std::move(state)); }

    const ActiveRecipes& activeRecipes() const noexcept { return *activeRecipes_; }
    void setActiveRecipes(ActiveRecipes recipes);

    // Derived, read-only: the plan and its preflight report are rebuilt by
    // refreshPlan from the inputs above, the counters by the imports.
    const ExportPlan& plan() const noexcept { return **plans_->plan(); }
    // The same, held for as long as the caller needs it (a list of its outputs
    // made as they are shown); never changed once adopted.
    const std::shared_ptr<const ExportPlan>& sharedPlan() const noexcept { return *plans_->plan(); }
    const PreflightReport& preflight() const noexcept { return **plans_->preflight(); }
    // Where each source's outputs stand in the plan; current when the plan is told.
    const PlanIndex& planIndex() const noexcept { return plans_->index(); }

    std::int64_t duplicatesSkipped() const noexcept { return *duplicatesSkipped_; }
    std::int64_t nextSequence() const noexcept { return *nextSequence_; }

    // Every location whose access this model started and has not stopped, in the
    // order started; one location may stand twice.
    const std::vector<std::filesystem::path>& accessedURLs() const noexcept { return *accessedURLs_; }

    const std::optional<std::filesystem::path>& pendingDefaultFolderRelease() const noexcept
    {
        return *pendingDefaultFolderRelease_;
    }

    // The job of the last export (the export runs' own; told on every write).
    const std::shared_ptr<ExportJob>& lastJob() const noexcept { return *exports_->lastJob(); }

    const CodecRegistry& registry() const noexcept { return registry_; }
    const ConversionService& service() const noexcept { return service_; }
    const std::shared_ptr<SubjectMaskStore>& maskStore() const noexcept { return reviews_->maskStore(); }
    const SubjectReviewService& subjectReviews() const noexcept { return reviews_->service(); }

    const IsolationDecisions& isolationDecisions() const noexcept { return *reviews_->decisions(); }
    // Replans, also for equal decisions.
    void setIsolationDecisions(IsolationDecisions decisions);
    const SubjectSummaries& subjectSummaries() const noexcept { return *reviews_->summaries(); }
    void setSubjectSummaries(SubjectSummaries summaries) { reviews_->setSummaries(std::move(summaries)); }

    // An export or retry is under way (the export runs' own).
    bool exportRunning() const noexcept { return *exports_->running(); }

    // From an import's request until its walk has queued what it found (no
    // import pending): export waits meanwhile, the old plan lacking those files.
    bool importing() const noexcept { return *imports_->importing(); }

    PreviewController& previews() const noexcept { return *previews_; }
    // The export runs: start, retry, the run under way and its progress.
    ExportController& exports() const noexcept { return *exports_; }

    // The environment's workers and main queue, for the operations other files add.
    const Environment& environment() const noexcept { return environment_; }

    // Configurations, export folder, overrides and plan

    // The current workflow's configuration (its default when none is stored).
    const ExportConfiguration& configuration() const;
    // The same, held for as long as the caller needs it: a worker or a list may
    // keep it while the model moves on. Never changed after it is stored.
    std::shared_ptr<const ExportConfiguration> sharedConfiguration() const;
    // Stores it for the current workflow, then replans and refreshes the metadata summary.
    void setConfiguration(ExportConfiguration configuration);

    // Merges the patch into each output's own patch, replans, clears the refusal.
    void applyOverride(const OverridePatch& patch, const std::vector<std::string>& outputIDs);
    // Clears each output's own patch, replanning after each.
    void resetOverrides(const std::vector<std::string>& outputIDs);
    // Sets (or with none clears) the scope's crop and replans. A crop for a whole
    // destination is refused: the set stays, the plan is rebuilt all the same and
    // the refusal's sentence goes into overrideRefusal.
    void applyCrop(const std::optional<CropRectangle>& crop, const OverrideScope& scope);
    // Merges the patch's set fields into the scope's patch and replans; refused
    // like a crop when it holds a crop for a whole destination.
    void applyCrop(const OverridePatch& patch, const OverrideScope& scope);

    // Asks the plan maker for a plan of planInputs(); while it is made on its
    // lane (planning()), the preview shown is marked out of date.
    using PlanPlace = PlanMaker::Place;
    void refreshPlan(PlanPlace place = PlanPlace::bySize);
    [[nodiscard]] bool planning() const noexcept { return *plans_->making(); }
    // Everything the next plan is made from, as it stands.
    PlanInputs planInputs() const;
    void refreshPreview();
    // Starts a metadata summary of the selected source on a worker in the
    // Metadata workflow; only the newest request's result is stored.
    void refreshMetadataSummary();

    // The one selected source, when exactly one queued source is selected.
    const QueuedSource* selectedSource() const;
    // The plan's outputs of the source, in plan order.
    std::vector<PlannedOutput> plannedOutputs(std::string_view sourceID) const;
    // The selected source's output named by selectedOutputID, else its first.
    std::optional<PlannedOutput> selectedPlannedOutput() const;
    // The source's file name, or the id when no queued source has it.
    std::string sourceName(std::string_view sourceID) const;
    std::string destinationTitle(const DestinationReference& destination) const;

    // The one way to choose an export folder (ExportFolder::choose): checked off
    // the main thread, then adopted (read again when adopted already) or refused.
    void chooseExportFolder(const std::filesystem::path& folder, std::function<void(bool adopted)> checked = {});
    // A folder chosen, or the default folder at start-up, is being checked.
    [[nodiscard]] bool checkingExportFolder() const noexcept { return *exportFolder_->checking(); }
    // The names already in the export folder, as its thread last handed them over; none without a folder.
    const std::optional<DestinationFacts>& existingOutputNames() const noexcept { return exportFolder_->names(); }
    // The export folder's names are not yet current: being read, or names just published on their way.
    [[nodiscard]] bool readingExportFolder() const noexcept { return *exportFolder_->reading(); }
    // The export folder is not there now (deleted, moved away): nothing is
    // exported into it until it is back or another is chosen. Told as
    // readingExportFolder is, with the folder's names.
    [[nodiscard]] bool exportFolderMissing() const noexcept { return *exportFolder_->missing(); }

    // Recipes

    std::optional<ActiveRecipe> activeRecipe() const;
    // Marks the recipe active for its own workflow; nothing is replanned.
    void markRecipeActive(const ProductionRecipe& recipe);
    // What using a recipe comes to here: its configuration as this window can
    // plan it (destinations it does not know left out) and the notes on what
    // was left out or will not work.
    struct RecipeResolution {
        ExportConfiguration configuration;
        std::vector<RecipeIssue> notes;
    };
    // Resolves recipes as this window would, bound to copies of what it needs:
    // safe on any thread (a recipe may hold tens of thousands of destinations).
    using RecipeResolver = std::function<RecipeResolution(const ProductionRecipe& recipe)>;
    [[nodiscard]] RecipeResolver recipeResolver() const;
    // Switches to the recipe's workflow and configuration, dropping every
    // override, and replans once; resolves the recipe on the caller's thread.
    RecipeApplication applyRecipe(const ProductionRecipe& recipe);
    // The same with the recipe resolved elsewhere.
    RecipeApplication applyRecipe(const ProductionRecipe& recipe, RecipeResolution resolution);
    // Whether an active recipe survives the deletion of the recipe with this id.
    [[nodiscard]] static bool keepsActiveRecipe(Workflow workflow, const ActiveRecipe& active, const Uuid& deletedID)
    {
        return direct::keepsActiveRecipe(workflow, active, deletedID);
    }

    // Source queue and import

    // Queues the image files found at the paths: folders are walked for image
    // files, anything else is taken as given. The walk and the file status are
    // read on a worker; what was found is queued on the main thread in the order
    // the imports were asked for, each file once. Every new source is then read
    // on a worker.
    void importURLs(const std::vector<std::filesystem::path>& paths);
    // Imports the pasteboard's files, else saves its PNG or TIFF data as a
    // pasted-image file and imports that. Failures change nothing and say nothing.
    void paste(const Pasteboard& pasteboard);
    [[nodiscard]] static bool canPasteImages(const Pasteboard& pasteboard);
    // Removes the sources with those ids and everything kept for them; a read
    // still running for one of them is dropped when it ends.
    void removeSources(const SourceIDs& ids);
    // Each queued source's id with the path of its file, whatever its status.
    std::map<std::string, std::string> sourcePathsByID() const;
    // What a conversion of a source (a preview's, an export's) found: image
    // data it found damaged makes the source failed with the conversion's
    // sentence, which takes its outputs out of the plan; any other failure has
    // the source's file looked for, off the main thread, and a file gone makes
    // it missing. Replans when the queue changed, unless told not to.
    struct ConversionFailure {
        std::string sourceID;
        EngineError error;
    };
    void learnFromConversions(const std::vector<ConversionFailure>& failures, bool replan = true);
    // Whether an import has been asked for whose files are not all queued yet.
    [[nodiscard]] bool importsPending() const noexcept { return imports_->pending(); }
    // The most files found by imports that one turn of the main queue adds to
    // the queue; the rest follow in later turns, so a large import never holds
    // the window for long.
    static constexpr std::size_t candidatesQueuedPerTurn = SourceImports::candidatesPerTurn;

    // Export runs (started through exports())

    // Whether an export may start now, with the reason when not: not while
    // the export folder is checked or read, nor while a plan is being made.
    [[nodiscard]] ExportAvailability exportAvailability() const;

    // Background-removal review: the operations of BackgroundRemovalReviews
    // (which says what each does) on the queued source with the id, under the
    // current workflow's Background Removal.

    using IsolationStatus = BackgroundRemovalReviews::Status;
    using ReviewResult = BackgroundRemovalReviews::ReviewResult;

    [[nodiscard]] IsolationStatus isolationStatus(std::string_view sourceID) const
    {
        return isolationStatus(queuedSource(sourceID));
    }
    // The same for a queued source at hand, without looking it up in the queue.
    [[nodiscard]] IsolationStatus isolationStatus(const QueuedSource& source) const { return isolationStatus(&source); }
    SubjectAnalysisAvailability subjectAnalysisAvailability() const { return reviews_->availability(); }
    // Its end notifies subjectAnalysis.
    std::optional<SubjectAnalysisAvailability> subjectAnalysisAvailabilityIfKnown() const
    {
        return reviews_->availabilityIfKnown();
    }
    void checkSubjectAnalysis() const { reviews_->check(); }
    // None when no queued source has the id.
    std::stop_source reviewSubject(const std::string& sourceID, std::function<void(ReviewResult)> completion)
    {
        return reviews_->review(queuedSource(sourceID), std::move(completion));
    }
    void approveIsolation(const SubjectReview& review, const std::string& sourceID)
    {
        reviews_->approve(review, sourceID);
    }
    // Judged against the digest given or else the fingerprint read at import;
    // without either, nothing changes.
    void keepOriginal(const std::string& sourceID, const std::optional<std::string>& sourceDigest);
    std::stop_source subjectSummary(const std::string& sourceID,
                                    std::function<void(std::optional<SubjectSummary>)> completion)
    {
        return reviews_->summary(queuedSource(sourceID), sourceID, std::move(completion));
    }

    // Lifecycle

    // The reaction to a reset of the preferences: the default folder is
    // forgotten and, when it is the export folder, released (after a running
    // export ends). Main thread only; anywhere else it stops the program.
    void handlePreferencesReset();
    // Stops every access this model started to the folder, forgets it as the
    // export folder when it is, and replans.
    void releaseExportFolder(const std::filesystem::path& folder);

    // How many plans this model has built; a view that caches per plan compares it.
    std::int64_t planBuildCount() const noexcept { return plans_->builds(); }

    // Whether the caller runs on the thread the model belongs to.
    [[nodiscard]] bool isMainThread() const noexcept { return std::this_thread::get_id() == mainThread_; }

private:
    explicit WorkspaceModel(Environment environment);

    void construct();

    // The derived fields' writes.
    void setDuplicatesSkipped(std::int64_t count);
    void setNextSequence(std::int64_t sequence);
    void setMetadataGeneration(std::int64_t generation);
    void setOverrideRefusal(std::optional<std::string> refusal);
    void setAccessedURLs(std::vector<std::filesystem::path> urls);
    void setPendingDefaultFolderRelease(std::optional<std::filesystem::path> folder);
    void notify(Field field) const;
    template <typename Value, Notify notifies> void forward(Field field, const Observed<Value, notifies>& observed);

    Environment environment_;
    std::thread::id mainThread_;

    struct FieldObservers;
    std::shared_ptr<FieldObservers> fieldObservers_;
    std::vector<Subscription> forwarding_;

    Observed<std::vector<QueuedSource>> sources_;
    Observed<SourceIDs> selection_;
    Observed<std::optional<std::string>> selectedOutputID_;
    Observed<Workflow> workflow_{Workflow::optimise};
    Observed<ContentMode> contentMode_{ContentMode::preview};
    // Each configuration is held once and shared, never changed in place: the plan
    // worker and the inspector's list keep the one they were given while the
    // model moves on, without copying tens of thousands of destinations.
    using SharedConfigurations = std::map<Workflow, Shared<ExportConfiguration>>;
    static SharedConfigurations shared(Configurations configurations);
    void storeConfiguration(Workflow workflow, ExportConfiguration configuration);
    Observed<SharedConfigurations> configurations_;
    Observed<OverrideSet> overrides_;
    const PresetRegistry& presets_;
    Observed<std::optional<MetadataSummary>> metadataSummary_;
    Observed<std::optional<std::string>> metadataSummarySource_;
    Observed<std::int64_t> metadataGeneration_{0};
    Observed<std::optional<std::string>> overrideRefusal_;
    Observed<ActiveRecipes> activeRecipes_;
    Observed<std::int64_t> duplicatesSkipped_{0};
    Observed<std::int64_t> nextSequence_{1};
    Observed<std::vector<std::filesystem::path>> accessedURLs_;
    Observed<std::optional<std::filesystem::path>> pendingDefaultFolderRelease_;
    CodecRegistry registry_;
    std::shared_ptr<const std::vector<EncoderDescriptor>> descriptors_;
    // The decisions, summaries and mask store; before service_, which reads the masks.
    std::shared_ptr<BackgroundRemovalReviews> reviews_;
    std::shared_ptr<PreviewController> previews_;
    ConversionService service_;

    // The units, destroyed in this order: the export runs (a run still going
    // is stopped and its thread joined), the export folder, the plan maker.
    std::shared_ptr<PlanMaker> plans_;
    std::shared_ptr<ExportFolder> exportFolder_;
    std::unique_ptr<ExportController> exports_;
    void wire();
    // The units' reactions, as wire() connects them.
    void exportFolderChanged();
    void planAdopted();
    std::optional<ExportRun::Values> exportValues(const std::filesystem::path& folder, bool asTheyStand) const;
    void exportEnded(const ExportRun& run);

    std::shared_ptr<SourceImports> imports_;
    // Reads the pixels of sources blocked as possibly transparent.
    std::shared_ptr<OpacityChecks> opacity_;
    void sourceFoundOpaque(const std::string& sourceID, const std::string& fingerprint);
    // Takes what the imports brought in into the queue: one change of the queue, one plan.
    void takeImportTurn(SourceImports::Turn turn);
    // Follows the files of the sources read, from their read on; a file gone
    // makes its source missing (sourcesGone), as does a failed conversion's
    // look at it. The preview's failures are learnt from as they come.
    std::shared_ptr<SourceWatch> sourceWatch_;
    Subscription previewFailures_;
    void previewChanged();
    void sourcesGone(const std::vector<std::string>& ids);
    // Tells of the queue changed in place for these sources, and refreshes what
    // was read of the one selected.
    void sourcesChanged(const std::vector<std::string>& changed);
    const QueuedSource* queuedSource(std::string_view sourceID) const;
    IsolationStatus isolationStatus(const QueuedSource* source) const
    {
        return reviews_->status(source, configuration().backgroundRemoval == true);
    }
};

} // namespace veltrane::direct
