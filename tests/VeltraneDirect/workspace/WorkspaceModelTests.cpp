// The workspace model on a hand-drained main queue and a clock that stands still:
// construction, the reactions of its observed fields (which replan, which
// refresh the preview, which notify), the plan kept current by overrides, crops,
// recipes and the export folder, the metadata summary's generations, the
// release of folders on a preferences reset, and the export folder that moved
// during a run (adopted where it went) or went (said to be gone, never made again).

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "VeltraneApplicationServices/reports/ExportAvailability.h"
#include "VeltraneDirect/workspace/DefaultFolderState.h"
#include "VeltraneDirect/workspace/ExistingOutputNames.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "VeltraneDirect/workspace/WorkspaceModelSignals.h"
#include "tests/VeltraneDirect/support/ChosenFolder.h"
#include "tests/VeltraneDirect/support/FakeClock.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"
#include "tests/VeltraneDirect/support/MemoryPreferenceStore.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using veltrane::testing::TemporaryDirectory;
using veltrane::testing::writeFile;
namespace fs = std::filesystem;
using Field = WorkspaceModel::Field;
using Workflow = ProductionRecipe::Workflow;

namespace {

// The mount table names one volume type for every path; a test may change it
// between two reads, as a disk remounted meanwhile would.
// The volume types the mount table gives, one per read, the last again. The
// export folder's own thread reads it too, so the types are kept under a lock.
class MadeUpMounts final : public platform::FileSystemCalls {
public:
    // Replaces the whole list, and the next read starts at its first entry. The list must hold at
    // least one type, because readMountTable() takes the front without looking. Tests call it in
    // the middle of a run to change what the next check of a folder sees.
    void setTypes(std::vector<std::string> types)
    {
        const std::lock_guard guard(lock_);
        types_ = std::move(types);
    }

    std::optional<std::string> readMountTable() override
    {
        const std::lock_guard guard(lock_);
        // A copy and not a reference: the erase below removes the front element while its text is
        // still needed for the line returned.
        const std::string type = types_.front();
        // The last type is kept, so the list can't run empty however often the table is read. With
        // {"ext4", "vfat"} the first read says ext4 and the second and later ones say vfat.
        if (types_.size() > 1)
            types_.erase(types_.begin());
        // One line in the form of /proc/self/mountinfo. Its mount point is "/", which lies above
        // every absolute path, so whatever folder a test uses is found to be on this volume.
        return "1 0 4095:4095 / / rw - " + type + " /dev/made-up rw\n";
    }

private:
    std::mutex lock_;
    std::vector<std::string> types_{"ext4"};
};

// Makes a queue entry without touching the disk. The id comes from the sequence, so queued(1,
// "one") is "s1" and its output in the optimise workflow is "s1::original", the names the tests
// below select by. With a status other than ready the entry has no facts, as for a source whose
// reading isn't finished.
QueuedSource queued(int sequence, const std::string& name, QueuedSource::Status status = QueuedSource::Status::ready())
{
    QueuedSource source;
    source.id = "s" + std::to_string(sequence);
    source.sequence = sequence;
    source.url = "/photos/" + name + ".jpg";
    // The sequence goes into the identity as well, so entries made with different numbers aren't
    // taken for one and the same file.
    source.identity = FileIdentity{1, static_cast<std::uint64_t>(sequence)};
    source.status = status;
    if (status.kind == QueuedSource::Status::Kind::ready) {
        // The digest of sixty-four 'a' is the same for each made source; the preview test compares
        // it with the digest its pending request expects. The 4000 by 3000 pixels leave room for
        // the crop used further down.
        source.facts = SourceFacts(source.id, sequence, source.url.string(), name, std::string(64, 'a'),
                                   ImageFormat::jpeg, PixelSize{4000, 3000}, false, 1, false, std::nullopt);
        source.fileSize = 2'000'000;
    }
    return source;
}

ExportConfiguration configurationOf(Workflow workflow) { return defaultConfiguration(workflow); }

// Keeps the services outside the model, so a test can steer them and can still look at them when
// the model is gone. The order of the members matters: they are destroyed from the last up, so the
// subscription ends before the list its callback writes to and before the model it observes.
struct Harness {
    // Background results wait here until a test drains the queue. A check placed straight after a
    // change therefore sees just what the model did within that call.
    std::shared_ptr<veltrane::direct::testing::ManualMainQueue> queue =
        std::make_shared<veltrane::direct::testing::ManualMainQueue>();
    // Time passes when a test advances it. A preview waiting out its settling pause thus stays
    // queued for as long as the test likes, and the tests can expect exactly that phase.
    std::shared_ptr<veltrane::direct::testing::FakeClock> clock =
        std::make_shared<veltrane::direct::testing::FakeClock>();
    // One worker: background results come back in the order their work was asked for.
    std::shared_ptr<WorkerPool> workers = std::make_shared<WorkerPool>(1);
    std::shared_ptr<MadeUpMounts> mounts = std::make_shared<MadeUpMounts>();
    // balance() goes up with each access taken and down with each one given back, which is how the
    // tests notice a folder access kept too long or released too early.
    std::shared_ptr<ScopedAccessProvider> access = std::make_shared<ScopedAccessProvider>();
    std::shared_ptr<veltrane::direct::testing::MemoryPreferenceStore> preferences =
        std::make_shared<veltrane::direct::testing::MemoryPreferenceStore>();
    std::shared_ptr<WorkspaceModel> model;
    // Fields in the order they were announced, repeats included. Tests clear it after their
    // set-up, so that what remains comes from the one change they look at.
    std::vector<Field> notified;
    Subscription subscription;

    // A fresh structure each time, but with pointers to the same services. A test can replace one
    // member, such as the file system or the export conversion, and hand the result to
    // WorkspaceModel::create() while the queue, clock and access it checks stay shared.
    WorkspaceModel::Environment environment() const
    {
        WorkspaceModel::Environment environment;
        environment.mainQueue = queue;
        environment.scheduler = clock;
        environment.workers = workers;
        environment.fileSystem = mounts;
        environment.access = access;
        environment.preferences = preferences;
        return environment;
    }

    // Returns without draining the queue, so a remembered default folder is still being checked at
    // this point. Tests that need the answer use makeSettled().
    WorkspaceModel& make()
    {
        model = WorkspaceModel::create(environment());
        // Observing starts after create() has returned, so announcements made during construction
        // aren't recorded. The callback holds this, so the harness must stay where it is from here
        // on.
        subscription = model->observe([this](Field field) { notified.push_back(field); });
        return *model;
    }
    // Made, and the default folder's check at start-up answered.
    WorkspaceModel& makeSettled()
    {
        WorkspaceModel& made = make();
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and can't stand
        // in a function that returns a reference.
        EXPECT_TRUE(queue->runUntil([&made] { return !made.checkingExportFolder(); }));
        return made;
    }

    // The same mounts and access as the model's, so a folder remembered through them is judged by
    // the same made-up volume. A test that wants a sequence of types sets it after remembering the
    // folder, so that the model's own check starts at the first entry.
    DefaultFolderServices folderServices() const { return {OutputPublisher(mounts), access}; }

    // Preview decisions so far: every show and every new render adds one; asking
    // again for the render already pending adds nothing.
    std::int64_t previewDecisions() const { return model->previews().generation().get(); }

    // Tells that a field was announced at least once since the list was last cleared, not how
    // often or in which order. Where that counts, tests compare the whole list.
    bool wasNotified(Field field) const { return std::find(notified.begin(), notified.end(), field) != notified.end(); }

    // Chosen as the window chooses, and read.
    [[nodiscard]] bool choose(const fs::path& folder)
    {
        // The answer is whether the folder was adopted: a folder on a refused volume gives false
        // and leaves the earlier export folder in place.
        return veltrane::direct::testing::chooseExportFolder(*model, *queue, folder);
    }
};

} // namespace

// Construction

TEST(WorkspaceModel, ConstructionBuildsTheEmptyWindow)
{
    // No default folder is remembered here, so there is no check to wait for and make() is enough.
    // Every value below is the one a first start shows.
    Harness harness;
    WorkspaceModel& model = harness.make();
    EXPECT_TRUE(model.sources().empty());
    EXPECT_TRUE(model.selection().empty());
    EXPECT_EQ(model.selectedOutputID(), std::nullopt);
    EXPECT_EQ(model.workflow(), Workflow::optimise);
    EXPECT_EQ(model.contentMode(), ContentMode::preview);
    EXPECT_EQ(model.configurations(), defaultConfigurations());
    EXPECT_TRUE(model.overrides().isEmpty());
    EXPECT_EQ(model.exportFolder(), std::nullopt);
    EXPECT_EQ(model.exportFolderRefusal(), std::nullopt);
    EXPECT_EQ(model.defaultFolder(), DefaultFolderState::notSet());
    EXPECT_TRUE(model.activeRecipes().empty());
    EXPECT_EQ(model.nextSequence(), 1);
    EXPECT_EQ(model.duplicatesSkipped(), 0);
    EXPECT_TRUE(model.accessedURLs().empty());
    EXPECT_EQ(model.lastJob(), nullptr);
    EXPECT_FALSE(model.exportRunning());
    EXPECT_EQ(model.metadataGeneration(), 0);
    // The standard encoders, then one WebP encoder.
    ASSERT_EQ(model.registry().encoders().size(), CodecRegistry::standard().encoders().size() + 1);
    EXPECT_EQ(model.registry().descriptors().back().format, ImageFormat::webp);
    // The plan of the empty queue, and nothing to preview.
    EXPECT_TRUE(model.plan().outputs.empty());
    // The report is compared with one built afresh from the current plan, which shows that the two
    // were made together even when nothing is queued.
    EXPECT_EQ(model.preflight(), PreflightReport(model.plan()));
    EXPECT_EQ(model.previews().output().get(), std::nullopt);
    EXPECT_EQ(model.previews().phase().get(), PreviewController::Phase::idle);
    // drain() gives the number of pieces of work it ran. Zero means that construction without a
    // default folder posts nothing to the main queue.
    EXPECT_EQ(harness.queue->drain(), 0u);
}

