// What the workspace model learns of its sources after import, on a
// hand-drained main queue and a clock that stands still, over real files: a
// preview that finds a source's image data damaged marks the source and takes
// its outputs out of the plan; a file deleted, renamed or taken away with its
// folder after import is noticed by the folder watch, or where no event comes
// by the next read (a preview, an export), and is not exported. A colour
// profile the colours are not read with is told wherever the source is, and
// the Metadata workflow's panel says what the plan does with each source.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "VeltraneApplicationServices/reports/ExportAvailability.h"
#include "VeltraneDirect/presentation/InspectorPresentation.h"
#include "VeltraneDirect/presentation/MetadataPanelPresentation.h"
#include "VeltraneDirect/presentation/SidebarContent.h"
#include "VeltraneDirect/workspace/SourceFileReading.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "tests/VeltraneDirect/support/ChosenFolder.h"
#include "tests/VeltraneDirect/support/FakeClock.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using veltrane::testing::TemporaryDirectory;
namespace fs = std::filesystem;
using Kind = QueuedSource::Status::Kind;

namespace {

// Every folder is on ext4, where export may write.
class Ext4Mounts final : public platform::FileSystemCalls {
public:
    std::optional<std::string> readMountTable() override { return "1 0 4095:4095 / / rw - ext4 /dev/made-up rw\n"; }
};

// A kernel that watches nothing and tells nothing, as on a network volume:
// only a read finds that a file has gone.
class DeafWatch final : public FolderWatch {
public:
    int add(const std::string&, std::uint32_t) override { return -1; }
    void remove(int) override { }
    News wait(std::chrono::milliseconds timeout) override
    {
        std::unique_lock guard(lock_);
        const auto woken = [this] { return woken_; };
        if (timeout.count() < 0)
            changed_.wait(guard, woken);
        else
            changed_.wait_for(guard, timeout, woken);
        woken_ = false;
        return {};
    }
    void wake() override
    {
        const std::lock_guard guard(lock_);
        woken_ = true;
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool woken_ = false;
};

struct Harness {
    std::shared_ptr<veltrane::direct::testing::ManualMainQueue> queue =
        std::make_shared<veltrane::direct::testing::ManualMainQueue>();
    std::shared_ptr<veltrane::direct::testing::FakeClock> clock =
        std::make_shared<veltrane::direct::testing::FakeClock>();
    TemporaryDirectory photos;
    TemporaryDirectory exports;
    std::shared_ptr<WorkspaceModel> model;

    explicit Harness(bool deaf = false)
    {
        WorkspaceModel::Environment environment;
        environment.mainQueue = queue;
        environment.scheduler = clock;
        environment.workers = std::make_shared<WorkerPool>(1);
        environment.fileSystem = std::make_shared<Ext4Mounts>();
        environment.access = std::make_shared<ScopedAccessProvider>();
        if (deaf)
            environment.makeFolderWatch = [] { return std::make_unique<DeafWatch>(); };
        model = WorkspaceModel::create(environment);
    }

    // Small photographs in the photos folder, imported and read, the plan made around them.
    void import(const std::vector<std::string>& names)
    {
        std::vector<fs::path> paths;
        for (const std::string& name : names)
            paths.push_back(photos.path() / name);
        model->importURLs(paths);
        ASSERT_TRUE(queue->runUntil([this] {
            return !model->importsPending() && !model->planning() &&
                   std::none_of(model->sources().begin(), model->sources().end(),
                                [](const QueuedSource& source) { return source.status.kind == Kind::importing; });
        }));
    }

    fs::path photo(const std::string& name)
    {
        return veltrane::testing::makeImage(photos.path() / name,
                                            "-seed 7 -size 96x64 plasma:red-blue");
    }

    const QueuedSource& source(const std::string& id) const
    {
        for (const QueuedSource& source : model->sources())
            if (source.id == id)
                return source;
        throw std::logic_error("no source " + id);
    }

    // The sources the plan makes outputs of, in plan order.
    std::vector<std::string> plannedSources() const
    {
        std::vector<std::string> ids;
        for (const PlannedOutput& output : model->plan().outputs)
            ids.push_back(output.sourceID.str());
        return ids;
    }

    // Previews the source, as selecting it in the sidebar does once the settings have settled.
    void preview(const std::string& id)
    {
        model->setSelection({id});
        clock->advance(PreviewController::settlingPause);
    }

