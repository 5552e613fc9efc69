// The Background Removal review sheet and the inspector's Background Removal and
// Exceptions sections, offscreen over a real model: a product photographed on a
// plain backdrop (made with ImageMagick) analysed for real, every preview mode,
// each drawn on a worker while the previous one shows, the decisions and the
// counts they change, analysis turned off, a mask store that fails, the keys,
// closing while a preview is drawn, and screens of every state.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>

#include "VeltraneApplicationServices/publishing/FileDigest.h"
#include "VeltraneDirect/views/BackgroundRemovalSection.h"
#include "VeltraneDirect/views/BackgroundRemovalSheet.h"
#include "VeltraneDirect/views/ExceptionsSection.h"
#include "VeltraneDirect/views/ReviewPreviewArea.h"
#include "VeltraneDirect/views/SegmentedPicker.h"
#include "VeltraneDirect/views/SheetFactory.h"
#include "VeltraneDirect/views/ThemedText.h"
#include "tests/VeltraneDirect/support/FakeClock.h"
#include "tests/VeltraneDirect/support/IsolationHarness.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"
#include "tests/VeltraneDirect/widgetsupport/Screens.h"
#include "tests/VeltraneDirect/widgetsupport/ScriptedFilePanels.h"
#include "tests/VeltraneDirect/widgetsupport/WorkspaceFixture.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using namespace veltrane::direct::testing;
namespace presentation = veltrane::direct::backgroundRemovalPresentation;
using presentation::Preview;
using presentation::ReviewState;
using Status = WorkspaceModel::IsolationStatus;
namespace fs = std::filesystem;

namespace {

// A window model whose one source is a real file, with Background Removal on;
// analysis is the process's own unless switched off.
struct ReviewHarness {
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<WorkspaceModel> model;
    veltrane::testing::TemporaryDirectory folder;
    // Its initialiser reads folder, so it has to be declared after it.
    fs::path photo = folder.path() / "kettle.jpg";

    // Without a value the environment keeps its own availability check. True lets scripted
    // analyses be offered on a computer that lacks the real one; false brings up the unavailable
    // state.
    explicit ReviewHarness(std::optional<bool> analysisAvailable = std::nullopt)
    {
        // Written before anything else, because the source's facts below include the digest of
        // this very file.
        makeProductPhoto(photo);
        WorkspaceModel::Environment environment;
        environment.mainQueue = queue;
        // No test here moves this clock, so work the model schedules for later stays waiting.
        environment.scheduler = std::make_shared<FakeClock>();
        environment.workers = std::make_shared<WorkerPool>(1);
        environment.access = std::make_shared<ScopedAccessProvider>();
        if (analysisAvailable)
            environment.subjectAnalysisAvailability = [available = *analysisAvailable] {
                return SubjectAnalysisAvailability(available, available, "Linux 6.1.0");
            };
        model = WorkspaceModel::create(environment);
        QueuedSource source;
        source.id = "s1";
        source.sequence = 1;
        source.url = photo;
        source.identity = FileIdentity{1, 1};
        source.status = QueuedSource::Status::ready();
        source.facts = SourceFacts("s1", 1, photo.string(), "kettle", fileDigest::sha256(photo), ImageFormat::jpeg,
                                   PixelSize{640, 480}, false, 1, false, std::nullopt);
        model->setSources({source});
        model->setSelection({"s1"});
        model->setWorkflow(ProductionRecipe::Workflow::ecommerce);
        ExportConfiguration configuration = model->configuration();
        configuration.backgroundRemoval = true;
        model->setConfiguration(configuration);
    }

    // Runs leftover work while the model and the folder still exist, since members are destroyed
    // only after this body.
    ~ReviewHarness() { queue->drain(); }

    // Drains the model's queue until the sheet has left its analysing state.
    bool waitForAnalysis(BackgroundRemovalSheet& sheet)
    {
        // True for whatever state follows, be it reviewable, refused or failed, so callers check
        // the state themselves. False means that 60 seconds passed first.
        return queue->runUntil([&] { return sheet.state().state() != ReviewState::analysing; },
                               std::chrono::seconds(60));
    }

