// The import queue on a hand-drained main queue: the natural order, folder walks
// and what they leave out, duplicates within and across imports, reading each
// source into facts (and refusing what is no regular file), removal while a
// read runs, and pasting image data beside files pasted before.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "VeltraneApplicationServices/publishing/FileDigest.h"
#include "VeltraneApplicationServices/reports/ExportAvailability.h"
#include "VeltraneDirect/workspace/SourceQueue.h"
#include "VeltraneDirect/workspace/WorkspaceModel.h"
#include "tests/VeltraneDirect/support/FakeClock.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using veltrane::testing::TemporaryDirectory;
using veltrane::testing::writeFile;
namespace fs = std::filesystem;
using Kind = QueuedSource::Status::Kind;

namespace {

// Ties a workspace model to a main queue that runs only when a test drives it, so a test can look
// at the model between two turns. Members are destroyed in reverse order: the harness lets go of
// the model before the pasted folder is removed and before it lets go of the pool and the queue.
struct Harness {
    std::shared_ptr<veltrane::direct::testing::ManualMainQueue> queue =
        std::make_shared<veltrane::direct::testing::ManualMainQueue>();
    std::shared_ptr<WorkerPool> workers;
    TemporaryDirectory pasted;
    std::shared_ptr<WorkspaceModel> model;

    // Four workers by default. Tests that depend on the order of background work, or that must
    // hold it back, pass 1.
    explicit Harness(std::size_t threads = 4) : workers(std::make_shared<WorkerPool>(threads))
    {
        WorkspaceModel::Environment environment;
        environment.mainQueue = queue;
        environment.scheduler = std::make_shared<veltrane::direct::testing::FakeClock>();
        environment.workers = workers;
        environment.access = std::make_shared<ScopedAccessProvider>();
        // Only the path is given and nothing is created here, so a test can tell from the folder's
        // absence that no pasted image was saved.
        environment.pastedImagesFolder = pasted.path() / "Veltrane" / "Pasted";
        model = WorkspaceModel::create(environment);
    }

    // Both halves are needed. While a folder walk is still out the list may be empty, and none_of
    // is true of an empty list, so the sources alone would look read too early.
    bool allRead() const
    {
        return !model->importsPending() &&
               std::none_of(model->sources().begin(), model->sources().end(),
                            [](const QueuedSource& source) { return source.status.kind == Kind::importing; });
    }

    // Imports and waits until everything queued has been read.
    void importAndRead(const std::vector<fs::path>& paths, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        model->importURLs(paths);
        // ASSERT_TRUE returns from this function only. After a timeout the failure is recorded and
        // the calling test carries on with its own checks.
        ASSERT_TRUE(queue->runUntil([this] { return allRead(); }, timeout));
    }

    // Joins id and file name in queue order, as in "s2 a10.jpg", so one comparison checks the
    // numbering, the order and which files were taken.
    std::vector<std::string> names() const
    {
        std::vector<std::string> names;
        for (const QueuedSource& source : model->sources())
            names.push_back(source.id + " " + source.url.filename().string());
        return names;
    }

    // The id must belong to a queued source: the result of the search is dereferenced without
    // being compared with the end. Check the list's size or names first where the source may be
    // absent.
    const QueuedSource& source(const std::string& id) const
    {
        const auto& sources = model->sources();
        return *std::find_if(sources.begin(), sources.end(), [&](const QueuedSource& each) { return each.id == id; });
    }
};

void makeJPEG(const fs::path& path) { veltrane::testing::makeImage(path, "-size 24x16 xc:teal"); }

// A pasteboard holding just what the test puts in its fields. Left as constructed, it offers no
// files and no image of either type.
class FakePasteboard final : public Pasteboard {
public:
    std::vector<fs::path> files;
    std::optional<std::vector<std::uint8_t>> png;
    std::optional<std::vector<std::uint8_t>> tiff;

    std::vector<fs::path> fileURLs() const override { return files; }
    std::optional<std::vector<std::uint8_t>> imageData(sourceQueue::PastedImageType type) const override
    {
        return type == sourceQueue::PastedImageType::png ? png : tiff;
    }
};

} // namespace

