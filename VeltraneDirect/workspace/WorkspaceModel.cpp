/*
 * Keeps the workspace's state in observed fields and ties together the units that import, watch,
 * plan, preview and export. A setter stores its value and then asks again for what is made from
 * it: refreshPlan() hands the plan maker a snapshot of the state, planAdopted() answers once a
 * plan stands, and refreshPreview() reads that plan. Metadata summaries go another way, through a
 * worker and back over the main queue, with a generation number to tell a late result. A change to
 * several fields at once writes them first and plans afterwards.
 */
#include "VeltraneDirect/workspace/WorkspaceModel.h"

#include <utility>

#include <QtGlobal>

#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"
#include "VeltraneApplicationServices/recipes/RecipeValidator.h"
#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "VeltraneDirect/workspace/DestinationTitle.h"
#include "VeltraneDirect/workspace/ExistingOutputNames.h"
#include "VeltraneDirect/workspace/PreferenceDefaults.h"
#include "VeltraneEngine/requests/ResourceLimits.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/subject/IsolationPolicy.h"

namespace veltrane::direct {

namespace fs = std::filesystem;

std::string_view rawValue(ContentMode mode) { return mode == ContentMode::preview ? "Preview" : "Batch"; }

// Compares with what rawValue() gives, so the two cannot drift apart. The match is exact: "Batch"
// is found, "batch" gives none.
std::optional<ContentMode> contentModeFromRawValue(std::string_view text)
{
    for (const ContentMode mode : allContentModes())
        if (rawValue(mode) == text)
            return mode;
    return std::nullopt;
}

// contentModeFromRawValue() searches this list, so a mode left out here could not be read back
// from its text.
std::array<ContentMode, 2> allContentModes() { return {ContentMode::preview, ContentMode::batch}; }

namespace {

// The summary of one source's metadata under a policy; none when the file cannot
// be read or inspected. Runs on a worker.
std::optional<MetadataSummary> summariseMetadata(const fs::path& source, MetadataPolicy policy, bool metadataOnly)
{
    // Any failure becomes an empty summary. An exception let through would end the worker's task
    // before it posts its result, and the earlier summary would stay on screen as if it belonged
    // to this source.
    try {
        return MetadataSummary::ofFile(source, policy, metadataOnly);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

// Held through a shared_ptr so that a subscription can refer to it weakly and a round of
// notifications can keep it alive. IDs count upwards, so the map is walked in the order of
// subscription. Each function has a shared owner of its own: copying the map is cheap, and a
// function erased during its own call lives until that call returns.
struct WorkspaceModel::FieldObservers {
    std::uint64_t nextID = 0;
    std::map<std::uint64_t, std::shared_ptr<const std::function<void(Field)>>> byID;
};

// The reviews' callback leads to refreshPlan(), which uses plans_ and exportFolder_. Both are made
// in wire(), so that callback must not run before the constructor's body has got that far.
WorkspaceModel::WorkspaceModel(Environment environment)
    : environment_(std::move(environment)), mainThread_(std::this_thread::get_id()),
      fieldObservers_(std::make_shared<FieldObservers>()), configurations_(shared(defaultConfigurations())),
      presets_(PresetRegistry::builtIn()), registry_(applicationCodecs::registry()),
      descriptors_(std::make_shared<const std::vector<EncoderDescriptor>>(registry_.descriptors())),
      reviews_(BackgroundRemovalReviews::make(
          {environment_.mainQueue, environment_.workers, std::make_shared<SubjectMaskStore>(),
           environment_.subjectReviews ? *environment_.subjectReviews
                                       : SubjectReviewService(ResourceLimits::defaults(), IsolationPolicy::standard),
           environment_.subjectAnalysisAvailability, environment_.subjectAnalysisCheckedOnRequest},
          [this] { refreshPlan(); })),
      previews_(std::make_shared<PreviewController>(environment_.mainQueue, environment_.scheduler,
                                                    environment_.previewLane)),
      service_(registry_, std::make_shared<ImageIOCodecCapabilityProvider>(), reviews_->maskStore())
{
    // The two fallbacks come before wire(), which hands both values on to the export folder.
    if (!environment_.fileSystem)
        environment_.fileSystem = platform::FileSystemCalls::system();
    if (!environment_.access)
        environment_.access = ScopedAccessProvider::shared();
    // Must precede the forwarding below, which reads the observed fields of the units made here.
    wire();

    forward(Field::sources, sources_);
    forward(Field::selection, selection_);
    forward(Field::selectedOutputID, selectedOutputID_);
    forward(Field::workflow, workflow_);
    forward(Field::contentMode, contentMode_);
    forward(Field::configurations, configurations_);
    forward(Field::overrides, overrides_);
    forward(Field::metadataSummary, metadataSummary_);
    forward(Field::metadataSummarySource, metadataSummarySource_);
    forward(Field::metadataGeneration, metadataGeneration_);
    forward(Field::overrideRefusal, overrideRefusal_);
    forward(Field::exportFolder, exportFolder_->folder());
    forward(Field::exportFolderRefusal, exportFolder_->refusal());
    forward(Field::defaultFolder, exportFolder_->defaultFolder());
    forward(Field::activeRecipes, activeRecipes_);
    forward(Field::plan, plans_->plan());
    forward(Field::preflight, plans_->preflight());
    forward(Field::duplicatesSkipped, duplicatesSkipped_);
    forward(Field::nextSequence, nextSequence_);
    forward(Field::accessedURLs, accessedURLs_);
    forward(Field::pendingDefaultFolderRelease, pendingDefaultFolderRelease_);
    forward(Field::lastJob, exports_->lastJob());
    forward(Field::isolationDecisions, reviews_->decisions());
    forward(Field::subjectSummaries, reviews_->summaries());
    forward(Field::subjectAnalysis, reviews_->knownAvailability());
    forward(Field::exportRunning, exports_->running());
    forward(Field::importing, imports_->importing());
    forward(Field::planning, plans_->making());
    // Three observed values are told as one field: an observer of readingExportFolder hears of a
    // change in the reading, the checking or the missing state and has to ask which it was.
    forward(Field::readingExportFolder, exportFolder_->reading());
    forward(Field::readingExportFolder, exportFolder_->checking());
    forward(Field::readingExportFolder, exportFolder_->missing());
}

void WorkspaceModel::wire()
{
    // The units are destroyed with the model, which outlives every call they make into it.
    // The plan of the empty queue before any preference or encoder is known.
    imports_ = SourceImports::make(environment_.mainQueue, environment_.workers,
                                   [this](SourceImports::Turn turn) { takeImportTurn(std::move(turn)); });
    sourceWatch_ = SourceWatch::make(environment_.mainQueue, environment_.makeFolderWatch,
                                     [this](std::vector<std::string> ids) { sourcesGone(ids); });
    previewFailures_ = previews_->preview().observe([this] { previewChanged(); });
    opacity_ = OpacityChecks::make(environment_.mainQueue, environment_.workers,
                                   [this](const std::string& sourceID, const std::string& fingerprint) {
                                       sourceFoundOpaque(sourceID, fingerprint);
                                   });
    // Starts from blank inputs rather than planInputs(), which reads the names held by
    // exportFolder_, and that is made after this.
    plans_ = PlanMaker::make(environment_.mainQueue, PlanInputs{}, [this] { planAdopted(); });
    exportFolder_ = ExportFolder::make(
        {environment_.mainQueue, environment_.fileSystem, environment_.access, environment_.preferences,
         environment_.makeFolderWatch},
        {[this](const fs::path& folder) {
             // Appended without looking for the folder in the list, so a folder accessed twice
             // stands there twice; releaseExportFolder() then stops both accesses.
             std::vector<fs::path> accessed = *accessedURLs_;
             accessed.push_back(folder);
             setAccessedURLs(std::move(accessed));
         },
         [this] { exportFolderChanged(); }});
    // The preview's refresh is among the callbacks because refreshPreview() asks exportRunning():
    // a run's start empties the preview and its end brings it back.
    exports_ = std::make_unique<ExportController>(ExportController::Wiring{
        environment_.mainQueue, environment_.preferences, environment_.prepareExportJob, environment_.exportConversion,
        environment_.exportBudget,
        [this](const fs::path& folder, bool asTheyStand) { return exportValues(folder, asTheyStand); },
        [this](const fs::path& folder, std::function<void(bool)> checked) {
            // The export folder already: nothing to check, nor to read again;
            // gone, nothing is exported into it.
            if (exportFolder() == folder)
                checked(!exportFolderMissing());
            else
                chooseExportFolder(folder, std::move(checked));
        },
        [this] { refreshPreview(); }, [this](const ExportRun& run) { exportEnded(run); }});
}

WorkspaceModel::~WorkspaceModel() = default;

std::shared_ptr<WorkspaceModel> WorkspaceModel::create(Environment environment)
{
    std::shared_ptr<WorkspaceModel> model(new WorkspaceModel(std::move(environment)));
    // Kept out of the constructor because weak_from_this() gives an empty pointer until a
    // shared_ptr owns the model. The handler for a preferences reset and the metadata worker would
    // then find no model to answer to.
    model->construct();
    return model;
}

void WorkspaceModel::construct()
{
    const std::shared_ptr<PreferenceStore>& preferences = environment_.preferences;
    // Without a preference store the built-in defaults are taken as they are. This call already
    // asks for a plan, but one made before the default folder is adopted.
    setConfigurations(preferences ? applyPreferenceDefaults(*preferences, defaultConfigurations())
                                  : defaultConfigurations());
    exportFolder_->adoptDefault();
    // Asked for again after adoptDefault(), so that the plan is made with the names of the adopted
    // folder.
    refreshPlan();
    // Connected without a receiver object, so the handler runs on whichever thread emits the
    // signal; hence the check, made against a copied thread id before the model is touched. The
    // connection can outlast the model, and the weak pointer then turns the handler into nothing.
    if (preferences)
        QObject::connect(preferences.get(), &PreferenceStore::didReset,
                         [model = weak_from_this(), mainThread = mainThread_] {
                             if (std::this_thread::get_id() != mainThread)
                                 qFatal("The preferences reset reached a workspace off the main thread.");
                             if (const auto held = model.lock())
                                 held->handlePreferencesReset();
                         });
}

// Observation

template <typename Value, Notify notifies>
void WorkspaceModel::forward(Field field, const Observed<Value, notifies>& observed)
{
    // The subscription is kept with the model, as dropping it would end the forwarding. Observers
    // get the field's name alone and read the value from the model.
    forwarding_.push_back(observed.observe([this, field] { notify(field); }));
}

Subscription WorkspaceModel::observe(std::function<void(Field)> observer)
{
    // IDs are not used again: after 0 and 1, with 0 ended, the next is 2, so ending an old
    // subscription late cannot remove a newer observer.
    const std::uint64_t id = fieldObservers_->nextID++;
    fieldObservers_->byID.emplace(id, std::make_shared<const std::function<void(Field)>>(std::move(observer)));
    // The weak reference lets a subscription be ended after the model has gone, when there is
    // nothing left to erase.
    return Subscription([observers = std::weak_ptr<FieldObservers>(fieldObservers_), id] {
        if (const auto held = observers.lock())
            held->byID.erase(id);
    });
}

void WorkspaceModel::notify(Field field) const
{
    // Those subscribed now, while they stay subscribed: an observer may end
    // another's subscription, or let the model go.
    const std::shared_ptr<FieldObservers> observers = fieldObservers_;
    // The copy is walked so that changes to byID cannot disturb the loop. If observer 0 ends
    // observer 1's subscription, the lookup below skips 1; an observer added during the round is
    // first told at the next change.
    const auto snapshot = observers->byID;
    for (const auto& [id, observer] : snapshot)
        if (observers->byID.contains(id))
            (*observer)(field);
}

// Fields

void WorkspaceModel::setSources(std::vector<QueuedSource> sources) { sources_.set(std::move(sources)); }

void WorkspaceModel::setSelection(SourceIDs selection)
{
    // Choosing the same sources again must not drop the output chosen among them, which the reset
    // below would do.
    if (selection == *selection_)
        return;
    selection_.set(std::move(selection));
    // The chosen output belonged to the earlier selection. Cleared before the refreshes below, so
    // that they do not look for it under the new source.
    setSelectedOutputID(std::nullopt);
    // With this scope the selection decides what is planned, and the preview follows when the plan
    // is adopted. With any other scope the plan stands and the preview alone moves to another of
    // its outputs.
    if (configuration().sourceScope == SourceScope::selectedImage)
        refreshPlan();
    else
        refreshPreview();
    refreshMetadataSummary();
}

void WorkspaceModel::setSelectedOutputID(std::optional<std::string> outputID)
{
    if (outputID == *selectedOutputID_)
        return;
    selectedOutputID_.set(std::move(outputID));
    // The output is looked up in the plan that already stands, so no new plan is needed.
    refreshPreview();
}

// Changes which stored configuration configuration() answers with, so both the plan and the
// metadata summary are made anew. There is no early return: setting the same workflow again also
// replans.
void WorkspaceModel::setWorkflow(Workflow workflow)
{
    workflow_.set(workflow);
    refreshPlan();
    refreshMetadataSummary();
}

void WorkspaceModel::setContentMode(ContentMode mode)
{
    if (mode == *contentMode_)
        return;
    contentMode_.set(mode);
    // The content mode is no part of planInputs(), so the plan stays and the preview alone is
    // shown or emptied.
    refreshPreview();
}

WorkspaceModel::Configurations WorkspaceModel::configurations() const
{
    Configurations configurations;
    for (const auto& [workflow, configuration] : *configurations_)
        configurations.emplace(workflow, *configuration.value);
    return configurations;
}

// Puts each configuration behind a pointer to const. Copying the map then copies pointers instead
// of whole configurations, and a plan can hold on to the one it was given while the model stores
// another.
WorkspaceModel::SharedConfigurations WorkspaceModel::shared(Configurations configurations)
{
    SharedConfigurations shared;
    for (auto& [workflow, configuration] : configurations)
        shared.emplace(workflow, Shared<ExportConfiguration>{std::make_shared<const ExportConfiguration>(std::move(configuration))});
    return shared;
}

// Replaces one workflow's configuration in a copy of the map; the others stay shared with the old
// one. It stores and does no more: the caller asks for the plan and the summary, which lets
// applyRecipe() change several fields before it plans.
void WorkspaceModel::storeConfiguration(Workflow workflow, ExportConfiguration configuration)
{
    SharedConfigurations configurations = *configurations_;
    configurations.insert_or_assign(
        workflow, Shared<ExportConfiguration>{std::make_shared<const ExportConfiguration>(std::move(configuration))});
    configurations_.set(std::move(configurations));
}

// Replaces the whole map. A workflow missing from the new one falls back to its default in
// sharedConfiguration().
void WorkspaceModel::setConfigurations(Configurations configurations)
{
    configurations_.set(shared(std::move(configurations)));
    refreshPlan();
    refreshMetadataSummary();
}

void WorkspaceModel::setOverrides(OverrideSet overrides)
{
    overrides_.set(std::move(overrides));
    refreshPlan();
}

void WorkspaceModel::modifyOverrides(const std::function<void(OverrideSet&)>& change)
{
    // The change is made on a copy, so an exception from it leaves the model's overrides as they
    // were.
    OverrideSet changed = *overrides_;
    change(changed);
    setOverrides(std::move(changed));
}

void WorkspaceModel::setMetadataSummary(std::optional<MetadataSummary> summary, std::optional<std::string> sourceID)
{
    // Keeps the pair consistent: without a summary no source is named, whatever the caller passed.
    if (!summary)
        sourceID.reset();
    // Set before the summary, so that an observer told of a new summary finds its source already
    // in place.
    metadataSummarySource_.set(std::move(sourceID));
    metadataSummary_.set(std::move(summary));
}

void WorkspaceModel::setMetadataGeneration(std::int64_t generation) { metadataGeneration_.set(generation); }

void WorkspaceModel::setOverrideRefusal(std::optional<std::string> refusal)
{
    overrideRefusal_.set(std::move(refusal));
}

void WorkspaceModel::setActiveRecipes(ActiveRecipes recipes) { activeRecipes_.set(std::move(recipes)); }

void WorkspaceModel::setDuplicatesSkipped(std::int64_t count) { duplicatesSkipped_.set(count); }

void WorkspaceModel::setNextSequence(std::int64_t sequence) { nextSequence_.set(sequence); }

void WorkspaceModel::setAccessedURLs(std::vector<fs::path> urls) { accessedURLs_.set(std::move(urls)); }

void WorkspaceModel::setPendingDefaultFolderRelease(std::optional<fs::path> folder)
{
    pendingDefaultFolderRelease_.set(std::move(folder));
}

// Configurations, overrides and plan

const ExportConfiguration& WorkspaceModel::configuration() const { return *sharedConfiguration(); }

// The pointer is set in both cases: to the stored configuration, or to the workflow's default when
// none is stored. The default has no owner and so a use_count() of 0; test the pointer, not the
// count.
std::shared_ptr<const ExportConfiguration> WorkspaceModel::sharedConfiguration() const
{
    const auto stored = configurations_->find(*workflow_);
    if (stored != configurations_->end())
        return stored->second.value;
    // The defaults live as long as the process: held without an owner.
    return std::shared_ptr<const ExportConfiguration>(std::shared_ptr<const ExportConfiguration>(),
                                                      &defaultConfiguration(*workflow_));
}

void WorkspaceModel::setConfiguration(ExportConfiguration configuration)
{
    storeConfiguration(*workflow_, std::move(configuration));
    refreshPlan();
    refreshMetadataSummary();
}

void WorkspaceModel::applyOverride(const OverridePatch& patch, const std::vector<std::string>& outputIDs)
{
    modifyOverrides([&](OverrideSet& overrides) { overrides.apply(patch, outputIDs); });
    // An override that went through makes an earlier refusal's message out of date.
    setOverrideRefusal(std::nullopt);
}

void WorkspaceModel::resetOverrides(const std::vector<std::string>& outputIDs)
{
    // An empty list changes nothing and asks for no plan. No field is named in the call, whereas
    // clearing a crop names that field alone.
    for (const std::string& outputID : outputIDs)
        modifyOverrides(
            [&](OverrideSet& overrides) { overrides.clear(std::nullopt, OverrideScope::output(outputID)); });
}

void WorkspaceModel::applyCrop(const std::optional<CropRectangle>& crop, const OverrideScope& scope)
{
    // A crop is wrapped in a patch and takes the path that can be refused. No crop means removing
    // it: the crop field alone is cleared in this scope, and the other overrides there stay.
    if (crop) {
        OverridePatch patch;
        patch.crop = crop;
        applyCrop(patch, scope);
        return;
    }
    modifyOverrides([&](OverrideSet& overrides) {
        overrides.clear(std::set<OverrideSet::Field>{OverrideSet::Field::crop}, scope);
    });
    setOverrideRefusal(std::nullopt);
}

void WorkspaceModel::applyCrop(const OverridePatch& patch, const OverrideScope& scope)
{
    // Tried on a copy because setCrop() can refuse by throwing: whatever it did to the copy until
    // then is lost, and the stored overrides stay as they were.
    OverrideSet changed = *overrides_;
    try {
        changed.setCrop(patch, scope);
    } catch (const OverrideSet::Refusal& refusal) {
        // The refusal is stored after the plan has been asked for, and the return keeps it from
        // being cleared by the last line.
        refreshPlan();
        setOverrideRefusal(refusal.message());
        return;
    }
    setOverrides(std::move(changed));
    setOverrideRefusal(std::nullopt);
}

// Collects all that a plan depends on into one value, so that later changes to the model's fields
// do not reach a plan being made. The presets go as a plain pointer, which holds because the
// built-in registry outlives the model.
PlanInputs WorkspaceModel::planInputs() const
{
    PlanInputs inputs{{}, sharedConfiguration(), *overrides_, *selection_, isolationDecisions(), descriptors_,
                      exportFolder_->sharedNames(), &presets_};
    // An upper bound, as sources without facts are left out below: of five queued sources with two
    // not yet read, three reach the plan.
    inputs.sources.reserve(sources_->size());
    for (const QueuedSource& source : *sources_)
        if (source.facts)
            inputs.sources.push_back(*source.facts);
    return inputs;
}

void WorkspaceModel::refreshPlan(PlanPlace place)
{
    // The request comes first because planning() answers for it: the preview is marked out of date
    // while a plan is still being made, not when none is.
    plans_->request(planInputs(), place);
    // The preview shown was made from the plan being replaced.
    if (planning())
        previews_->markOutOfDate();
}

// Called by the plan maker when a new plan stands. Sources the plan's index shows as blocked are
// handed to the opacity checks, then the preview is taken from the same plan, and the exports are
// told last.
void WorkspaceModel::planAdopted()
{
    opacity_->checkBlocked(plans_->index(), *sources_);
    refreshPreview();
    exports_->settled();
}

void WorkspaceModel::refreshPreview()
{
    // In these three cases there is no single image to show, so both the output and the file size
    // are emptied.
    if (*contentMode_ == ContentMode::batch || exportRunning() || *workflow_ == Workflow::metadata) {
        previews_->show(std::nullopt, std::nullopt);
        return;
    }
    const QueuedSource* source = selectedSource();
    const std::optional<PlannedOutput> output = selectedPlannedOutput();
    // A preview is made only from a single selected source that has facts and an output in the
    // plan. Where one of these is missing, or the output yields no request, the last line shows
    // what is known without a conversion.
    if (source && output && source->facts) {
        std::optional<ConversionRequest> request =
            output->conversionRequest(source->url.string(), PreviewController::previewPlaceholderFolder());
        if (request) {
            // Ties the preview to the bytes the facts were read from, so that a file changed on
            // disk since then can be told from the one that was planned.
            request->expectedSourceSHA256 = source->facts->fingerprint;
            previews_->request(*output, request, source->fileSize, service_);
            return;
        }
    }
    previews_->show(output, source ? source->fileSize : std::nullopt);
}

void WorkspaceModel::refreshMetadataSummary()
{
    const QueuedSource* source = selectedSource();
    if (*workflow_ != Workflow::metadata || !source || source->status.kind != QueuedSource::Status::Kind::ready) {
        setMetadataSummary(std::nullopt, std::nullopt);
        return;
    }
    const MetadataPolicy policy = configuration().metadata.value_or(MetadataPolicy::clean);
    const bool metadataOnly = configuration().metadataOnly;
    // Numbers this request so its result can be matched later. A result asked for at generation 4
    // is dropped if another request has raised the number to 5 by the time it reaches the main
    // thread.
    setMetadataGeneration(*metadataGeneration_ + 1);
    const std::int64_t generation = *metadataGeneration_;
    // The previous summary stays on screen meanwhile; an overtaken result is dropped, not cancelled.
    environment_.workers->submit([model = weak_from_this(), queue = environment_.mainQueue, path = source->url,
                                  sourceID = source->id, policy, metadataOnly, generation] {
        // The path and the id were copied into the task because source points into sources_, which
        // may be replaced meanwhile. The worker holds the model weakly and locks it on the main
        // queue alone, so the model is not destroyed on a worker's thread.
        std::optional<MetadataSummary> summary = summariseMetadata(path, policy, metadataOnly);
        queue->post([model, generation, sourceID, summary = std::move(summary)]() mutable {
            const auto held = model.lock();
            if (held && held->metadataGeneration() == generation)
                held->setMetadataSummary(std::move(summary), sourceID);
        });
    });
}

// None unless exactly one source is selected, or when the selected id is no longer queued. The
// pointer leads into sources_ and must not be kept past a change of the queue.
const QueuedSource* WorkspaceModel::selectedSource() const
{
    if (selection_->size() != 1)
        return nullptr;
    const std::string& id = *selection_->begin();
    for (const QueuedSource& source : *sources_)
        if (source.id == id)
            return &source;
    return nullptr;
}

std::vector<PlannedOutput> WorkspaceModel::plannedOutputs(std::string_view sourceID) const
{
    // Only where the plan's index puts the source's outputs: a plan may hold a million.
    std::vector<PlannedOutput> outputs;
    const PlanIndex::Source* place = plans_->index().find(sourceID);
    if (!place)
        return outputs;
    // The range excludes its end: first 10 and end 14 give positions 10 to 13. The id is compared
    // as well, so an output of another source lying within the range is left out.
    for (std::size_t position = place->first; position < place->end; ++position)
        if (const PlannedOutput& output = plan().outputs[position]; output.sourceID == sourceID)
            outputs.push_back(output);
    return outputs;
}

std::optional<PlannedOutput> WorkspaceModel::selectedPlannedOutput() const
{
    const QueuedSource* source = selectedSource();
    const PlanIndex::Source* place = source ? plans_->index().find(source->id) : nullptr;
    if (!place)
        return std::nullopt;
    // Only where the plan's index puts the source's outputs: a plan may hold a million.
    const PlannedOutput* first = nullptr;
    for (std::size_t position = place->first; position < place->end; ++position) {
        const PlannedOutput& output = plan().outputs[position];
        if (output.sourceID != source->id)
            continue;
        // With no output chosen, the source's first one is returned at once. With one chosen, the
        // search goes on until that id turns up.
        if (!*selectedOutputID_ || output.id == **selectedOutputID_)
            return output;
        // Remembered in case the chosen id is not in this plan: with outputs a and b planned and c
        // chosen, a is returned, so a new plan that drops the chosen output still leaves something
        // to preview.
        if (!first)
            first = &output;
    }
    return first ? std::optional<PlannedOutput>(*first) : std::nullopt;
}

std::string WorkspaceModel::sourceName(std::string_view sourceID) const
{
    for (const QueuedSource& source : *sources_)
        if (source.id == sourceID)
            return source.url.filename().string();
    // An id no longer in the queue is returned as it stands, so a caller always has some text to
    // show.
    return std::string(sourceID);
}

std::string WorkspaceModel::destinationTitle(const DestinationReference& destination) const
{
    return direct::destinationTitle(destination, presets_);
}

void WorkspaceModel::chooseExportFolder(const fs::path& folder, std::function<void(bool adopted)> checked)
{
    exportFolder_->choose(folder, std::move(checked));
}

void WorkspaceModel::exportFolderChanged()
{
    // A running export's own outputs arrive here too; its end replans once. A
    // run still waiting for its plan takes the names first.
    if (!exportRunning() || exports_->waitingForPlan())
        refreshPlan();
}

// Recipes

std::optional<ActiveRecipe> WorkspaceModel::activeRecipe() const
{
    const auto active = activeRecipes_->find(*workflow_);
    return active != activeRecipes_->end() ? std::optional<ActiveRecipe>(active->second) : std::nullopt;
}

void WorkspaceModel::markRecipeActive(const ProductionRecipe& recipe)
{
    ActiveRecipes recipes = *activeRecipes_;
    // Filed under the recipe's own workflow, which need not be the current one; the recipes of
    // other workflows stay active.
    recipes.insert_or_assign(recipe.workflow, ActiveRecipe::of(recipe));
    setActiveRecipes(std::move(recipes));
}

WorkspaceModel::RecipeResolver WorkspaceModel::recipeResolver() const
{
    // The built-in presets outlive every model.
    return [presets = &presets_, encoders = descriptors_](const ProductionRecipe& recipe) {
        // Works from the captured presets and encoders without touching the model, so the resolver
        // can be used after the model has gone.
        auto [configuration, notes] = recipeValidator::configurationFor(recipe, *presets, *encoders);
        return RecipeResolution{std::move(configuration), std::move(notes)};
    };
}

WorkspaceModel::RecipeApplication WorkspaceModel::applyRecipe(const ProductionRecipe& recipe)
{
    return applyRecipe(recipe, recipeResolver()(recipe));
}

WorkspaceModel::RecipeApplication WorkspaceModel::applyRecipe(const ProductionRecipe& recipe,
                                                              RecipeResolution resolution)
{
    // Recipes carry no per-image changes, so none of the window's may outlive the switch.
    const bool overridesCleared = !overrides_->isEmpty();
    // The overrides, the workflow and its configuration change together and are
    // planned once: a recipe may hold tens of thousands of destinations.
    if (overridesCleared)
        overrides_.set(OverrideSet{});
    // Written straight to the fields, because setOverrides(), setWorkflow() and setConfiguration()
    // each ask for a plan, and the second would plan the new workflow with its old configuration.
    workflow_.set(recipe.workflow);
    storeConfiguration(recipe.workflow, std::move(resolution.configuration));
    refreshPlan();
    refreshMetadataSummary();
    markRecipeActive(recipe);
    return RecipeApplication{std::move(resolution.notes), overridesCleared};
}

// Lifecycle

void WorkspaceModel::handlePreferencesReset()
{
    if (!isMainThread())
        qFatal("The preferences reset reached a workspace off the main thread.");
    const std::optional<fs::path> folder = exportFolder_->forgetDefault();
    // Goes on only if the forgotten default is still the export folder. One the user has since
    // chosen in its place is left alone.
    if (!folder || exportFolder() != existingOutputNames::standardised(*folder))
        return;
    // A running export still needs its folder, so the release is put off and the folder noted as
    // pending.
    if (exportRunning())
        setPendingDefaultFolderRelease(*folder);
    else
        releaseExportFolder(*folder);
}

void WorkspaceModel::releaseExportFolder(const fs::path& folder)
{
    // Both sides are compared in standardised form, so different spellings of one folder match.
    const fs::path target = existingOutputNames::standardised(folder);
    std::vector<fs::path> kept;
    for (const fs::path& url : *accessedURLs_) {
        // Access is stopped once for every matching entry: with a folder listed twice and another
        // once, two accesses end and one entry is kept.
        if (existingOutputNames::standardised(url) == target)
            environment_.access->stopAccessing(url);
        else
            kept.push_back(url);
    }
    setAccessedURLs(std::move(kept));
    // Given up, the folder tells of its change, which replans.
    if (exportFolder() == target)
        exportFolder_->release(target);
    else
        refreshPlan();
}

} // namespace veltrane::direct
