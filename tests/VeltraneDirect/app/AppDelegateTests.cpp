// Files opened before the window exists wait and are imported in order once a
// model is attached; afterwards they are imported at once.

#include <algorithm>
#include <fstream>

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "VeltraneDirect/app/AppDelegate.h"
#include "tests/VeltraneDirect/widgetsupport/WorkspaceFixture.h"

namespace fs = std::filesystem;
using namespace veltrane::direct;
namespace vt = veltrane::direct::testing;

namespace {

// The queue's own order is the model's (a batch is sorted by name), so the
// sources are compared as a set; the order of delivery is the delegate's.
std::vector<fs::path> urls(const WorkspaceModel& model)
{
    std::vector<fs::path> found;
    for (const auto& source : model.sources()) {
        found.push_back(source.url);
    }
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

TEST(AppDelegate, FilesOpenedBeforeTheWindowAreImportedInOrderOnAttachThenAtOnce)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const fs::path root = fs::canonical(folder.path().toStdString());
    std::vector<fs::path> files;
    for (const char* name : {"c.jpg", "a.png", "b.webp", "d.heic"}) {
        files.push_back(root / name);
        std::ofstream(files.back()) << "not an image";
    }

    AppDelegate delegate;
    delegate.openURLs({files[0]});
    delegate.openURLs({files[1], files[2]});
    EXPECT_EQ(delegate.pending(), (std::vector<fs::path>{files[0], files[1], files[2]}));

    vt::WorkspaceFixture fixture;
    delegate.attach(fixture.model);
    EXPECT_TRUE(delegate.pending().empty());
    ASSERT_TRUE(fixture.queue->runUntil([&] { return fixture.model->sources().size() == 3; }));
    EXPECT_EQ(urls(*fixture.model), (std::vector<fs::path>{files[1], files[2], files[0]}));

    // A later show attaches the same model again and imports nothing more.
    delegate.attach(fixture.model);
    fixture.queue->drain();
    EXPECT_EQ(fixture.model->sources().size(), 3U);

    delegate.openURLs({files[3]});
    EXPECT_TRUE(delegate.pending().empty());
    ASSERT_TRUE(fixture.queue->runUntil([&] { return fixture.model->sources().size() == 4; }));
    EXPECT_EQ(fixture.model->sources().back().url, files[3]);
}