TEST(SourceQueue, NaturalOrderComparesDigitRunsByValueAndTextWithoutCase)
{
    struct Case {
        const char* left;
        const char* right;
        bool less;
    };
    // By value 2 comes before 10, though as text "10" sorts before "2". The long digit runs exceed
    // what a 64-bit integer holds, so they cannot be compared by converting them. Equal names must
    // give false both ways, as a sort's comparison requires.
    const Case cases[] = {
        {"a2.jpg", "a10.jpg", true},
        {"a10.jpg", "a2.jpg", false},
        {"IMG_9.jpg", "img_10.jpg", true},
        {"b.jpg", "A.jpg", false},
        {"x/2/a.jpg", "x/10/a.jpg", true},
        {"a.jpg", "a1.jpg", true},
        {"a99999999999999999999999.jpg", "a100000000000000000000000.jpg", true},
        {"Äpfel 2", "äpfel 10", true},
        {"same", "same", false},
    };
    for (const Case& each : cases)
        EXPECT_EQ(sourceQueue::naturalLess(each.left, each.right), each.less) << each.left << " < " << each.right;
}

TEST(SourceQueue, FolderQueuesItsImagesInNaturalOrderAndReadsThem)
{
    TemporaryDirectory folder;
    // Created out of order, so the expected order cannot come from creation. The hidden file and
    // the one inside a hidden folder must be left out, while the one in the plain subfolder is
    // taken.
    for (const char* name : {"a2.jpg", "a10.jpg", "a1.jpg", ".hidden.jpg", ".cache/inside.jpg", "deeper/b.jpg"}) {
        fs::create_directories((folder.path() / name).parent_path());
        makeJPEG(folder.path() / name);
    }
    writeFile(folder.path() / "notes.txt", "not a photograph");
    fs::create_symlink(folder.path() / "a1.jpg", folder.path() / "link.jpg");

    Harness harness;
    harness.importAndRead({folder.path()});

    EXPECT_EQ(harness.names(),
              (std::vector<std::string>{"s1 a1.jpg", "s2 a2.jpg", "s3 a10.jpg", "s4 b.jpg"}));
    EXPECT_EQ(harness.model->selection(), WorkspaceModel::SourceIDs{"s1"});
    // Four sources took the numbers 1 to 4, so the files left out used up none.
    EXPECT_EQ(harness.model->nextSequence(), 5);
    const QueuedSource& first = harness.source("s1");
    EXPECT_EQ(first.status, QueuedSource::Status::ready());
    ASSERT_TRUE(first.facts);
    EXPECT_EQ(first.facts->fingerprint, fileDigest::sha256(folder.path() / "a1.jpg"));
    EXPECT_EQ(first.fileSize, static_cast<std::int64_t>(fs::file_size(folder.path() / "a1.jpg")));
    EXPECT_EQ(harness.model->sourcePathsByID().at("s3"), (folder.path() / "a10.jpg").string());
    // The link leads to a1.jpg, which is queued itself. A count of zero shows that the walk passes
    // over the link instead of following it and counting a duplicate.
    EXPECT_EQ(harness.model->duplicatesSkipped(), 0);
}

TEST(SourceQueue, OneFileIsQueuedOnceWithinAndAcrossImports)
{
    TemporaryDirectory folder;
    for (const char* name : {"one.jpg", "two.jpg", "three.jpg"})
        makeJPEG(folder.path() / name);

    Harness harness;
    // The file and the folder holding it, in one import.
    harness.importAndRead({folder.path() / "two.jpg", folder.path()});
    // The import offers four candidates, two.jpg by itself and three from the folder, which make
    // three sources and one duplicate. The three pictures are drawn alike, so it is the file that
    // makes a duplicate and not its content.
    EXPECT_EQ(harness.model->sources().size(), 3u);
    EXPECT_EQ(harness.model->duplicatesSkipped(), 1);

    // The same folder again, twice in quick succession before either walk ends.
    harness.model->importURLs({folder.path()});
    // The extra "." spells the path differently, yet it must still be known as the file already
    // queued.
    harness.model->importURLs({folder.path() / "." / "one.jpg"});
    ASSERT_TRUE(harness.queue->runUntil([&] { return harness.allRead(); }));
    EXPECT_EQ(harness.model->sources().size(), 3u);
    // One from the first import, three from the whole folder given again, and one from the single
    // file. None of them takes a sequence number, so the next one stays 4.
    EXPECT_EQ(harness.model->duplicatesSkipped(), 1 + 3 + 1);
    EXPECT_EQ(harness.model->nextSequence(), 4);
}

