#include "VeltraneDirect/workspace/WorkspaceModel.h"

#include <utility>

#include <QtGlobal>

#include "VeltraneApplicationServices/conversion/ApplicationCodecs.h"
#include "VeltraneApplicationServices/jobs/ExportVolumeRefusal.h"
#include "VeltraneApplicationServices/planning/ExportPlanner.h"
#include "VeltraneApplicationServices/recipes/RecipeValidator.h"
#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "VeltraneDirect/workspace/DestinationTitle.h"
#include "VeltraneDirect/workspace/ExistingOutputNames.h"
#include "VeltraneDirect/workspace/ExportFolderNames.h"
#include "VeltraneDirect/workspace/PreferenceDefaults.h"
#include "VeltraneEngine/requests/ResourceLimits.h"
#include "VeltraneEngine/sources/CodecCapabilityReport.h"
#include "VeltraneEngine/subject/IsolationPolicy.h"

namespace veltrane::direct {

namespace fs = std::filesystem;

std::string_view rawValue(ContentMode mode) { return mode == ContentMode::preview ? "Preview" : "Batch"; }

std::optional<ContentMode> contentModeFromRawValue(std::string_view text)
{
    for (const ContentMode mode : allContentModes())
        if (rawValue(mode) == text)
            return mode;
    return std::nullopt;
}

std::array<ContentMode, 2> allContentModes() { return {ContentMode::preview, ContentMode::batch}; }

namespace {

// What planning is handed empty from the workspace.
const std::map<std::string, OutputOverride, std::less<>> noOutputOverrides;
const std::map<std::string, PostEncodingFacts, std::less<>> noMeasurements;
// The most outputs a plan made on the GUI thread may hold, and the most names
// of the export folder it may plan around (each is put in the planner's set of
// taken names): a few milliseconds of planning. An output costs the planner
// several microseconds: an import of a thousand files replanned for 5–15 ms
// at every turn. Larger plans are made on a worker.
constexpr std::size_t largestPlanMadeHere = 250;
constexpr std::size_t mostFolderNamesPlannedHere = 20'000;

// The plan of the empty queue before any preference or encoder is known.
ExportPlan initialPlan(const PresetRegistry& presets)
{
    const std::vector<SourceFacts> noSources;
    const OverrideSet noOverrides;
    const WorkspaceModel::SourceIDs noSelection;
    const WorkspaceModel::IsolationDecisions noDecisions;
    const std::vector<EncoderDescriptor> noEncoders;
    const std::optional<DestinationFacts> noFolder;
    return exportPlanner::makePlan({noSources, defaultConfiguration(ProductionRecipe::Workflow::optimise),
                                    noOutputOverrides, noOverrides, noSelection, noDecisions, noEncoders, presets,
                                    noFolder, noMeasurements});
}

// The summary of one source's metadata under a policy; none when the file cannot
// be read or inspected. Runs on a worker.
std::optional<MetadataSummary> summariseMetadata(const fs::path& source, MetadataPolicy policy, bool metadataOnly)
{
    try {
        return MetadataSummary::ofFile(source, policy, metadataOnly);
    } catch (...) {
        return std::nullopt;
    }
}

} // namespace

struct WorkspaceModel::FieldObservers {
    std::uint64_t nextID = 0;
    std::map<std::uint64_t, std::shared_ptr<const std::function<void(Field)>>> byID;
};

WorkspaceModel::WorkspaceModel(Environment environment)
    : environment_(std::move(environment)), mainThread_(std::this_thread::get_id()),
      fieldObservers_(std::make_shared<FieldObservers>()), configurations_(shared(defaultConfigurations())),
      presets_(PresetRegistry::builtIn()), registry_(applicationCodecs::registry()),
      descriptors_(registry_.descriptors()), maskStore_(std::make_shared<SubjectMaskStore>()),
      subjectReviews_(environment_.subjectReviews
                          ? *environment_.subjectReviews
                          : SubjectReviewService(ResourceLimits::defaults(), IsolationPolicy::standard)),
      previews_(std::make_shared<PreviewController>(environment_.mainQueue, environment_.scheduler,
                                                    environment_.previewLane)),
      service_(registry_, std::make_shared<ImageIOCodecCapabilityProvider>(), maskStore_)
{
    if (!environment_.fileSystem)
        environment_.fileSystem = platform::FileSystemCalls::system();
    if (!environment_.access)
        environment_.access = ScopedAccessProvider::shared();
    // Destroyed with the model, which outlives every call it makes.
    folderNames_ = std::make_unique<ExportFolderNames>(environment_.mainQueue, environment_.fileSystem,
                                                       [this] { folderNamesChanged(); });
    exports_ = std::make_unique<ExportController>(*this);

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
    forward(Field::exportFolder, exportFolder_);
    forward(Field::exportFolderRefusal, exportFolderRefusal_);
    forward(Field::defaultFolder, defaultFolder_);
    forward(Field::activeRecipes, activeRecipes_);
    forward(Field::plan, plan_);
    forward(Field::preflight, preflight_);
    forward(Field::duplicatesSkipped, duplicatesSkipped_);
    forward(Field::nextSequence, nextSequence_);
    forward(Field::accessedURLs, accessedURLs_);
    forward(Field::pendingDefaultFolderRelease, pendingDefaultFolderRelease_);
    forward(Field::lastJob, exports_->lastJob_);
    forward(Field::isolationDecisions, isolationDecisions_);
    forward(Field::subjectSummaries, subjectSummaries_);
    forward(Field::exportRunning, exports_->running_);
    forward(Field::importing, importing_);

    setPlan(initialPlan(presets_));
    preflight_.set(PreflightReport(plan()));
}

WorkspaceModel::~WorkspaceModel() = default;

std::shared_ptr<WorkspaceModel> WorkspaceModel::create(Environment environment)
{
    std::shared_ptr<WorkspaceModel> model(new WorkspaceModel(std::move(environment)));
    model->construct();
    return model;
}

void WorkspaceModel::construct()
{
    const std::shared_ptr<PreferenceStore>& preferences = environment_.preferences;
    setConfigurations(preferences ? applyPreferenceDefaults(*preferences, defaultConfigurations())
                                  : defaultConfigurations());
    if (preferences)
        adoptDefaultFolder(*preferences);
    refreshPlan();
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
void WorkspaceModel::forward(Field field, Observed<Value, notifies>& observed)
{
    forwarding_.push_back(observed.observe([this, field] { notify(field); }));
}

Subscription WorkspaceModel::observe(std::function<void(Field)> observer)
{
    const std::uint64_t id = fieldObservers_->nextID++;
    fieldObservers_->byID.emplace(id, std::make_shared<const std::function<void(Field)>>(std::move(observer)));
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
    const auto snapshot = observers->byID;
    for (const auto& [id, observer] : snapshot)
        if (observers->byID.contains(id))
            (*observer)(field);
}

// Fields

void WorkspaceModel::setSources(std::vector<QueuedSource> sources) { sources_.set(std::move(sources)); }

void WorkspaceModel::setSelection(SourceIDs selection)
{
    if (selection == *selection_)
        return;
    selection_.set(std::move(selection));
    setSelectedOutputID(std::nullopt);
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
    refreshPreview();
}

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
    refreshPreview();
}

WorkspaceModel::Configurations WorkspaceModel::configurations() const
{
    Configurations configurations;
    for (const auto& [workflow, configuration] : *configurations_)
        configurations.emplace(workflow, *configuration.value);
    return configurations;
}

WorkspaceModel::SharedConfigurations WorkspaceModel::shared(Configurations configurations)
{
    SharedConfigurations shared;
    for (auto& [workflow, configuration] : configurations)
        shared.emplace(workflow, Shared<ExportConfiguration>{std::make_shared<const ExportConfiguration>(std::move(configuration))});
    return shared;
}

void WorkspaceModel::storeConfiguration(Workflow workflow, ExportConfiguration configuration)
{
    SharedConfigurations configurations = *configurations_;
    configurations.insert_or_assign(
        workflow, Shared<ExportConfiguration>{std::make_shared<const ExportConfiguration>(std::move(configuration))});
    configurations_.set(std::move(configurations));
}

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
    OverrideSet changed = *overrides_;
    change(changed);
    setOverrides(std::move(changed));
}