// The window makes its model before its first paint; OpenCV (loaded with the
// vision module) and libheif with its codecs take a large share of a start-up,
// so only an analysis or a HEIF source loads them.
TEST(WorkspaceModelDeathTest, MakingTheModelLeavesOpenCVAndHeifUnloaded)
{
    // The threadsafe style runs the test program anew for the child. A child that was merely
    // forked would inherit the libraries earlier tests had loaded in this process, and would find
    // them in its maps for reasons that have nothing to do with making a model.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Harness harness;
            harness.make();
            std::ifstream maps("/proc/self/maps");
            for (std::string line; std::getline(maps, line);)
                for (const char* library : {"opencv", "libheif", "libde265"})
                    if (line.find(library) != std::string::npos) {
                        // The outcome travels by the exit code, since a failed expectation in the
                        // child wouldn't reach the parent. The line printed here goes to the
                        // child's standard error, which GoogleTest shows when the code isn't the
                        // one expected, so the library is named in the failure.
                        std::cerr << "loaded: " << line << "\n";
                        std::exit(1);
                    }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The preferences have to be written before make(), because the configurations are expected to
// carry them from construction on. The loop covers all workflows and not just the current one.
TEST(WorkspaceModel, ConstructionAppliesTheUserDefaults)
{
    Harness harness;
    harness.preferences->setString(preferenceKeys::defaultQuality, "lossless");
    harness.preferences->setString(preferenceKeys::defaultMetadata, "preserve");
    WorkspaceModel& model = harness.make();
    for (const auto& [workflow, configuration] : model.configurations()) {
        EXPECT_EQ(configuration.metadata, MetadataPolicy::preserve);
        // The quality preference isn't expected to reach the metadata workflow, so this entry is
        // checked for its metadata policy alone.
        if (workflow != Workflow::metadata) {
            EXPECT_EQ(configuration.optimisation, OptimisationPolicy::lossless());
        }
    }
    EXPECT_EQ(model.configuration().optimisation, OptimisationPolicy::lossless());
}

// Start-up takes two steps with a wait for each: the check that leads to adoption, which
// makeSettled() waits for, then the reading of the names in the folder. existingOutputNames() may
// be looked at once the second has ended.
TEST(WorkspaceModel, ConstructionAdoptsAnAvailableDefaultFolder)
{
    Harness harness;
    const TemporaryDirectory folder;
    writeFile(folder / "taken.jpg", "x");
    rememberDefaultFolder(*harness.preferences, folder.path(), harness.folderServices());
    WorkspaceModel& model = harness.makeSettled();
    EXPECT_EQ(model.defaultFolder(), DefaultFolderState::available(folder.path()));
    EXPECT_EQ(model.exportFolder(), folder.path());
    EXPECT_EQ(model.accessedURLs(), std::vector<fs::path>{folder.path()});
    // One access for the one folder: remembering it beforehand leaves none open, and adoption
    // takes a single one.
    EXPECT_EQ(harness.access->balance(), 1);
    ASSERT_TRUE(harness.queue->runUntil([&model] { return !model.readingExportFolder(); }));
    ASSERT_TRUE(model.existingOutputNames());
    EXPECT_EQ(model.existingOutputNames()->existingRelativePaths, std::vector<std::string>{"taken.jpg"});
}

TEST(WorkspaceModel, ConstructionGoesOnWhenTheDefaultFolderIsRefusedOnAdoption)
{
    // The folder passed while it was resolved; by adoption its volume reads as FAT.
    Harness harness;
    const TemporaryDirectory folder;
    rememberDefaultFolder(*harness.preferences, folder.path(), harness.folderServices());
    // Set after the folder was remembered, so the model's reads start at ext4. That passes the
    // check of the default folder, and the next read says vfat, on which adoption refuses it.
    harness.mounts->setTypes({"ext4", "vfat"});
    WorkspaceModel& model = harness.makeSettled();
    // The state of the default folder and the export folder part ways here: the first still says
    // available, from the check that passed, while the second stays unset and the refusal gives
    // the reason.
    EXPECT_EQ(model.defaultFolder(), DefaultFolderState::available(folder.path()));
    EXPECT_EQ(model.exportFolder(), std::nullopt);
    ASSERT_TRUE(model.exportFolderRefusal());
    EXPECT_NE(model.exportFolderRefusal()->find("It is on a FAT volume"), std::string::npos);
    // The access counts as taken although the folder wasn't adopted, so the path is listed and can
    // be released later.
    EXPECT_EQ(model.accessedURLs(), std::vector<fs::path>{folder.path()});
    EXPECT_TRUE(model.plan().outputs.empty());
    EXPECT_EQ(model.preflight(), PreflightReport(model.plan()));
}

// The remembered path exists again by the time the model looks, but as a regular file. Mere
// existence of the path thus isn't enough for the folder to count as available.
TEST(WorkspaceModel, ConstructionLeavesAnUnavailableDefaultFolderAlone)
{
    Harness harness;
    const TemporaryDirectory base;
    fs::create_directory(base / "Exports");
    rememberDefaultFolder(*harness.preferences, base / "Exports", harness.folderServices());
    fs::remove(base / "Exports");
    writeFile(base / "Exports", "now a file");
    WorkspaceModel& model = harness.makeSettled();
    // Only the kind of state is checked, not what the Unavailable value carries.
    EXPECT_TRUE(std::holds_alternative<DefaultFolderState::Unavailable>(model.defaultFolder().value));
    EXPECT_EQ(model.exportFolder(), std::nullopt);
    // An unavailable default folder isn't reported as a refusal: that text stays empty, and no
    // access is left open for a folder that couldn't be used.
    EXPECT_EQ(model.exportFolderRefusal(), std::nullopt);
    EXPECT_TRUE(model.accessedURLs().empty());
}

// Reactions

TEST(WorkspaceModel, ReactionTable)
{
    // One row for each kind of change. Both numbers are differences from the state just before the
    // change, and the list of fields must match exactly, order included, so a new announcement or
    // a second replan fails its row.
    struct Case {
        const char* name;
        Workflow workflow;
        // Runs on a model holding s1 (read) and s2 (still being read), s1 selected and an output of s1 chosen.
        std::function<void(WorkspaceModel&)> change;
        // Plans built by the change. Setting an equal workflow, configuration or override set
        // still builds one, yet announces nothing because the new plan equals the old; setting an
        // equal selection, content mode or output builds none.
        std::int64_t replans;
        // The "no output" row expects 0 although the field changes: s1 has a single output, and
        // without a choice the preview falls back to the first one, so the render asked for is the
        // one already pending.
        std::int64_t previewDecisions;
        std::vector<Field> notified;
    };
    // The last row is worth knowing for the other tests: replacing the sources announces them but
    // builds no plan. That is why tests call refreshPlan() after setSources(), or make another
    // change that replans.
    const std::vector<Case> cases = {
        {"equal selection", Workflow::optimise, [](WorkspaceModel& m) { m.setSelection({"s1"}); }, 0, 0, {}},
        {"other selection, every image",
         Workflow::optimise,
         [](WorkspaceModel& m) { m.setSelection({"s2"}); },
         0,
         2,
         {Field::selection, Field::selectedOutputID}},
        {"other selection in Web assets",
         Workflow::web,
         [](WorkspaceModel& m) { m.setSelection({"s2"}); },
         1,
         2,
         {Field::selection, Field::selectedOutputID, Field::plan, Field::preflight}},
        {"same workflow again",
         Workflow::optimise,
         [](WorkspaceModel& m) { m.setWorkflow(Workflow::optimise); },
         1,
         0,
         {}},
        // The preflight report of one ready output reads the same in both workflows.
        {"other workflow",
         Workflow::optimise,
         [](WorkspaceModel& m) { m.setWorkflow(Workflow::convert); },
         1,
         1,
         {Field::workflow, Field::plan}},
        {"equal configurations",
         Workflow::optimise,
         [](WorkspaceModel& m) { m.setConfigurations(m.configurations()); },
         1,
         0,
         {}},
        {"equal configuration",
         Workflow::optimise,
         [](WorkspaceModel& m) { m.setConfiguration(m.configuration()); },
         1,
         0,
         {}},
        {"equal overrides", Workflow::optimise, [](WorkspaceModel& m) { m.setOverrides(m.overrides()); }, 1, 0, {}},
        {"equal decisions",
         Workflow::optimise,
         [](WorkspaceModel& m) { m.setIsolationDecisions(m.isolationDecisions()); },
         1,
         0,
         {}},
        {"equal content mode",
         Workflow::optimise,
         [](WorkspaceModel& m) { m.setContentMode(ContentMode::preview); },
         0,
         0,
         {}},
        {"batch mode",
         Workflow::optimise,
         [](WorkspaceModel& m) { m.setContentMode(ContentMode::batch); },
         0,
         1,
         {Field::contentMode}},
        {"equal output",
         Workflow::optimise,
         [](WorkspaceModel& m) { m.setSelectedOutputID("s1::original"); },
         0,
         0,
         {}},
        {"no output",
         Workflow::optimise,
         [](WorkspaceModel& m) { m.setSelectedOutputID(std::nullopt); },
         0,
         0,
         {Field::selectedOutputID}},
        {"queue", Workflow::optimise, [](WorkspaceModel& m) { m.setSources({}); }, 0, 0, {Field::sources}},
    };
    for (const Case& c : cases) {
        // A new harness for each row, so counts, announcements and a render still pending don't
        // carry over from the row before.
        Harness harness;
        WorkspaceModel& model = harness.make();
        model.setWorkflow(c.workflow);
        model.setSources({queued(1, "one"), queued(2, "two", QueuedSource::Status::importing())});
        // Needed because setSources() alone leaves the old plan in place; without it there would
        // be no output of s1 to choose.
        model.refreshPlan();
        model.setSelection({"s1"});
        model.setSelectedOutputID("s1::original");
        // The baselines are taken after the set-up, whose own calls also replan and decide
        // previews. Moving them further up would add those to each row.
        const std::int64_t replans = model.planBuildCount();
        const std::int64_t decisions = harness.previewDecisions();
        harness.notified.clear();
        c.change(model);
        // EXPECT with the row's name and not ASSERT, so a failing row is named and the rows after
        // it still run.
        EXPECT_EQ(model.planBuildCount() - replans, c.replans) << c.name;
        EXPECT_EQ(harness.previewDecisions() - decisions, c.previewDecisions) << c.name;
        EXPECT_EQ(harness.notified, c.notified) << c.name;
    }
}

TEST(WorkspaceModel, ASelectionChangeClearsTheOutputThenRefreshesThePreviewAndTheSummary)
{
    Harness harness;
    WorkspaceModel& model = harness.make();
    model.setSources({queued(1, "one"), queued(2, "two")});
    model.refreshPlan();
    model.setSelection({"s1"});
    // No output has been chosen by id yet, so the preview takes the first output of the selected
    // source.
    EXPECT_EQ(model.previews().output().get()->id, "s1::original");
    // Chosen so that the next selection has something to clear. Left in place, the id would name
    // an output of a source that is no longer selected.
    model.setSelectedOutputID("s1::original");
    model.setSelection({"s2"});
    EXPECT_EQ(model.selectedOutputID(), std::nullopt);
    ASSERT_TRUE(model.previews().output().get());
    EXPECT_EQ(model.previews().output().get()->id, "s2::original");
    // Still queued and not ready, as the clock stands still and the settling pause can't pass.
    EXPECT_EQ(model.previews().phase().get(), PreviewController::Phase::queued);
}

// Writing a value the field already holds must send no signal, hence the two idle writes first.
// The batch mode and the output id that follow do change something and are heard in the order they
// were written.
TEST(WorkspaceModel, TheSignalsAdapterNamesTheFieldWritten)
{
    Harness harness;
    WorkspaceModel& model = harness.make();
    WorkspaceModelSignals adapter(harness.model);
    std::vector<Field> heard;
    QObject::connect(&adapter, &WorkspaceModelSignals::fieldChanged, [&](Field field) { heard.push_back(field); });
    model.setContentMode(ContentMode::preview);
    model.setSelectedOutputID(std::nullopt);
    EXPECT_TRUE(heard.empty());
    model.setContentMode(ContentMode::batch);
    // The queue is empty, so no such output exists. The id is stored and announced all the same;
    // whether it names a planned output is settled when the output is looked up.
    model.setSelectedOutputID("s1::original");
    EXPECT_EQ(heard, (std::vector<Field>{Field::contentMode, Field::selectedOutputID}));
}

// Preview and selection

TEST(WorkspaceModel, PreviewFollowsModeExportAndWorkflow)
{
    Harness harness;
    WorkspaceModel& model = harness.make();
    model.setSources({queued(1, "one")});
    model.refreshPlan();
    model.setSelection({"s1"});
    EXPECT_EQ(model.previews().phase().get(), PreviewController::Phase::queued);
    model.setContentMode(ContentMode::batch);
    // The batch view shows no single output, so the preview lets go of the one it had. Going back
    // to the preview mode asks for it again without a new selection.
    EXPECT_EQ(model.previews().output().get(), std::nullopt);
    model.setContentMode(ContentMode::preview);
    EXPECT_EQ(model.previews().phase().get(), PreviewController::Phase::queued);
    ASSERT_TRUE(model.previews().pending().get());
    // The request carries the digest from the source's facts, here the made-up one from queued(),
    // so the render can be tied to the content the plan was made for.
    EXPECT_EQ(model.previews().pending().get()->expectedSourceSHA256, std::string(64, 'a'));
    // A running export's own share is in the export controller's tests.
    model.setWorkflow(Workflow::metadata);
    // In the metadata workflow there is nothing to preview, even with a ready source selected and
    // the preview mode on.
    EXPECT_EQ(model.previews().output().get(), std::nullopt);
}

// Looks up the selected source and its output in each state of the selection: nothing, several
// sources, one, one still being read, and an id the queue doesn't know. A source is given only
// when exactly one is selected and found.
TEST(WorkspaceModel, SelectedSourceAndOutput)
{
    Harness harness;
    WorkspaceModel& model = harness.make();
    model.setWorkflow(Workflow::web);
    model.setSources({queued(1, "one"), queued(2, "two"), queued(3, "three", QueuedSource::Status::importing())});
    // Web assets otherwise plans according to the selection, as the reaction table shows. With the
    // scope at every image, s2 has its outputs whatever is selected. Setting the configuration
    // also builds the plan, so refreshPlan() isn't needed after setSources().
    model.setConfiguration([] {
        ExportConfiguration every = defaultConfiguration(Workflow::web);
        every.sourceScope = SourceScope::everyImage;
        return every;
    }());
    EXPECT_EQ(model.selectedSource(), nullptr);
    EXPECT_EQ(model.selectedPlannedOutput(), std::nullopt);
    model.setSelection({"s1", "s2"});
    // Two selected sources count as none here: there is no first among them.
    EXPECT_EQ(model.selectedSource(), nullptr);
    EXPECT_EQ(model.selectedPlannedOutput(), std::nullopt);
    model.setSelection({"s2"});
    ASSERT_NE(model.selectedSource(), nullptr);
    EXPECT_EQ(model.selectedSource()->id, "s2");
    // The Web defaults give three outputs for a source, of which "hero" comes first. That first
    // one is what selectedPlannedOutput() falls back to without a valid choice.
    EXPECT_EQ(model.plannedOutputs("s2").size(), 3u);
    EXPECT_EQ(model.selectedPlannedOutput()->id, "s2::hero");
    model.setSelectedOutputID("s2::thumbnail");
    EXPECT_EQ(model.selectedPlannedOutput()->id, "s2::thumbnail");
    // An output of another source: the selected source's first.
    model.setSelectedOutputID("s1::thumbnail");
    EXPECT_EQ(model.selectedPlannedOutput()->id, "s2::hero");
    model.setSelection({"s3"});
    // s3 is selected and in the queue, but it has no facts yet and therefore no planned output.
    EXPECT_EQ(model.selectedPlannedOutput(), std::nullopt);
    model.setSelection({"s9"});
    EXPECT_EQ(model.selectedSource(), nullptr);
    EXPECT_EQ(model.sourceName("s2"), "two.jpg");
    // An unknown id is returned as it came, so a caller always has some text to show. A known one
    // gives the file's name with its extension.
    EXPECT_EQ(model.sourceName("s9"), "s9");
}

// Overrides and crops

TEST(WorkspaceModel, OverridesSkipAndIncludeAgain)
{
    Harness harness;
    WorkspaceModel& model = harness.make();
    model.setSources({queued(1, "one"), queued(2, "two")});
    model.refreshPlan();
    OverridePatch skip;
    skip.skip = true;
    // An override is given for output ids, here a single one, so the other source's output keeps
    // its state and the count of skipped outputs is 1.
    model.applyOverride(skip, {"s1::original"});
    EXPECT_EQ(model.plan().output("s1::original")->state, OutputState::skipped);
    EXPECT_EQ(model.plan().counts.skipped, 1);

    const std::int64_t replans = model.planBuildCount();
    // An empty list must do nothing at all, not even replan. It doesn't mean "reset everything":
    // the skip is still there for the reset two lines below.
    model.resetOverrides({});
    EXPECT_EQ(model.planBuildCount(), replans);
    model.resetOverrides({"s1::original", "s2::original"});
    // Two ids give two plans, although s2::original had no override to remove: the reset replans
    // for each id and not for the call as a whole.
    EXPECT_EQ(model.planBuildCount(), replans + 2);
    EXPECT_TRUE(model.overrides().isEmpty());
    EXPECT_EQ(model.plan().output("s1::original")->state, OutputState::ready);
}

// A crop belongs to one picture, so a whole destination can't take one. The test sets the refusal
// twice, and has it cleared once by a crop that is accepted and once by an override of another
// kind.
TEST(WorkspaceModel, CropAtADestinationIsRefusedAndALaterCropClearsTheRefusal)
{
    Harness harness;
    WorkspaceModel& model = harness.make();
    model.setSources({queued(1, "one")});
    model.refreshPlan();
    // The values lie inside the 4000 by 3000 pixels that queued() gives a ready source.
    const CropRectangle crop{100, 100, 2000, 1500};

    const std::int64_t replans = model.planBuildCount();
    model.applyCrop(crop, OverrideScope::destination("original"));
    EXPECT_EQ(model.overrideRefusal(), std::string(OverrideSet::destinationCropRefusal));
    EXPECT_TRUE(model.overrides().isEmpty());
    // A refused crop still costs one plan, though the overrides it is built from are unchanged.
    EXPECT_EQ(model.planBuildCount(), replans + 1);

    model.applyCrop(crop, OverrideScope::source("s1"));
    EXPECT_EQ(model.overrideRefusal(), std::nullopt);
    // The crop is set for the source and asked for at one of its destinations: effectivePatch()
    // puts the scopes together, and the planned output names the source as the scope that applied.
    EXPECT_EQ(model.overrides().effectivePatch("s1", "original").crop, crop);
    EXPECT_EQ(model.plan().output("s1::original")->overrideScope, OverrideScope::source("s1"));

    // Refused again on purpose, so that the skip after it has a refusal to clear.
    model.applyCrop(crop, OverrideScope::destination("original"));
    OverridePatch skip;
    skip.skip = true;
    model.applyOverride(skip, {"s1::original"});
    EXPECT_EQ(model.overrideRefusal(), std::nullopt);

    // No crop clears the source's crop; the output's own skip stays.
    model.applyCrop(std::nullopt, OverrideScope::source("s1"));
    EXPECT_EQ(model.overrides().effectivePatch("s1", "original").crop, std::nullopt);
    // The two settings live at different scopes, the crop at the source and the skip at the
    // output. Clearing the crop must not throw away the whole patch.
    EXPECT_TRUE(model.overrides().effectivePatch("s1", "original").skip);
}

// Recipes

namespace {

// Each call draws a new random id, so two recipes made with the same name are still different
// ones. Tests that need the same recipe twice copy the first and change the copy.
ProductionRecipe recipe(const std::string& name, Workflow workflow, ExportConfiguration configuration)
{
    return ProductionRecipe(platform::Uuid::random(), name, workflow, ProductionRecipe::Origin::user(),
                            std::move(configuration));
}

} // namespace

TEST(WorkspaceModel, ApplyingARecipeSwitchesWorkflowAndMarksItActiveThere)
{
    Harness harness;
    WorkspaceModel& model = harness.make();
    model.setSources({queued(1, "one")});
    model.refreshPlan();
    // Changed from the defaults, so that the comparison with model.configuration() can't succeed
    // just because nothing was applied.
    ExportConfiguration lossless = configurationOf(Workflow::convert);
    lossless.optimisation = OptimisationPolicy::lossless();
    const ProductionRecipe archive = recipe("Archive", Workflow::convert, lossless);

    const std::int64_t replans = model.planBuildCount();
    const WorkspaceModel::RecipeApplication applied = model.applyRecipe(archive);
    EXPECT_FALSE(applied.overridesCleared);
    EXPECT_TRUE(applied.notes.empty());
    // The workflow and its configuration change together: one plan.
    EXPECT_EQ(model.planBuildCount(), replans + 1);
    EXPECT_EQ(model.workflow(), Workflow::convert);
    EXPECT_EQ(model.configuration(), lossless);
    // A recipe writes the configuration of its own workflow; the workflow that was showing before
    // keeps its settings.
    EXPECT_EQ(model.configurations().at(Workflow::optimise), defaultConfiguration(Workflow::optimise));
    EXPECT_EQ(model.activeRecipe(), (ActiveRecipe{archive.id, "Archive"}));
    EXPECT_EQ(model.activeRecipes().size(), 1u);
    model.setWorkflow(Workflow::optimise);
    // The mark is kept by workflow. Going back to one without a recipe shows none, while the entry
    // for convert stays in the map.
    EXPECT_EQ(model.activeRecipe(), std::nullopt);
}

TEST(WorkspaceModel, ApplyingARecipeDropsEveryOverride)
{
    Harness harness;
    WorkspaceModel& model = harness.make();
    model.setSources({queued(1, "one")});
    model.refreshPlan();
    OverridePatch skip;
    skip.skip = true;
    model.applyOverride(skip, {"s1::original"});
    ASSERT_EQ(model.plan().output("s1::original")->state, OutputState::skipped);

    const std::int64_t replans = model.planBuildCount();
    // The recipe asks for the workflow and configuration already in use. What changes is the loss
    // of the overrides alone, which shows that they go even when the recipe brings nothing new.
    const auto applied = model.applyRecipe(recipe("Same", Workflow::optimise, configurationOf(Workflow::optimise)));
    EXPECT_TRUE(applied.overridesCleared);
    // Clearing the overrides and applying the recipe give one plan together. Two would show that
    // the parts were planned one after the other.
    EXPECT_EQ(model.planBuildCount(), replans + 1);
    EXPECT_TRUE(model.overrides().isEmpty());
    EXPECT_EQ(model.plan().output("s1::original")->state, OutputState::ready);
}

TEST(WorkspaceModel, ARecipeNamingAnUnknownPresetIsAppliedWithoutIt)
{
    Harness harness;
    WorkspaceModel& model = harness.make();
    ExportConfiguration web = configurationOf(Workflow::web);
    // Added after the known destinations, with an id the registry doesn't hold. The recipe is
    // still applied, and the rest of its destinations keep their order.
    web.destinations.push_back(DestinationReference::preset("gone.network.post", 1));
    const auto applied = model.applyRecipe(recipe("Web", Workflow::web, web));
    ASSERT_FALSE(applied.notes.empty());
    // The note about the destination is expected last; others may stand before it. The ASSERT
    // above makes sure there is a last one to read.
    EXPECT_EQ(applied.notes.back().message,
              "One destination is not available in this version of Veltrane and was left out. Nothing was "
              "substituted.");
    EXPECT_EQ(model.configuration().destinations, configurationOf(Workflow::web).destinations);
}

// Marks are labels beside the configurations: setting, renaming or removing one leaves the
// settings and the plan alone.
TEST(WorkspaceModel, ActiveRecipesAreMarkedAndForgottenWithoutReplanning)
{
    Harness harness;
    WorkspaceModel& model = harness.make();
    const ProductionRecipe shared = recipe("Shared", Workflow::social, configurationOf(Workflow::social));
    // A copy keeps the id, so one recipe is active for two workflows at once. Deleting it must
    // therefore remove two entries, not one.
    ProductionRecipe sameForWeb = shared;
    sameForWeb.workflow = Workflow::web;
    const ProductionRecipe other = recipe("Other", Workflow::convert, configurationOf(Workflow::convert));

    const std::int64_t replans = model.planBuildCount();
    model.markRecipeActive(shared);
    model.markRecipeActive(sameForWeb);
    model.markRecipeActive(other);
    EXPECT_EQ(model.planBuildCount(), replans);
    EXPECT_EQ(model.activeRecipes().size(), 3u);
    ProductionRecipe renamed = other;
    renamed.name = "Renamed";
    // Same workflow and same id, new name: the entry is replaced, so the window shows the present
    // name and not the one from when it was first marked.
    model.markRecipeActive(renamed);
    EXPECT_EQ(model.activeRecipes().at(Workflow::convert).name, "Renamed");

    // The recipes sheet deletes "Shared", active for two workflows.
    ActiveRecipes kept;
    // Builds the map that should remain and hands it over whole. keepsActiveRecipe() is asked for
    // each entry; with the id of "Shared" it drops the entries for social and web and keeps
    // convert, which makes the size of 1 at the end.
    for (const auto& [workflow, active] : model.activeRecipes())
        if (WorkspaceModel::keepsActiveRecipe(workflow, active, shared.id))
            kept.emplace(workflow, active);
    const ExportConfiguration social = model.configurations().at(Workflow::social);
    model.setActiveRecipes(kept);
    model.setWorkflow(Workflow::social);
    EXPECT_EQ(model.activeRecipe(), std::nullopt);
    model.setWorkflow(Workflow::web);
    EXPECT_EQ(model.activeRecipe(), std::nullopt);
    // Forgetting the mark leaves the settings the recipe brought: nothing goes back to defaults.
    EXPECT_EQ(model.configurations().at(Workflow::social), social);
    EXPECT_EQ(model.activeRecipes().size(), 1u);
}

// Export folder

TEST(WorkspaceModel, ExportFolderNamesReachThePlan)
{
    // Each row puts one file into the folder and expects a name for the output of one.jpg. If
    // one.jpg is there, the plan moves on to one-2.jpg. ONE.JPG takes the same name on vfat, where
    // case doesn't count, but not on ext4.
    struct Case {
        const char* name;
        std::string volumeType;
        std::string existing;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"free name", "ext4", "other.jpg", "one.jpg"},
        {"taken name", "ext4", "one.jpg", "one-2.jpg"},
        {"other case, sensitive volume", "ext4", "ONE.JPG", "one.jpg"},
        {"other case, FAT volume", "vfat", "ONE.JPG", "one-2.jpg"},
    };
    for (const Case& c : cases) {
        Harness harness;
        harness.mounts->setTypes({c.volumeType});
        const TemporaryDirectory base;
        fs::create_directory(base / "Exports");
        writeFile(base / "Exports" / c.existing, "x");
        // A second path to the same directory. Its names must be found through the link just as
        // through the real path.
        fs::create_directory_symlink(base / "Exports", base / "Link");
        WorkspaceModel& model = harness.make();
        model.setSources({queued(1, "one")});
        // Given with a trailing separator or through a link, the folder's names are found all the same.
        for (const fs::path& given : {fs::path((base / "Exports").string() + "/"), base / "Link"}) {
            // Export refuses FAT when the folder is chosen; a volume that is FAT when the folder's
            // names are read (mounted again meanwhile) folds them.
            harness.mounts->setTypes({"ext4", c.volumeType});
            // The names are read on the folder's own thread; their arrival replans.
            ASSERT_TRUE(harness.choose(given)) << c.name;
            ASSERT_EQ(model.plan().outputs.size(), 1u) << c.name;
            EXPECT_EQ(std::string(model.plan().outputs[0].relativePath), c.expected) << c.name << " " << given;
        }
        // After the second choice the folder is kept as the link the user gave; it isn't replaced
        // by the directory the link leads to.
        EXPECT_EQ(model.exportFolder(), base / "Link");
    }
}