TEST(SourceQueue, ALargeImportIsQueuedAFewHundredFilesATurnAndItsReadsAppliedTogether)
{
    // More files than two turns take, all copies of one small photograph.
    const std::size_t perTurn = SourceImports::candidatesPerTurn;
    const std::size_t count = 2 * perTurn + 50;
    TemporaryDirectory folder;
    makeJPEG(folder.path() / "photo-0.jpg");
    for (std::size_t index = 1; index < count; ++index)
        fs::copy_file(folder.path() / "photo-0.jpg", folder.path() / ("photo-" + std::to_string(index) + ".jpg"));

    // One worker, held after the walk: nothing is read until every file is queued.
    Harness harness(1);
    WorkspaceModel& model = *harness.model;
    std::vector<WorkspaceModel::Field> notified;
    const Subscription watching = model.observe([&](WorkspaceModel::Field field) { notified.push_back(field); });
    const auto times = [&notified](WorkspaceModel::Field field) {
        return std::count(notified.begin(), notified.end(), field);
    };
    model.importURLs({folder.path()});
    // Declared after the harness and so destroyed before it. If an assertion ends the test early,
    // the abandoned promise makes the shared future ready, and the held worker is let go instead
    // of blocking the pool for good.
    std::promise<void> release;
    // Submitted after the import, so the walk is ahead of it on the only worker and the reads come
    // behind it. Submitted first, it would hold up the walk too, and the wait for its candidates
    // would time out.
    harness.workers->submit([held = release.get_future().share()] { held.wait(); });
    // Watches the number of posts without running any, so they pile up on the main queue. It gives
    // up after 30 seconds, and the final look at the count decides the result.
    const auto waitForPosts = [&harness](std::size_t posts) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (harness.queue->waiting() < posts && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return harness.queue->waiting() >= posts;
    };
    ASSERT_TRUE(waitForPosts(1)); // the walk's candidates

    // Each turn of the main queue queues at most its share, copies the queue
    // once and asks for one plan; export waits until the last file is queued.
    std::vector<std::size_t> queuedPerTurn;
    while (model.importsPending()) {
        EXPECT_TRUE(model.importing());
        EXPECT_EQ(model.exportAvailability().reason(), std::string(exportAvailabilityText::stillReading));
        const std::size_t before = model.sources().size();
        // Cleared before each turn, so the counts below are of that turn alone.
        notified.clear();
        ASSERT_TRUE(harness.queue->runOne());
        const std::size_t added = model.sources().size() - before;
        // A turn may do other work and queue nothing. Such turns are left out, or the shares
        // compared below would contain zeros.
        if (added > 0)
            queuedPerTurn.push_back(added);
        EXPECT_LE(times(WorkspaceModel::Field::sources), 1);
        EXPECT_LE(times(WorkspaceModel::Field::plan), 1);
    }
    EXPECT_EQ(queuedPerTurn, (std::vector<std::size_t>{perTurn, perTurn, 50}));
    EXPECT_FALSE(model.importing());
    EXPECT_EQ(model.sources().size(), count);
    EXPECT_EQ(model.sources().back().id, "s" + std::to_string(count));
    // The first source was selected when it was queued, and the later turns leave that selection
    // alone.
    EXPECT_EQ(model.selection(), WorkspaceModel::SourceIDs{"s1"});

    // Every read back before the queue runs again: one turn applies them all,
    // with one change of the queue and one plan of every file.
    release.set_value();
    // With nobody running the queue, each finished read leaves its post waiting there, so as many
    // posts as files means that the reads are back.
    ASSERT_TRUE(waitForPosts(count));
    notified.clear();
    harness.queue->drain();
    // Draining applies the reads, but the plan they ask for may still be in the making, so the
    // queue runs on until planning ends.
    ASSERT_TRUE(harness.queue->runUntil([&model] { return !model.planning(); }));
    EXPECT_TRUE(harness.allRead());
    EXPECT_EQ(times(WorkspaceModel::Field::sources), 1);
    EXPECT_EQ(times(WorkspaceModel::Field::plan), 1);
    EXPECT_EQ(model.plan().outputs.size(), count);
}