void WorkspaceModel::setMetadataSummary(std::optional<MetadataSummary> summary, std::optional<std::string> sourceID)
{
    if (!summary)
        sourceID.reset();
    metadataSummarySource_.set(std::move(sourceID));
    metadataSummary_.set(std::move(summary));
}

void WorkspaceModel::setMetadataGeneration(std::int64_t generation) { metadataGeneration_.set(generation); }

void WorkspaceModel::setOverrideRefusal(std::optional<std::string> refusal)
{
    overrideRefusal_.set(std::move(refusal));
}

void WorkspaceModel::setExportFolder(std::optional<fs::path> folder)
{
    // The volume's type and the names are read on the folder's own thread.
    if (folder == *exportFolder_)
        return;
    folderNames_->follow(folder);
    exportFolder_.set(std::move(folder));
}

void WorkspaceModel::setExportFolderRefusal(std::optional<std::string> refusal)
{
    exportFolderRefusal_.set(std::move(refusal));
}

void WorkspaceModel::setDefaultFolder(DefaultFolderState state) { defaultFolder_.set(std::move(state)); }

void WorkspaceModel::setActiveRecipes(ActiveRecipes recipes) { activeRecipes_.set(std::move(recipes)); }

void WorkspaceModel::setPlan(ExportPlan plan) { plan_.set(Shared<ExportPlan>{std::make_shared<const ExportPlan>(std::move(plan))}); }

