// The acknowledgements' notices: the committed libwebp texts read in order, and
// a missing, non-UTF-8 or cut-off notice replaced by the fallback in its own
// place only.

#include <gtest/gtest.h>

#include "VeltraneDirect/presentation/AcknowledgementsContent.h"
#include "VeltraneWebP/LibWebPEncoder.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane;
using namespace veltrane::direct;
using veltrane::testing::TemporaryDirectory;
using veltrane::testing::writeFile;

namespace {

// The text is read up to its terminating zero, so noticeUnreadableText has to be zero-terminated,
// as a string literal is.
const QString fallback = QString::fromUtf8(noticeUnreadableText.data());

QString folderOf(const TemporaryDirectory& directory) { return QString::fromStdString(directory.path().string()); }

} // namespace

TEST(AcknowledgementsContent, ReadsTheCommittedNoticesInOrder)
{
    // The source directory is a string literal joined to the path at compile time, so this reads
    // the notices in the source tree and not a copy.
    const auto content = AcknowledgementsContent::read(QStringLiteral(VELTRANE_SOURCE_DIR "/VeltraneDirect/resources"));
    // The version is asked of the encoder library itself, so the expected sentence follows when
    // the library is updated.
    EXPECT_EQ(content.introduction, QStringLiteral("Veltrane includes libwebp ") +
                                        QString::fromStdString(LibWebPEncoder::libraryVersion()) +
                                        QStringLiteral(", which is used for WebP encoding. Its licence, patent grant "
                                                       "and authors are reproduced below."));
    // The places are fixed: 0 is the licence, 1 the patent grant and 2 the authors. The fallback
    // test below relies on the same order.
    EXPECT_EQ(content.notices[0].title, QStringLiteral("libwebp — licence (BSD-3-Clause)"));
    EXPECT_EQ(content.notices[1].title, QStringLiteral("libwebp — additional patent grant"));
    EXPECT_EQ(content.notices[2].title, QStringLiteral("libwebp — authors"));
    // Only the openings are compared, which is enough to show that each text stands under its own
    // title.
    EXPECT_TRUE(content.notices[0].text.startsWith(QStringLiteral("Copyright (c) 2010, Google Inc.")));
    EXPECT_TRUE(content.notices[1].text.startsWith(QStringLiteral("Additional IP Rights Grant (Patents)")));
    // The authors hold names beyond ASCII, read as UTF-8.
    EXPECT_TRUE(content.notices[2].text.contains(QStringLiteral("Mikołaj Zalewski")));
}

TEST(AcknowledgementsContent, AnUnreadableNoticeShowsTheFallbackInItsPlaceOnly)
{
    struct Case {
        const char* name;
        std::optional<std::string> patents; // none: no file
    };
    // The Latin-1 literal is split because a hex escape takes every hex digit that follows, and
    // the "e" would join \xDF. 0xC5 announces a second byte that never comes. 0xC0 0xAF spells "/"
    // in two bytes where UTF-8 allows only one, so a strict decoder has to reject it.
    const std::vector<Case> cases{
        {"missing", std::nullopt},
        {"Latin-1, not UTF-8", std::string("Gr\xF6\xDF"
                                           "e")},
        {"a sequence cut off at the end", std::string("Grant \xC5")},
        {"an overlong encoding", std::string("\xC0\xAF")},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        // A new folder for each case, so the missing file is really missing and no case sees
        // another's bytes.
        TemporaryDirectory folder;
        writeFile(folder / "libwebp-COPYING.txt", "Licence text\n");
        writeFile(folder / "libwebp-AUTHORS.txt", "Mikołaj\n");
        if (entry.patents) {
            writeFile(folder / "libwebp-PATENTS.txt", *entry.patents);
        }
        const auto content = AcknowledgementsContent::read(folderOf(folder));
        // The neighbours keep their text exactly, with the final newline, so one bad notice does
        // not affect the others.
        EXPECT_EQ(content.notices[0].text, QStringLiteral("Licence text\n"));
        EXPECT_EQ(content.notices[1].text, fallback);
        EXPECT_EQ(content.notices[2].text, QStringLiteral("Mikołaj\n"));
    }
}

TEST(AcknowledgementsContent, AFolderInPlaceOfTheNoticeIsUnreadable)
{
    TemporaryDirectory folder;
    // The name exists but cannot be read as a file, so a check for existence alone would not be
    // enough.
    std::filesystem::create_directory(folder / "libwebp-COPYING.txt");
    // The notice is asked for without ".txt", while the entry on disk carries it.
    EXPECT_EQ(acknowledgements::notice(folderOf(folder), QStringLiteral("libwebp-COPYING")), fallback);
    EXPECT_EQ(acknowledgements::notice(folderOf(folder) + QStringLiteral("/absent"), QStringLiteral("libwebp-COPYING")),
              fallback);
}
