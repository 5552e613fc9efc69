// A drop gives its local files in drop order and nothing else.

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include <QMimeData>
#include <QUrl>

#include "VeltraneDirect/platform/FileDrop.h"

using namespace veltrane::direct;

// Fills drag data by hand and checks which paths are taken from it, and that data with URLs is
// told apart from plain text.
TEST(FileDrop, LocalFilesInDropOrderAndNothingElse)
{
    QMimeData data;
    // The web address sits between local files and must vanish without disturbing their order; "a
    // b.jpg" must keep its space.
    data.setUrls({QUrl::fromLocalFile(QStringLiteral("/photos/c.jpg")), QUrl(QStringLiteral("https://example.com/a.jpg")),
                  QUrl::fromLocalFile(QStringLiteral("/photos/a b.jpg")), QUrl::fromLocalFile(QStringLiteral("/photos/b.jpg"))});
    data.setText(QStringLiteral("a clipping"));
    EXPECT_TRUE(fileDrop::carriesURLs(&data));
    EXPECT_EQ(fileDrop::localFiles(&data),
              (std::vector<std::filesystem::path>{"/photos/c.jpg", "/photos/a b.jpg", "/photos/b.jpg"}));

    QMimeData text;
    text.setText(QStringLiteral("only text"));
    EXPECT_FALSE(fileDrop::carriesURLs(&text));
    EXPECT_TRUE(fileDrop::localFiles(&text).empty());
    // Null data counts as a drop without files.
    EXPECT_TRUE(fileDrop::localFiles(nullptr).empty());
}