TEST(WorkspaceModel, AFolderOnARefusedVolumeIsNotAdopted)
{
    Harness harness;
    const TemporaryDirectory first;
    const TemporaryDirectory refused;
    WorkspaceModel& model = harness.makeSettled();
    ASSERT_TRUE(harness.choose(first.path()));
    // From here on each read says exfat, for the check of the folder and for anything after it.
    harness.mounts->setTypes({"exfat"});
    const std::int64_t replans = model.planBuildCount();
    EXPECT_FALSE(harness.choose(refused.path()));
    // A refusal changes nothing that was in force: the earlier folder stays, and no plan is built.
    // What it leaves behind is the text and an entry among the accessed folders.
    EXPECT_EQ(model.exportFolder(), first.path());
    ASSERT_TRUE(model.exportFolderRefusal());
    EXPECT_NE(model.exportFolderRefusal()->find("It is on an exFAT volume"), std::string::npos);
    EXPECT_EQ(model.accessedURLs(), (std::vector<fs::path>{first.path(), refused.path()}));
    EXPECT_EQ(model.planBuildCount(), replans);
    // The same folder on a volume that is accepted now. The earlier refusal isn't remembered
    // against the path, and its text goes as soon as a folder is adopted.
    harness.mounts->setTypes({"ext4"});
    EXPECT_TRUE(harness.choose(refused.path()));
    EXPECT_EQ(model.exportFolderRefusal(), std::nullopt);
    EXPECT_EQ(model.exportFolder(), refused.path());
}