    // Drains the model's queue until the preview asked for last is shown.
    bool waitForPreview(BackgroundRemovalSheet& sheet)
    {
        // Also true when no preview is pending to begin with, so a test that means to see a new
        // one checks previewPending() or the image as well.
        return queue->runUntil([&] { return !sheet.state().previewPending(); }, std::chrono::seconds(60));
    }
};

// An analysis that hands back result at once (on the queue, as the model does), or never.
ReviewSheetState::Analysis scripted(std::shared_ptr<ManualMainQueue> queue,
                                    std::optional<WorkspaceModel::ReviewResult> result)
{
    // The result is posted, not handed over directly, so the sheet stays in its analysing state
    // until the test runs the queue.
    return [queue, result](const std::string&, std::function<void(WorkspaceModel::ReviewResult)> completion) {
        if (result)
            queue->post([completion, result] { completion(*result); });
        // Nothing listens to this stop source: a cancelled scripted analysis still delivers its
        // posted result.
        return std::stop_source();
    };
}

// The mask covers the whole picture, while the statistics are fixed figures not computed from it:
// coverage says 0.31 whatever the mask. No preview source is set; drawableReview() adds one.
SubjectReview offeredReview(PixelSize maskSize)
{
    SubjectReview review;
    // As long as a SHA-256 in hexadecimal, but not the digest of the harness's photograph.
    review.sourceSHA256 = std::string(64, 'a');
    review.assessment.mask = SubjectMask(
        maskSize, std::vector<std::uint8_t>(static_cast<std::size_t>(maskSize.width * maskSize.height), 255));
    SubjectAnalysis::MaskStatistics statistics;
    statistics.coverage = 0.31;
    statistics.softFraction = 0.024;
    review.assessment.statistics = statistics;
    review.assessment.warnings = {IsolationWarning::softEdges};
    return review;
}

// An offered review with a preview source that really draws: a red square on grey.
SubjectReview drawableReview() { return withDrawnProduct(offeredReview(PixelSize{64, 64}), 64); }

bool analysisAvailableHere() { return SubjectAnalysisAvailability::current().isAvailable; }

} // namespace