TEST(SourceQueue, PathsGivenDirectlyAreQueuedWithoutATypeTest)
{
    TemporaryDirectory folder;
    makeJPEG(folder.path() / ".hidden.jpg");
    writeFile(folder.path() / "notes.txt", "not a photograph");

    Harness harness;
    // A path with nothing at it leaves no trace: no source, no duplicate counted and no number
    // used.
    harness.importAndRead({folder.path() / "missing.jpg"});
    EXPECT_TRUE(harness.model->sources().empty());
    EXPECT_EQ(harness.model->duplicatesSkipped(), 0);
    EXPECT_EQ(harness.model->nextSequence(), 1);

    const std::int64_t plansBefore = harness.model->planBuildCount();
    harness.importAndRead({});
    EXPECT_TRUE(harness.model->sources().empty());
    // An empty import queues nothing but still has the plan built again.
    EXPECT_GT(harness.model->planBuildCount(), plansBefore);

    harness.importAndRead({folder.path() / "notes.txt", folder.path() / ".hidden.jpg"});
    // Given in the other order, the two are queued in natural order. The hidden file is taken
    // because it was named directly, where a folder walk would leave it out.
    EXPECT_EQ(harness.names(), (std::vector<std::string>{"s1 .hidden.jpg", "s2 notes.txt"}));
    EXPECT_EQ(harness.source("s1").status.kind, Kind::ready);
    const Kind notes = harness.source("s2").status.kind;
    // Either kind of refusal will do, as long as it comes with a text to show.
    EXPECT_TRUE(notes == Kind::unsupported || notes == Kind::failed);
    EXPECT_FALSE(harness.source("s2").status.text.empty());
}

TEST(SourceQueue, AFifoOrADeviceGivenDirectlyFailsAtOnce)
{
    TemporaryDirectory folder;
    const fs::path fifo = folder.path() / "pipe.jpg";
    // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero never ends.
    // Both must be refused before such a read, or the worker would hang. The .jpg name shows that
    // the extension does not decide.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

    Harness harness;
    const auto started = std::chrono::steady_clock::now();
    harness.importAndRead({fifo, "/dev/zero"}, std::chrono::seconds(1));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    ASSERT_EQ(harness.model->sources().size(), 2u);
    for (const QueuedSource& source : harness.model->sources())
        EXPECT_EQ(source.status, QueuedSource::Status::failed("The file could not be read.")) << source.url;
}

// A file larger than a source may be is refused by its size, read no further
// than its status; a photograph beside it is read as ever.
TEST(SourceQueue, ASourceLargerThanTheLimitsFailsByItsSize)
{
    TemporaryDirectory folder("/var/tmp");
    makeJPEG(folder.path() / "a.jpg");
    makeJPEG(folder.path() / "huge.jpg");
    // 600 × 1,048,576 is 629,145,600 bytes, the 629.1 MB of the message. The start of the file is
    // still a good JPEG, so only its size can be the reason for refusing it.
    fs::resize_file(folder.path() / "huge.jpg", std::uintmax_t{600} << 20);

    Harness harness;
    harness.importAndRead({folder.path() / "a.jpg", folder.path() / "huge.jpg"});
    EXPECT_EQ(harness.source("s1").status.kind, Kind::ready);
    EXPECT_EQ(harness.source("s2").status,
              QueuedSource::Status::failed("Source file is too large to read (629.1 MB; the limit is 512 MB)."));
}

namespace {

// The bytes this process has read through read calls so far.
std::uint64_t bytesReadByProcess()
{
    std::ifstream io("/proc/self/io");
    std::string field;
    std::uint64_t value = 0;
    while (io >> field >> value)
        if (field == "rchar:")
            return value;
    return 0;
}

} // namespace

// Reading a source for the window reads its bytes once: a small file whole, for
// its fingerprint, inspection and metadata together; a larger one streamed for
// its fingerprint, then only its headers and metadata.
TEST(SourceQueue, EachSourceIsReadOnce)
{
    if (bytesReadByProcess() == 0)
        GTEST_SKIP() << "no read counts for this process here";
    TemporaryDirectory folder("/var/tmp");
    const std::uint64_t small = std::uint64_t{10} << 20;
    makeJPEG(folder.path() / "small.jpg");
    // Lengthens the small JPEG to 10 MiB with zero bytes after its picture, so reading it whole
    // shows clearly in the count.
    fs::resize_file(folder.path() / "small.jpg", small);
    // 4000 × 3500 RGB, uncompressed: 42 MB, most of it one strip.
    veltrane::testing::makeImage(folder.path() / "large.tif", "-size 4000x3500 xc:teal -depth 8 -compress none");
    const std::uint64_t large = fs::file_size(folder.path() / "large.tif");
    // The pixels take 4000 × 3500 × 3 = 42,000,000 bytes, just above the 41,943,040 asked for
    // here. A slightly smaller picture would fail this check.
    ASSERT_GT(large, std::uint64_t{40} << 20);

    for (const auto& [name, size] : {std::pair{"small.jpg", small}, std::pair{"large.tif", large}}) {
        SCOPED_TRACE(name);
        Harness harness;
        // Taken once the harness is built, so that setting it up does not count as reading the
        // source.
        const std::uint64_t before = bytesReadByProcess();
        harness.importAndRead({folder.path() / name});
        const std::uint64_t read = bytesReadByProcess() - before;
        EXPECT_EQ(harness.source("s1").status.kind, Kind::ready);
        EXPECT_GE(read, size);
        // The allowance of 1 MiB covers headers, metadata and incidental reads. A second full pass
        // over the small file would make 20 MiB, against a limit of 11.
        EXPECT_LT(read, size + (std::uint64_t{1} << 20));
    }
}