// Access is counted by choice and not by folder, so a folder chosen twice has to be released
// twice. One call of releaseExportFolder() has to do both.
TEST(WorkspaceModel, ReleasingAFolderStopsEveryAccessToIt)
{
    Harness harness;
    const TemporaryDirectory folder;
    const TemporaryDirectory other;
    WorkspaceModel& model = harness.makeSettled();
    ASSERT_TRUE(harness.choose(folder.path()));
    ASSERT_TRUE(harness.choose(other.path()));
    // The same folder as the first, spelled with a trailing separator. A release that compared the
    // paths as plain text would miss this entry and leave one access open.
    ASSERT_TRUE(harness.choose(fs::path(folder.path().string() + "/")));
    EXPECT_EQ(harness.access->balance(), 3);

    std::int64_t replans = model.planBuildCount();
    model.releaseExportFolder(folder.path());
    EXPECT_EQ(model.accessedURLs(), std::vector<fs::path>{other.path()});
    // Three accesses were taken and two belonged to the released folder, so one remains: the one
    // for the other folder.
    EXPECT_EQ(harness.access->balance(), 1);
    // The released folder was the export folder, so the field is emptied too. The model doesn't go
    // back to the folder chosen before it.
    EXPECT_EQ(model.exportFolder(), std::nullopt);
    EXPECT_EQ(model.planBuildCount(), replans + 1);

    // A folder never accessed: nothing removed, the export folder kept unless equal, a replan all the same.
    ASSERT_TRUE(harness.choose(other.path()));
    replans = model.planBuildCount();
    model.releaseExportFolder("/never/accessed");
    // The folder stands twice because it was chosen twice, and a release of some other path takes
    // neither entry away.
    EXPECT_EQ(model.accessedURLs(), (std::vector<fs::path>{other.path(), other.path()}));
    EXPECT_EQ(model.exportFolder(), other.path());
    EXPECT_EQ(model.planBuildCount(), replans + 1);
}

// Preferences reset