void WorkspaceModel::setPreflight(PreflightReport report) { preflight_.set(std::move(report)); }

void WorkspaceModel::setDuplicatesSkipped(std::int64_t count) { duplicatesSkipped_.set(count); }

void WorkspaceModel::setNextSequence(std::int64_t sequence) { nextSequence_.set(sequence); }

void WorkspaceModel::setAccessedURLs(std::vector<fs::path> urls) { accessedURLs_.set(std::move(urls)); }

void WorkspaceModel::setPendingDefaultFolderRelease(std::optional<fs::path> folder)
{
    pendingDefaultFolderRelease_.set(std::move(folder));
}

void WorkspaceModel::setIsolationDecisions(IsolationDecisions decisions)
{
    isolationDecisions_.set(std::move(decisions));
    refreshPlan();
}

void WorkspaceModel::setSubjectSummaries(SubjectSummaries summaries) { subjectSummaries_.set(std::move(summaries)); }

// Configurations, overrides and plan

const ExportConfiguration& WorkspaceModel::configuration() const { return *sharedConfiguration(); }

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
    setOverrideRefusal(std::nullopt);
}

void WorkspaceModel::resetOverrides(const std::vector<std::string>& outputIDs)
{
    for (const std::string& outputID : outputIDs)
        modifyOverrides(
            [&](OverrideSet& overrides) { overrides.clear(std::nullopt, OverrideScope::output(outputID)); });
}

void WorkspaceModel::applyCrop(const std::optional<CropRectangle>& crop, const OverrideScope& scope)
{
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
    OverrideSet changed = *overrides_;
    try {
        changed.setCrop(patch, scope);
    } catch (const OverrideSet::Refusal& refusal) {
        refreshPlan();
        setOverrideRefusal(refusal.message());
        return;
    }
    setOverrides(std::move(changed));
    setOverrideRefusal(std::nullopt);
}

