// The stored preferences as the rules read them: defaults for missing keys,
// values of another type or naming no case ignored, the defaults applied to the
// six workflows, and a reset that removes every key and tells its observers once.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QVariant>

#include "VeltraneApplicationServices/recipes/WorkflowDefaults.h"
#include "VeltraneDirect/workspace/AppearanceSetting.h"
#include "VeltraneDirect/workspace/PreferenceDefaults.h"
#include "tests/VeltraneDirect/support/MemoryPreferenceStore.h"

using namespace veltrane;
using namespace veltrane::direct;
using veltrane::direct::testing::MemoryPreferenceStore;
using Workflow = ProductionRecipe::Workflow;

namespace {

// A store holding value under key, or nothing under it when value is invalid.
std::unique_ptr<MemoryPreferenceStore> storeWith(const QString& key, const QVariant& value)
{
    // Values go in through storeRaw as a bare QVariant, so a row can hold a type that the typed
    // setters would not write, such as a QByteArray under the appearance key.
    auto store = std::make_unique<MemoryPreferenceStore>();
    if (value.isValid())
        store->storeRaw(key, value);
    return store;
}

} // namespace

// Each stored value is tried under both the appearance key and the processing limit key, in a new
// store each time, so one row checks two readers that must not depend on each other.
TEST(PreferenceDefaults, StoredValuesAreReadByTypeWithTheirDefaults)
{
    struct Case {
        QVariant stored;
        std::optional<AppearanceSetting> appearance;
        qint64 processingLimit;
    };
    // A missing key and a bad value differ for the appearance: no value reads as system, while
    // "Dark", "" or a QByteArray reads as nullopt, so the match is exact in case and type. The
    // limit has no such difference and falls back to 0. Text holding a whole number counts, so "4"
    // gives 4 and "-2" gives -2 without clamping, but "4.5" gives 0.
    const std::vector<Case> cases{
        {QVariant(), AppearanceSetting::system, 0},
        {QString("dark"), AppearanceSetting::dark, 0},
        {QString("light"), AppearanceSetting::light, 0},
        {QString("system"), AppearanceSetting::system, 0},
        {QString("Dark"), std::nullopt, 0},
        {QString(""), std::nullopt, 0},
        {QString("4"), std::nullopt, 4},
        {QString("-2"), std::nullopt, -2},
        {QString("4.5"), std::nullopt, 0},
        {qint64(6), std::nullopt, 6},
        {QByteArray("dark"), std::nullopt, 0},
    };
    for (const Case& testCase : cases) {
        // The trace shows only the text of the value, so the missing key and the empty string look
        // alike in a failure, as do the string and the byte array "dark".
        SCOPED_TRACE(testCase.stored.toString().toStdString());
        EXPECT_EQ(storedAppearance(*storeWith(preferenceKeys::appearance, testCase.stored)), testCase.appearance);
        EXPECT_EQ(storedProcessingLimit(*storeWith(preferenceKeys::processingLimit, testCase.stored)),
                  testCase.processingLimit);
    }
}