TEST(WorkspaceModel, ResetForgetsTheDefaultFolder)
{
    // The rows differ in whether a default folder is set, whether it is also the export folder,
    // and whether an export is using it. Only a default folder that is the export folder, with no
    // run going, is given up at once.
    struct Case {
        const char* name;
        bool defaultFolderAvailable;
        bool defaultIsExportFolder;
        bool exportRunning;
    };
    const std::vector<Case> cases = {
        {"no default folder", false, false, false},
        {"default folder in use", true, true, false},
        {"default folder in use by a running export", true, true, true},
        {"another export folder", true, false, false},
    };
    for (const Case& c : cases) {
        Harness harness;
        const TemporaryDirectory folder;
        const TemporaryDirectory other;
        if (c.defaultFolderAvailable)
            rememberDefaultFolder(*harness.preferences, folder.path(), harness.folderServices());
        WorkspaceModel& model = harness.makeSettled();
        if (!c.defaultIsExportFolder) {
            ASSERT_TRUE(harness.choose(other.path()));
        }
        // A run of the empty plan stays running until the main queue hands back its report.
        if (c.exportRunning) {
            ASSERT_TRUE(model.exports().start(*model.exportFolder())) << c.name;
        }
        ASSERT_EQ(model.exportRunning(), c.exportRunning) << c.name;
        // Taken after the set-up of the row and just before the reset, so the rows in which
        // nothing may change have the exact earlier state to compare with.
        const auto exportFolder = model.exportFolder();
        const auto accessed = model.accessedURLs();

        // The model hears of the reset within this call: the expectations follow without draining
        // the queue, which would also let the running export end.
        resetPreferences(*harness.preferences);
        EXPECT_EQ(model.defaultFolder(), DefaultFolderState::notSet()) << c.name;
        if (c.defaultIsExportFolder && !c.exportRunning) {
            EXPECT_EQ(model.exportFolder(), std::nullopt) << c.name;
            EXPECT_TRUE(model.accessedURLs().empty()) << c.name;
            EXPECT_EQ(harness.access->balance(), 0) << c.name;
        } else {
            // Either the run still writes into the folder, or the export folder is another one the
            // user chose. In both cases the folder and its accesses stay as they were.
            EXPECT_EQ(model.exportFolder(), exportFolder) << c.name;
            EXPECT_EQ(model.accessedURLs(), accessed) << c.name;
        }
        // With a run going, the release is put off and the path is noted here until it can be
        // carried out. In the other rows nothing may be left waiting.
        EXPECT_EQ(model.pendingDefaultFolderRelease(),
                  c.exportRunning ? std::optional<fs::path>(folder.path()) : std::nullopt)
            << c.name;
    }
}

TEST(WorkspaceModel, AResetAfterTheModelIsGoneDoesNothing)
{
    Harness harness;
    const TemporaryDirectory folder;
    rememberDefaultFolder(*harness.preferences, folder.path(), harness.folderServices());
    harness.makeSettled();
    // The subscription goes first and then the harness's pointer, which is the last owner of the
    // model. The preferences live on in the harness, so the reset below meets a store whose
    // observer is gone.
    harness.subscription.end();
    harness.model.reset();
    resetPreferences(*harness.preferences);
    // The access taken at start-up is still counted: neither the end of the model nor the reset
    // after it gives it back.
    EXPECT_EQ(harness.access->balance(), 1);
}

TEST(WorkspaceModelDeathTest, AResetOffTheMainThreadStopsTheProgram)
{
    // The harness starts a worker thread, and the reset runs on one more. The threadsafe style
    // starts the child as a new process instead of forking one that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Harness harness;
            harness.make();
            std::thread([&] { resetPreferences(*harness.preferences); }).join();
        },
        "main thread");
}

// Metadata summary

namespace {

// A JPEG carrying camera and location metadata.
fs::path photoWithMetadata(const fs::path& path)
{
    veltrane::testing::makeImage(path, "-size 64x48 xc:teal");
    // exiftool otherwise keeps a copy of the untouched file beside the new one. Overwriting in
    // place leaves a single file in the test's folder.
    veltrane::testing::runTool("exiftool -q -overwrite_original -Make=Veltrane -Model=Test -GPSLatitude=51.5 "
                               "-GPSLatitudeRef=N -GPSLongitude=0.1 -GPSLongitudeRef=W '" +
                               path.string() + "'");
    return path;
}

// queued() makes up a path under /photos. Code that opens the file needs the real one, both in the
// entry itself and in its facts, or the two would disagree about which file is meant.
QueuedSource readyFile(int sequence, const fs::path& path)
{
    QueuedSource source = queued(sequence, path.stem().string());
    source.url = path;
    // The facts are there to be written to, because queued() without a status makes a ready
    // source.
    source.facts->path = path.string();
    return source;
}

} // namespace

TEST(WorkspaceModel, MetadataSummaryOfTheSelectedSource)
{
    Harness harness;
    const TemporaryDirectory folder;
    const fs::path photo = photoWithMetadata(folder / "photo.jpg");
    WorkspaceModel& model = harness.make();
    model.setSources({readyFile(1, photo), queued(2, "reading", QueuedSource::Status::importing())});
    model.setSelection({"s1"});
    // Selecting a source in another workflow starts no summary: the generation moves once the
    // metadata workflow is on.
    EXPECT_EQ(model.metadataGeneration(), 0);
    model.setWorkflow(Workflow::metadata);
    // Switching the workflow with s1 already selected asks for its summary. The generation counts
    // requests, and a result is stored if it belongs to the newest one.
    EXPECT_EQ(model.metadataGeneration(), 1);
    ASSERT_TRUE(harness.queue->runUntil([&] { return model.metadataSummary().has_value(); }));
    // Both values follow from the workflow's default configuration, so the summary describes what
    // the export would keep and not just what the file holds.
    EXPECT_EQ(model.metadataSummary()->policy, MetadataPolicy::privacy);
    EXPECT_TRUE(model.metadataSummary()->metadataOnly);
    EXPECT_EQ(model.metadataSummarySource(), "s1");

    // A source still being read clears the summary at once.
    model.setSelection({"s2"});
    EXPECT_EQ(model.metadataSummary(), std::nullopt);
    EXPECT_EQ(model.metadataSummarySource(), std::nullopt);
    // With two sources selected there is no single file to describe, although s1 by itself would
    // have a summary.
    model.setSelection({"s1", "s2"});
    EXPECT_EQ(model.metadataSummary(), std::nullopt);
}

