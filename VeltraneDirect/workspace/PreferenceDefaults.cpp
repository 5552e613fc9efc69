/*
 * Turns stored preference texts into policies and lays them over the workflows' configurations.
 * Each text is parsed through its enum's name table, and a result of nothing leaves the
 * configuration's own value in place.
 */
#include "VeltraneDirect/workspace/PreferenceDefaults.h"

namespace veltrane::direct {

namespace {

OptimisationPolicy optimisationOf(DefaultQuality quality)
{
    switch (quality) {
    case DefaultQuality::intelligent:
        return OptimisationPolicy::intelligent();
    case DefaultQuality::maximumQuality:
        return OptimisationPolicy::maximumQuality();
    case DefaultQuality::lossless:
        return OptimisationPolicy::lossless();
    }
    // Reached only by a value outside the enum's cases; the switch has no default label, so a
    // compiler can warn when a new case is not handled.
    return OptimisationPolicy::intelligent();
}

template <typename E, std::size_t N>
std::optional<E> storedCase(const PreferenceStore& store, const QString& key, const json::EnumNames<E, N>& names)
{
    const std::optional<QString> stored = store.string(key);
    if (!stored)
        return std::nullopt;
    // The "workflow" choice is not in the quality table, so it reads as nothing, just like a
    // missing key.
    return names.parse(stored->toStdString());
}

} // namespace

qint64 storedProcessingLimit(const PreferenceStore& store)
{
    return store.integer(preferenceKeys::processingLimit).value_or(0);
}

std::optional<DefaultQuality> storedDefaultQuality(const PreferenceStore& store)
{
    return storedCase(store, preferenceKeys::defaultQuality, defaultQualityNames);
}

std::optional<MetadataPolicy> storedDefaultMetadata(const PreferenceStore& store)
{
    return storedCase(store, preferenceKeys::defaultMetadata, metadataPolicyNames);
}

WorkflowConfigurations applyPreferenceDefaults(const PreferenceStore& store, WorkflowConfigurations configurations)
{
    const std::optional<DefaultQuality> quality = storedDefaultQuality(store);
    const std::optional<MetadataPolicy> metadata = storedDefaultMetadata(store);
    for (auto& [workflow, configuration] : configurations) {
        // The two defaults apply independently: with "lossless" stored and no metadata policy,
        // every workflow but metadata becomes lossless and all keep their metadata policies.
        if (quality && workflow != ProductionRecipe::Workflow::metadata)
            configuration.optimisation = optimisationOf(*quality);
        if (metadata)
            configuration.metadata = *metadata;
    }
    return configurations;
}

} // namespace veltrane::direct