TEST(BackgroundRemovalSheet, AProductOnAPlainBackdropIsReviewedInEveryModeAndTheDecisionsReachTheCounts)
{
    // This test needs the real analysis; the other review tests set the availability themselves
    // and run everywhere.
    if (!analysisAvailableHere())
        GTEST_SKIP() << "subject analysis is not available on this computer";
    ReviewHarness harness;
    const auto sheets = std::make_shared<SheetFactory>(std::make_shared<ScriptedFilePanels>());
    BackgroundRemovalSection section(harness.model, sheets);
    // No layout sizes a section that stands alone, so it gets the height it asks for at a width of
    // 300.
    section.resize(300, section.heightForWidth(300));
    EXPECT_EQ(section.countText(2), "1"); // needs review
    EXPECT_TRUE(section.reviewButton()->isEnabled());

    // Opened from the section, as the inspector opens it.
    section.reviewSelectedImage();
    EXPECT_EQ(section.reviewing(), std::optional<std::string>("s1"));
    // The sheet is a child of the section, so it can be found by type. That works only while one
    // sheet exists, which is why closed ones are deleted before the next is opened.
    auto* sheet = section.findChild<BackgroundRemovalSheet*>();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->titleText(), "Background Removal \u00B7 kettle.jpg");
    // The queue has not been run since the sheet opened, so no result can have reached it, however
    // fast the analysis is.
    EXPECT_EQ(sheet->cancelButton()->text(), "Cancel Analysis");
    EXPECT_FALSE(sheet->acceptButton()->isEnabled());
    // The screen shows the sheet once its layout has settled, as the event loop would have it.
    QCoreApplication::sendPostedEvents();
    saveScreen(*sheet, "review/analysing");
    // Return does nothing while Accept is disabled.
    QTest::keyClick(sheet, Qt::Key_Return);
    EXPECT_TRUE(sheet->isVisible());

    ASSERT_TRUE(harness.waitForAnalysis(*sheet));
    ASSERT_EQ(sheet->state().state(), ReviewState::reviewable) << sheet->statusTexts().front().toStdString();
    EXPECT_EQ(sheet->cancelButton()->text(), "Cancel");
    EXPECT_TRUE(sheet->acceptButton()->isEnabled());
    // The sheet asked for its first preview by itself on becoming reviewable; the counts below
    // build on this one.
    EXPECT_EQ(sheet->previewRenders(), 1);
    ASSERT_TRUE(harness.waitForPreview(*sheet));
    EXPECT_FALSE(sheet->previewArea()->image().isNull());
    EXPECT_TRUE(sheet->statusTexts().front().startsWith("Subject covers "));
    EXPECT_TRUE(sheet->colourSwatch()->isHidden());
    // Each click has to find another mode shown, because a repeated mode draws nothing and the
    // count would not rise. The checks after the loop also rely on it ending with custom.
    for (Preview preview : presentation::allPreviews()) {
        const int before = sheet->previewRenders();
        // The cache key identifies the image's data, so an equal key shows that the old picture is
        // still in place without comparing pixels.
        const qint64 previous = sheet->previewArea()->image().cacheKey();
        const QString previousName = sheet->previewArea()->accessibleName();
        // The enum's value serves as the segment's index, so the picker's segments must follow the
        // enum's order.
        QTest::mouseClick(sheet->previewPicker()->segment(static_cast<int>(preview)), Qt::LeftButton);
        // Counts previews asked for, not finished: it has already risen while the drawing is still
        // pending.
        EXPECT_EQ(sheet->previewRenders(), before + 1);
        // Drawn on a worker: until the main queue runs its result, the previous preview stays.
        EXPECT_TRUE(sheet->state().previewPending());
        EXPECT_EQ(sheet->previewArea()->image().cacheKey(), previous);
        EXPECT_EQ(sheet->previewArea()->accessibleName(), previousName);
        ASSERT_TRUE(harness.waitForPreview(*sheet)) << presentation::rawValue(preview);
        EXPECT_FALSE(sheet->previewArea()->image().isNull()) << presentation::rawValue(preview);
        EXPECT_NE(sheet->previewArea()->image().cacheKey(), previous) << presentation::rawValue(preview);
        EXPECT_EQ(sheet->previewArea()->accessibleName().toStdString(), presentation::previewAccessibleName(preview));
        saveScreen(*sheet, "review/reviewable-" + QString::fromUtf8(presentation::rawValue(preview).data()));
    }
    // Hidden when the review began and shown now, because the loop ended on custom, the mode that
    // uses the colour.
    EXPECT_FALSE(sheet->colourSwatch()->isHidden());
    const int renders = sheet->previewRenders();
    // The mode already shown is not drawn again.
    QTest::mouseClick(sheet->previewPicker()->segment(static_cast<int>(Preview::custom)), Qt::LeftButton);
    EXPECT_EQ(sheet->previewRenders(), renders);
    // In custom mode a new colour changes the picture, so this draws once more.
    sheet->chooseColour(QColor(20, 160, 90));
    EXPECT_EQ(sheet->previewRenders(), renders + 1);
    sheet->choosePreview(Preview::white);
    sheet->chooseColour(QColor(200, 20, 90));
    EXPECT_EQ(sheet->previewRenders(), renders + 2); // white drawn, the colour change drew nothing
    // The queue has not run since the green custom preview was asked for, so its result may arrive
    // here too. The name checked next shows that the white one, asked for last, is what stays.
    ASSERT_TRUE(harness.waitForPreview(*sheet));
    EXPECT_EQ(sheet->previewArea()->accessibleName().toStdString(), presentation::previewAccessibleName(Preview::white));
    QTest::mouseClick(sheet->limitationsToggle(), Qt::LeftButton);
    saveScreen(*sheet, "review/reviewable-limitations");

    // Turns null when the sheet is deleted, which the plain pointer cannot show; sheet itself
    // dangles from then until it is assigned again.
    QPointer<BackgroundRemovalSheet> accepted = sheet;
    QTest::mouseClick(sheet->acceptButton(), Qt::LeftButton);
    // Deferred deletions wait for an event loop, which this test does not run, so they have to be
    // asked for by type.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(accepted.isNull());
    EXPECT_EQ(section.reviewing(), std::nullopt);
    EXPECT_EQ(harness.model->isolationStatus("s1"), Status::approved);
    // Count 0 is the approved images, 1 those keeping their original and 2 those needing review.
    // The single source has moved from 2 to 0.
    EXPECT_EQ(section.countText(0), "1");
    EXPECT_EQ(section.countText(2), "0");
    section.resize(300, section.heightForWidth(300));
    saveScreen(section, "inspector/background-removal-approved");

    // Restore Original from a second review, then Keep Original from a third.
    section.reviewSelectedImage();
    sheet = section.findChild<BackgroundRemovalSheet*>();
    ASSERT_NE(sheet, nullptr);
    // Offered even while the analysis runs, because there is an approval to undo; the third
    // review, after the undo, no longer shows it.
    EXPECT_TRUE(sheet->restoreOriginalButton()->isVisible());
    saveScreen(*sheet, "review/analysing-approved");
    QTest::mouseClick(sheet->restoreOriginalButton(), Qt::LeftButton);
    // Without this the restored sheet would still be a child of the section, and findChild() below
    // could return it instead of the new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(section.countText(1), "1");
    EXPECT_EQ(section.countText(0), "0");
    // Runs what the closed review left in the queue before the third one opens.
    harness.queue->drain();

    section.reviewSelectedImage();
    sheet = section.findChild<BackgroundRemovalSheet*>();
    ASSERT_TRUE(harness.waitForAnalysis(*sheet));
    EXPECT_FALSE(sheet->restoreOriginalButton()->isVisible());
    QTest::mouseClick(sheet->keepOriginalButton(), Qt::LeftButton);
    EXPECT_EQ(harness.model->isolationStatus("s1"), Status::original);
    EXPECT_EQ(section.countText(1), "1");
}