TEST(WorkspaceModel, OnlyTheNewestSummaryIsStored)
{
    Harness harness;
    const TemporaryDirectory folder;
    const fs::path first = photoWithMetadata(folder / "first.jpg");
    veltrane::testing::makeImage(folder / "second.png", "-size 32x32 xc:white");
    WorkspaceModel& model = harness.make();
    model.setSources({readyFile(1, first), readyFile(2, folder / "second.png")});
    model.setWorkflow(Workflow::metadata);
    model.setSelection({"s1"});
    model.setSelection({"s2"});
    // The workflow was switched with nothing selected, which asks for no summary. The two
    // selections account for the 2.
    EXPECT_EQ(model.metadataGeneration(), 2);
    // Both results are back: the older comes first and is dropped.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Waits for both results to be posted without running either; runUntil() would run the first
    // as soon as it came and hide the state the test is about. The deadline keeps a lost result
    // from blocking the test for good.
    while (harness.queue->waiting() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(harness.queue->waiting(), 2u);
    // Runs the result for s1 alone. It carries generation 1 while the model is at 2, so nothing is
    // stored and the summary stays empty until the next one runs.
    ASSERT_TRUE(harness.queue->runOne());
    EXPECT_EQ(model.metadataSummary(), std::nullopt);
    ASSERT_TRUE(harness.queue->runOne());
    // The expected value is worked out here from the file itself, so the test doesn't have to know
    // what a summary of a PNG contains.
    EXPECT_EQ(model.metadataSummary(), MetadataSummary::ofFile(folder / "second.png", MetadataPolicy::privacy, true));
    EXPECT_EQ(model.metadataSummarySource(), "s2");
}

// Opening a pipe for reading waits for a writer, and /dev/zero has no end. A summary that simply
// opened and read either would hold the one worker for good, and each later summary with it.
TEST(WorkspaceModel, ASummaryOfSomethingThatIsNoRegularFileIsNone)
{
    Harness harness;
    const TemporaryDirectory folder;
    const fs::path fifo = folder / "pipe.jpg";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path photo = photoWithMetadata(folder / "photo.jpg");
    WorkspaceModel& model = harness.make();
    model.setSources({readyFile(1, photo), readyFile(2, fifo), readyFile(3, "/dev/zero")});
    model.setWorkflow(Workflow::metadata);
    for (const char* id : {"s2", "s3"}) {
        // Back to the photo before each odd file, so that there is a summary that has to be
        // replaced.
        model.setSelection({"s1"});
        ASSERT_TRUE(harness.queue->runUntil([&] { return model.metadataSummary().has_value(); })) << id;
        model.setSelection({id});
        ASSERT_TRUE(model.metadataSummary().has_value()) << "kept while the next one is read";
        // ... and still said to be the first source's, so no view shows it under the second's name.
        EXPECT_EQ(model.metadataSummarySource(), "s1") << id;
        // The short limit is part of the check: the answer "none" has to come quickly, and not
        // once some reading has run its course.
        ASSERT_TRUE(
            harness.queue->runUntil([&] { return !model.metadataSummary().has_value(); }, std::chrono::seconds(1)))
            << id;
    }
}

// The export folder's names and the import walk

namespace {

// The system's calls, but a folder or the mount table read on the thread that
// made the model fails the test, and so does any folder read once walking is
// forbidden.
class MainThreadMustNotWalk final : public platform::FileSystemCalls {
public:
    // The tests pass the id of their own thread, which stands for the main thread because the
    // queue is drained there.
    explicit MainThreadMustNotWalk(std::thread::id mainThread) : mainThread_(mainThread) { }

    // Atomic because the test sets it while the folder's own thread may be reading a directory.
    std::atomic<bool> walkingForbidden = false;

    // Passes the call on after the checks, so the names come from the real directory. ADD_FAILURE
    // notes the fault without stopping, and the model goes on as usual.
    int readDirectory(int directory, std::vector<DirectoryEntry>& entries) override
    {
        if (std::this_thread::get_id() == mainThread_)
            ADD_FAILURE() << "a folder was read on the main thread";
        if (walkingForbidden)
            ADD_FAILURE() << "a folder was read again";
        return FileSystemCalls::readDirectory(directory, entries);
    }
    std::optional<std::string> readMountTable() override
    {
        if (std::this_thread::get_id() == mainThread_)
            ADD_FAILURE() << "the mount table was read on the main thread";
        // The whole answer depends on the flag at the moment of the call, so a test can turn the
        // volume into a refused one between two choices.
        return refusing ? "1 0 4095:4095 / / rw - vfat /dev/made-up rw\n"
                        : "1 0 4095:4095 / / rw - ext4 /dev/made-up rw\n";
    }
    // Every path on a volume export refuses (vfat) instead of ext4.
    std::atomic<bool> refusing = false;

private:
    std::thread::id mainThread_;
};

// False has two meanings: the name isn't among those read, or nothing has been read yet. Tests
// that expect an absence first make sure there are facts. Names are compared exactly, relative to
// the export folder, as in "Sub/inner.jpg".
bool holds(const WorkspaceModel& model, const std::string& name)
{
    const std::optional<DestinationFacts>& facts = model.existingOutputNames();
    return facts && std::find(facts->existingRelativePaths.begin(), facts->existingRelativePaths.end(), name) !=
                        facts->existingRelativePaths.end();
}

} // namespace

TEST(WorkspaceModel, PlanRebuildsReadTheKeptNamesAndNeverTheDisk)
{
    Harness harness;
    const TemporaryDirectory folder;
    for (int index = 0; index < 200; ++index)
        writeFile(folder / ("old-" + std::to_string(index) + ".jpg"), "x");
    // A folder inside the export folder counts as a taken name itself. With the 200 files and the
    // one inside, that makes the 202 names expected below.
    fs::create_directory(folder / "Sub");
    writeFile(folder / "Sub" / "inner.jpg", "x");
    WorkspaceModel::Environment environment = harness.environment();
    const auto calls = std::make_shared<MainThreadMustNotWalk>(std::this_thread::get_id());
    environment.fileSystem = calls;
    // Made without the harness, whose own model pointer stays empty. Its helpers that go through
    // that pointer, choose() and previewDecisions(), can't be used in this test.
    const std::shared_ptr<WorkspaceModel> made = WorkspaceModel::create(environment);
    WorkspaceModel& model = *made;
    model.setSources({queued(1, "photo")});
    // Chosen as the window chooses: the volume is checked off the main thread too.
    std::optional<bool> adopted;
    model.chooseExportFolder(folder.path(), [&adopted](bool answer) { adopted = answer; });
    // Checked before the queue runs: the call has returned, the volume isn't judged yet, and the
    // folder mustn't show as chosen before it is.
    EXPECT_TRUE(model.checkingExportFolder());
    EXPECT_FALSE(model.exportFolder());
    ASSERT_TRUE(harness.queue->runUntil([&adopted] { return adopted.has_value(); }));
    EXPECT_TRUE(*adopted);
    EXPECT_FALSE(model.checkingExportFolder());
    EXPECT_EQ(model.exportFolder(), folder.path());
    // No look at the reading itself here: the queue runs everything posted before it
    // asks, so the names may already be in.
    ASSERT_TRUE(harness.queue->runUntil([&model] { return !model.readingExportFolder(); }));
    EXPECT_EQ(model.existingOutputNames()->existingRelativePaths.size(), 202u);
    EXPECT_TRUE(holds(model, "Sub/inner.jpg"));
    // ext4 tells names apart by case; that too was read on the folder's thread.
    EXPECT_TRUE(model.existingOutputNames()->caseSensitive);

    // Edits of every kind replan from the kept names: from here on, any folder read fails the test.
    calls->walkingForbidden = true;
    const std::int64_t before = model.planBuildCount();
    for (const Workflow workflow : {Workflow::web, Workflow::social, Workflow::optimise})
        model.setWorkflow(workflow);
    ExportConfiguration configuration = model.configuration();
    // The pattern runs straight into the names already there, old-0.jpg to old-199.jpg, so the
    // plan can't be right without the kept names.
    configuration.naming = "old-{n}";
    model.setConfiguration(configuration);
    model.setSelection({"s1"});
    // Three workflow changes and one configuration make four plans. The selection afterwards may
    // add one, so this is a lower bound.
    EXPECT_GE(model.planBuildCount() - before, 4);
    EXPECT_EQ(model.existingOutputNames()->existingRelativePaths.size(), 202u);
    // The names kept are still the ones planned around.
    ASSERT_FALSE(model.plan().outputs.empty());
    for (const PlannedOutput& output : model.plan().outputs)
        EXPECT_FALSE(holds(model, output.relativePath.str())) << output.relativePath.str();
    // Runs what the edits left in the queue while folder reads are still forbidden, so a read
    // started from there is reported too.
    harness.queue->drain();
}

TEST(WorkspaceModel, AFolderChosenInTheWindowIsCheckedOffTheMainThreadAndTheLatestChoiceWins)
{
    Harness harness;
    const TemporaryDirectory first;
    const TemporaryDirectory second;
    const TemporaryDirectory refused;
    WorkspaceModel::Environment environment = harness.environment();
    const auto calls = std::make_shared<MainThreadMustNotWalk>(std::this_thread::get_id());
    environment.fileSystem = calls;
    const std::shared_ptr<WorkspaceModel> made = WorkspaceModel::create(environment);
    WorkspaceModel& model = *made;
    // The starting value, so the test counts the accesses of its own choices.
    const std::int64_t balance = model.environment().access->balance();

    // Two choices in a row: only the second is adopted, and the first's access is given back.
    std::vector<std::pair<std::string, bool>> answers;
    model.chooseExportFolder(first.path(), [&answers](bool adopted) { answers.emplace_back("first", adopted); });
    // Asked before the queue has run, so the first check can't have been answered yet. It is
    // overtaken, whatever it finds.
    model.chooseExportFolder(second.path(), [&answers](bool adopted) { answers.emplace_back("second", adopted); });
    ASSERT_TRUE(harness.queue->runUntil([&answers] { return answers.size() == 2; }));
    // An overtaken choice still gets its answer, false, and gets it first. A caller waiting for
    // the callback isn't left hanging.
    EXPECT_EQ(answers, (std::vector<std::pair<std::string, bool>>{{"first", false}, {"second", true}}));
    EXPECT_EQ(model.exportFolder(), second.path());
    EXPECT_EQ(model.accessedURLs(), std::vector<fs::path>{second.path()});
    // Two accesses may have been opened, but one stays open: that of the folder adopted.
    EXPECT_EQ(model.environment().access->balance(), balance + 1);

    // A refused volume: the refusal shows and the folder before it stays.
    calls->refusing = true;
    std::optional<bool> adopted;
    model.chooseExportFolder(refused.path(), [&adopted](bool answer) { adopted = answer; });
    // The check is still running, so there is no refusal to show yet. It comes with the answer,
    // just as an adoption does.
    EXPECT_FALSE(model.exportFolderRefusal());
    ASSERT_TRUE(harness.queue->runUntil([&adopted] { return adopted.has_value(); }));
    EXPECT_FALSE(*adopted);
    EXPECT_TRUE(model.exportFolderRefusal());
    EXPECT_EQ(model.exportFolder(), second.path());
    harness.queue->drain();
}

TEST(WorkspaceModel, TheDefaultFolderIsCheckedOffTheMainThreadAtStartUp)
{
    // What happens between the making of the model and the answer about its default folder. The
    // order is certain because the answer can't come in before the test drains the queue.
    enum class Meanwhile { nothing, aFolderChosen, aPreferencesReset };
    for (const Meanwhile meanwhile : {Meanwhile::nothing, Meanwhile::aFolderChosen, Meanwhile::aPreferencesReset}) {
        const auto name = static_cast<int>(meanwhile);
        Harness harness;
        const TemporaryDirectory folder;
        const TemporaryDirectory chosen;
        // Uses the harness's own mounts and not the watching ones made below, so whatever is read
        // here on the test's thread isn't counted against the model.
        rememberDefaultFolder(*harness.preferences, folder.path(), harness.folderServices());
        WorkspaceModel::Environment environment = harness.environment();
        const auto calls = std::make_shared<MainThreadMustNotWalk>(std::this_thread::get_id());
        environment.fileSystem = calls;
        const std::shared_ptr<WorkspaceModel> made = WorkspaceModel::create(environment);
        WorkspaceModel& model = *made;
        // The window is made without waiting for the disk; the folder follows.
        EXPECT_TRUE(model.checkingExportFolder()) << name;
        EXPECT_EQ(model.exportFolder(), std::nullopt) << name;
        if (meanwhile == Meanwhile::aFolderChosen)
            model.chooseExportFolder(chosen.path());
        if (meanwhile == Meanwhile::aPreferencesReset)
            resetPreferences(*harness.preferences);
        // In the second case a check is running for the chosen folder too, so this waits until
        // both are settled.
        ASSERT_TRUE(harness.queue->runUntil([&model] { return !model.checkingExportFolder(); })) << name;
        harness.queue->drain();
        switch (meanwhile) {
        case Meanwhile::nothing:
            EXPECT_EQ(model.defaultFolder(), DefaultFolderState::available(folder.path()));
            EXPECT_EQ(model.exportFolder(), folder.path());
            EXPECT_EQ(model.accessedURLs(), std::vector<fs::path>{folder.path()});
            break;
        case Meanwhile::aFolderChosen:
            // The choice wins; the default folder's access is given back.
            EXPECT_EQ(model.defaultFolder(), DefaultFolderState::available(folder.path()));
            EXPECT_EQ(model.exportFolder(), chosen.path());
            EXPECT_EQ(model.accessedURLs(), std::vector<fs::path>{chosen.path()});
            break;
        case Meanwhile::aPreferencesReset:
            // The reset forgot the default folder before its check was back.
            EXPECT_EQ(model.defaultFolder(), DefaultFolderState::notSet());
            EXPECT_EQ(model.exportFolder(), std::nullopt);
            EXPECT_TRUE(model.accessedURLs().empty());
            break;
        }
        // One access stays open where a folder was adopted, whichever it was. After the reset none
        // may remain, although the check had been started.
        EXPECT_EQ(harness.access->balance(), meanwhile == Meanwhile::aPreferencesReset ? 0 : 1) << name;
    }
}

TEST(WorkspaceModel, NamesAppearingInTheExportFolderAreFollowedAndReplanned)
{
    Harness harness;
    const TemporaryDirectory folder;
    writeFile(folder / "first.jpg", "x");
    WorkspaceModel& model = harness.make();
    model.setSources({queued(1, "photo")});
    ASSERT_TRUE(harness.choose(folder.path()));
    EXPECT_TRUE(holds(model, "first.jpg"));

    // A file, a folder and a file in it, each written while the window is open.
    std::int64_t plans = model.planBuildCount();
    // Written behind the model's back: nothing tells it to look again, so the name can arrive only
    // by the folder being followed.
    writeFile(folder / "late.jpg", "x");
    ASSERT_TRUE(harness.queue->runUntil([&model] { return holds(model, "late.jpg"); }));
    // Greater and not equal to one more, since a file that is created and then written may be
    // noticed more than once.
    EXPECT_GT(model.planBuildCount(), plans);
    fs::create_directories(folder / "Made" / "Deeper");
    writeFile(folder / "Made" / "Deeper" / "a.jpg", "x");
    ASSERT_TRUE(harness.queue->runUntil([&model] { return holds(model, "Made/Deeper/a.jpg"); }));
    // Written when the new folder's first file is already known. A folder that had merely been
    // read once on appearing would miss this one, so it shows that the deeper folder is followed
    // as well.
    writeFile(folder / "Made" / "Deeper" / "b.jpg", "x");
    ASSERT_TRUE(harness.queue->runUntil([&model] { return holds(model, "Made/Deeper/b.jpg"); }));

    // Removed and moved away: gone from the names, and the next plan may use them.
    fs::remove(folder / "late.jpg");
    // Moved out of the export folder but not deleted. Its files still exist elsewhere, so their
    // names have to go because the folder left, not because each file was removed.
    fs::rename(folder / "Made", folder.path().parent_path() / (folder.path().filename().string() + "-moved"));
    ASSERT_TRUE(harness.queue->runUntil([&model] {
        return !holds(model, "late.jpg") && !holds(model, "Made") && !holds(model, "Made/Deeper/a.jpg");
    }));
    // The moved folder lies beside the temporary one, not inside it, so the test removes it
    // itself.
    fs::remove_all(folder.path().parent_path() / (folder.path().filename().string() + "-moved"));
    EXPECT_TRUE(holds(model, "first.jpg"));

    // Another folder: the old one's names go with it.
    const TemporaryDirectory other;
    ASSERT_TRUE(harness.choose(other.path()));
    EXPECT_FALSE(holds(model, "first.jpg"));
    // Empty but present: the new folder has been read and holds nothing, which isn't the same as
    // having no facts.
    EXPECT_TRUE(model.existingOutputNames()->existingRelativePaths.empty());
}

TEST(WorkspaceModel, ExportWaitsWhileAnImportWalkRuns)
{
    Harness harness;
    const TemporaryDirectory folder;
    writeFile(folder / "a.jpg", "not really a photograph");
    WorkspaceModel& model = harness.make();
    model.setSources({queued(1, "photo")});
    // The export may be possible or not at this point. What matters is that the reason looked for
    // below isn't given already before the import starts.
    ASSERT_TRUE(model.exportAvailability().isAvailable() ||
                model.exportAvailability().reason() != std::string(exportAvailabilityText::stillReading));

    harness.notified.clear();
    model.importURLs({folder.path()});
    // Seen without draining the queue, so importing and the reason for waiting are set within the
    // call. There is no moment after it in which an export could begin.
    EXPECT_TRUE(model.importing());
    EXPECT_TRUE(harness.wasNotified(Field::importing));
    EXPECT_EQ(model.exportAvailability().reason(), std::string(exportAvailabilityText::stillReading));

    ASSERT_TRUE(harness.queue->runUntil([&model] { return !model.importsPending(); }));
    EXPECT_FALSE(model.importing());
    // The made-up source and the file found by the walk. The file joins the queue by being found,
    // although its content isn't a picture.
    EXPECT_EQ(model.sources().size(), 2u);
}

TEST(WorkspaceModel, APlanTooLargeForTheWindowIsMadeOnAWorkerAndOnlyTheLatestShows)
{
    Harness harness;
    WorkspaceModel& model = harness.make();
    model.setSources({queued(1, "photo")});
    // Gives as many destinations as asked, each with an id and a width of its own. With one source
    // in the queue, the number of outputs is the number of destinations, and that number tells the
    // plans apart below.
    const auto withDestinations = [&model](int count, const std::string& prefix) {
        ExportConfiguration configuration = model.configuration();
        configuration.destinations.clear();
        for (int index = 0; index < count; ++index)
            configuration.destinations.push_back(DestinationReference::custom(
                CustomDestination{prefix + std::to_string(index), prefix + " " + std::to_string(index),
                                  CustomDestination::Size::exact(100 + index, 100), ImageFormat::jpeg, std::nullopt}));
        return configuration;
    };
    // A few outputs: planned at once, as every small edit is.
    model.setConfiguration(withDestinations(3, "small"));
    EXPECT_FALSE(model.planning());
    EXPECT_EQ(model.plan().outputs.size(), 3u);

    // Many: the window keeps the plan it shows until the worker's arrives.
    model.setConfiguration(withDestinations(5'000, "first"));
    EXPECT_TRUE(model.planning());
    EXPECT_EQ(model.plan().outputs.size(), 3u);
    // Overtaken before it arrives: only the latest request's plan is ever shown.
    model.setConfiguration(withDestinations(4'000, "second"));
    std::vector<std::size_t> shown;
    // Starts after both requests, so it sees just the plans that arrive. Declared after the list
    // it fills, it ends first.
    const Subscription watching = model.observe([&](Field field) {
        if (field == Field::plan)
            shown.push_back(model.plan().outputs.size());
    });
    ASSERT_TRUE(harness.queue->runUntil([&model] { return !model.planning(); }));
    harness.queue->drain();
    // One entry and no more: the plan for 5,000 must not show even for a moment before the one for
    // 4,000 takes its place.
    EXPECT_EQ(shown, std::vector<std::size_t>{4'000u});
    EXPECT_EQ(model.plan().outputs.size(), 4'000u);
    EXPECT_EQ(model.preflight(), PreflightReport(model.plan()));

    // A small edit after a large request wins over the worker's late plan.
    model.setConfiguration(withDestinations(5'000, "third"));
    model.setConfiguration(withDestinations(2, "last"));
    // The small plan was built within the call, which also ends the wait for the large one,
    // whether or not the worker is still busy with it.
    EXPECT_FALSE(model.planning());
    EXPECT_EQ(model.plan().outputs.size(), 2u);
    // Runs whatever the worker has handed back by now. A plan for the 5,000 must be dropped here,
    // as it belongs to an older request.
    harness.queue->drain();
    EXPECT_EQ(model.plan().outputs.size(), 2u);
}

TEST(WorkspaceModel, WhileAPlanIsMadeItIsSaidAndThePreviewShownIsOutOfDate)
{
    Harness harness;
    const TemporaryDirectory folder;
    veltrane::testing::makeImage(folder / "photo.jpg", "-size 64x48 xc:teal");
    WorkspaceModel& model = harness.make();
    // A real file, because the preview has to be rendered from it. The test sets no selection; the
    // import alone is enough for the preview to have an output.
    model.importURLs({folder / "photo.jpg"});
    ASSERT_TRUE(harness.queue->runUntil([&model] {
        return !model.importsPending() && model.sources().size() == 1 && model.sources()[0].facts.has_value();
    }));
    // The preview's pause passes and its render comes back.
    harness.clock->advance(PreviewController::settlingPause);
    // Rendering happens on the worker, so after the pause the test still has to wait for the
    // result to come through the queue.
    ASSERT_TRUE(harness.queue->runUntil(
        [&model] { return *model.previews().phase() == PreviewController::Phase::ready; }));
    EXPECT_FALSE(*model.previews().isStale());

    // Three hundred sizes: made on a worker, the plan and preview shown meanwhile being the old ones.
    ExportConfiguration configuration = model.configuration();
    configuration.destinations.clear();
    for (int index = 0; index < 300; ++index)
        configuration.destinations.push_back(DestinationReference::custom(
            CustomDestination{"size" + std::to_string(index), "Size " + std::to_string(index),
                              CustomDestination::Size::exact(20 + index, 20), ImageFormat::jpeg, std::nullopt}));
    // Cleared here and again before the wait, so the beginning and the end of planning are each
    // seen to be announced.
    harness.notified.clear();
    model.setConfiguration(configuration);
    ASSERT_TRUE(model.planning());
    EXPECT_TRUE(harness.wasNotified(Field::planning));
    EXPECT_TRUE(*model.previews().isStale());
    ASSERT_TRUE(model.previews().qualitySummary());
    // The quality shown belongs to the old render. It stays visible but is marked as outdated, so
    // it isn't read as the result of the new settings.
    EXPECT_EQ(model.previews().qualitySummary()->state, QualitySummary::State::outdated);
    // The plan still shown is the old one with one output. An export started now would write that,
    // so it has to wait and say why.
    EXPECT_EQ(model.exportAvailability().reason(), std::string(exportAvailabilityText::planBeingMade));

    harness.notified.clear();
    ASSERT_TRUE(harness.queue->runUntil([&model] { return !model.planning(); }));
    EXPECT_TRUE(harness.wasNotified(Field::planning));
    EXPECT_EQ(model.plan().outputs.size(), 300u);
}

TEST(WorkspaceModel, AFolderDeletedAndMadeAgainIsPlannedAroundWhatItHoldsThen)
{
    Harness harness;
    const TemporaryDirectory base;
    // Inside a temporary folder and not the temporary folder itself, so it can be deleted and made
    // again while its parent stays.
    const fs::path folder = base / "Exports";
    fs::create_directory(folder);
    WorkspaceModel& model = harness.make();
    model.setSources({queued(1, "photo")});
    ASSERT_TRUE(harness.choose(folder));
    ASSERT_EQ(model.plan().outputs.size(), 1u);
    // Taken from the plan and not written out, so the test doesn't depend on the naming pattern.
    const std::string proposed = model.plan().outputs[0].relativePath.str();

    // Deleted, made again, and a file put there under the name the plan proposes.
    fs::remove_all(folder);
    // The new folder has the same path but is another directory. Following the old directory alone
    // would miss the file written into it, and the plan would go on proposing a name that is
    // taken.
    fs::create_directory(folder);
    writeFile(folder / proposed, "someone's file");
    // Waits until no plan is being made before looking at the first output. With the proposed name
    // taken, the plan has to move to another.
    ASSERT_TRUE(harness.queue->runUntil([&model, &proposed] {
        return !model.planning() && model.plan().outputs[0].relativePath.str() != proposed;
    })) << proposed;
    EXPECT_TRUE(holds(model, proposed));
}

TEST(WorkspaceModel, AnRGBAPictureWhosePixelsAreAllOpaqueBecomesReadyAsJPEGOnceRead)
{
    Harness harness;
    const TemporaryDirectory folder;
    // Read in this order by the one worker: the transparent one's check ends first.
    veltrane::testing::makeImage(folder / "a-hole.png",
                                 "-size 64x48 xc:teal -alpha opaque -fill none -draw 'color 60,40 point' PNG32:");
    // PNG32 writes an alpha channel even though no pixel needs one. The header then says what it
    // says for the other picture, and only the pixels tell them apart.
    veltrane::testing::makeImage(folder / "b-opaque.png", "-size 64x48 xc:teal -alpha opaque PNG32:");
    WorkspaceModel& model = harness.make();
    ExportConfiguration configuration = model.configuration();
    configuration.destinations = {DestinationReference::custom(CustomDestination{
        "web", "Web", CustomDestination::Size::original(), ImageFormat::jpeg, std::nullopt})};
    configuration.format = FormatPolicy::fixed(ImageFormat::jpeg);
    // JPEG can't hold transparency, and without a background there is nothing to flatten it onto.
    // An output with transparent pixels is then blocked instead of being given some colour.
    configuration.flattenBackground = std::nullopt;
    model.setConfiguration(configuration);
    model.importURLs({folder.path()});
    ASSERT_TRUE(harness.queue->runUntil([&model] {
        return !model.importsPending() && model.sources().size() == 2 && model.sources()[0].facts &&
               model.sources()[1].facts;
    }));
    const auto source = [&model](std::string_view id) -> const QueuedSource& {
        const auto& sources = model.sources();
        return *std::find_if(sources.begin(), sources.end(), [&](const QueuedSource& queued) { return queued.id == id; });
    };
    // Returns a reference into the current plan, which a replan replaces. The checks below
    // therefore call it afresh each time and don't keep the result across a run of the queue.
    const auto output = [&model, &source](const std::string& baseName) -> const PlannedOutput& {
        const auto& outputs = model.plan().outputs;
        const auto found = std::find_if(outputs.begin(), outputs.end(), [&](const PlannedOutput& planned) {
            return source(planned.sourceID.view()).facts->baseName == baseName;
        });
        EXPECT_NE(found, outputs.end()) << baseName;
        return *found;
    };
    const auto alphaIssue = [](const PlannedOutput& planned) {
        return std::any_of(planned.issues.begin(), planned.issues.end(),
                           [](const PlannedIssue& issue) { return issue.code == ExportIssueCode::alpha; });
    };
    // Both may carry transparency as far as their headers say.
    EXPECT_TRUE(model.sources()[0].facts->hasAlpha && model.sources()[1].facts->hasAlpha);

    // The facts from the header come first and the check of the pixels later, so the output may
    // start as blocked. Its result updates the source and brings a new plan, in which the opaque
    // picture is ready.
    ASSERT_TRUE(harness.queue->runUntil([&] { return !model.planning() && output("b-opaque").state == OutputState::ready; }));
    EXPECT_FALSE(alphaIssue(output("b-opaque")));
    EXPECT_TRUE(source(output("b-opaque").sourceID.view()).facts->knownOpaque);
    // One transparent pixel keeps the block, and its source is not read as opaque.
    EXPECT_EQ(output("a-hole").state, OutputState::blocked);
    EXPECT_TRUE(alphaIssue(output("a-hole")));
    EXPECT_FALSE(source(output("a-hole").sourceID.view()).facts->knownOpaque);

    // The conversion of the opaque one, as the preview makes it, is not refused either.
    model.setSelection(WorkspaceModel::SourceIDs{output("b-opaque").sourceID.str()});
    harness.clock->advance(PreviewController::settlingPause);
    // A failed render ends the wait too. A refusal then shows as a wrong phase at once and doesn't
    // run into the time limit.
    ASSERT_TRUE(harness.queue->runUntil([&model] {
        const auto phase = *model.previews().phase();
        return phase == PreviewController::Phase::ready || phase == PreviewController::Phase::failed;
    }));
    EXPECT_EQ(*model.previews().phase(), PreviewController::Phase::ready);
}

// The export folder renamed once the first of three outputs is published: the
// run follows it, and afterwards the window's export folder is the new place,
// chosen there as the user would choose it (its access remembered with the
// others). A second export writes there, and nothing is made at the old path.
TEST(WorkspaceModel, AfterARunThatFollowedAMovedFolderTheNextExportGoesWhereTheFilesWent)
{
    Harness harness;
    const TemporaryDirectory work;
    const fs::path photos = work / "photos";
    const fs::path folder = work / "Exports";
    const fs::path moved = work / "Exports moved";
    fs::create_directory(photos);
    fs::create_directory(folder);
    // Different seeds give different pictures, so none of the three can be taken for a copy of
    // another. The seeds are also their names: photo3.jpg, photo5.jpg and photo8.jpg.
    for (const int seed : {3, 5, 8})
        veltrane::testing::makeImage(photos / ("photo" + std::to_string(seed) + ".jpg"),
                                     "-seed " + std::to_string(seed) + " -size 96x64 plasma:fractal -quality 90");
    // Atomic because conversions run off the test's thread.
    std::atomic<int> converted = 0;
    WorkspaceModel::Environment environment = harness.environment();
    environment.exportConversion = [&](const ConversionService& service, const ConversionRequest& request,
                                       MemoryBudgeting* budget, const ConversionService::ProgressObserver& progress) {
        // The real conversion, so real files are written; the test just adds the move when it has
        // returned. The count isn't set back: the first run uses 1 to 3 and the second 4 to 6, so
        // the folder is moved once.
        ConversionResult result = service.convert(request, budget, progress);
        if (++converted == 1)
            fs::rename(folder, moved);
        return result;
    };
    // Put into the harness so that choose() works on it. Nothing is observed, unlike after make(),
    // so the list of announced fields stays empty in this test.
    harness.model = WorkspaceModel::create(environment);
    WorkspaceModel& model = *harness.model;
    model.setWorkflow(Workflow::convert);
    model.importURLs({photos});
    ASSERT_TRUE(harness.queue->runUntil([&model] {
        return !model.importsPending() && model.sources().size() == 3 &&
               std::all_of(model.sources().begin(), model.sources().end(),
                           [](const QueuedSource& source) { return source.facts.has_value(); });
    }));
    ASSERT_TRUE(harness.choose(folder));
    ASSERT_EQ(model.plan().counts.exportable, 3);

    // Runs an export into the window's folder to its end, the window settled after it.
    const auto exportAll = [&]() -> std::shared_ptr<const ExportReport> {
        // One conversion at a time, so the first has ended and the folder has moved before the
        // second begins. With several at once, it wouldn't be certain which of them met the move.
        const std::shared_ptr<ExportRun> run =
            model.exports().start(*model.exportFolder(), ProcessingConcurrency::limit(1));
        // EXPECT with a return of its own, since a lambda that returns a value can't use ASSERT.
        // The callers check the report they get for null.
        EXPECT_TRUE(run);
        if (!run)
            return nullptr;
        // The end of the run isn't the end of the work: the window then checks the new folder,
        // reads its names and plans again. The second export may start only when all of that has
        // settled.
        const bool settled = harness.queue->runUntil([&] {
            return run->stage() == ExportRun::Stage::finished && !model.exportRunning() &&
                   !model.checkingExportFolder() && !model.readingExportFolder() && !model.planning();
        });
        EXPECT_TRUE(settled);
        return run->report();
    };
    const std::shared_ptr<const ExportReport> first = exportAll();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->totals.exported, 3);
    ASSERT_TRUE(first->folderMovedTo);
    // The temporary folder may itself be reached through a link, so the real paths are compared.
    EXPECT_EQ(fs::path(*first->folderMovedTo), fs::canonical(moved));
    ASSERT_EQ(model.exportFolder(), existingOutputNames::standardised(fs::canonical(moved)));
    // The new place was taken up like a folder the user chose, so it has its own entry among those
    // accessed.
    EXPECT_NE(std::find(model.accessedURLs().begin(), model.accessedURLs().end(), *model.exportFolder()),
              model.accessedURLs().end());
    EXPECT_FALSE(model.exportFolderMissing());
    // The files already there are planned around.
    EXPECT_TRUE(holds(model, "photo3.jpg"));
    ASSERT_TRUE(model.exportAvailability().isAvailable()) << model.exportAvailability().reason().value_or("");

    const std::shared_ptr<const ExportReport> second = exportAll();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->totals.exported, 3);
    // The second run started at the new place and had nothing to follow.
    EXPECT_FALSE(second->folderMovedTo);
    for (const ExportReportEntry& entry : second->entries) {
        ASSERT_TRUE(entry.result && entry.result->publication) << entry.outputID;
        EXPECT_EQ(fs::path(entry.result->publication->path).parent_path(), fs::canonical(moved)) << entry.outputID;
    }
    // The old path must stay free: making the folder again there would split the user's files
    // between two places.
    EXPECT_FALSE(fs::exists(folder));
    std::size_t files = 0;
    for (const auto& item : fs::directory_iterator(moved))
        files += item.is_regular_file();
    // Three files from each run. Fewer would mean that the second run wrote over files of the
    // first instead of taking free names.
    EXPECT_EQ(files, 6u);
}

// The chosen folder deleted: the model knows it is gone (the export sheet says
// so), while the window still lets the sheet open to choose another; an
// export asked for all the same is refused without making it again. Made
// again by someone else, it serves once more.
TEST(WorkspaceModel, AChosenFolderThatIsGoneIsSaidToBeGoneAndNeverMadeAgain)
{
    Harness harness;
    const TemporaryDirectory base;
    const fs::path folder = base / "Exports";
    fs::create_directory(folder);
    WorkspaceModel& model = harness.make();
    model.setSources({queued(1, "photo")});
    ASSERT_TRUE(harness.choose(folder));
    ASSERT_TRUE(model.exportAvailability().isAvailable()) << model.exportAvailability().reason().value_or("");

    fs::remove(folder);
    // Nothing is chosen or exported in between; the loss is noticed because the folder is being
    // followed.
    ASSERT_TRUE(harness.queue->runUntil([&model] { return model.exportFolderMissing(); }));
    // There is no field of its own for a missing folder: a view that shows it has to listen to
    // readingExportFolder.
    EXPECT_TRUE(harness.wasNotified(Field::readingExportFolder));
    // The path is kept while the folder is gone. That lets the sheet name it, and lets the folder
    // serve again without a new choice.
    EXPECT_EQ(model.exportFolder(), folder);
    EXPECT_TRUE(model.exportAvailability().isAvailable()) << model.exportAvailability().reason().value_or("");
    // The run is made and returned even though the folder is missing. The refusal shows when it
    // ends: it has no report, and the folder hasn't come back.
    const std::shared_ptr<ExportRun> run = model.exports().start(folder, ProcessingConcurrency::limit(1));
    ASSERT_TRUE(run);
    ASSERT_TRUE(harness.queue->runUntil([&] { return !model.exportRunning(); }));
    EXPECT_EQ(run->report(), nullptr);
    EXPECT_FALSE(fs::exists(folder));

    fs::create_directory(folder);
    // The same path is found again without a choice by the user. Both conditions are needed, as
    // the names in the new folder must be read before the plan can rely on them.
    ASSERT_TRUE(
        harness.queue->runUntil([&model] { return !model.exportFolderMissing() && !model.readingExportFolder(); }));
    EXPECT_TRUE(model.exportAvailability().isAvailable()) << model.exportAvailability().reason().value_or("");
}