    // Selects the source in the Metadata workflow and waits for the panel's content of it.
    std::optional<MetadataPanelContent> metadataPanelOf(const std::string& id)
    {
        model->setWorkflow(ProductionRecipe::Workflow::metadata);
        model->setSelection({id});
        if (!queue->runUntil([&] {
                return model->metadataSummarySource() == id && model->metadataSummary() && !model->planning();
            }))
            return std::nullopt;
        return metadataPanelPresentation::panelContent(model->metadataSummary(), model->selectedSource(),
                                                       model->plannedOutputs(id));
    }

    [[nodiscard]] bool settledOn(const std::string& id, Kind kind)
    {
        return queue->runUntil([&] { return source(id).status.kind == kind && !model->planning(); });
    }

    // Exports the plan as it stands into the exports folder; the report's source of each entry.
    std::optional<std::vector<std::string>> exportPlan()
    {
        if (!veltrane::direct::testing::chooseExportFolder(*model, *queue, exports.path()))
            return std::nullopt;
        const std::shared_ptr<ExportRun> run = model->exports().start(exports.path(), ProcessingConcurrency::limit(1));
        if (!run || !queue->runUntil([&] {
                return run->stage() == ExportRun::Stage::finished && !model->readingExportFolder() &&
                       !model->planning();
            }))
            return std::nullopt;
        std::vector<std::string> exported;
        for (const ExportReportEntry& entry : run->report()->entries)
            if (entry.state == OutputState::exported)
                exported.push_back(entry.sourceID);
        return exported;
    }
};

// A WebP whose headers read and whose picture data ends early: the import
// takes it, a decode of its pixels does not.
void truncate(const fs::path& path)
{
    std::vector<std::uint8_t> bytes = veltrane::testing::readBytes(path);
    bytes.resize(bytes.size() * 2 / 3);
    veltrane::testing::writeBytes(path, bytes);
}

// A PNG with one byte of its picture data flipped: its chunk's checksum no longer matches.
void flipPictureByte(const fs::path& path)
{
    std::vector<std::uint8_t> bytes = veltrane::testing::readBytes(path);
    const std::string text(bytes.begin(), bytes.end());
    const std::size_t chunk = text.find("IDAT");
    ASSERT_NE(chunk, std::string::npos);
    const std::size_t length = (std::size_t{bytes[chunk - 4]} << 24) | (std::size_t{bytes[chunk - 3]} << 16) |
                               (std::size_t{bytes[chunk - 2]} << 8) | bytes[chunk - 1];
    bytes[chunk + 4 + length / 2] ^= 0x10;
    veltrane::testing::writeBytes(path, bytes);
}

} // namespace

// Whichever reader finds a source's data damaged, a preview or an export that
// meets it marks the source as not read and takes it out of the plan: the
// error says what kind of failure it is, whatever its sentence.
TEST(SourceTroubles, DamageAnyReaderFindsTakesTheSourceOutOfThePlanOnceAPreviewOrAnExportMeetsIt)
{
    struct Case {
        const char* name;
        const char* file;
        std::function<void(const fs::path&)> damage;
        const char* sentence;
    };
    const auto flipped = [](const fs::path& path) { flipPictureByte(path); };
    const auto cut = [](const fs::path& path) { truncate(path); };
    const std::vector<Case> cases{
        {"PNG with a flipped data byte", "woods.png", flipped, "PNG chunk checksum does not match its data."},
        {"PNG cut short", "woods.png", cut, "PNG chunk extends past the end of the file."},
        {"JPEG cut short", "woods.jpg", cut, "Image data is incomplete or corrupt."},
    };
    for (const Case& each : cases) {
        for (const bool previewed : {true, false}) {
            SCOPED_TRACE(std::string(each.name) + (previewed ? ", previewed" : ", exported"));
            Harness harness;
            harness.photo("harbour.jpg");
            each.damage(harness.photo(each.file));
            harness.import({"harbour.jpg", each.file});
            // Read: the damage lies past what an import reads.
            ASSERT_EQ(harness.source("s2").status.kind, Kind::ready) << harness.source("s2").status.text;
            ASSERT_EQ(harness.model->plan().counts.exportable, 2);

            if (previewed) {
                harness.preview("s2");
            } else {
                const std::optional<std::vector<std::string>> exported = harness.exportPlan();
                ASSERT_TRUE(exported);
                EXPECT_EQ(*exported, (std::vector<std::string>{"s1"}));
            }
            if (!harness.settledOn("s2", Kind::failed)) {
                ADD_FAILURE() << [&] {
                const auto& preview = harness.model->previews().preview().get();
                return "preview phase " + std::to_string(static_cast<int>(harness.model->previews().phase().get())) +
                       (preview ? " state " + std::string(rawValue(preview->result.state)) : std::string()) +
                       (preview && preview->result.error ? ", " + preview->result.error->description() : std::string());
            }();
                continue;
            }
            const QueuedSource& damaged = harness.source("s2");
            EXPECT_EQ(damaged.status.text, each.sentence);
            EXPECT_EQ(SourceRowContent::of(damaged, SourceOutputSummary{}, harness.model->isolationStatus(damaged)).detail,
                      std::string("Could not be read: ") + each.sentence);
            EXPECT_FALSE(damaged.facts);
            EXPECT_EQ(harness.plannedSources(), (std::vector<std::string>{"s1"}));
            EXPECT_EQ(harness.model->plan().counts.exportable, 1);
            EXPECT_EQ(harness.source("s1").status.kind, Kind::ready);

            // The next export leaves it out, and fails nothing.
            const std::optional<std::vector<std::string>> next = harness.exportPlan();
            ASSERT_TRUE(next);
            EXPECT_EQ(*next, (std::vector<std::string>{"s1"}));
            EXPECT_EQ(harness.source("s2").status.kind, Kind::failed);
        }
    }
}

TEST(SourceTroubles, APreviewThatFindsDamagedDataMarksTheSourceAndTakesItsOutputsOutOfTheExport)
{
    Harness harness;
    harness.photo("harbour.webp");
    truncate(harness.photo("lighthouse.webp"));
    harness.import({"harbour.webp", "lighthouse.webp"});
    // Both read: the damage lies past what an import reads.
    ASSERT_EQ(harness.source("s2").status.kind, Kind::ready) << harness.source("s2").status.text;
    EXPECT_EQ(harness.plannedSources(), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(harness.model->plan().counts.exportable, 2);

    harness.preview("s2");
    ASSERT_TRUE(harness.settledOn("s2", Kind::failed)) << [&] {
        const auto& preview = harness.model->previews().preview().get();
        return "phase " + std::to_string(static_cast<int>(harness.model->previews().phase().get())) +
               (preview && preview->result.error ? ", " + preview->result.error->description() : std::string());
    }();
    const QueuedSource& damaged = harness.source("s2");
    EXPECT_EQ(damaged.status.text, "Image data is incomplete or corrupt.");
    EXPECT_FALSE(damaged.facts);
    EXPECT_EQ(harness.plannedSources(), (std::vector<std::string>{"s1"}));
    EXPECT_EQ(harness.model->plan().counts.exportable, 1);
    EXPECT_TRUE(harness.model->exportAvailability().isAvailable());
    // Nothing of it is previewed any more.
    EXPECT_EQ(harness.model->previews().output().get(), std::nullopt);
    EXPECT_EQ(harness.source("s1").status.kind, Kind::ready);

    // A sound preview marks nothing.
    harness.preview("s1");
    ASSERT_TRUE(harness.queue->runUntil(
        [&] { return harness.model->previews().phase().get() == PreviewController::Phase::ready; }));
    harness.queue->drain();
    EXPECT_EQ(harness.source("s1").status.kind, Kind::ready);
    EXPECT_EQ(harness.model->plan().counts.exportable, 1);
}

TEST(SourceTroubles, AFileGoneFromItsPathAfterImportIsMissingAndNotExported)
{
    struct Case {
        const char* name;
        // Watched by the kernel, or noticed only by the next read.
        bool deaf;
        std::function<void(Harness&)> takeAway;
        // What reads the file next, where nothing was told: none, a preview, the export.
        enum class Reader { none, preview, exportRun } reader = Reader::none;
    };
    const auto remove = [](Harness& harness) { fs::remove(harness.photos.path() / "b.jpg"); };
    const std::vector<Case> cases{
        {"deleted", false, remove},
        {"renamed in its folder", false,
         [](Harness& harness) { fs::rename(harness.photos.path() / "b.jpg", harness.photos.path() / "c.jpg"); }},
        {"its folder renamed", false,
         [](Harness& harness) {
             fs::rename(harness.photos.path() / "sub", harness.photos.path() / "elsewhere");
         }},
        {"deleted, no watch, previewed", true, remove, Case::Reader::preview},
        {"deleted, no watch, exported", true, remove, Case::Reader::exportRun},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        Harness harness(each.deaf);
        fs::create_directories(harness.photos.path() / "sub");
        harness.photo("a.jpg");
        harness.photo("b.jpg");
        harness.photo("sub/d.jpg");
        harness.import({"a.jpg", "b.jpg", "sub/d.jpg"});
        ASSERT_EQ(harness.plannedSources(), (std::vector<std::string>{"s1", "s2", "s3"}));
        const std::string gone = std::string(each.name) == "its folder renamed" ? "s3" : "s2";

        each.takeAway(harness);
        if (each.reader == Case::Reader::preview) {
            harness.preview(gone);
        } else if (each.reader == Case::Reader::exportRun) {
            // The run fails the output it could not read; the next plan has it no more.
            const std::optional<std::vector<std::string>> exported = harness.exportPlan();
            ASSERT_TRUE(exported);
            EXPECT_EQ(*exported, (std::vector<std::string>{"s1", "s3"}));
        }
        ASSERT_TRUE(harness.settledOn(gone, Kind::missing)) << [&] {
            const auto& preview = harness.model->previews().preview().get();
            return "preview phase " + std::to_string(static_cast<int>(harness.model->previews().phase().get())) +
                   (preview ? " state " + std::string(rawValue(preview->result.state)) : std::string()) + " source " +
                   std::to_string(static_cast<int>(harness.source(gone).status.kind)) +
                   (preview && preview->result.error ? ", " + preview->result.error->description() : std::string());
        }();
        EXPECT_EQ(harness.source(gone).status.text, movedOrDeletedMessage);
        EXPECT_FALSE(harness.source(gone).facts);
        for (const QueuedSource& source : harness.model->sources()) {
            if (source.id != gone) {
                EXPECT_EQ(source.status.kind, Kind::ready) << source.id;
            }
        }

        // Not offered for export, and an export leaves it out.
        std::vector<std::string> others{"s1", "s2", "s3"};
        std::erase(others, gone);
        EXPECT_EQ(harness.plannedSources(), others);
        EXPECT_EQ(harness.model->plan().counts.exportable, 2);
        const std::optional<std::vector<std::string>> exported = harness.exportPlan();
        ASSERT_TRUE(exported);
        EXPECT_EQ(*exported, others);
        EXPECT_EQ(harness.source(gone).status.kind, Kind::missing);
    }
}

TEST(SourceTroubles, RemovingAGoneSourceAndImportingItsFileAgainReadsItAgain)
{
    Harness harness;
    harness.photo("a.jpg");
    harness.import({"a.jpg"});
    fs::rename(harness.photos.path() / "a.jpg", harness.photos.path() / "moved.jpg");
    ASSERT_TRUE(harness.settledOn("s1", Kind::missing));

    // Found and given again: the gone source does not hold the file as a duplicate.
    harness.import({"moved.jpg"});
    EXPECT_EQ(harness.model->duplicatesSkipped(), 0);
    ASSERT_EQ(harness.model->sources().size(), 2u);
    EXPECT_EQ(harness.source("s2").status.kind, Kind::ready);
    EXPECT_EQ(harness.plannedSources(), (std::vector<std::string>{"s2"}));
    harness.model->removeSources({"s1"});
    harness.queue->drain();
    EXPECT_EQ(harness.plannedSources(), (std::vector<std::string>{"s2"}));
}

// A JPEG whose embedded profile is of another colour model, or cut short, is
// read as sRGB and exported without it. The window says so where it tells of
// the source (its row, tooltip and the inspector), and the metadata panel no
// longer says the profile is always kept.
TEST(SourceTroubles, AProfileTheColoursAreNotReadWithIsToldInTheWindowAndThePanelSaysNoOutputCarriesIt)
{
    if (!veltrane::testing::toolAvailable("exiftool"))
        GTEST_SKIP() << "exiftool embeds the profiles";
    Harness harness;
    const fs::path cmykProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";
    if (!fs::exists(cmykProfile))
        GTEST_SKIP() << "Ghostscript's CMYK profile comes with libgs-common";
    // The profile's first 300 bytes: its header declares far more.
    const fs::path cutProfile = harness.photos.path() / "cut.icc";
    veltrane::testing::writeFile(cutProfile, veltrane::testing::readFile(cmykProfile).substr(0, 300));
    const auto withProfile = [&](const std::string& name, const fs::path& profile) {
        const fs::path path = harness.photo(name);
        ASSERT_TRUE(veltrane::testing::runTool("exiftool -q -m -overwrite_original '-icc_profile<=" + profile.string() +
                                               "' '" + path.string() + "'"));
    };
    withProfile("press.jpg", cmykProfile);
    withProfile("cut.jpg", cutProfile);
    harness.photo("plain.jpg");
    harness.import({"press.jpg", "cut.jpg", "plain.jpg"});

    const std::string mismatched =
        "The embedded colour profile does not match the image's colours; colours are interpreted as sRGB.";
    const std::string damaged = "The embedded colour profile is damaged; colours are interpreted as sRGB.";
    struct Case {
        std::string file;
        std::optional<std::string> sentence;
        std::vector<std::string> renderingLines; // empty: "Always kept" or nothing found
    };
    const Case cases[] = {
        {"press.jpg", mismatched, {"Not carried: ICC profile, which does not match the image's colours"}},
        {"cut.jpg", damaged, {"Not carried: ICC profile, which is damaged"}},
        {"plain.jpg", std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto& queued = harness.model->sources();
        const auto place = std::find_if(queued.begin(), queued.end(),
                                        [&](const QueuedSource& each) { return each.url.filename() == c.file; });
        ASSERT_NE(place, queued.end());
        const std::string id = place->id;
        const QueuedSource& source = *place;
        ASSERT_EQ(source.status.kind, Kind::ready) << "it still exports";
        EXPECT_EQ(source.profileWarning, c.sentence);
        const SourceRowContent row = SidebarContent::sourceRows(harness.model->sources(), harness.model->planIndex(),
                                                                [](const QueuedSource&) {
                                                                    return WorkspaceModel::IsolationStatus::notNeeded;
                                                                })[static_cast<std::size_t>(place - queued.begin())];
        EXPECT_EQ(row.tooltip().find(c.sentence.value_or("profile")) != std::string::npos, c.sentence.has_value());
        EXPECT_EQ(row.detail.ends_with(" · colour profile not used"), c.sentence.has_value());
        harness.model->setSelection({id});
        const std::optional<InspectorSourceDetail> detail = InspectorSourceDetail::of(harness.model->selectedSource());
        EXPECT_EQ(detail ? std::optional(detail->sentence) : std::nullopt, c.sentence);

        const std::optional<MetadataPanelContent> panel = harness.metadataPanelOf(id);
        ASSERT_TRUE(panel.has_value());
        EXPECT_EQ(panel->header, metadataPanelPresentation::metadataOnlyHeader);
        const MetadataPanelContent::CategoryRow& rendering = panel->rows[11];
        ASSERT_EQ(rendering.category, MetadataCategory::renderingCritical);
        std::vector<std::string> lines;
        for (const MetadataPanelContent::OutcomeLine& line : rendering.outcome.lines)
            lines.push_back(line.text);
        EXPECT_EQ(lines, c.renderingLines);
        EXPECT_EQ(panel->caption, c.sentence ? metadataPanelPresentation::captionProfileNotCarried
                                             : metadataPanelPresentation::caption);
        harness.model->setWorkflow(ProductionRecipe::Workflow::optimise);
    }
}

// The Metadata workflow rewrites only JPEG and PNG: for a WebP or a TIFF the
// panel says, as the plan does, that this workflow does not export it and
// which workflows re-encode it, instead of promising a byte-for-byte copy.
TEST(SourceTroubles, TheMetadataPanelsHeaderFollowsThePlanForSourcesTheWorkflowCannotRewrite)
{
    Harness harness;
    for (const char* name : {"harbour.jpg", "market.webp", "scan.tiff", "chart.png"})
        harness.photo(name);
    harness.import({"harbour.jpg", "market.webp", "scan.tiff", "chart.png"});
    for (const std::string id : {"s1", "s2", "s3", "s4"}) {
        SCOPED_TRACE(harness.source(id).url.filename().string());
        const std::optional<MetadataPanelContent> panel = harness.metadataPanelOf(id);
        ASSERT_TRUE(panel.has_value());
        const std::vector<PlannedOutput> outputs = harness.model->plannedOutputs(id);
        ASSERT_FALSE(outputs.empty());
        const std::string extension = harness.source(id).url.extension().string();
        const bool rewritable = extension == ".jpg" || extension == ".png";
        for (const PlannedOutput& output : outputs)
            EXPECT_EQ(output.state == OutputState::blocked, !rewritable);
        if (rewritable) {
            EXPECT_EQ(panel->header, metadataPanelPresentation::metadataOnlyHeader);
            EXPECT_EQ(panel->advice, "");
            continue;
        }
        EXPECT_EQ(panel->header, "Not exported by this workflow. Metadata-only editing supports JPEG and PNG.");
        EXPECT_EQ(panel->advice, "Choose Convert or Optimise to re-encode it, or leave this source out.");
        EXPECT_EQ(panel->headerSymbol, symbolName::xmarkOctagon);
    }
}