TEST(BackgroundRemovalSheet, WithAnalysisOffKeepOriginalRecordsTheOriginalAndTheSwitchOnlyTurnsOff)
{
    ReviewHarness harness(false);
    BackgroundRemovalSheet sheet(harness.model, "s1");
    sheet.show();
    // Reached as soon as the sheet is shown, without running the queue: no analysis is waited for.
    EXPECT_EQ(sheet.state().state(), ReviewState::unavailable);
    EXPECT_TRUE(sheet.statusTexts().front().endsWith(" You can keep the original photograph for this image."));
    EXPECT_EQ(sheet.cancelButton()->text(), "Cancel Analysis");
    EXPECT_TRUE(sheet.keepOriginalButton()->isEnabled());
    EXPECT_FALSE(sheet.acceptButton()->isEnabled());
    saveScreen(sheet, "review/unavailable");
    QTest::mouseClick(sheet.keepOriginalButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Accepted);
    // The decision is tied to the photograph's contents: its digest equals the one the harness put
    // into the source's facts.
    EXPECT_EQ(harness.model->isolationDecisions().at("s1"),
              IsolationDecision::original(fileDigest::sha256(harness.photo)));

    // This section opens no sheet, so it needs no factory. It shares the model with the sheet
    // above, whose decision therefore shows up as the 1 in count 1.
    BackgroundRemovalSection section(harness.model, nullptr);
    section.resize(300, section.heightForWidth(300));
    EXPECT_TRUE(section.removalToggle()->isChecked());
    EXPECT_TRUE(section.removalToggle()->isEnabled());
    EXPECT_FALSE(section.explanation()->isHidden());
    EXPECT_EQ(section.countText(1), "1");
    saveScreen(section, "inspector/background-removal-unavailable-on");
    // While analysis is unavailable the switch works in one direction: it is enabled as long as
    // removal is on, and turning it off disables it.
    QTest::mouseClick(section.removalToggle(), Qt::LeftButton);
    EXPECT_EQ(harness.model->configuration().backgroundRemoval, false);
    EXPECT_FALSE(section.removalToggle()->isChecked());
    EXPECT_FALSE(section.removalToggle()->isEnabled());
    EXPECT_TRUE(section.reviewButton()->isHidden());
    section.resize(300, section.heightForWidth(300));
    saveScreen(section, "inspector/background-removal-unavailable-off");
}

