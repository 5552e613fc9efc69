// The viewer's image cache: one generation's two images and one original at
// most, decodes of overtaken generations stopped or dropped, and an original
// decoded again only when another file or version stands at its path.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "VeltraneDirect/workspace/DisplayImageCache.h"
#include "tests/VeltraneDirect/support/ManualMainQueue.h"
#include "tests/support/ImageFixtures.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using veltrane::direct::testing::ManualMainQueue;
using veltrane::testing::TemporaryDirectory;

namespace {

using Status = DisplayImageCache::Status;
using Bytes = DisplayImageCache::Bytes;

class DisplayImageCacheTest : public ::testing::Test {
protected:
    Bytes image(const std::string& name, const std::string& arguments)
    {
        const auto path = veltrane::testing::makeImage(folder / name, arguments);
        return std::make_shared<const std::vector<std::uint8_t>>(veltrane::testing::readBytes(path));
    }

    bool settled(const DisplayImageCache::Entry& entry) { return entry.status != Status::loading; }

    void waitForPreview()
    {
        ASSERT_TRUE(queue->runUntil([&] { return settled(cache->reference()) && settled(cache->output()); }));
        queue->drain();
    }
    void waitForOriginal()
    {
        ASSERT_TRUE(queue->runUntil([&] { return settled(cache->original()); }));
        queue->drain();
    }

    TemporaryDirectory folder;
    std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
    std::shared_ptr<DisplayImageCache> cache = std::make_shared<DisplayImageCache>(queue);
};

PixelSize sizeOf(const DisplayImageCache::Entry& entry) { return entry.image ? entry.image->pixelSize() : PixelSize{}; }

} // namespace

TEST_F(DisplayImageCacheTest, OneGenerationsImagesAndLateDecodesDropped)
{
    const Bytes reference1 = image("r1.png", "-size 30x20 xc:red");
    const Bytes output1 = image("o1.jpg", "-size 31x20 xc:red");
    const Bytes reference2 = image("r2.png", "-size 40x20 xc:blue");
    const Bytes output2 = image("o2.jpg", "-size 41x20 xc:blue");

    int changes = 0;
    const Subscription subscription = cache->changes().observe([&] { ++changes; });
    cache->showPreview(1, reference1, output1);
    EXPECT_EQ(cache->reference().status, Status::loading);
    waitForPreview();
    ASSERT_EQ(cache->reference().status, Status::ready);
    EXPECT_EQ(sizeOf(cache->reference()), (PixelSize{30, 20}));
    EXPECT_EQ(sizeOf(cache->output()), (PixelSize{31, 20}));
    const std::weak_ptr<const DisplayImage> firstReference = cache->reference().image;

    // The same generation at every redraw costs nothing.
    const int before = changes;
    cache->showPreview(1, reference1, output1);
    EXPECT_EQ(changes, before);
    EXPECT_EQ(cache->reference().image, firstReference.lock());

    // Generation 2 and then 3 before anything comes back: 2's results are dropped.
    cache->showPreview(2, reference1, output1);
    cache->showPreview(3, reference2, output2);
    EXPECT_TRUE(firstReference.expired()); // the cache let go of generation 1 at once
    waitForPreview();
    EXPECT_EQ(cache->previewGeneration(), 3);
    EXPECT_EQ(sizeOf(cache->reference()), (PixelSize{40, 20}));
    EXPECT_EQ(sizeOf(cache->output()), (PixelSize{41, 20}));
    // Nothing late arrives afterwards to replace them.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue->drain();
    EXPECT_EQ(sizeOf(cache->reference()), (PixelSize{40, 20}));

    cache->clearPreview();
    EXPECT_EQ(cache->reference().status, Status::absent);
    EXPECT_EQ(cache->previewGeneration(), std::nullopt);
}

TEST_F(DisplayImageCacheTest, MissingAndUndecodableData)
{
    const auto broken = std::make_shared<const std::vector<std::uint8_t>>(std::vector<std::uint8_t>{0xFF, 0xD8, 0xFF});
    cache->showPreview(7, broken, nullptr);
    EXPECT_EQ(cache->output().status, Status::absent);
    waitForPreview();
    EXPECT_EQ(cache->reference().status, Status::failed);
    EXPECT_EQ(cache->reference().image, nullptr);
}

TEST_F(DisplayImageCacheTest, AnOriginalIsDecodedAgainOnlyWhenTheFileChanged)
{
    const auto path = veltrane::testing::makeImage(folder / "source.jpg", "-size 50x20 xc:green");
    cache->showOriginal("s1", path);
    waitForOriginal();
    ASSERT_EQ(cache->original().status, Status::ready);
    const auto first = cache->original().image;

    // Looked at again, unchanged: the same image stays.
    cache->showOriginal("s1", path);
    EXPECT_EQ(cache->original().image, first); // shown while the file is looked at
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue->drain();
    EXPECT_EQ(cache->original().image, first);

    // Replaced by another photograph under the same name.
    veltrane::testing::makeImage(folder / "other.jpg", "-size 60x20 xc:green");
    std::filesystem::rename(folder / "other.jpg", path);
    cache->showOriginal("s1", path);
    ASSERT_TRUE(queue->runUntil([&] { return cache->original().image != first; }));
    EXPECT_EQ(sizeOf(cache->original()), (PixelSize{60, 20}));

    // Replaced by a FIFO: refused at once, and the old image is not kept.
    std::filesystem::remove(path);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    cache->showOriginal("s1", path);
    ASSERT_TRUE(queue->runUntil([&] { return cache->original().status == Status::failed; }));
    EXPECT_EQ(cache->original().image, nullptr);
}

TEST_F(DisplayImageCacheTest, OneOriginalAtATime)
{
    const auto first = veltrane::testing::makeImage(folder / "a.jpg", "-size 50x20 xc:green");
    const auto second = veltrane::testing::makeImage(folder / "b.jpg", "-size 20x50 xc:green");
    cache->showOriginal("s1", first);
    waitForOriginal();
    const std::weak_ptr<const DisplayImage> kept = cache->original().image;
    ASSERT_FALSE(kept.expired());

    cache->showOriginal("s2", second);
    EXPECT_TRUE(kept.expired());
    EXPECT_EQ(cache->original().status, Status::loading);
    // s1 asked for again at once: s2's decode is dropped when it arrives.
    cache->showOriginal("s1", first);
    waitForOriginal();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    queue->drain();
    EXPECT_EQ(sizeOf(cache->original()), (PixelSize{50, 20}));

    cache->clearOriginal();
    EXPECT_EQ(cache->original().status, Status::absent);
}

TEST_F(DisplayImageCacheTest, ResultsArrivingAfterTheCacheIsGoneAreDropped)
{
    cache->showPreview(1, image("r.png", "-size 300x200 xc:red"), nullptr);
    cache.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    queue->drain(); // must not touch the destroyed cache
    SUCCEED();
}