TEST(SourceQueue, ARemovedSourcesReadIsDroppedAndAReimportGetsANewID)
{
    TemporaryDirectory folder;
    makeJPEG(folder.path() / "a.jpg");
    makeJPEG(folder.path() / "b.jpg");

    // One worker: a's read ends before b's.
    Harness harness(1);
    harness.model->importURLs({folder.path()});
    // Stops as soon as both files are queued, without waiting for their reads, so that s1 can be
    // removed with its read still outstanding.
    ASSERT_TRUE(harness.queue->runUntil([&] { return harness.model->sources().size() == 2; }));
    harness.model->removeSources({"s1"});
    // The selection held s1 alone. Removing it leaves nothing selected and does not move on to s2.
    EXPECT_TRUE(harness.model->selection().empty());
    ASSERT_TRUE(harness.queue->runUntil([&] { return harness.allRead(); }));
    // allRead looks only at the sources still queued. Draining also runs whatever was posted for
    // the removed one, which must not bring it back.
    harness.queue->drain();
    EXPECT_EQ(harness.names(), (std::vector<std::string>{"s2 b.jpg"}));

    harness.importAndRead({folder.path() / "a.jpg"});
    EXPECT_EQ(harness.names(), (std::vector<std::string>{"s2 b.jpg", "s3 a.jpg"}));
    EXPECT_EQ(harness.source("s3").status.kind, Kind::ready);
    // A removed source no longer holds its file, so the file is queued afresh under the next
    // number, and s1 is not used again.
    EXPECT_EQ(harness.model->duplicatesSkipped(), 0);
}

TEST(SourceQueue, PastingImageDataNeverOverwritesAnEarlierPaste)
{
    Harness harness;
    const fs::path folder = harness.pasted.path() / "Veltrane" / "Pasted";
    fs::create_directories(folder);
    // Takes the first number before the model pastes anything, so the new image has to go to
    // number 2.
    writeFile(folder / "Pasted image 1.png", "from an earlier launch");

    TemporaryDirectory source;
    veltrane::testing::makeImage(source.path() / "clip.png", "-size 20x10 xc:orange");
    FakePasteboard pasteboard;
    pasteboard.png = veltrane::testing::readBytes(source.path() / "clip.png");
    EXPECT_TRUE(WorkspaceModel::canPasteImages(pasteboard));

    harness.model->paste(pasteboard);
    // The size is asked for as well, because allRead is also true of a queue with nothing in it.
    ASSERT_TRUE(harness.queue->runUntil([&] { return harness.model->sources().size() == 1 && harness.allRead(); }));
    EXPECT_EQ(harness.names(), (std::vector<std::string>{"s1 Pasted image 2.png"}));
    EXPECT_EQ(harness.source("s1").status.kind, Kind::ready);
    EXPECT_EQ(veltrane::testing::readFile(folder / "Pasted image 1.png"), "from an earlier launch");
    // The image data is saved byte for byte, not encoded again.
    EXPECT_EQ(veltrane::testing::readBytes(folder / "Pasted image 2.png"), *pasteboard.png);
}

TEST(SourceQueue, PastingFilesImportsThemAndPastingNothingDoesNothing)
{
    TemporaryDirectory folder;
    makeJPEG(folder.path() / "a.jpg");
    Harness harness;

    FakePasteboard empty;
    EXPECT_FALSE(WorkspaceModel::canPasteImages(empty));
    harness.model->paste(empty);
    harness.queue->drain();
    EXPECT_TRUE(harness.model->sources().empty());

    FakePasteboard files;
    files.files = {folder.path()};
    // These bytes are no image. With files on the pasteboard too, the files are imported and the
    // image data is ignored, so no folder for pasted images appears.
    files.png = std::vector<std::uint8_t>{1, 2, 3};
    harness.model->paste(files);
    ASSERT_TRUE(harness.queue->runUntil([&] { return harness.model->sources().size() == 1 && harness.allRead(); }));
    EXPECT_EQ(harness.names(), (std::vector<std::string>{"s1 a.jpg"}));
    EXPECT_FALSE(fs::exists(harness.pasted.path() / "Veltrane"));
}