void WorkspaceModel::refreshPlan(PlanPlace place)
{
    std::vector<SourceFacts> facts;
    facts.reserve(sources_->size());
    for (const QueuedSource& source : *sources_)
        if (source.facts)
            facts.push_back(*source.facts);
    const std::uint64_t request = ++planRequested_;
    // A request still waiting for a worker is overtaken; one running finishes unseen.
    planTask_.request_stop();
    std::shared_ptr<const ExportConfiguration> configuration = sharedConfiguration();
    const std::size_t outputs = facts.size() * std::max<std::size_t>(configuration->destinations.size(), 1);
    const std::optional<DestinationFacts>& folder = folderNames_->facts();
    const std::size_t folderNames = folder ? folder->existingRelativePaths.size() : 0;
    if (place == PlanPlace::here || (outputs <= largestPlanMadeHere && folderNames <= mostFolderNamesPlannedHere)) {
        ExportPlan plan =
            exportPlanner::makePlan({facts, *configuration, noOutputOverrides, *overrides_, *selection_,
                                     *isolationDecisions_, descriptors_, presets_, folder, noMeasurements});
        PreflightReport preflight(plan);
        adoptPlan(request, std::move(plan), std::move(preflight));
        return;
    }
    // The worker plans from copies: the inputs may change before it is done.
    struct Inputs {
        std::vector<SourceFacts> sources;
        std::shared_ptr<const ExportConfiguration> configuration;
        OverrideSet overrides;
        SourceIDs selection;
        IsolationDecisions isolationDecisions;
        std::vector<EncoderDescriptor> encoders;
        std::shared_ptr<const std::optional<DestinationFacts>> destination;
    };
    auto inputs = std::make_shared<const Inputs>(Inputs{std::move(facts), std::move(configuration), *overrides_, *selection_,
                                                        *isolationDecisions_, descriptors_, folderNames_->sharedFacts()});
    planTask_ = planLane_->submit([model = weak_from_this(), queue = environment_.mainQueue, presets = &presets_,
                                   inputs = std::move(inputs), request]() mutable {
        ExportPlan plan = exportPlanner::makePlan({inputs->sources, *inputs->configuration, noOutputOverrides,
                                                   inputs->overrides, inputs->selection, inputs->isolationDecisions,
                                                   inputs->encoders, *presets, *inputs->destination, noMeasurements});
        PreflightReport preflight(plan);
        // The inputs go back with the plan and are let go on the main thread:
        // the folder's names are changed in place there once no worker holds
        // them, and only a release after these reads may tell it so.
        queue->post([model, request, plan = std::move(plan), preflight = std::move(preflight),
                     inputs = std::move(inputs)]() mutable {
            inputs.reset();
            if (const auto held = model.lock())
                held->adoptPlan(request, std::move(plan), std::move(preflight));
        });
    });
}

void WorkspaceModel::adoptPlan(std::uint64_t request, ExportPlan plan, PreflightReport preflight)
{
    // Only the latest request's plan is shown.
    if (request != planRequested_)
        return;
    planAdopted_ = request;
    ++planBuildCount_;
    setPlan(std::move(plan));
    setPreflight(std::move(preflight));
    refreshPreview();
    exports_->planSettled();
}

