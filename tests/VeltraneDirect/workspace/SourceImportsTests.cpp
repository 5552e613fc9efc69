// The imports on their own: a turn taken into a queue (outcomes applied to the
// sources still queued, new files numbered, the same file never queued twice),
// and walks that end out of order queued in the order they were asked for.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "VeltraneDirect/workspace/SourceImports.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using veltrane::testing::TemporaryDirectory;
using veltrane::testing::writeFile;
namespace fs = std::filesystem;
using Kind = QueuedSource::Status::Kind;

namespace {

QueuedSource queued(const std::string& id, std::uint64_t inode)
{
    QueuedSource source;
    source.id = id;
    source.url = "/photos/" + id + ".jpg";
    source.identity = FileIdentity{1, inode};
    source.status = QueuedSource::Status::importing();
    return source;
}

sourceQueue::Candidate candidate(const std::string& name, std::uint64_t inode)
{
    return sourceQueue::Candidate{"/new/" + name, FileIdentity{1, inode}};
}

sourceQueue::ReadOutcome readAs(std::optional<std::string> unsupported)
{
    SourceFacts facts;
    facts.unsupportedReason = std::move(unsupported);
    return sourceQueue::ReadOutcome{facts, 1234, std::nullopt};
}

sourceQueue::ReadOutcome failed() { return sourceQueue::ReadOutcome{EngineError(EngineError::Category::invalidRequest, "Broken."), {}, {}}; }

std::string describe(const std::vector<QueuedSource>& queue)
{
    std::string text;
    for (const QueuedSource& source : queue) {
        text += source.id + "=" + source.url.filename().string() + ":";
        switch (source.status.kind) {
        case Kind::importing: text += "importing"; break;
        case Kind::ready: text += "ready"; break;
        case Kind::unsupported: text += "unsupported"; break;
        case Kind::failed: text += "failed"; break;
        case Kind::missing: text += "missing"; break;
        }
        text += " ";
    }
    return text;
}

// A main queue whose waiting work the test runs in the order it chooses.
class HeldMainQueue final : public MainQueue {
public:
    void post(Work work) override
    {
        const std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
    }
    std::vector<Work> take()
    {
        const std::lock_guard lock(mutex_);
        return std::exchange(work_, {});
    }
    std::size_t waiting()
    {
        const std::lock_guard lock(mutex_);
        return work_.size();
    }

private:
    std::mutex mutex_;
    std::vector<Work> work_;
};

} // namespace

TEST(SourceImports, ATurnIsTakenIntoTheQueue)
{
    struct Case {
        const char* name;
        std::vector<QueuedSource> queue;
        SourceImports::Turn turn;
        std::string expected;
        std::int64_t duplicates;
        std::size_t read;
    };
    std::vector<Case> cases;
    {
        SourceImports::Turn turn;
        turn.candidates = {candidate("a.jpg", 10), candidate("b.jpg", 11)};
        cases.push_back({"new files numbered on from the next sequence", {queued("s1", 1)}, std::move(turn),
                         "s1=s1.jpg:importing s7=a.jpg:importing s8=b.jpg:importing ", 0, 0});
    }
    {
        SourceImports::Turn turn;
        // The queued file under another path, and one file found twice in one turn.
        turn.candidates = {candidate("again.jpg", 1), candidate("c.jpg", 12), candidate("c-link.jpg", 12)};
        cases.push_back({"the same file is never queued twice", {queued("s1", 1)}, std::move(turn),
                         "s1=s1.jpg:importing s7=c.jpg:importing ", 2, 0});
    }
    {
        // The file came back after its source was found gone (moved back, or
        // found by the user and given again): the gone source cannot take it.
        std::vector<QueuedSource> queue{queued("s1", 1)};
        queue[0].status = QueuedSource::Status::missing("Gone.");
        SourceImports::Turn turn;
        turn.candidates = {candidate("back.jpg", 1)};
        cases.push_back({"a gone source's file is queued again", std::move(queue), std::move(turn),
                         "s1=s1.jpg:missing s7=back.jpg:importing ", 0, 0});
    }
    {
        SourceImports::Turn turn;
        turn.outcomes.emplace_back("s1", readAs(std::nullopt));
        turn.outcomes.emplace_back("s2", readAs("Not a photograph."));
        turn.outcomes.emplace_back("s3", failed());
        // Removed while it was read: nothing to apply it to.
        turn.outcomes.emplace_back("s9", readAs(std::nullopt));
        cases.push_back({"outcomes applied to the sources still queued",
                         {queued("s1", 1), queued("s2", 2), queued("s3", 3), queued("s4", 4)}, std::move(turn),
                         "s1=s1.jpg:ready s2=s2.jpg:unsupported s3=s3.jpg:failed s4=s4.jpg:importing ", 0, 3});
    }
    for (Case& each : cases) {
        SCOPED_TRACE(each.name);
        const std::size_t before = each.queue.size();
        const SourceImports::Taken taken = SourceImports::take(each.queue, std::move(each.turn), 7);
        EXPECT_EQ(describe(each.queue), each.expected);
        EXPECT_EQ(taken.duplicates, each.duplicates);
        EXPECT_EQ(taken.read.size(), each.read);
        EXPECT_EQ(taken.firstAdded, before);
        EXPECT_EQ(taken.nextSequence, 7 + static_cast<std::int64_t>(each.queue.size() - before));
    }
}

TEST(SourceImports, WalksThatEndOutOfOrderAreQueuedInTheOrderAsked)
{
    TemporaryDirectory folder;
    fs::create_directories(folder.path() / "first");
    fs::create_directories(folder.path() / "second");
    writeFile(folder.path() / "first" / "a.jpg", "x");
    writeFile(folder.path() / "second" / "b.jpg", "x");
    const auto queue = std::make_shared<HeldMainQueue>();
    std::vector<SourceImports::Turn> turns;
    // One worker: the first walk's result is always posted first.
    const auto imports = SourceImports::make(queue, std::make_shared<WorkerPool>(1),
                                             [&](SourceImports::Turn turn) { turns.push_back(std::move(turn)); });
    imports->walk({folder.path() / "first"});
    imports->walk({folder.path() / "second"});
    EXPECT_TRUE(*imports->importing());
    for (int waited = 0; queue->waiting() < 2 && waited < 3000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::vector<MainQueue::Work> found = queue->take();
    ASSERT_EQ(found.size(), 2u);

    // The second walk's files come back first: they wait for the first's.
    found[1]();
    EXPECT_EQ(queue->waiting(), 0u);
    EXPECT_TRUE(imports->pending());
    found[0]();
    std::vector<MainQueue::Work> turn = queue->take();
    ASSERT_EQ(turn.size(), 1u) << "one turn for both walks";
    turn[0]();
    ASSERT_EQ(turns.size(), 1u);
    ASSERT_EQ(turns[0].candidates.size(), 2u);
    EXPECT_EQ(turns[0].candidates[0].path.filename(), "a.jpg");
    EXPECT_EQ(turns[0].candidates[1].path.filename(), "b.jpg");
    EXPECT_TRUE(turns[0].walksEnded);
    EXPECT_FALSE(*imports->importing()) << "cleared in the turn that queues the last files";
    EXPECT_FALSE(imports->pending());
}
