#pragma once
// The preferences a new workspace starts from: the default quality and metadata
// policy that replace each workflow's own, and the processing limit of exports.
// They reach a workspace when it is made, so a change shows at the next launch.

#include <map>
#include <optional>

#include "VeltraneApplicationServices/planning/ExportConfiguration.h"
#include "VeltraneApplicationServices/recipes/ProductionRecipe.h"
#include "VeltraneDirect/workspace/PreferenceStore.h"
#include "VeltraneEngine/foundation/JsonSupport.h"
#include "VeltraneEngine/metadata/MetadataPolicy.h"

namespace veltrane::direct {

enum class DefaultQuality { intelligent, maximumQuality, lossless };

inline constexpr json::EnumNames<DefaultQuality, 3> defaultQualityNames{{{
    {DefaultQuality::intelligent, "intelligent"},
    {DefaultQuality::maximumQuality, "maximumQuality"},
    {DefaultQuality::lossless, "lossless"},
}}};

// What "defaultQuality" and "defaultMetadata" hold when each workflow keeps its own.
inline constexpr QLatin1String workflowChoice{"workflow"};

using WorkflowConfigurations = std::map<ProductionRecipe::Workflow, ExportConfiguration>;

// The stored limit; 0 (automatic) when none is stored or it is no integer.
qint64 storedProcessingLimit(const PreferenceStore& store);
// Nothing for "workflow", a missing key and a value that names no case.
std::optional<DefaultQuality> storedDefaultQuality(const PreferenceStore& store);
std::optional<MetadataPolicy> storedDefaultMetadata(const PreferenceStore& store);

// The configurations with the stored defaults applied: the default quality
// becomes the optimisation of every workflow but metadata, the default metadata
// policy the metadata of all six. Nothing else changes.
WorkflowConfigurations applyPreferenceDefaults(const PreferenceStore& store, WorkflowConfigurations configurations);

} // namespace veltrane::direct
