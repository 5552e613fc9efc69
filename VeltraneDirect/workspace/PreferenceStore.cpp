/*
 * Clears the stored preferences key by key and then signals the reset once.
 */
#include "VeltraneDirect/workspace/PreferenceStore.h"

namespace veltrane::direct {

PreferenceStore::~PreferenceStore() = default;

void PreferenceStore::announceReset() { emit didReset(); }

void resetPreferences(PreferenceStore& store)
{
    for (const QLatin1String key :
         {preferenceKeys::appearance, preferenceKeys::processingLimit, preferenceKeys::defaultExportFolderBookmark,
          preferenceKeys::defaultExportFolderPath, preferenceKeys::defaultQuality, preferenceKeys::defaultMetadata,
          preferenceKeys::concurrency})
        store.remove(key);
    // Told after the last removal, so that an observer reading the store finds none of the old
    // values.
    store.announceReset();
}

} // namespace veltrane::direct
