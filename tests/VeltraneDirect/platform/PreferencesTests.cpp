// The one QSettings wrapper on a settings file of the test's own: typed reads of
// what an INI file really holds, writes kept at once, and its signals.

#include <gtest/gtest.h>

#include <QSignalSpy>

#include "VeltraneDirect/platform/Preferences.h"
#include "VeltraneDirect/workspace/AppearanceSetting.h"
#include "VeltraneDirect/workspace/PreferenceDefaults.h"
#include "tests/support/TemporaryDirectory.h"

using namespace veltrane::direct;
using veltrane::testing::TemporaryDirectory;
using veltrane::testing::writeFile;

namespace {

QString fileIn(const TemporaryDirectory& folder)
{
    return QString::fromStdString((folder / "Veltrane.conf").string());
}

} // namespace

TEST(Preferences, ReadsWhatAnIniFileHoldsByType)
{
    TemporaryDirectory folder;
    // The backslashes are doubled so that the file receives the text \0 and \x1, which QSettings
    // decodes with its own INI escapes; single ones would put the raw bytes into the file. The
    // file has to exist before the Preferences below is constructed on it.
    writeFile(folder / "Veltrane.conf", "[General]\n"
                                        "appearance=dark\n"
                                        "processingLimit=4\n"
                                        "negative=-3\n"
                                        "fraction=4.5\n"
                                        "list=a, b\n"
                                        "defaultExportFolderBookmark=not bytes\n"
                                        "bytes=@ByteArray(veltrane.bookmark\\0\\x1)\n");
    const Preferences preferences(fileIn(folder));

    EXPECT_EQ(preferences.string("appearance"), QString("dark"));
    EXPECT_EQ(storedAppearance(preferences), AppearanceSetting::dark);
    EXPECT_EQ(preferences.integer("processingLimit"), 4);
    EXPECT_EQ(storedProcessingLimit(preferences), 4);
    EXPECT_EQ(preferences.integer("negative"), -3);
    // A number with a fraction is not rounded or cut to 4: integer() gives a value only for text
    // that is a whole number, and nothing for 4.5 or for "dark".
    EXPECT_EQ(preferences.integer("fraction"), std::nullopt);
    EXPECT_EQ(preferences.integer("appearance"), std::nullopt);
    // QSettings splits an unquoted value at its commas, so "a, b" arrives as a list of two and not
    // as one string. The key still counts as present, which the last expectation of this test
    // relies on.
    EXPECT_EQ(preferences.string("list"), std::nullopt);
    EXPECT_EQ(preferences.bytes("defaultExportFolderBookmark"), std::nullopt);
    EXPECT_EQ(preferences.string("defaultExportFolderBookmark"), QString("not bytes"));
    // The length is given because the value holds a zero byte: 17 characters of text, then 0 and
    // 1, make 19. Without it QByteArray would stop at the zero and compare only 17.
    EXPECT_EQ(preferences.bytes("bytes"), QByteArray("veltrane.bookmark\0\x01", 19));
    EXPECT_EQ(preferences.string("bytes"), std::nullopt);
    EXPECT_EQ(preferences.string("absent"), std::nullopt);
    EXPECT_FALSE(preferences.contains("absent"));
    EXPECT_TRUE(preferences.contains("list"));
}

TEST(Preferences, WritesAreKeptAtOnceAndToldWhenTheyChangeSomething)
{
    TemporaryDirectory folder;
    Preferences preferences(fileIn(folder));
    // Both spies are connected before the first write, since a spy records only what is emitted
    // after its construction.
    QSignalSpy changed(&preferences, &PreferenceStore::changed);
    QSignalSpy didReset(&preferences, &PreferenceStore::didReset);

    // Thirteen bytes chosen to be hard to store as text: a leading zero, 0xFF, which is never
    // valid in UTF-8, and the 11 characters with which QSettings marks its own byte arrays. The
    // length keeps the leading zero from ending the value at once.
    const QByteArray bookmark("\x00\xff@ByteArray(", 13);
    preferences.setString("appearance", "light");
    preferences.setInteger("processingLimit", 6);
    preferences.setBytes("defaultExportFolderBookmark", bookmark);
    // The same values again tell nobody.
    preferences.setString("appearance", "light");
    preferences.setInteger("processingLimit", 6);
    preferences.setBytes("defaultExportFolderBookmark", bookmark);
    // Removing a key that was never stored changes nothing, so it must not appear among the told
    // keys either.
    preferences.remove("absent");
    ASSERT_TRUE(preferences.healthy());

    QStringList told;
    // The first argument of each recorded signal is the key, so the list shows which keys were
    // told, how often and in what order.
    for (const QList<QVariant>& signal : changed)
        told.append(signal.at(0).toString());
    EXPECT_EQ(told, (QStringList{"appearance", "processingLimit", "defaultExportFolderBookmark"}));

    // Another handle on the file (the next launch) reads them back, the integer from its text.
    {
        // The handle that wrote the values is still alive here, so this read cannot depend on
        // anything its destructor would do.
        const Preferences nextLaunch(fileIn(folder));
        EXPECT_EQ(nextLaunch.string("appearance"), QString("light"));
        EXPECT_EQ(nextLaunch.integer("processingLimit"), 6);
        EXPECT_EQ(nextLaunch.bytes("defaultExportFolderBookmark"), bookmark);
    }

    // Emptied so that the count of 3 below covers the reset alone: one signal for each stored key,
    // and a single didReset for the whole.
    changed.clear();
    resetPreferences(preferences);
    EXPECT_EQ(changed.count(), 3);
    EXPECT_EQ(didReset.count(), 1);
    const Preferences afterReset(fileIn(folder));
    EXPECT_FALSE(afterReset.contains("appearance"));
    EXPECT_FALSE(afterReset.contains("processingLimit"));
    EXPECT_FALSE(afterReset.contains("defaultExportFolderBookmark"));
}

TEST(Preferences, TheApplicationsOwnFileIsNamedForVeltrane)
{
    // Only the name is looked at: the user's real settings are never written here.
    EXPECT_TRUE(Preferences::shared()->fileName().endsWith("/Veltrane/Veltrane.conf"))
        << Preferences::shared()->fileName().toStdString();
    // The two pointers are compared: repeated calls hand out the same object.
    EXPECT_EQ(Preferences::shared(), Preferences::shared());
}