TEST(PreferenceDefaults, DefaultQualityAndMetadataReplaceEachWorkflowsOwn)
{
    struct Case {
        QVariant quality;
        QVariant metadata;
        // For both expectations nullopt means that each workflow keeps what it had, not that the
        // setting is cleared.
        std::optional<OptimisationPolicy> optimisation;
        std::optional<MetadataPolicy> policy;
    };
    // The word "workflow" is a stored choice that keeps the workflow's own setting, so it ends
    // like a missing key. "Lossless", "none" and values of another type are ignored. The two
    // preferences act apart: in the fourth row the quality stays while the metadata becomes
    // professional.
    const std::vector<Case> cases{
        {QVariant(), QVariant(), std::nullopt, std::nullopt},
        {QString("workflow"), QString("workflow"), std::nullopt, std::nullopt},
        {QString("lossless"), QString("preserve"), OptimisationPolicy::lossless(), MetadataPolicy::preserve},
        {QString("maximumQuality"), QString("clean"), OptimisationPolicy::maximumQuality(), MetadataPolicy::clean},
        {QString("intelligent"), QString("privacy"), OptimisationPolicy::intelligent(), MetadataPolicy::privacy},
        {QString("workflow"), QString("professional"), std::nullopt, MetadataPolicy::professional},
        {QString("Lossless"), QString("none"), std::nullopt, std::nullopt},
        {QByteArray("lossless"), qint64(1), std::nullopt, std::nullopt},
    };
    // One constant baseline serves all rows, so a row's changes must show up in the returned map
    // and cannot carry over to the next row.
    const WorkflowConfigurations defaults = defaultConfigurations();
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.quality.toString().toStdString() + " / " + testCase.metadata.toString().toStdString());
        MemoryPreferenceStore store;
        if (testCase.quality.isValid())
            store.storeRaw(preferenceKeys::defaultQuality, testCase.quality);
        if (testCase.metadata.isValid())
            store.storeRaw(preferenceKeys::defaultMetadata, testCase.metadata);

        const WorkflowConfigurations applied = applyPreferenceDefaults(store, defaults);
        // A differing size stops the test here, before at() below could throw for a workflow that
        // was dropped.
        ASSERT_EQ(applied.size(), defaults.size());
        for (const auto& [workflow, configuration] : defaults) {
            ExportConfiguration expected = configuration;
            // The metadata workflow keeps its own optimisation whatever quality is stored, yet
            // still takes the stored metadata policy. With "lossless" and "preserve" it changes
            // only to preserve, while the other workflows change in both.
            if (testCase.optimisation && workflow != Workflow::metadata)
                expected.optimisation = *testCase.optimisation;
            if (testCase.policy)
                expected.metadata = *testCase.policy;
            EXPECT_EQ(applied.at(workflow), expected) << workflowNames.name(workflow);
        }
    }
}

TEST(PreferenceDefaults, ResetRemovesEveryKeyInOrderAndPostsOnce)
{
    MemoryPreferenceStore store;
    store.setString(preferenceKeys::appearance, "dark");
    store.setInteger(preferenceKeys::processingLimit, 3);
    store.setString(preferenceKeys::defaultQuality, "lossless");
    store.setString(preferenceKeys::defaultMetadata, "clean");
    store.setBytes(preferenceKeys::defaultExportFolderBookmark, QByteArray("bookmark"));
    store.setString(preferenceKeys::defaultExportFolderPath, "/home/ada/Exports");
    store.storeRaw(preferenceKeys::concurrency, qint64(2));
    store.storeRaw("recipesMigrated", true);
    // The writes made while filling the store are forgotten, so that the comparison below sees the
    // reset's alone.
    store.writes.clear();

    QStringList told;
    // Both observers are connected after the store is filled, so the signals of the setup are not
    // recorded. They append to one list, which is what makes the order between the two signals
    // testable.
    QObject::connect(&store, &PreferenceStore::changed, [&](const QString& key) { told.append("changed " + key); });
    QObject::connect(&store, &PreferenceStore::didReset, [&] { told.append("didReset"); });

    resetPreferences(store);

    // The lists are compared element by element, so this order is part of the check. It differs
    // from the order in which the keys were set: the export folder keys go before quality and
    // metadata.
    const QStringList removed{"appearance",      "processingLimit", "defaultExportFolderBookmark",
                              "defaultExportFolderPath", "defaultQuality",  "defaultMetadata",
                              "concurrency"};
    QStringList expectedWrites;
    QStringList expectedTold;
    for (const QString& key : removed) {
        expectedWrites.append("remove " + key);
        expectedTold.append("changed " + key);
    }
    // The reset is announced last, so an observer of didReset finds every owned key already gone.
    expectedTold.append("didReset");
    EXPECT_EQ(store.writes, expectedWrites);
    EXPECT_EQ(told, expectedTold);
    // Only what the application does not own stays.
    EXPECT_EQ(store.keys(), QStringList{"recipesMigrated"});
    EXPECT_EQ(storedAppearance(store), AppearanceSetting::system);
    EXPECT_EQ(storedProcessingLimit(store), 0);
    EXPECT_EQ(storedDefaultQuality(store), std::nullopt);
    EXPECT_EQ(storedDefaultMetadata(store), std::nullopt);

    // A reset of an empty store still posts, once.
    told.clear();
    // The owned keys are already absent, so no changed signal is expected for them and didReset
    // stands alone in the list.
    resetPreferences(store);
    EXPECT_EQ(told, QStringList{"didReset"});
    // The name is compared with a literal, so changing the constant's text fails here.
    EXPECT_EQ(preferencesDidResetNotification, QLatin1String("app.veltrane.preferencesDidReset"));
}