TEST(BackgroundRemovalSheet, AFailingMaskStoreKeepsTheSheetOpenWithTheStoresMessage)
{
    // Availability is forced on so that Accept can be reached with a scripted review. The mask is
    // 2,000,000 × 1, too wide to store yet only two million bytes in memory.
    ReviewHarness harness(true);
    // Wider than the mask store's PNG writer accepts.
    BackgroundRemovalSheet sheet(harness.model, "s1", nullptr,
                                 scripted(harness.queue, std::optional<SubjectReview>(
                                                             offeredReview(PixelSize{2'000'000, 1}))));
    sheet.show();
    ASSERT_TRUE(harness.waitForAnalysis(sheet));
    EXPECT_EQ(sheet.state().state(), ReviewState::reviewable);
    ASSERT_TRUE(harness.waitForPreview(sheet));
    // No preview source: the matte alone.
    EXPECT_TRUE(sheet.previewArea()->image().isNull());
    // Return presses Accept, which is enabled now. The store then fails, so the sheet has to stay
    // open and the source must still need review, with no approval recorded.
    QTest::keyClick(&sheet, Qt::Key_Return);
    EXPECT_TRUE(sheet.isVisible());
    EXPECT_FALSE(sheet.acceptFailureText().isEmpty());
    EXPECT_EQ(sheet.acceptFailureText().toStdString(), *sheet.state().acceptFailure());
    EXPECT_EQ(harness.model->isolationStatus("s1"), Status::needsReview);
    saveScreen(sheet, "review/accept-failed");
    // Escape is the cancel button.
    QTest::keyClick(&sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_EQ(sheet.result(), QDialog::Rejected);
}

TEST(BackgroundRemovalSheet, APreviewFinishingAfterTheSheetClosedTouchesNothing)
{
    ReviewHarness harness(true);
    // Made on the heap because the test deletes it before the queue has run its last work.
    auto* sheet = new BackgroundRemovalSheet(harness.model, "s1", nullptr,
                                             scripted(harness.queue, std::optional<SubjectReview>(drawableReview())));
    sheet->show();
    ASSERT_TRUE(harness.waitForAnalysis(*sheet));
    ASSERT_TRUE(harness.waitForPreview(*sheet));
    EXPECT_FALSE(sheet->previewArea()->image().isNull());

    // A mode change, then Escape before its preview arrives; the sheet is then deleted.
    sheet->choosePreview(Preview::black);
    // Holds whatever the worker's speed, since a finished preview counts only once the queue runs
    // its result.
    EXPECT_TRUE(sheet->state().previewPending());
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    // Closing drops the request at once, without waiting for the worker.
    EXPECT_FALSE(sheet->state().previewPending());
    delete sheet;
    // Whatever the worker still finishes reaches the queue after the sheet is gone.
    std::promise<void> workerDone;
    // The pool has one worker, so this job comes after the preview's, and waiting for it lets that
    // one finish first. The promise is captured by reference, so the wait must end before this
    // scope does.
    harness.model->environment().workers->submit([&workerDone] { workerDone.set_value(); });
    workerDone.get_future().wait();
    // Runs any late result with the sheet already deleted; the test passes if nothing reaches for
    // it.
    harness.queue->drain();
}

TEST(BackgroundRemovalSheet, ScreensOfTheRefusedAndFailedStates)
{
    ReviewHarness harness(true);
    SubjectReview refusal;
    // A refusal is a finished analysis without a usable mask, so the sheet leaves the analysing
    // state but has nothing to accept.
    refusal.assessment = IsolationAssessment::refused(IsolationRefusal::noSubject, IsolationPolicy::standard);
    BackgroundRemovalSheet refused(harness.model, "s1", nullptr,
                                   scripted(harness.queue, std::optional<SubjectReview>(refusal)));
    refused.show();
    ASSERT_TRUE(harness.waitForAnalysis(refused));
    EXPECT_EQ(refused.statusTexts().front(), "No separable subject was found. The photograph is unchanged.");
    EXPECT_TRUE(refused.keepOriginalButton()->isEnabled());
    saveScreen(refused, "review/refused");

    // A source gone from the queue before the sheet appears.
    harness.model->setSources({});
    // Uses the model's own analysis rather than a scripted one: with the source gone it ends in a
    // failure message. The title has no file name to show, and there is no photograph left for
    // Keep Original to record.
    BackgroundRemovalSheet gone(harness.model, "s1");
    gone.show();
    ASSERT_TRUE(harness.waitForAnalysis(gone));
    EXPECT_EQ(gone.titleText(), "Background Removal \u00B7 ");
    EXPECT_EQ(gone.statusTexts(), std::vector<QString>{"The image is no longer in the queue."});
    EXPECT_EQ(gone.cancelButton()->text(), "Cancel");
    EXPECT_FALSE(gone.keepOriginalButton()->isEnabled());
    EXPECT_FALSE(gone.acceptButton()->isEnabled());
    saveScreen(gone, "review/failed");
}

TEST(InspectorExceptions, ShowsConflictsAndTheFirstFiftyExceptionsInPlace)
{
    WorkspaceFixture fixture;
    std::vector<QueuedSource> sources;
    // Sixty sources, ten more than the section lists, so the limit of fifty is really reached.
    for (int i = 1; i <= 60; ++i)
        sources.push_back(readSource(i, "photo-" + std::to_string(i), {800, 600}));
    // Filled before the sources are moved into the fixture, after which their ids can no longer be
    // read here.
    WorkspaceModel::SourceIDs everySource;
    for (const QueuedSource& source : sources)
        everySource.insert(source.id);
    fixture.useDestinations({poster("poster")});
    fixture.setSources(std::move(sources));
    fixture.model->setSelection(everySource);
    // Guards the test's premise: with fewer exceptions than this, the row count below would not
    // show the limit at work.
    ASSERT_GE(fixture.model->preflight().exceptions.size(), 60u);

    ExceptionsSection section(fixture.model);
    section.resize(300, section.heightForWidth(300));
    const std::vector<QString> rows = section.shownRows();
    // The limit applies to exceptions alone, and conflicts are added in full. The last row is an
    // exception, so the conflicts come before them.
    ASSERT_EQ(rows.size(), 50u + fixture.model->preflight().conflicts.size());
    EXPECT_TRUE(rows.back().contains("Upscaling not permitted")) << rows.back().toStdString();
    saveScreen(section, "inspector/exceptions");

    // Fewer exceptions: the rows made before are reused and the rest hidden.
    fixture.useDestinations({originalSize("web")});
    // Computed from the new preflight, so it holds whether the other destination leaves no
    // exceptions, a few or more than fifty.
    EXPECT_EQ(section.shownRows().size(), fixture.model->preflight().conflicts.size() +
                                              std::min<std::size_t>(50, fixture.model->preflight().exceptions.size()));
}