void WorkspaceModel::refreshPreview()
{
    if (*contentMode_ == ContentMode::batch || exports_->running() || *workflow_ == Workflow::metadata) {
        previews_->show(std::nullopt, std::nullopt);
        return;
    }
    const QueuedSource* source = selectedSource();
    const std::optional<PlannedOutput> output = selectedPlannedOutput();
    if (source && output && source->facts) {
        std::optional<ConversionRequest> request =
            output->conversionRequest(source->url.string(), PreviewController::previewPlaceholderFolder());
        if (request) {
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
    setMetadataGeneration(*metadataGeneration_ + 1);
    const std::int64_t generation = *metadataGeneration_;
    // The previous summary stays on screen meanwhile; an overtaken result is dropped, not cancelled.
    environment_.workers->submit([model = weak_from_this(), queue = environment_.mainQueue, path = source->url,
                                  sourceID = source->id, policy, metadataOnly, generation] {
        std::optional<MetadataSummary> summary = summariseMetadata(path, policy, metadataOnly);
        queue->post([model, generation, sourceID, summary = std::move(summary)]() mutable {
            const auto held = model.lock();
            if (held && held->metadataGeneration() == generation)
                held->setMetadataSummary(std::move(summary), sourceID);
        });
    });
}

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
    std::vector<PlannedOutput> outputs;
    outputs.reserve(static_cast<std::size_t>(std::count_if(
        plan().outputs.begin(), plan().outputs.end(),
        [sourceID](const PlannedOutput& output) { return output.sourceID == sourceID; })));
    for (const PlannedOutput& output : plan().outputs)
        if (output.sourceID == sourceID)
            outputs.push_back(output);
    return outputs;
}

std::optional<PlannedOutput> WorkspaceModel::selectedPlannedOutput() const
{
    const QueuedSource* source = selectedSource();
    if (!source)
        return std::nullopt;
    const PlannedOutput* first = nullptr;
    for (const PlannedOutput& output : plan().outputs) {
        if (output.sourceID != source->id)
            continue;
        if (*selectedOutputID_ && output.id == **selectedOutputID_)
            return output;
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
    return std::string(sourceID);
}

std::string WorkspaceModel::destinationTitle(const DestinationReference& destination) const
{
    return direct::destinationTitle(destination, presets_);
}

bool WorkspaceModel::useExportFolder(const fs::path& folder)
{
    // A window's choice still being checked is overtaken by this one.
    folderChoiceAnswered_ = ++folderChoices_;
    const bool started = environment_.access->startAccessing(folder);
    return adoptCheckedFolder(folder, started, exportVolumeRefusal(folder, OutputPublisher(environment_.fileSystem)));
}

void WorkspaceModel::chooseExportFolder(const fs::path& folder, std::function<void(bool adopted)> checked)
{
    const std::uint64_t choice = ++folderChoices_;
    planLane_->submit([model = weak_from_this(), queue = environment_.mainQueue, access = environment_.access,
                       calls = environment_.fileSystem, folder, choice, checked = std::move(checked)]() mutable {
        const bool started = access->startAccessing(folder);
        std::optional<std::string> refusal = exportVolumeRefusal(folder, OutputPublisher(calls));
        queue->post([model, access, folder, choice, started, refusal = std::move(refusal),
                     checked = std::move(checked)]() mutable {
            bool adopted = false;
            const auto held = model.lock();
            if (held && held->folderChoices_ == choice) {
                held->folderChoiceAnswered_ = choice;
                adopted = held->adoptCheckedFolder(folder, started, std::move(refusal));
            } else if (started) {
                // Overtaken, or the window has gone: the access started for it ends here.
                access->stopAccessing(folder);
            }
            if (checked)
                checked(adopted);
        });
    });
}

bool WorkspaceModel::adoptCheckedFolder(const fs::path& folder, bool accessStarted, std::optional<std::string> refusal)
{
    if (accessStarted) {
        std::vector<fs::path> accessed = *accessedURLs_;
        accessed.push_back(folder);
        setAccessedURLs(std::move(accessed));
    }
    const bool refused = refusal.has_value();
    setExportFolderRefusal(std::move(refusal));
    if (refused)
        return false;
    setExportFolder(existingOutputNames::standardised(folder));
    refreshPlan();
    return true;
}

const std::optional<DestinationFacts>& WorkspaceModel::existingOutputNames() const { return folderNames_->facts(); }

bool WorkspaceModel::readingExportFolder() const { return folderNames_->reading(); }

void WorkspaceModel::folderNamesChanged()
{
    // A running export's own outputs arrive here too; its end replans once. A run
    // still waiting for its plan takes the names first.
    if (!exports_->running() || exports_->waitingForPlan())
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
    recipes.insert_or_assign(recipe.workflow, ActiveRecipe::of(recipe));
    setActiveRecipes(std::move(recipes));
}

WorkspaceModel::RecipeResolver WorkspaceModel::recipeResolver() const
{
    // The built-in presets outlive every model.
    return [presets = &presets_, encoders = descriptors_](const ProductionRecipe& recipe) {
        auto [configuration, notes] = recipeValidator::configurationFor(recipe, *presets, encoders);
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
    workflow_.set(recipe.workflow);
    storeConfiguration(recipe.workflow, std::move(resolution.configuration));
    refreshPlan();
    refreshMetadataSummary();
    markRecipeActive(recipe);
    return RecipeApplication{std::move(resolution.notes), overridesCleared};
}

// Lifecycle

void WorkspaceModel::adoptDefaultFolder(PreferenceStore& preferences)
{
    std::optional<QByteArray> bookmark = preferences.bytes(preferenceKeys::defaultExportFolderBookmark);
    if (!bookmark) {
        setDefaultFolder(DefaultFolderState::notSet());
        return;
    }
    // The folder and its volume are looked at on the plan lane, as a folder the
    // user chooses is: the first paint never waits for a disk. A choice made
    // meanwhile overtakes this one.
    const std::uint64_t choice = ++folderChoices_;
    struct Resolved {
        DefaultFolderInspection inspection;
        std::optional<fs::path> folder;
        bool accessStarted = false;
        std::optional<std::string> refusal;
    };
    planLane_->submit([model = weak_from_this(), queue = environment_.mainQueue, access = environment_.access,
                       calls = environment_.fileSystem, bookmark = std::move(bookmark),
                       path = preferences.string(preferenceKeys::defaultExportFolderPath), choice,
                       resets = preferencesResets_] {
        auto resolved = std::make_shared<Resolved>();
        resolved->inspection = inspectDefaultFolder(bookmark, path, DefaultFolderServices{OutputPublisher(calls), access});
        if (const auto* available = std::get_if<DefaultFolderState::Available>(&resolved->inspection.state.value)) {
            // Adopted as useExportFolder adopts it: with access of its own, and its volume checked again.
            resolved->folder = available->url;
            resolved->accessStarted = access->startAccessing(*resolved->folder);
            resolved->refusal = exportVolumeRefusal(*resolved->folder, OutputPublisher(calls));
        }
        queue->post([model, access, choice, resets, resolved] {
            const auto held = model.lock();
            const bool current = held && held->preferencesResets_ == resets;
            if (current) {
                if (const auto& data = resolved->inspection.refreshedBookmark)
                    held->environment_.preferences->setBytes(
                        preferenceKeys::defaultExportFolderBookmark,
                        QByteArray(reinterpret_cast<const char*>(data->data()), static_cast<qsizetype>(data->size())));
                held->setDefaultFolder(std::move(resolved->inspection.state));
            }
            if (held && held->folderChoices_ == choice) {
                held->folderChoiceAnswered_ = choice;
                if (current && resolved->folder) {
                    held->adoptCheckedFolder(*resolved->folder, resolved->accessStarted, std::move(resolved->refusal));
                    return;
                }
            }
            // Overtaken by a choice or a reset, or the window has gone: the access started for it ends here.
            if (resolved->accessStarted)
                access->stopAccessing(*resolved->folder);
        });
    });
}

void WorkspaceModel::handlePreferencesReset()
{
    if (!isMainThread())
        qFatal("The preferences reset reached a workspace off the main thread.");
    // A default folder still being looked at is forgotten with the rest.
    ++preferencesResets_;
    const auto* available = std::get_if<DefaultFolderState::Available>(&defaultFolder_->value);
    if (!available)
        return;
    const fs::path folder = available->url;
    setDefaultFolder(DefaultFolderState::notSet());
    if (*exportFolder_ != existingOutputNames::standardised(folder))
        return;
    if (exports_->running())
        setPendingDefaultFolderRelease(folder);
    else
        releaseExportFolder(folder);
}

void WorkspaceModel::releaseExportFolder(const fs::path& folder)
{
    const fs::path target = existingOutputNames::standardised(folder);
    std::vector<fs::path> kept;
    for (const fs::path& url : *accessedURLs_) {
        if (existingOutputNames::standardised(url) == target)
            environment_.access->stopAccessing(url);
        else
            kept.push_back(url);
    }
    setAccessedURLs(std::move(kept));
    if (*exportFolder_ == target)
        setExportFolder(std::nullopt);
    refreshPlan();
}

} // namespace veltrane::direct
